// Base64 coder. The decoder's table is a constant built at compile time, so concurrent
// coders share it without a data race.
#include "ucsdrv/platform/base64.h"

#include <array>

namespace {

constexpr char kPad = '=';
// The decoder puts this in place of a missing second letter, so a lone letter at the end of the
// text stops decoding instead of making a byte.
constexpr unsigned char kEndMark = 0xFF;  // stands for "the text has ended"
// Encode puts CR LF before each letter that follows a multiple of 76 letters, and Decode skips a
// CR LF only where 76 letters have passed since the last one.
constexpr unsigned long kLineLength = 76;

// The encoder writes the standard alphabet, so that its text decodes to the same bytes.
constexpr char BASE64_TABLE[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

// Every byte outside the alphabet keeps the zero of the value-initialised table. '=' maps to 64,
// the index the encoder uses for padding.
constexpr std::array<unsigned char, 256> MakeReverseTable()
{
    std::array<unsigned char, 256> table{};
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(BASE64_TABLE[i])] = static_cast<unsigned char>(i);
    table[static_cast<unsigned char>(kPad)] = 64;
    return table;
}

constexpr std::array<unsigned char, 256> BASE64_RTABLE = MakeReverseTable();

unsigned char Value(unsigned char c) { return BASE64_RTABLE[c]; }

// Appends one character when it fits with a terminator after it.
class Writer {
public:
    Writer(char* out, unsigned long capacity) : m_out(out), m_capacity(capacity) {}
    bool Put(char c)
    {
        // Keeps one slot free for Terminate: with capacity 5, four characters fit and the fifth
        // Put fails.
        if (m_count + 1 >= m_capacity)
            return false;
        m_out[m_count++] = c;
        return true;
    }
    bool Terminate()
    {
        if (m_count >= m_capacity)
            return false;
        m_out[m_count] = '\0';
        return true;
    }
    unsigned long count() const { return m_count; }

private:
    char* m_out;
    unsigned long m_capacity;
    unsigned long m_count = 0;
};

}  // namespace

Base64::Base64() { create_map(); }

bool Base64::create_map() { return true; }

bool Base64::Encode(const char* data, unsigned long length, char* out, unsigned long* outLength,
                    unsigned char lineBreaks)
{
    if (data == nullptr || length == 0 || out == nullptr || outLength == nullptr)
        return false;
    Writer writer(out, *outLength);
    unsigned long letters = 0;
    // Breaks come before a letter, never after the last one. With lineBreaks 1 the 77th letter
    // gets a CR LF in front of it, so a text of exactly 76 letters has no break at all.
    auto put = [&](unsigned index) {
        if (lineBreaks == 1 && letters > 0 && letters % kLineLength == 0 &&
            !(writer.Put('\r') && writer.Put('\n')))
            return false;
        ++letters;
        return writer.Put(BASE64_TABLE[index]);
    };
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    // Worked example: "Ma" (0x4D 0x61) gives the indexes 19, 22, 4 and 64, which is the text TWE=.
    // A missing third byte becomes one padding letter; a missing second byte makes the last two
    // letters padding.
    for (unsigned long i = 0; i < length; i += 3) {
        const unsigned long left = length - i;
        const unsigned b0 = bytes[i];
        const unsigned b1 = left > 1 ? bytes[i + 1] : 0;
        const unsigned b2 = left > 2 ? bytes[i + 2] : 0;
        bool ok = put(b0 >> 2) && put(((b0 << 4) & 0x30) | (b1 >> 4));
        ok = ok && put(left > 1 ? ((b1 << 2) & 0x3C) | (b2 >> 6) : 64);
        ok = ok && put(left > 2 ? b2 & 0x3F : 64);
        if (!ok)
            return false;
    }
    if (!writer.Terminate())
        return false;
    *outLength = writer.count();
    return true;
}

bool Base64::Decode(const char* text, unsigned long length, char* out, unsigned long* outLength)
{
    if (text == nullptr || length == 0 || out == nullptr || outLength == nullptr)
        return false;
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    Writer writer(out, *outLength);
    unsigned long p = 0, breaks = 0;
    while (p < length) {
        // The letters read so far, which is p minus two for each CR LF skipped, must be a multiple
        // of 76. At p 0 this also lets a leading CR LF through.
        if ((p - 2 * breaks) % kLineLength == 0 && p + 1 < length && in[p] == '\r' && in[p + 1] == '\n') {
            ++breaks;
            p += 2;
            if (p >= length)
                break;
        }
        const unsigned char c0 = in[p];
        // Past the end, a missing second letter marks the end, and missing third and fourth
        // letters count as padding, so a three-letter tail still yields two bytes.
        const unsigned char c1 = p + 1 < length ? in[p + 1] : kEndMark;
        const unsigned char c2 = p + 2 < length ? in[p + 2] : kPad;
        const unsigned char c3 = p + 3 < length ? in[p + 3] : kPad;
        // A CR LF found here is the one that ends the text.
        if ((c0 == '\r' && c1 == '\n') || c0 == kEndMark || c1 == kEndMark)
            break;
        // Each letter carries six bits, and the cast keeps the low eight bits of each combined
        // value.
        bool ok = writer.Put(static_cast<char>((Value(c0) << 2) | ((Value(c1) >> 4) & 3)));
        if (ok && c2 != kPad)
            ok = writer.Put(static_cast<char>((Value(c1) << 4) | ((Value(c2) >> 2) & 0xF)));
        if (ok && c3 != kPad)
            ok = writer.Put(static_cast<char>((Value(c2) << 6) | Value(c3)));
        if (!ok)
            return false;
        p += 4;
    }
    if (!writer.Terminate())
        return false;
    *outLength = writer.count();
    return true;
}
