/* Stand-ins of update plug-ins, one source built in several forms (see CMakeLists.txt):
 *   PLUGIN_BEFORE / PLUGIN_AFTER  which entry point it carries;
 *   PLUGIN_RESULT                 what the entry point returns;
 *   PLUGIN_RESTART_TYPE           when set, the restart type it asks the service core for,
 *                                 the way the after-update plug-in does;
 *   PLUGIN_NO_ENTRY               the entry point is missing (another name is exported).
 * Each call appends "<entry point> <application folder>" to the file named by
 * UC_PLUGIN_RECORD when that is set. */
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))

static void record(const char* entry, const char* folder)
{
    const char* path = getenv("UC_PLUGIN_RECORD");
    if (path == NULL)
        return;
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    dprintf(fd, "%s %s\n", entry, folder ? folder : "(null)");
    close(fd);
}

static int perform(const char* entry, const char* folder)
{
    record(entry, folder);
#ifdef PLUGIN_RESTART_TYPE
    void* core = dlopen("ucsdrv.so", RTLD_NOW);
    void (*restart)(unsigned) = core ? (void (*)(unsigned))dlsym(core, "InitiateServiceRestart") : NULL;
    if (restart == NULL)
        return 99;
    restart(PLUGIN_RESTART_TYPE);
#endif
    return PLUGIN_RESULT;
}

#if defined(PLUGIN_NO_ENTRY)
EXPORT int PerformNothing(const char* folder) { return perform("PerformNothing", folder); }
#elif defined(PLUGIN_BEFORE)
EXPORT int PerformBeforeUpdateOperations(const char* folder)
{
    return perform("PerformBeforeUpdateOperations", folder);
}
#else
EXPORT int PerformAfterUpdateOperations(const char* folder)
{
    return perform("PerformAfterUpdateOperations", folder);
}
#endif
