// MD5 digests of buffers and files (RFC 1321), used to verify extracted files.
#pragma once

#include <cstddef>
#include <cstdint>

struct tagCONTEXT_MD5 {
    uint32_t count[2];  // bits processed so far, low word first
    uint8_t digest[16];
    uint8_t buffer[64];  // bytes of the block not yet transformed
    uint32_t state[4];   // chaining words A, B, C, D
};
static_assert(sizeof(tagCONTEXT_MD5) == 104, "tagCONTEXT_MD5 layout");
static_assert(offsetof(tagCONTEXT_MD5, digest) == 8, "digest offset");
static_assert(offsetof(tagCONTEXT_MD5, buffer) == 24, "buffer offset");
static_assert(offsetof(tagCONTEXT_MD5, state) == 88, "state offset");

// Slot order is fixed; no virtual destructor.
class IMd5 {
public:
    virtual bool CalculateMD5(const uint8_t* data, uint32_t length, uint8_t* digest) = 0;
    virtual bool CalculateMD5(const char* path, uint8_t* digest) = 0;
    virtual bool ValidateMD5(const uint8_t* data, uint32_t length, const uint8_t* expected,
                             int* matches) = 0;
    virtual bool ValidateMD5(const char* path, const uint8_t* expected, int* matches) = 0;
    virtual bool InitMD5(tagCONTEXT_MD5* context) = 0;
    virtual bool UpdateMD5(tagCONTEXT_MD5* context, const uint8_t* data, uint32_t length) = 0;
    virtual bool FinalMD5(tagCONTEXT_MD5* context) = 0;
    virtual bool TransformMD5(uint32_t* state, uint32_t* block) = 0;

protected:
    ~IMd5() = default;
};

class CMd5 final : public IMd5 {
public:
    bool CalculateMD5(const uint8_t* data, uint32_t length, uint8_t* digest) override;
    bool CalculateMD5(const char* path, uint8_t* digest) override;
    bool ValidateMD5(const uint8_t* data, uint32_t length, const uint8_t* expected,
                     int* matches) override;
    bool ValidateMD5(const char* path, const uint8_t* expected, int* matches) override;
    bool InitMD5(tagCONTEXT_MD5* context) override;
    bool UpdateMD5(tagCONTEXT_MD5* context, const uint8_t* data, uint32_t length) override;
    bool FinalMD5(tagCONTEXT_MD5* context) override;
    bool TransformMD5(uint32_t* state, uint32_t* block) override;
};

// MD5 of what an open descriptor holds from its position to the end; false on a
// read error. The one file loop of the MD5 users.
bool Md5OfDescriptor(int fd, uint8_t* digest);

// MD5 of a file through a CMd5 on the stack.
bool CalculateMD5WrapperA(const char* path, uint8_t* digest);
