"""Blowfish (64-bit blocks, 16 rounds, ECB, big-endian halves) and the Base64 text of the
options file, in plain Python 3. Used at configure time to wrap a throwaway options key,
and by the test tools that write options files: an implementation apart from the service
library's, so tests can hold one against the other.

The initial P-array and S-boxes are the hexadecimal digits of pi after the point, computed
here with Machin's formula in integer arithmetic rather than stored.
"""
import base64
import functools

_WORDS = 18 + 4 * 256


def _arctan_inv(x, unity):
    """arctan(1/x) * unity, by its alternating series."""
    total = term = unity // x
    x2, k, sign = x * x, 1, -1
    while term:
        term //= x2
        total += sign * (term // (2 * k + 1))
        k, sign = k + 1, -sign
    return total


@functools.lru_cache(maxsize=1)
def pi_words():
    """The first 18 + 1024 32-bit words of pi's fraction in hexadecimal."""
    bits = _WORDS * 32
    guard = 64
    unity = 1 << (bits + guard)
    pi = 16 * _arctan_inv(5, unity) - 4 * _arctan_inv(239, unity)
    fraction = (pi - 3 * unity) >> guard
    return [(fraction >> (bits - 32 * (i + 1))) & 0xFFFFFFFF for i in range(_WORDS)]


class Blowfish:
    def __init__(self, key):
        if not 1 <= len(key) <= 72:
            raise ValueError("Blowfish keys have 1 to 72 bytes")
        words = pi_words()
        self.p = list(words[:18])
        self.s = [list(words[18 + 256 * i:18 + 256 * (i + 1)]) for i in range(4)]
        pos = 0
        for i in range(18):
            word = 0
            for _ in range(4):
                word = (word << 8) | key[pos % len(key)]
                pos += 1
            self.p[i] ^= word
        left = right = 0
        for i in range(0, 18, 2):
            left, right = self.encrypt_block(left, right)
            self.p[i], self.p[i + 1] = left, right
        for box in self.s:
            for i in range(0, 256, 2):
                left, right = self.encrypt_block(left, right)
                box[i], box[i + 1] = left, right

    def _f(self, x):
        s = self.s
        return ((((s[0][x >> 24] + s[1][(x >> 16) & 0xFF]) & 0xFFFFFFFF) ^ s[2][(x >> 8) & 0xFF])
                + s[3][x & 0xFF]) & 0xFFFFFFFF

    def _rounds(self, left, right, p):
        for i in range(16):
            left ^= p[i]
            right ^= self._f(left)
            left, right = right, left
        left, right = right, left
        return left ^ p[17], right ^ p[16]

    def encrypt_block(self, left, right):
        return self._rounds(left, right, self.p)

    def decrypt_block(self, left, right):
        return self._rounds(left, right, self.p[::-1])

    def _ecb(self, data, block):
        out = bytearray()
        for i in range(0, len(data), 8):
            left = int.from_bytes(data[i:i + 4], "big")
            right = int.from_bytes(data[i + 4:i + 8], "big")
            left, right = block(left, right)
            out += left.to_bytes(4, "big") + right.to_bytes(4, "big")
        return bytes(out)

    def encrypt_ecb(self, data):
        assert len(data) % 8 == 0
        return self._ecb(data, self.encrypt_block)

    def decrypt_ecb(self, data):
        assert len(data) % 8 == 0
        return self._ecb(data, self.decrypt_block)


def pad(data):
    """1 to 8 bytes, each holding their count (8 when data is a multiple of 8 long)."""
    count = 8 - len(data) % 8
    return data + bytes([count]) * count


def unpad(data):
    count = data[-1] if data else 0
    if not 1 <= count <= 8 or count > len(data):
        raise ValueError("bad padding")
    return data[:-count]


def wrap_key(wrap, key):
    """The wrapped form of an options key: Base64 of its padded Blowfish cipher text."""
    return base64.b64encode(Blowfish(wrap).encrypt_ecb(pad(key))).decode("ascii")


def unwrap_key(wrap, text):
    return unpad(Blowfish(wrap).decrypt_ecb(base64.b64decode(text, validate=True)))
