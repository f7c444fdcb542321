/* Helpers shared by the stand-ins of the outside libraries: switches read from the
 * environment at every call, and the optional call log. */
#ifndef UC_STANDIN_COMMON_H
#define UC_STANDIN_COMMON_H

#include <stdint.h>

#define STANDIN_EXPORT __attribute__((visibility("default")))

/* Integer value of an environment switch, or fallback when unset or empty. */
long standin_switch(const char* name, long fallback);

/* Appends one formatted line to the file named by STANDIN_LOG, when set. */
void standin_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif
