/* The recorder shared by the agent-infrastructure stand-ins: calls received, answers to
 * give, answers handed out and taken back, and the notification relay. */
#define _GNU_SOURCE
#include "standin_control.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* read_environment walks every variable because the UC_STANDIN_COMMAND_ names carry a suffix that
   getenv cannot enumerate. */
extern char** environ;

/* When the table is full, find_setting refuses new keys, so further answers and texts are dropped
   until standin_reset empties it. */
#define MAX_SETTINGS 128

/* One key can carry an answer, a text or both; the two are set and read independently. */
typedef struct {
    /* Stored through snprintf, so a key longer than 63 characters is cut short. */
    char key[64];
    int64_t answer;
    char* text;
    int has_answer;
    /* At 0 the answer is used up and standin_answer returns the caller's fallback. */
    long remaining; /* calls the answer still holds for; -1 without limit */
} setting;

/* Every global below is read and written only under this lock, except g_call_log and
   g_notify_on_register, which are set once by read_environment at load. */
static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
/* Each recorded call is owned here and freed by standin_reset; growing the array moves only the
   pointers, so a returned call pointer stays valid across later commits. */
static standin_call** g_calls;
static int g_calls_count;
static int g_calls_capacity;
static setting g_settings[MAX_SETTINGS];
static int g_settings_count;
/* Strings handed out and not yet taken back; their order is not kept. */
static const void** g_handed;
static int g_handed_count;
static int g_handed_capacity;
/* These three counters are never cleared by standin_reset. */
static long g_handed_out;
static long g_taken_back;
static long g_unknown_frees;
static standin_relay g_relay;
/* After standin_raise_notification returns, this points to freed memory, so it can be compared but
   not read. */
static const void* g_last_notification_data;
static char* g_call_log;
static char* g_notify_on_register;

/* NULL passes through as NULL; an allocation failure aborts, so callers never check the result. */
static char* copy_text(const char* text)
{
    if (text == NULL)
        return NULL;
    char* copy = strdup(text);
    if (copy == NULL)
        abort();
    return copy;
}

/* Caller holds g_lock. */
static setting* find_setting(const char* key, int create)
{
    for (int i = 0; i < g_settings_count; ++i)
        if (strcmp(g_settings[i].key, key) == 0)
            return &g_settings[i];
    /* NULL when the key is absent and no creation was asked for, or when the table is full. */
    if (!create || g_settings_count == MAX_SETTINGS)
        return NULL;
    setting* s = &g_settings[g_settings_count++];
    /* Zeroing leaves has_answer 0 and text NULL, so a key created only for a text still answers
       the fallback. */
    memset(s, 0, sizeof *s);
    snprintf(s->key, sizeof s->key, "%s", key);
    return s;
}

/* Only texts and blobs are owned copies; the recorded pointers are not freed. */
static void free_call(standin_call* call)
{
    for (int i = 0; i < call->texts_count; ++i)
        free(call->texts[i]);
    for (int i = 0; i < call->blobs_count; ++i)
        free(call->blobs[i]);
    free(call);
}

