// Throughput of the engine's CRC-32 and MD5 over 64 MiB, with zlib's crc32 and
// OpenSSL's MD5 measured in the same run as the reference.
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/kx_crc32.h"
#include "engine/md5.h"

namespace {

// 64 << 20 is 67,108,864 bytes. Being a multiple of 8, it keeps the 8-byte fill loop in Data from
// ever writing past the end.
constexpr size_t kSize = 64u << 20;

// Builds the buffer once, on the first call, from a fixed seed. Every benchmark and the agreement
// check therefore read identical bytes, and only the first caller pays for generating them.
const std::vector<uint8_t>& Data()
{
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> v(kSize);
        std::mt19937_64 gen(42);
        // Each step copies one 64-bit draw into the next 8 bytes.
        for (size_t i = 0; i < kSize; i += 8) {
            uint64_t r = gen();
            memcpy(&v[i], &r, 8);
        }
        return v;
    }();
    return data;
}

// Lets the library print throughput: for example, 10 iterations count as 671,088,640 bytes.
void Report(benchmark::State& state) { state.SetBytesProcessed(int64_t(state.iterations()) * kSize); }

void BM_Crc32_Engine(benchmark::State& state)
{
    const auto& data = Data();
    CKXCrc32 crc;
    for (auto _ : state) {
        uint32_t r = 0;
        crc.GetBuffCrc32(data.data(), static_cast<int>(data.size()), &r);
        benchmark::DoNotOptimize(r);
    }
    Report(state);
}

void BM_Crc32_Zlib(benchmark::State& state)
{
    const auto& data = Data();
    for (auto _ : state) {
        uLong r = crc32(0L, data.data(), static_cast<uInt>(data.size()));
        benchmark::DoNotOptimize(r);
    }
    Report(state);
}

void BM_Md5_Engine(benchmark::State& state)
{
    const auto& data = Data();
    CMd5 md5;
    for (auto _ : state) {
        uint8_t digest[16];
        md5.CalculateMD5(data.data(), static_cast<uint32_t>(data.size()), digest);
        benchmark::DoNotOptimize(digest);
    }
    Report(state);
}

void BM_Md5_OpenSsl(benchmark::State& state)
{
    const auto& data = Data();
    for (auto _ : state) {
        uint8_t digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    Report(state);
}

// The results must agree before the speeds mean anything.
bool SameResults()
{
    const auto& data = Data();
    CKXCrc32 crc;
    uint32_t r = 0;
    crc.GetBuffCrc32(data.data(), static_cast<int>(data.size()), &r);
    // The engine's value is complemented before the comparison, so the check passes only when it
    // is the bitwise inverse of zlib's crc32 of the same bytes.
    if (~r != crc32(0L, data.data(), static_cast<uInt>(data.size())))
        return false;
    uint8_t mine[16], reference[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    CMd5 md5;
    md5.CalculateMD5(data.data(), static_cast<uint32_t>(data.size()), mine);
    EVP_Digest(data.data(), data.size(), reference, &length, EVP_md5(), nullptr);
    // The OpenSSL length is checked too, so only a 16-byte MD5 digest equal to the engine's counts
    // as agreement.
    return length == 16 && memcmp(mine, reference, 16) == 0;
}

}  // namespace

BENCHMARK(BM_Crc32_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32_Zlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md5_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md5_OpenSsl)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // Runs before the library is initialised, so a mismatch exits with status 1 and no benchmark
    // is timed. It also triggers the one-time buffer fill outside any timed loop.
    if (!SameResults()) {
        fprintf(stderr, "engine and reference results differ\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
