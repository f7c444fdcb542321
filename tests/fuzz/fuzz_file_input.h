// Writes a fuzz input to a private scratch file, since the readers take paths.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzinput {

// A folder of this process under /tmp; made once.
inline const std::string& ScratchFolder()
{
    static const std::string folder = [] {
        char pattern[] = "/tmp/ucfuzz.XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made ? made : "/tmp") + "/";
    }();
    return folder;
}

// Replaces folder + name with the input; returns the path.
inline std::string WriteInput(const std::string& name, const uint8_t* data, size_t size)
{
    const std::string path = ScratchFolder() + name;
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        size_t done = 0;
        while (done < size) {
            ssize_t put = write(fd, data + done, size - done);
            if (put <= 0)
                break;
            done += static_cast<size_t>(put);
        }
        close(fd);
    }
    return path;
}

}  // namespace fuzzinput
