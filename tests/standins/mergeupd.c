/* Test stand-in of the merge library "mergeupd.so". It merges nothing: it records
 * each call and answers as switched.
 *
 * Switches (environment, read at every call):
 *   MERGEUPD_RESULT   result of the merge call (default 1; 0 = failure)
 *   MERGEUPD_ERROR    error value written on failure (default 0; 1012 is the one
 *                     the engine tells apart)
 *   STANDIN_LOG       file that receives one line per call:
 *                     "mergeupd MergeA <folder of this library> <count> <ids as %08x,...>
 *                      <overHttp> <product> <livetemp> <upgrade>",
 *                     "mergeupd FinalizeA <folder of this library> <product> <livetemp> <upgrade>"
 *                     (the folder shows which copy was loaded: upgrade/ or product folder)
 * Build variants (same file name, other folder under the stand-in folder):
 *   mergeupd-no-w/        lacks the two entry points without the "A"
 *   mergeupd-no-finalize/ lacks DeltaUpdMergeInxFinalizeA
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <libgen.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "standin_common.h"

#pragma pack(push, 1)
typedef struct {
    uint32_t dwUpdateId;
    uint32_t dwReserved;
    uint8_t byReserved[8];
} FUSN_MERGE_UPDT_ID;
#pragma pack(pop)
_Static_assert(sizeof(FUSN_MERGE_UPDT_ID) == 16, "merge id layout");

/* Folder this copy of the library was loaded from. */
static void own_folder(char* out, size_t size)
{
    Dl_info info;
    if (dladdr((void*)own_folder, &info) && info.dli_fname) {
        char path[4096];
        snprintf(path, sizeof(path), "%s", info.dli_fname);
        snprintf(out, size, "%s", dirname(path));
    } else {
        snprintf(out, size, "?");
    }
}

STANDIN_EXPORT int DeltaUpdMergeInxForUpdateIdListA(FUSN_MERGE_UPDT_ID* ids, uint32_t count,
                                                    uint32_t reserved, uint8_t overHttp,
                                                    const char* productFolder,
                                                    const char* livetempFolder,
                                                    const char* upgradeFolder, uint32_t* error)
{
    (void)reserved;
    char folder[4096];
    own_folder(folder, sizeof(folder));
    char list[2048] = "";
    size_t used = 0;
    for (uint32_t i = 0; ids && i < count && used + 10 < sizeof(list); ++i)
        used += (size_t)snprintf(list + used, sizeof(list) - used, "%s%08x", i ? "," : "",
                                 ids[i].dwUpdateId);
    standin_log("mergeupd MergeA %s %u %s %u %s %s %s", folder, count, list, (unsigned)overHttp,
                productFolder ? productFolder : "", livetempFolder ? livetempFolder : "",
                upgradeFolder ? upgradeFolder : "");
    int result = (int)standin_switch("MERGEUPD_RESULT", 1);
    if (result == 0 && error)
        *error = (uint32_t)standin_switch("MERGEUPD_ERROR", 0);
    return result;
}

#ifndef STANDIN_NO_FINALIZE
STANDIN_EXPORT int DeltaUpdMergeInxFinalizeA(const char* productFolder, const char* livetempFolder,
                                             const char* upgradeFolder, uint32_t reserved1,
                                             uint32_t reserved2, uint32_t* error)
{
    (void)reserved1, (void)reserved2, (void)error;
    char folder[4096];
    own_folder(folder, sizeof(folder));
    standin_log("mergeupd FinalizeA %s %s %s %s", folder, productFolder ? productFolder : "",
                livetempFolder ? livetempFolder : "", upgradeFolder ? upgradeFolder : "");
    return 1;
}
#endif

#ifndef STANDIN_NO_W
STANDIN_EXPORT int DeltaUpdMergeInxForUpdateIdList(FUSN_MERGE_UPDT_ID* ids, uint32_t count,
                                                   uint32_t reserved, uint8_t overHttp,
                                                   const wchar_t* productFolder,
                                                   const wchar_t* livetempFolder,
                                                   const wchar_t* upgradeFolder, uint32_t* error)
{
    (void)ids, (void)reserved, (void)overHttp, (void)productFolder, (void)livetempFolder;
    (void)upgradeFolder, (void)error;
    standin_log("mergeupd MergeW %u", count);
    return 1;
}

STANDIN_EXPORT int DeltaUpdMergeInxFinalize(const wchar_t* productFolder,
                                            const wchar_t* livetempFolder,
                                            const wchar_t* upgradeFolder, uint32_t reserved1,
                                            uint32_t reserved2, uint32_t* error)
{
    (void)productFolder, (void)livetempFolder, (void)upgradeFolder, (void)reserved1;
    (void)reserved2, (void)error;
    standin_log("mergeupd FinalizeW");
    return 1;
}
#endif
