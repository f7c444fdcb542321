#!/usr/bin/env python3
"""Writes an options file ("ucopt.dat") the way the agent's own writer does: the text is
Blowfish-enciphered (ECB, 1 to 8 padding bytes) with the options key of a build and written
as standard Base64 text.

usage: make_ucopt.py SETTINGS OUT [TEXT] [--crlf] [--no-padding] [--cipher-bytes N]

  SETTINGS          the build folder's uc_build_settings.json (the options key is taken
                    from its "options_key", checked against its wrapped key)
  OUT               the file to write (replaced when it exists)
  TEXT              the plaintext, normally a JSON object; read from standard input when
                    left out. It is written as given: it need not be JSON.
  --crlf            a CR LF after every 76 characters and at the end
  --no-padding      encipher without padding (the text zero-filled to a multiple of 8),
                    to make damaged files
  --cipher-bytes N  keep only the first N bytes of the cipher text

example:
  python3 tests/tools/make_ucopt.py build/uc_build_settings.json /tmp/x/ucopt.dat \\
      '{"inetmode": true, "urllist": ["http://127.0.0.1:8080/"], "downloadresume": true}'
"""
import argparse
import base64
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake"))
import uc_blowfish  # noqa: E402


def options_key(settings_path):
    with open(settings_path, encoding="ascii") as f:
        settings = json.load(f)
    key = settings["options_key"].encode("ascii")
    if uc_blowfish.unwrap_key(settings["wrap_key"].encode("ascii"), settings["wrapped_key"]) != key:
        sys.exit("make_ucopt: the settings' wrapped key does not unwrap to its options key")
    return key


def encode(plain, key, padding=True, cipher_bytes=None, crlf=False):
    data = uc_blowfish.pad(plain) if padding else plain + bytes(-len(plain) % 8)
    cipher = uc_blowfish.Blowfish(key).encrypt_ecb(data)
    if cipher_bytes is not None:
        cipher = cipher[:cipher_bytes]
    text = base64.b64encode(cipher)
    if crlf:
        text = b"\r\n".join(text[i:i + 76] for i in range(0, len(text), 76)) + b"\r\n"
    return text


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("settings")
    parser.add_argument("out")
    parser.add_argument("text", nargs="?")
    parser.add_argument("--crlf", action="store_true")
    parser.add_argument("--no-padding", action="store_true")
    parser.add_argument("--cipher-bytes", type=int)
    args = parser.parse_args()
    plain = (args.text if args.text is not None else sys.stdin.read()).encode("utf-8")
    text = encode(plain, options_key(args.settings), not args.no_padding, args.cipher_bytes, args.crlf)
    with open(args.out, "wb") as f:
        f.write(text)


if __name__ == "__main__":
    main()
