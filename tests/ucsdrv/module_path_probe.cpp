// Test program copied into scratch folders: waits for one line on standard input (so a
// test can rename or delete it while it runs), then prints what GetModulePath gives.
#include <cstdio>

#include "ucsdrv/platform/winxplatform.h"

int main()
{
    // The first line tells the test that this program runs (its file may now move).
    fputs("ready\n", stdout);
    fflush(stdout);
    char line[16];
    if (fgets(line, sizeof line, stdin) == nullptr && ferror(stdin))
        return 2;
    char path[4096];
    if (!GetModulePath(path, sizeof path))
        return 1;
    fputs(path, stdout);
    return 0;
}