/* Caller holds g_lock. */
static void append_to_call_log(const standin_call* call)
{
    if (g_call_log == NULL)
        return;
    char line[4096];
    /* snprintf returns the untruncated length, so used can exceed the buffer; the loop conditions
       stop appending once that happens. */
    size_t used = (size_t)snprintf(line, sizeof line, "%s", call->entry);
    for (int i = 0; i < call->numbers_count && used < sizeof line; ++i)
        used += (size_t)snprintf(line + used, sizeof line - used, "\t%lld",
                                 (long long)call->numbers[i]);
    for (int i = 0; i < call->texts_count && used < sizeof line; ++i)
        used += (size_t)snprintf(line + used, sizeof line - used, "\t%s",
                                 call->texts[i] ? call->texts[i] : "(null)");
    /* Leaves room for the newline; for example a 5000-character result is clamped to 4094, and
       4095 bytes are written. */
    if (used >= sizeof line - 1)
        used = sizeof line - 2;
    line[used++] = '\n';
    /* The file is opened and closed for every line; O_NOFOLLOW refuses a symbolic link as the
       final path component. */
    int fd = open(g_call_log, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    /* A failed or short write is not retried, so that line is lost or cut. */
    ssize_t written = write(fd, line, used);
    (void)written;
    close(fd);
}

static void set_answer_times(const char* entry, int64_t answer, long count);

/* Items are "Entry=value" or "Entry=value*count"; an item without '=' is skipped, and a
   non-numeric value gives 0. "InitRPC=651*3" gives 651 to three calls, "WritLog=1" gives 1 without
   limit. */
static void read_answers(const char* list)
{
    /* strtok_r writes into its string, so it works on a copy. */
    char* copy = copy_text(list);
    char* save = NULL;
    for (char* item = strtok_r(copy, ",", &save); item; item = strtok_r(NULL, ",", &save)) {
        char* equals = strchr(item, '=');
        if (equals == NULL)
            continue;
        *equals = '\0';
        char* end = NULL;
        const int64_t answer = strtoll(equals + 1, &end, 10);
        if (end && *end == '*')
            set_answer_times(item, answer, strtol(end + 1, NULL, 10));
        else
            standin_set_answer(item, answer);
    }
    free(copy);
}

/* Runs when the library loads, before main, so a whole-system run is configured without any test
   call; the statically initialised lock is already usable. */
__attribute__((constructor)) static void read_environment(void)
{
    const char* answers = getenv("UC_STANDIN_ANSWERS");
    if (answers)
        read_answers(answers);
    const char* call_log = getenv("UC_STANDIN_CALL_LOG");
    if (call_log)
        g_call_log = copy_text(call_log);
    const char* notify = getenv("UC_STANDIN_NOTIFY");
    if (notify)
        g_notify_on_register = copy_text(notify);
    static const char prefix[] = "UC_STANDIN_COMMAND_";
    for (char** variable = environ; variable && *variable; ++variable) {
        if (strncmp(*variable, prefix, sizeof prefix - 1) != 0)
            continue;
        const char* id = *variable + sizeof prefix - 1;
        const char* equals = strchr(id, '=');
        if (equals == NULL)
            continue;
        char key[64];
        /* UC_STANDIN_COMMAND_7=ok becomes the text "ok" under key "RPCProcessCommand.7". */
        snprintf(key, sizeof key, "RPCProcessCommand.%.*s", (int)(equals - id), id);
        standin_set_text(key, equals + 1);
    }
}

/* The call array, the handed-out list, the counters and the relay are kept. Pointers from
   standin_call_at or standin_last dangle afterwards. */
void standin_reset(void)
{
    pthread_mutex_lock(&g_lock);
    for (int i = 0; i < g_calls_count; ++i)
        free_call(g_calls[i]);
    g_calls_count = 0;
    for (int i = 0; i < g_settings_count; ++i)
        free(g_settings[i].text);
    g_settings_count = 0;
    pthread_mutex_unlock(&g_lock);
}

int standin_call_count(void)
{
    pthread_mutex_lock(&g_lock);
    int count = g_calls_count;
    pthread_mutex_unlock(&g_lock);
    return count;
}

/* The pointer is returned without copying, so reading it after unlock relies on no concurrent
   standin_reset. */
const standin_call* standin_call_at(int index)
{
    pthread_mutex_lock(&g_lock);
    const standin_call* call = index >= 0 && index < g_calls_count ? g_calls[index] : NULL;
    pthread_mutex_unlock(&g_lock);
    return call;
}

int standin_count(const char* entry)
{
    pthread_mutex_lock(&g_lock);
    int count = 0;
    for (int i = 0; i < g_calls_count; ++i)
        count += strcmp(g_calls[i]->entry, entry) == 0;
    pthread_mutex_unlock(&g_lock);
    return count;
}

/* Scans backwards, so it returns the most recently committed call with that exact entry. */
const standin_call* standin_last(const char* entry)
{
    pthread_mutex_lock(&g_lock);
    const standin_call* found = NULL;
    for (int i = g_calls_count - 1; i >= 0 && found == NULL; --i)
        if (strcmp(g_calls[i]->entry, entry) == 0)
            found = g_calls[i];
    pthread_mutex_unlock(&g_lock);
    return found;
}

/* Sets remaining to -1, which cancels any earlier call limit. */
void standin_set_answer(const char* entry, int64_t answer)
{
    pthread_mutex_lock(&g_lock);
    setting* s = find_setting(entry, 1);
    if (s) {
        s->answer = answer;
        s->has_answer = 1;
        s->remaining = -1;
    }
    pthread_mutex_unlock(&g_lock);
}

/* The answer for the next count calls only; the default after them. */
static void set_answer_times(const char* entry, int64_t answer, long count)
{
    standin_set_answer(entry, answer);
    pthread_mutex_lock(&g_lock);
    setting* s = find_setting(entry, 0);
    if (s)
        s->remaining = count;
    pthread_mutex_unlock(&g_lock);
}

int64_t standin_answer(const char* entry, int64_t fallback)
{
    pthread_mutex_lock(&g_lock);
    setting* s = find_setting(entry, 0);
    /* With remaining 2, the first two calls get the answer (2 to 1, 1 to 0) and the third gets the
       fallback. */
    int64_t answer = s && s->has_answer && s->remaining != 0 ? s->answer : fallback;
    if (s && s->remaining > 0)
        --s->remaining;
    pthread_mutex_unlock(&g_lock);
    return answer;
}

void standin_set_text(const char* key, const char* text)
{
    pthread_mutex_lock(&g_lock);
    setting* s = find_setting(key, 1);
    if (s) {
        free(s->text);
        /* A NULL text is stored as NULL, so standin_text_copy then returns a copy of the fallback. */
        s->text = copy_text(text);
    }
    pthread_mutex_unlock(&g_lock);
}

char* standin_text_copy(const char* key, const char* fallback)
{
    pthread_mutex_lock(&g_lock);
    const setting* s = find_setting(key, 0);
    /* The copy is made under the lock so a concurrent standin_set_text cannot free the text
       midway; the caller frees the result. */
    char* copy = copy_text(s && s->text ? s->text : fallback);
    pthread_mutex_unlock(&g_lock);
    return copy;
}

/* The list grows 64, 128, 256 entries; g_handed_out counts every hand-out and never goes down. A
   NULL text stores NULL, which a later standin_take_back(NULL) matches. */
char* standin_hand_out(const char* text)
{
    char* answer = copy_text(text);
    pthread_mutex_lock(&g_lock);
    if (g_handed_count == g_handed_capacity) {
        g_handed_capacity = g_handed_capacity ? 2 * g_handed_capacity : 64;
        g_handed = realloc(g_handed, (size_t)g_handed_capacity * sizeof *g_handed);
        if (g_handed == NULL)
            abort();
    }
    g_handed[g_handed_count++] = answer;
    ++g_handed_out;
    pthread_mutex_unlock(&g_lock);
    return answer;
}

int standin_take_back(const void* pointer)
{
    int known = 0;
    pthread_mutex_lock(&g_lock);
    for (int i = 0; i < g_handed_count; ++i) {
        if (g_handed[i] == pointer) {
            /* Swap-remove: the last entry fills the hole, so a second take-back of the same
               pointer counts as unknown. */
            g_handed[i] = g_handed[--g_handed_count];
            known = 1;
            break;
        }
    }
    if (known)
        ++g_taken_back;
    else
        ++g_unknown_frees;
    pthread_mutex_unlock(&g_lock);
    /* Freed outside the lock; the pointer is already off the list, so no other thread can match
       it. */
    if (known)
        free((void*)pointer);
    return known;
}

long standin_handed_out(void)
{
    pthread_mutex_lock(&g_lock);
    long value = g_handed_out;
    pthread_mutex_unlock(&g_lock);
    return value;
}

long standin_taken_back(void)
{
    pthread_mutex_lock(&g_lock);
    long value = g_taken_back;
    pthread_mutex_unlock(&g_lock);
    return value;
}

long standin_unknown_frees(void)
{
    pthread_mutex_lock(&g_lock);
    long value = g_unknown_frees;
    pthread_mutex_unlock(&g_lock);
    return value;
}

standin_call* standin_begin(const char* entry)
{
    /* calloc zeroes every count; the call stays invisible to tests until standin_commit. */
    standin_call* call = calloc(1, sizeof *call);
    if (call == NULL)
        abort();
    snprintf(call->entry, sizeof call->entry, "%s", entry);
    call->thread = (unsigned long)pthread_self();
    return call;
}

void standin_number(standin_call* call, int64_t value)
{
    /* Values beyond the maximum are silently dropped; the same holds for texts, pointers and
       blobs. */
    if (call->numbers_count < STANDIN_MAX_NUMBERS)
        call->numbers[call->numbers_count++] = value;
}

void standin_text(standin_call* call, const char* text)
{
    if (call->texts_count < STANDIN_MAX_TEXTS)
        call->texts[call->texts_count++] = copy_text(text);
}

void standin_pointer(standin_call* call, const void* pointer)
{
    if (call->pointers_count < STANDIN_MAX_POINTERS)
        call->pointers[call->pointers_count++] = pointer;
}

void standin_blob(standin_call* call, const void* bytes, size_t size)
{
    if (call->blobs_count == STANDIN_MAX_BLOBS)
        return;
    /* Allocates one byte for an empty record so the blob is still a distinct allocation. */
    unsigned char* copy = malloc(size ? size : 1);
    if (copy == NULL)
        abort();
    memcpy(copy, bytes, size);
    call->blobs[call->blobs_count] = copy;
    call->blob_sizes[call->blobs_count++] = size;
}

/* Takes ownership of the call. The log line is written while holding the lock, so the log order
   matches the order of g_calls. */
void standin_commit(standin_call* call)
{
    pthread_mutex_lock(&g_lock);
    if (g_calls_count == g_calls_capacity) {
        g_calls_capacity = g_calls_capacity ? 2 * g_calls_capacity : 256;
        g_calls = realloc(g_calls, (size_t)g_calls_capacity * sizeof *g_calls);
        if (g_calls == NULL)
            abort();
    }
    g_calls[g_calls_count++] = call;
    append_to_call_log(call);
    pthread_mutex_unlock(&g_lock);
}

void standin_event(const char* what, const char* library)
{
    char entry[64];
    /* For example "load" and "journal.so" give "load:journal.so", cut to 63 characters. */
    snprintf(entry, sizeof entry, "%s:%s", what, library);
    standin_commit(standin_begin(entry));
}

typedef struct {
    standin_relay relay;
    int32_t id;
    char* text;
} notification;

static void* deliver(void* argument)
{
    const notification* n = argument;
    n->relay(n->id, n->text);
    return NULL;
}

unsigned long standin_raise_notification(int32_t id, const char* text)
{
    pthread_mutex_lock(&g_lock);
    /* The relay and a copy of the text are taken under the lock; a relay registered later does not
       affect this delivery. */
    notification n = {g_relay, id, copy_text(text)};
    g_last_notification_data = n.text;
    pthread_mutex_unlock(&g_lock);
    unsigned long thread_id = 0;
    pthread_t thread;
    /* Passing &n works only because the thread is joined before n leaves scope. The id is 0 when
       there is no relay or the thread cannot be started; the text is freed either way. */
    if (n.relay && pthread_create(&thread, NULL, deliver, &n) == 0) {
        thread_id = (unsigned long)thread;
        pthread_join(thread, NULL);
    }
    free(n.text);
    return thread_id;
}

const void* standin_last_notification_data(void)
{
    pthread_mutex_lock(&g_lock);
    const void* data = g_last_notification_data;
    pthread_mutex_unlock(&g_lock);
    return data;
}

/* The pending list is raised outside the lock because standin_raise_notification takes it. Every
   registration of a non-null relay raises the whole UC_STANDIN_NOTIFY list again. */
void standin_set_relay(standin_relay relay)
{
    pthread_mutex_lock(&g_lock);
    g_relay = relay;
    const char* pending = relay ? g_notify_on_register : NULL;
    pthread_mutex_unlock(&g_lock);
    if (pending == NULL)
        return;
    char* list = copy_text(pending);
    char* save = NULL;
    for (char* item = strtok_r(list, ";", &save); item; item = strtok_r(NULL, ";", &save)) {
        char* colon = strchr(item, ':');
        if (colon)
            *colon = '\0';
        /* "5:hello;6" raises id 5 with "hello", then id 6 with a NULL text; a non-numeric id
           becomes 0. */
        standin_raise_notification((int32_t)strtol(item, NULL, 10), colon ? colon + 1 : NULL);
    }
    free(list);
}

void standin_hold(const char* entry)
{
    char name[96];
    snprintf(name, sizeof name, "UC_STANDIN_HOLD_%s", entry);
    const char* file = getenv(name);
    if (file == NULL)
        return;
    const struct timespec pause = {0, 10 * 1000 * 1000};
    /* 12000 pauses of 10 ms bound the wait at 120 s; after that it returns as if the file existed. */
    for (int i = 0; i < 12000 && access(file, F_OK) != 0; ++i)
        nanosleep(&pause, NULL);
}
