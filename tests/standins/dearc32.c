/* Test stand-in of the archive library "dearc32.so".
 *
 * Archive format (the payload after the 56-byte definition header), little-endian:
 *   "UCAR"            4 bytes
 *   count             uint32, number of entries
 *   count entries:    uint16 name length (1 to 259), the name (no NUL),
 *                     uint64 data size, the data
 * and nothing after the last entry. Names are relative paths with "/" between
 * folders; folders are made as needed (0755), files get mode 0644.
 *
 * Extraction is safe and all-or-nothing: a name that is empty, absolute, has an
 * empty, "." or ".." component, or passes through a link is refused; each file is
 * written to a fresh temporary name (O_CREAT|O_EXCL|O_NOFOLLOW) inside its folder
 * and renamed over the final name only once the whole archive has been written;
 * on any failure the temporary files and the folders made by this call are removed.
 *
 * ExtractKXDefFile results: 1 success, -1 bad arguments, -2 definition file or
 * target folder cannot be opened, -3 malformed archive, -4 unsafe name,
 * -5 write or rename failure.
 *
 * Switches (environment, read at every call):
 *   DEARC32_INIT_RESULT     value LibInit returns (default 1)
 *   DEARC32_EXTRACT_RESULT  when set, ExtractKXDefFile returns it without extracting
 *   STANDIN_LOG             file that receives one line per call
 * Build variants (same file name, other folder under the stand-in folder):
 *   dearc32-no-libinit/, dearc32-no-libdeinit/, dearc32-no-extract/
 *                            lack LibInit, LibDeinit, ExtractKXDefFile
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "standin_common.h"

#define DEF_HEADER_SIZE 56
#define MAX_NAME 259
#define MAX_PARTS 64

enum {
    AR_OK = 1,
    AR_BAD_ARGS = -1,
    AR_OPEN = -2,
    AR_FORMAT = -3,
    AR_UNSAFE = -4,
    AR_WRITE = -5,
};

#ifndef STANDIN_NO_LIBINIT
STANDIN_EXPORT int LibInit(void)
{
    standin_log("dearc32 LibInit");
    return (int)standin_switch("DEARC32_INIT_RESULT", 1);
}
#endif

#ifndef STANDIN_NO_LIBDEINIT
STANDIN_EXPORT int LibDeinit(void)
{
    standin_log("dearc32 LibDeinit");
    return 1;
}
#endif

#ifndef STANDIN_NO_EXTRACT

/* Work of one extraction: temporary files to rename, folders made, to undo. */
struct pending {
    int dirfd;
    char temp[32];
    char final[MAX_NAME + 1];
};

struct job {
    struct pending* files;
    size_t file_count, file_capacity;
    int* made_dirs; /* parent fd of each folder made, paired with its name */
    char (*made_names)[MAX_NAME + 1];
    size_t made_count, made_capacity;
};

