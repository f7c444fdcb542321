// Base64: the coder of the options file's text. The decoder reads the standard alphabet
// with "=" padding and CR LF line breaks (after every 76 letters and at the end); any other
// character counts as 0.
#pragma once

class Base64 {
public:
    Base64();

    // *outLength on entry: the capacity of out, terminator included. On success out holds
    // the text and a NUL, and *outLength the text's length. lineBreaks 1 puts a CR LF after
    // every 76 letters.
    bool Encode(const char* data, unsigned long length, char* out, unsigned long* outLength,
                unsigned char lineBreaks);
    // *outLength on entry: the capacity of out, which needs room for the decoded bytes and a
    // NUL after them. On success *outLength is the count of decoded bytes.
    bool Decode(const char* text, unsigned long length, char* out, unsigned long* outLength);

    int getEncodeLength(int n) const { return n / 3 * 4 + (n % 3 != 0 ? 4 : 0); }
    int getDecodeLength(int n) const { return n * 3 / 4; }
    int getNumberOfPaddingChars(int n) const { return n % 3 != 0 ? 3 - n % 3 : 0; }

private:
    bool create_map();
};
