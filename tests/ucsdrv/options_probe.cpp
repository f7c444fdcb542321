// Test program copied into scratch folders: reads the options beside itself with
// PopulateUpdtOptions and prints the fields, one per line; exit status 1 when that failed.
#include <cstdio>

#include "ucsdrv/update_options.h"

int main()
{
    CUpdateOptions options;
    if (!options.PopulateUpdtOptions())
        return 1;
    printf("inet=%d resume=%d timeout=%d:%u\n", options.m_bIsModeInet, options.m_bIsResumeOn,
           options.m_bUseInetTimeout, options.m_dwInetTimeout);
    for (const std::string& url : options.m_lstUpdateURLs)
        printf("url=%s\n", url.c_str());
    return 0;
}
