/* A C caller of the interface library: the header compiles as C, and a record filled in C
 * reaches the logger as one filled in C++ does. */
#include <stddef.h>

#include "nebint/nebint.h"

_Static_assert(sizeof(tagLOGCONFIG) == 56, "log config");
_Static_assert(offsetof(tagLOGCONFIG, nValueA) == 20 && offsetof(tagLOGCONFIG, eDeploymentType) == 36 &&
                   offsetof(tagLOGCONFIG, qwExtra) == 48,
               "log config layout");
_Static_assert(sizeof(tagCSCONFIG) == 1040, "cs config");
_Static_assert(sizeof(enmNEB_SERVICE) == 4 && sizeof(enumDEPLOYMENT_TYPE) == 4, "enums");

int CCallerConfigureLogger(const char* logFile)
{
    if (Subscribe(NEB_SERVICE_LOGGER, "") != NEB_SUB_SUCCESS)
        return 0;
    tagLOGCONFIG config = {"C caller", logFile, true, 2, false, -10, 3, DEPLOYMENT_ONPREM, "", 9};
    if (!SetConfig(&config))
        return 0;
    WriteLog(NEB_LOG_INFO, "from C %d", "c_caller", "c_caller", __func__, 7, 42);
    return 1;
}
