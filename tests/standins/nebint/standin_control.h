/* Control and inspection of the agent-infrastructure stand-ins (journal.so, devident.so,
 * libcourier.so). The three share this recorder library, which outlives their unloading:
 * a test links it, tells the stand-ins how to answer and reads every call they received.
 *
 * Outside a test program (a whole-system run) the recorder reads, when it is loaded:
 *   UC_STANDIN_ANSWERS    "Entry=value,Entry=value": answers of entry points
 *                          (e.g. "InitRPC=651,WritLog=1"); "InitRPC=651*3" gives
 *                          the answer to the first three calls only.
 *   UC_STANDIN_COMMAND_<id> the answer text of RPCProcessCommand for command <id>
 *                          (default "{}").
 *   UC_STANDIN_CALL_LOG   a file to which every call is appended as one line:
 *                          entry, then its numbers, then its texts, tab-separated.
 *   UC_STANDIN_NOTIFY     "id:text;id:text": notifications raised, on a thread of the
 *                          stand-in, as soon as a relay is registered.
 *   UC_STANDIN_HOLD_<entry> a file: the entry point (SetConfg, InitRPC), once its call is
 *                          recorded, waits until that file exists (at most 120 s).
 *   UC_STANDIN_HOLD_ACCEPTING_InitRPC a file: the same, for an InitRPC call that accepts
 *                          (answers 0) only, just before it answers.
 *   UC_STANDIN_PASSPHRASE the passphrase the communication stand-in accepts: InitRPC with
 *                          any other (or none) answers 8, whatever UC_STANDIN_ANSWERS says.
 * The logger stand-in appends every line it is given to the log file named by "SetConfg":
 *   level TAB module TAB source file TAB function TAB line TAB message LF
 */
#ifndef STANDIN_CONTROL_H
#define STANDIN_CONTROL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define STANDIN_EXPORT __attribute__((visibility("default")))

#define STANDIN_MAX_NUMBERS 10
#define STANDIN_MAX_TEXTS 6
#define STANDIN_MAX_POINTERS 6
#define STANDIN_MAX_BLOBS 2

/* One call received by a stand-in, or an event ("load:journal.so", "unload:journal.so"). */
typedef struct standin_call {
    char entry[64];
    int numbers_count;
    int64_t numbers[STANDIN_MAX_NUMBERS];
    int texts_count;
    char* texts[STANDIN_MAX_TEXTS];  /* copies; NULL where the stand-in received null */
    int pointers_count;
    const void* pointers[STANDIN_MAX_POINTERS]; /* as received, never followed afterwards */
    int blobs_count;
    unsigned char* blobs[STANDIN_MAX_BLOBS];    /* bytes of records as received */
    size_t blob_sizes[STANDIN_MAX_BLOBS];
    unsigned long thread;                       /* pthread_self() of the caller */
} standin_call;

typedef void (*standin_relay)(int32_t id, char* data);

/* ---- For tests. ---- */
/* Forgets every call and answer; frees nothing handed out. */
STANDIN_EXPORT void standin_reset(void);
STANDIN_EXPORT int standin_call_count(void);
/* Valid until standin_reset. */
STANDIN_EXPORT const standin_call* standin_call_at(int index);
STANDIN_EXPORT int standin_count(const char* entry);
STANDIN_EXPORT const standin_call* standin_last(const char* entry);

/* Answer of an entry point (default 0; "SetConfg" 1). "<entry>.value" is the value a query
 * writes (default 1). "RPCProcessCommand.null" set to 1 answers success and hands out no
 * answer text. "RPCGetUDIFromVA.unterminated" set to 1 fills both identifier fields
 * to their last byte without a terminating zero. */
STANDIN_EXPORT void standin_set_answer(const char* entry, int64_t answer);
/* Texts handed out: "RPCProcessCommand.<id>", "GeneratUDI", "RPCGetUDIFromVA.first",
 * "RPCGetUDIFromVA.second". */
STANDIN_EXPORT void standin_set_text(const char* key, const char* text);

/* Answers handed out by RPCProcessCommand and taken back by RPCFreeResponse. */
STANDIN_EXPORT long standin_handed_out(void);
STANDIN_EXPORT long standin_taken_back(void);
STANDIN_EXPORT long standin_unknown_frees(void);

/* Raises a notification through the registered relay on a new thread of the stand-in, waits
 * for it and returns that thread's id; 0 when no relay is registered. The text is the
 * stand-in's, freed after the call. */
STANDIN_EXPORT unsigned long standin_raise_notification(int32_t id, const char* text);
/* The data pointer passed with the last notification. */
STANDIN_EXPORT const void* standin_last_notification_data(void);

/* ---- For the stand-ins. ---- */
STANDIN_EXPORT standin_call* standin_begin(const char* entry);
STANDIN_EXPORT void standin_number(standin_call* call, int64_t value);
STANDIN_EXPORT void standin_text(standin_call* call, const char* text);
STANDIN_EXPORT void standin_pointer(standin_call* call, const void* pointer);
STANDIN_EXPORT void standin_blob(standin_call* call, const void* bytes, size_t size);
STANDIN_EXPORT void standin_commit(standin_call* call);
STANDIN_EXPORT void standin_event(const char* what, const char* library);

STANDIN_EXPORT int64_t standin_answer(const char* entry, int64_t fallback);
/* A malloc'd copy of the text for key, or of fallback. */
STANDIN_EXPORT char* standin_text_copy(const char* key, const char* fallback);
STANDIN_EXPORT char* standin_hand_out(const char* text);
/* 1 when the pointer had been handed out (it is freed), 0 otherwise (left alone). */
STANDIN_EXPORT int standin_take_back(const void* pointer);
STANDIN_EXPORT void standin_set_relay(standin_relay relay);
/* Waits while UC_STANDIN_HOLD_<entry> names a file that does not exist yet (at most 120 s). */
STANDIN_EXPORT void standin_hold(const char* entry);

#ifdef __cplusplus
}
#endif

#endif /* STANDIN_CONTROL_H */
