/* Test stand-in of the incremental library "deltaupd.so".
 *
 * The version-list calls answer from a scripted node list:
 *   DELTAUPD_NODES_<id>   list for one update id (id as 8 lower-case hex digits)
 *   DELTAUPD_NODES        list for every other id; unset or empty: no list (null)
 * A list is nodes separated by ";", each "name,solo,hasDate,YYYYMMDDhhmmss" (the
 * date may be left out when hasDate is 0), e.g.
 *   DELTAUPD_NODES="base.dat,0,1,20240314080509;fix.dat,1,0"
 * Other switches (environment, read at every call):
 *   DELTAUPD_RESULT   result of the two list calls (default 1; 0 = failure)
 *   DELTAUPD_ERROR    error value written on failure (default 0)
 *   STANDIN_LOG       file that receives one line per call, e.g.
 *                     "deltaupd ForInternetExA 0000001a <product> <livetemp>",
 *                     "deltaupd ForPathExA 0000001a <product> <livetemp> <source>",
 *                     "deltaupd FreeExA 2" (the number of nodes freed)
 * Build variants (same file name, other folder under the stand-in folder):
 *   deltaupd-no-w/   lacks the three entry points whose names end in "W"
 *   deltaupd-no-free/ lacks DeltaUpdFreeDownloadVersionListExA
 */
#define _GNU_SOURCE
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "standin_common.h"

#pragma pack(push, 1)
typedef struct DOWNLOAD_VERSION_NODE {
    uint8_t reserved1[9];
    uint32_t dwUpdateFrequency;
    char szDefFileName[260];
    uint32_t dwIsSolo;
    uint32_t dwHasDefDate;
    struct {
        uint16_t wYear;
        uint8_t byMonth, byDay, byHour, byMinute, bySecond;
    } stDefDate;
    uint8_t reserved2[4];
    struct DOWNLOAD_VERSION_NODE* pNext;
} DOWNLOAD_VERSION_NODE;
#pragma pack(pop)
_Static_assert(sizeof(DOWNLOAD_VERSION_NODE) == 300, "node layout");

static int two_digits(const char* p) { return (p[0] - '0') * 10 + (p[1] - '0'); }

/* Builds one node from "name,solo,hasDate[,date]"; null when malformed. */
static DOWNLOAD_VERSION_NODE* make_node(char* text)
{
    char* save = NULL;
    char* name = strtok_r(text, ",", &save);
    char* solo = strtok_r(NULL, ",", &save);
    char* has_date = strtok_r(NULL, ",", &save);
    char* date = strtok_r(NULL, ",", &save);
    if (!name || !solo || !has_date)
        return NULL;
    DOWNLOAD_VERSION_NODE* node = calloc(1, sizeof(*node));
    if (!node)
        return NULL;
    node->dwUpdateFrequency = 'd';
    snprintf(node->szDefFileName, sizeof(node->szDefFileName), "%s", name);
    node->dwIsSolo = (uint32_t)strtoul(solo, NULL, 0);
    node->dwHasDefDate = (uint32_t)strtoul(has_date, NULL, 0);
    if (date && strlen(date) == 14) {
        node->stDefDate.wYear = (uint16_t)(two_digits(date) * 100 + two_digits(date + 2));
        node->stDefDate.byMonth = (uint8_t)two_digits(date + 4);
        node->stDefDate.byDay = (uint8_t)two_digits(date + 6);
        node->stDefDate.byHour = (uint8_t)two_digits(date + 8);
        node->stDefDate.byMinute = (uint8_t)two_digits(date + 10);
        node->stDefDate.bySecond = (uint8_t)two_digits(date + 12);
    }
    return node;
}

