// Self-checksummed files: the first four bytes hold the standard CRC-32 of the rest.
// Exported (C linkage) for other programs; the engine itself uses only
// CFCalculateCheckSumOfFile.
#pragma once

#include <cstdint>

extern "C" {
// Standard CRC-32 of bytes 4 to the end of the file.
__attribute__((visibility("default"))) bool CalculateCheckSum(const char* path, uint32_t* out);
// Standard CRC-32 from the descriptor's position to the end.
__attribute__((visibility("default"))) bool CalculateCheckSumEx(int fd, uint32_t* out);
// Writes CalculateCheckSum's result into bytes 0 to 3 (little-endian).
__attribute__((visibility("default"))) bool AddCheckSumToFile(const char* path);
// True when bytes 0 to 3 equal CalculateCheckSum's result.
__attribute__((visibility("default"))) bool CheckCheckSumOfFile(const char* path);
// Standard CRC-32 from the given offset to the end.
__attribute__((visibility("default"))) bool CFCalculateCheckSumOfFile(int fd, int offset,
                                                                      uint32_t* out);
}
