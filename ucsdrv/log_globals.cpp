// The service library's application name for its log lines; the daemon's wins at run time.
namespace {
char s_szAppName[] = "ucsdrv";
}

extern "C" {
__attribute__((visibility("default"))) char* g_szAppName__ = s_szAppName;
}
