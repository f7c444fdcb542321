// Number and text conversions of the Win32-style layer: itoa_s, _itow, and UTF-16 to and
// from UTF-8.
#include <errno.h>
#include <string.h>

#include <vector>

#include "common/neb_log.h"
#include "ucsdrv/platform/winxplatform.h"

namespace {

constexpr const char* kSource = "winxplatform";

// Appends code point cp as UTF-8.
void PutUtf8(uint32_t cp, std::string& out)
{
    // Example: 0xE9 needs two bytes, 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        // The callers pass only code points up to 0x10FFFF that are not surrogates, so four bytes
        // are always enough.
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// UTF-16 units to UTF-8; false for an unpaired surrogate.
bool Utf16ToUtf8(const unsigned short* text, size_t count, std::string& out)
{
    for (size_t i = 0; i < count; ++i) {
        uint32_t cp = text[i];
        // A high surrogate followed by a low one forms one code point, e.g. 0xD83D 0xDE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; the ++i consumes the low unit.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
        else if (cp >= 0xD800 && cp <= 0xDFFF)
            return false;
        // out is appended to, not cleared first.
        PutUtf8(cp, out);
    }
    return true;
}

// One UTF-8 sequence at text; its code point and length, or length 0 when it is bad.
uint32_t NextCodePoint(const unsigned char* text, size_t& length)
{
    const unsigned char lead = text[0];
    // The lead byte sets the length: 110xxxxx gives 2, 1110xxxx gives 3, 11110xxx gives 4; a
    // continuation byte or 0xF8 and above gives 0.
    const size_t n = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    uint32_t cp = n == 1 ? lead : n == 2 ? lead & 0x1F : n == 3 ? lead & 0x0F : lead & 0x07;
    for (size_t i = 1; i < n; ++i) {
        // A NUL terminator is not a continuation byte, so a sequence cut short by the string's end
        // stops here and never reads past the NUL.
        if ((text[i] & 0xC0) != 0x80) {
            length = 0;
            return 0;
        }
        cp = (cp << 6) | (text[i] & 0x3F);
    }
    // Least code point for each length; a smaller value was encoded longer than needed, e.g. C0 80
    // decodes to 0, below 0x80, and is rejected.
    static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    const bool bad = n == 0 || cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF);
    length = bad ? 0 : n;
    return cp;
}

}  // namespace

extern "C" {

int itoa_s(int value, char* buf, unsigned size, int radix)
{
    NEB_LOG(NEB_LOG_TRACE, kSource, "Enter...");
    if (buf == nullptr || size == 0 || radix < 2 || radix > 36)
        return EINVAL;
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    // Only radix 10 writes a sign; other radixes show the 32-bit two's complement.
    const bool negative = radix == 10 && value < 0;
    // 0u minus the value gives the magnitude without signed overflow, even for INT_MIN, which
    // becomes 2147483648.
    uint32_t magnitude = negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    // 32 digits for radix 2 at most, plus one spare.
    char reversed[33];
    size_t n = 0;
    do {
        reversed[n++] = digits[magnitude % static_cast<uint32_t>(radix)];
        magnitude /= static_cast<uint32_t>(radix);
    } while (magnitude != 0);
    // Digits, sign and terminator must all fit, e.g. -5 in radix 10 needs 3 bytes and -5 in radix
    // 16 gives "fffffffb" and needs 9.
    if (n + (negative ? 1 : 0) + 1 > size) {
        buf[0] = '\0';
        return ERANGE;
    }
    size_t pos = 0;
    if (negative)
        buf[pos++] = '-';
    while (n > 0)
        buf[pos++] = reversed[--n];
    buf[pos] = '\0';
    NEB_LOG(NEB_LOG_TRACE, kSource, "Converted number sting is (%s). Exit", buf);
    return 0;
}

wchar_t* _itow(int value, wchar_t* out, int radix)
{
    char text[260];
    if (out == nullptr || itoa_s(value, text, sizeof text, radix) != 0) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "itoa_s() failed. Exit.");
        return nullptr;
    }
    size_t i = 0;
    // At most 19 characters are copied, then the terminator.
    for (; i < 19 && text[i] != '\0'; ++i)
        out[i] = static_cast<wchar_t>(text[i]);
    out[i] = L'\0';
    return out;
}

int WideCharToMultiByte(unsigned, unsigned, const unsigned short* text, int length, char* out, int outSize,
                        const char*, int*)
{
    if (text == nullptr || outSize < 0 || length < -1)
        return 0;
    size_t count = 0;
    // With -1 the text runs to its NUL, which is not counted; a terminator is added to the output
    // whichever length was given.
    if (length == -1)
        while (text[count] != 0)
            ++count;
    else
        count = static_cast<size_t>(length);
    std::string converted;
    if (!Utf16ToUtf8(text, count, converted))
        return 0;
    // Example: one unit 0xE9 gives two bytes, so needed is 3.
    const size_t needed = converted.size() + 1;
    // A size query works with out null.
    if (outSize == 0)
        return static_cast<int>(needed);
    // Bad text and a buffer that is too small both give 0.
    if (out == nullptr || needed > static_cast<size_t>(outSize))
        return 0;
    memcpy(out, converted.c_str(), needed);
    return static_cast<int>(needed);
}

int MultiByteToWideChar(unsigned, unsigned, const char* text, int, unsigned short* out, int outMax)
{
    if (text == nullptr || out == nullptr || outMax <= 0)
        return 0;
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    int written = 0;
    // The length argument is not used; the input always ends at its NUL.
    while (*in != 0) {
        size_t length = 0;
        const uint32_t cp = NextCodePoint(in, length);
        const int units = cp >= 0x10000 ? 2 : 1;
        // On failure units already written stay in out with no terminator after them.
        if (length == 0 || written + units + 1 > outMax)
            return 0;
        if (units == 2) {
            out[written++] = static_cast<unsigned short>(0xD800 + ((cp - 0x10000) >> 10));
            out[written++] = static_cast<unsigned short>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out[written++] = static_cast<unsigned short>(cp);
        }
        in += length;
    }
    // An empty string writes only the terminator and returns 0, the same value as a failure.
    out[written] = 0;
    return written;
}

}  // extern "C"

bool ConvertWideCharToUTF8(const unsigned short* text, std::string& out)
{
    if (text == nullptr)
        return false;
    // First pass asks for the size in bytes, terminator included; the second fills a buffer of
    // exactly that size.
    const int size = WideCharToMultiByte(65001, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return false;
    std::vector<char> buffer(static_cast<size_t>(size), '\0');
    if (WideCharToMultiByte(65001, 0, text, -1, buffer.data(), size, nullptr, nullptr) == 0)
        return false;
    // The conversion stops at the text's first NUL, so the buffer holds no earlier NUL and assign
    // takes all of it.
    out.assign(buffer.data());
    return true;
}

bool ConvertUTF8ToWideChar(std::string text, std::wstring& out, int size)
{
    if (size <= 0)
        return false;
    // size is taken as bytes: e.g. size 10 gives 6 units, room for 5 units of text and the
    // terminator.
    std::vector<unsigned short> buffer(static_cast<size_t>(size) / sizeof(unsigned short) + 1, 0);
    const int count = MultiByteToWideChar(65001, 0, text.c_str(), -1, buffer.data(),
                                          static_cast<int>(buffer.size()));
    // Count 0 is a failure only for non-empty text; empty text yields an empty result.
    if (count == 0 && !text.empty())
        return false;
    // Each UTF-16 unit becomes one wchar_t, so a surrogate pair stays two elements.
    out.assign(buffer.begin(), buffer.begin() + count);
    return true;
}
