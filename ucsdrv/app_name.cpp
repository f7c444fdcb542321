// The service library's own application name; in the daemon's process the daemon's
// definition of the same symbol is the one every log call finds.
namespace {
char s_szUcsdrv[] = "ucsdrv.so";
}

extern "C" {
__attribute__((visibility("default"))) char* g_szAppName__ = s_szUcsdrv;
}