static int read_exact(int fd, void* data, size_t size)
{
    unsigned char* out = data;
    while (size > 0) {
        ssize_t got = read(fd, out, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return 0;
        out += got;
        size -= (size_t)got;
    }
    return 1;
}

static int write_all(int fd, const void* data, size_t size)
{
    const unsigned char* in = data;
    while (size > 0) {
        ssize_t put = write(fd, in, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return 0;
        in += put;
        size -= (size_t)put;
    }
    return 1;
}

static uint32_t le32(const unsigned char* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static uint64_t le64(const unsigned char* p)
{
    return (uint64_t)le32(p) | (uint64_t)le32(p + 4) << 32;
}

/* Splits a name into components; 0 when it is not a safe relative name. */
static int split_name(char* name, char* parts[], size_t* count)
{
    if (name[0] == '\0' || name[0] == '/')
        return 0;
    *count = 0;
    char* save = NULL;
    size_t length = strlen(name);
    if (name[length - 1] == '/' || strstr(name, "//"))
        return 0;
    for (char* part = strtok_r(name, "/", &save); part; part = strtok_r(NULL, "/", &save)) {
        if (strcmp(part, ".") == 0 || strcmp(part, "..") == 0 || *count == MAX_PARTS)
            return 0;
        parts[(*count)++] = part;
    }
    return *count > 0;
}

static int remember_dir(struct job* job, int parent, const char* name)
{
    if (job->made_count == job->made_capacity) {
        size_t capacity = job->made_capacity ? job->made_capacity * 2 : 8;
        int* dirs = realloc(job->made_dirs, capacity * sizeof(*dirs));
        if (!dirs)
            return 0;
        job->made_dirs = dirs;
        char(*names)[MAX_NAME + 1] = realloc(job->made_names, capacity * sizeof(*names));
        if (!names)
            return 0;
        job->made_names = names;
        job->made_capacity = capacity;
    }
    int fd = dup(parent);
    if (fd < 0)
        return 0;
    job->made_dirs[job->made_count] = fd;
    snprintf(job->made_names[job->made_count], MAX_NAME + 1, "%s", name);
    job->made_count++;
    return 1;
}

/* Opens (making when missing) the folder of a name below the target, never
 * following a link; -1 on failure. */
static int open_parent(struct job* job, int target, char* parts[], size_t count)
{
    int dir = dup(target);
    for (size_t i = 0; dir >= 0 && i + 1 < count; ++i) {
        if (mkdirat(dir, parts[i], 0755) == 0) {
            if (!remember_dir(job, dir, parts[i])) {
                close(dir);
                return -1;
            }
        } else if (errno != EEXIST) {
            close(dir);
            return -1;
        }
        int next = openat(dir, parts[i], O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(dir);
        dir = next;
    }
    return dir;
}

static int add_pending(struct job* job, int dirfd, const char* temp, const char* final)
{
    if (job->file_count == job->file_capacity) {
        size_t capacity = job->file_capacity ? job->file_capacity * 2 : 8;
        struct pending* files = realloc(job->files, capacity * sizeof(*files));
        if (!files)
            return 0;
        job->files = files;
        job->file_capacity = capacity;
    }
    struct pending* p = &job->files[job->file_count++];
    p->dirfd = dirfd;
    snprintf(p->temp, sizeof(p->temp), "%s", temp);
    snprintf(p->final, sizeof(p->final), "%s", final);
    return 1;
}

/* Writes one entry's data into a fresh temporary file beside its final name. */
static int write_entry(struct job* job, int target, int in, char* name, uint64_t size)
{
    char* parts[MAX_PARTS];
    size_t count = 0;
    if (!split_name(name, parts, &count))
        return AR_UNSAFE;
    int dir = open_parent(job, target, parts, count);
    if (dir < 0)
        return AR_UNSAFE;

    static unsigned serial;
    char temp[32];
    int out = -1;
    for (int attempt = 0; attempt < 100 && out < 0; ++attempt) {
        snprintf(temp, sizeof(temp), ".ucar.%d.%u", (int)getpid(), serial++);
        out = openat(dir, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (out < 0 && errno != EEXIST)
            break;
    }
    if (out < 0) {
        close(dir);
        return AR_WRITE;
    }
    if (!add_pending(job, dir, temp, parts[count - 1])) {
        close(out);
        unlinkat(dir, temp, 0);
        close(dir);
        return AR_WRITE;
    }
    unsigned char buffer[16384];
    int result = AR_OK;
    while (size > 0 && result == AR_OK) {
        size_t want = size < sizeof(buffer) ? (size_t)size : sizeof(buffer);
        if (!read_exact(in, buffer, want))
            result = AR_FORMAT;
        else if (!write_all(out, buffer, want))
            result = AR_WRITE;
        size -= want;
    }
    if (result == AR_OK && (fchmod(out, 0644) != 0 || fsync(out) != 0))
        result = AR_WRITE;
    if (close(out) != 0 && result == AR_OK)
        result = AR_WRITE;
    return result;
}

static int extract(int in, int target, struct job* job)
{
    unsigned char head[8];
    if (!read_exact(in, head, sizeof(head)) || memcmp(head, "UCAR", 4) != 0)
        return AR_FORMAT;
    uint32_t count = le32(head + 4);
    for (uint32_t i = 0; i < count; ++i) {
        unsigned char length_bytes[2];
        if (!read_exact(in, length_bytes, 2))
            return AR_FORMAT;
        size_t length = (size_t)length_bytes[0] | (size_t)length_bytes[1] << 8;
        if (length == 0 || length > MAX_NAME)
            return AR_FORMAT;
        char name[MAX_NAME + 1];
        unsigned char size_bytes[8];
        if (!read_exact(in, name, length) || !read_exact(in, size_bytes, 8))
            return AR_FORMAT;
        name[length] = '\0';
        if (memchr(name, '\0', length))
            return AR_UNSAFE;
        int result = write_entry(job, target, in, name, le64(size_bytes));
        if (result != AR_OK)
            return result;
    }
    unsigned char extra;
    if (read(in, &extra, 1) != 0)
        return AR_FORMAT;
    /* Everything is written: now the files take their names. */
    for (size_t i = 0; i < job->file_count; ++i) {
        struct pending* p = &job->files[i];
        struct stat st;
        /* A folder (or anything but a file or link) at the final name is kept. */
        if (fstatat(p->dirfd, p->final, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
            return AR_WRITE;
        if (renameat(p->dirfd, p->temp, p->dirfd, p->final) != 0)
            return AR_WRITE;
        p->temp[0] = '\0';
    }
    return AR_OK;
}

static void finish(struct job* job, int failed)
{
    for (size_t i = 0; i < job->file_count; ++i) {
        if (failed && job->files[i].temp[0])
            unlinkat(job->files[i].dirfd, job->files[i].temp, 0);
        close(job->files[i].dirfd);
    }
    for (size_t i = job->made_count; i-- > 0;) {
        if (failed)
            unlinkat(job->made_dirs[i], job->made_names[i], AT_REMOVEDIR);
        close(job->made_dirs[i]);
    }
    free(job->files);
    free(job->made_dirs);
    free(job->made_names);
}

STANDIN_EXPORT int ExtractKXDefFile(const char* definitionFile, const char* targetFolder)
{
    standin_log("dearc32 ExtractKXDefFile %s %s", definitionFile ? definitionFile : "(null)",
                targetFolder ? targetFolder : "(null)");
    const char* forced = getenv("DEARC32_EXTRACT_RESULT");
    if (forced && *forced)
        return (int)strtol(forced, NULL, 0);
    if (!definitionFile || !targetFolder || !*targetFolder)
        return AR_BAD_ARGS;

    int in = open(definitionFile, O_RDONLY | O_CLOEXEC);
    int target = open(targetFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int result = AR_OPEN;
    struct job job;
    memset(&job, 0, sizeof(job));
    if (in >= 0 && target >= 0) {
        result = lseek(in, DEF_HEADER_SIZE, SEEK_SET) == DEF_HEADER_SIZE ? extract(in, target, &job)
                                                                          : AR_FORMAT;
    }
    finish(&job, result != AR_OK);
    if (in >= 0)
        close(in);
    if (target >= 0)
        close(target);
    return result;
}

#endif
