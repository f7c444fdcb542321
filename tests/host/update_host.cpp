// Command-line host of the update engine: runs one update cycle from a local update
// folder and prints what the engine handed over and what was installed.
//
//   update_host --product DIR --source DIR [--log DIR] [--engine PATH]
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/host/host_driver.h"

int main(int argc, char** argv)
{
    uchost::HostOptions options;
    options.engineLibrary = std::string(UC_PRODUCT_DIR) + "/updtengine.so";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const std::string value = argv[i + 1];
        if (flag == "--product")
            options.productDir = value;
        else if (flag == "--source")
            options.sourceDir = value;
        else if (flag == "--log")
            options.logDir = value;
        else if (flag == "--engine")
            options.engineLibrary = value;
        else {
            fprintf(stderr, "unknown option %s\n", flag.c_str());
            return 2;
        }
    }
    if (options.productDir.empty() || options.sourceDir.empty() || argc % 2 == 0) {
        fprintf(stderr,
                "usage: %s --product DIR --source DIR [--log DIR] [--engine PATH]\n", argv[0]);
        return 2;
    }

    const uchost::HostReport report = uchost::RunUpdateCycle(options);
    fputs(uchost::Describe(report).c_str(), stdout);

    struct rusage usage;
    if (getrusage(RUSAGE_SELF, &usage) == 0)
        printf("peak memory: %ld KiB\n", usage.ru_maxrss);
    return report.failedStep.empty() ? 0 : 1;
}
