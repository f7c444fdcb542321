// Whether a server accepts byte ranges: a header request whose header callback looks for
// "Accept-Ranges: bytes". The callback stays installed on the easy handle, so the later
// requests of the same download may still set the flag.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace inetfetch {

bool IsServerSupportingRandomAccess(void* easyHandle, std::atomic<uint8_t>* supported);
// Header callback; its data is a std::atomic<uint8_t> set to 1 on "Accept-Ranges: bytes".
size_t CheckAcceptRange_Callback(char* line, size_t size, size_t count, void* flag);

}  // namespace inetfetch