static DOWNLOAD_VERSION_NODE* scripted_list(uint32_t update_id)
{
    char key[64];
    snprintf(key, sizeof(key), "DELTAUPD_NODES_%08x", update_id);
    const char* script = getenv(key);
    if (!script || !*script)
        script = getenv("DELTAUPD_NODES");
    if (!script || !*script)
        return NULL;
    char* copy = strdup(script);
    if (!copy)
        return NULL;
    /* pNext sits unaligned in the packed node: set through the node, never
     * through a pointer to the member. */
    DOWNLOAD_VERSION_NODE* head = NULL;
    DOWNLOAD_VERSION_NODE* last = NULL;
    char* save = NULL;
    for (char* item = strtok_r(copy, ";", &save); item; item = strtok_r(NULL, ";", &save)) {
        DOWNLOAD_VERSION_NODE* node = make_node(item);
        if (!node)
            continue;
        if (last)
            last->pNext = node;
        else
            head = node;
        last = node;
    }
    free(copy);
    return head;
}

static int answer(uint32_t update_id, DOWNLOAD_VERSION_NODE** list, uint32_t* error)
{
    int result = (int)standin_switch("DELTAUPD_RESULT", 1);
    if (result == 0) {
        if (error)
            *error = (uint32_t)standin_switch("DELTAUPD_ERROR", 0);
        return 0;
    }
    if (list)
        *list = scripted_list(update_id);
    return result;
}

STANDIN_EXPORT int DeltaUpdGetDownloadVersionListForInternetExA(uint32_t updateId,
                                                                const char* productFolder,
                                                                const char* livetempFolder,
                                                                DOWNLOAD_VERSION_NODE** list,
                                                                uint32_t* error)
{
    standin_log("deltaupd ForInternetExA %08x %s %s", updateId, productFolder ? productFolder : "",
                livetempFolder ? livetempFolder : "");
    return answer(updateId, list, error);
}

STANDIN_EXPORT int DeltaUpdGetDownloadVersionListForPathExA(uint32_t updateId,
                                                            const char* productFolder,
                                                            const char* livetempFolder,
                                                            const char* sourceFolder,
                                                            DOWNLOAD_VERSION_NODE** list,
                                                            uint32_t* error)
{
    standin_log("deltaupd ForPathExA %08x %s %s %s", updateId, productFolder ? productFolder : "",
                livetempFolder ? livetempFolder : "", sourceFolder ? sourceFolder : "");
    return answer(updateId, list, error);
}

#ifndef STANDIN_NO_FREE
STANDIN_EXPORT int DeltaUpdFreeDownloadVersionListExA(DOWNLOAD_VERSION_NODE* list)
{
    int freed = 0;
    while (list) {
        DOWNLOAD_VERSION_NODE* next = list->pNext;
        free(list);
        list = next;
        ++freed;
    }
    standin_log("deltaupd FreeExA %d", freed);
    return 1;
}
#endif

#ifndef STANDIN_NO_W
STANDIN_EXPORT int DeltaUpdGetDownloadVersionListForInternetExW(uint32_t updateId,
                                                                const wchar_t* productFolder,
                                                                const wchar_t* livetempFolder,
                                                                DOWNLOAD_VERSION_NODE** list,
                                                                uint32_t* error)
{
    (void)productFolder, (void)livetempFolder;
    standin_log("deltaupd ForInternetExW %08x", updateId);
    return answer(updateId, list, error);
}

STANDIN_EXPORT int DeltaUpdGetDownloadVersionListForPathExW(uint32_t updateId,
                                                            const wchar_t* productFolder,
                                                            const wchar_t* livetempFolder,
                                                            const wchar_t* sourceFolder,
                                                            DOWNLOAD_VERSION_NODE** list,
                                                            uint32_t* error)
{
    (void)productFolder, (void)livetempFolder, (void)sourceFolder;
    standin_log("deltaupd ForPathExW %08x", updateId);
    return answer(updateId, list, error);
}

STANDIN_EXPORT int DeltaUpdFreeDownloadVersionListExW(DOWNLOAD_VERSION_NODE* list)
{
    while (list) {
        DOWNLOAD_VERSION_NODE* next = list->pNext;
        free(list);
        list = next;
    }
    standin_log("deltaupd FreeExW");
    return 1;
}
#endif
