"""Checks the build settings of the service core and the daemon, fills unset ones with
throwaway values kept for this build folder, and writes the generated header and the
settings file the tests read. Prints one line naming what it generated (never a value);
a bad value ends it with status 1 and a message on standard error.
"""
import argparse
import json
import os
import re
import secrets
import string
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import uc_blowfish  # noqa: E402

# Each form is the whole value (fullmatch): "$" would also match before a final line break.
WRAP_KEY_FORM = re.compile(r'[!#-:<-\[\]-~]{4}')  # printable, no space, '"', ';' or '\'
WRAPPED_KEY_FORM = re.compile(r'[A-Za-z0-9+/]{22}==')
MATERIAL_FORM = re.compile(r'[0-9A-Fa-f]{144}')
KEY_ALPHABET = string.ascii_letters + string.digits
OPTIONS_KEY_FORM = re.compile(r'[A-Za-z0-9]{15}')  # a throwaway options key


def fail(message):
    sys.stderr.write(message + "\n")
    sys.exit(1)


def check_wrapped_key(wrap, text):
    if not WRAPPED_KEY_FORM.fullmatch(text):
        fail("UC_OPTIONS_WRAPPED_KEY must be 24 characters of standard Base64 text holding "
             "16 bytes (22 characters of A-Z a-z 0-9 + / and then \"==\")")
    try:
        key = uc_blowfish.unwrap_key(wrap, text)
    except ValueError:
        fail("UC_OPTIONS_WRAPPED_KEY does not unwrap with UC_OPTIONS_WRAP_KEY (bad padding)")
    if not 8 <= len(key) <= 15 or 0 in key:
        fail("UC_OPTIONS_WRAPPED_KEY must unwrap to an options key of 8 to 15 characters "
             "without a NUL")
    return key


def throwaway(state_path):
    """The throwaway options key and passphrase material of this build folder."""
    try:
        with open(state_path, encoding="ascii") as f:
            state = json.load(f)
        if (OPTIONS_KEY_FORM.fullmatch(state["options_key"])
                and MATERIAL_FORM.fullmatch(state["material_hex"])):
            return state
    except (OSError, ValueError, KeyError, TypeError):
        pass
    state = {"options_key": "".join(secrets.choice(KEY_ALPHABET) for _ in range(15)),
             "material_hex": secrets.token_hex(72)}
    write_private(state_path, json.dumps(state, indent=2) + "\n")
    return state


def write_private(path, text):
    """Writes text (mode 0600) unless the file holds it already, so nothing rebuilds."""
    try:
        with open(path, encoding="ascii") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    os.makedirs(os.path.dirname(path), exist_ok=True)
    fd = os.open(path + ".new", os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW, 0o600)
    with os.fdopen(fd, "w", encoding="ascii") as f:
        f.write(text)
    os.replace(path + ".new", path)


def initializer(data):
    return "{" + ", ".join("0x%02x" % b for b in data) + "}"


def header(wrap, wrapped, material):
    lines = [
        "// Generated at configure time from the build settings. Secret: never log these.",
        "#pragma once",
        "",
        "#define UC_OPTIONS_WRAP_KEY_LENGTH %d" % len(wrap),
        "#define UC_OPTIONS_WRAP_KEY_BYTES %s" % initializer(wrap),
        "#define UC_OPTIONS_WRAPPED_KEY_LENGTH %d" % len(wrapped),
        "#define UC_OPTIONS_WRAPPED_KEY_BYTES %s" % initializer(wrapped),
        "#define UC_PASSPHRASE_MATERIAL_LENGTH %d" % len(material),
        "#define UC_PASSPHRASE_MATERIAL_BYTES %s" % initializer(material),
        "",
    ]
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--wrap-key", required=True)
    parser.add_argument("--wrapped-key", default="")
    parser.add_argument("--material-hex", default="")
    parser.add_argument("--state", required=True, help="throwaway values of this build folder")
    parser.add_argument("--header", required=True)
    parser.add_argument("--json", required=True, help="the values used, for the tests")
    args = parser.parse_args()

    if not WRAP_KEY_FORM.fullmatch(args.wrap_key):
        fail("UC_OPTIONS_WRAP_KEY must be 4 printable ASCII characters "
             "(no space, '\"', ';' or '\\')")
    wrap = args.wrap_key.encode("ascii")
    if args.material_hex and not MATERIAL_FORM.fullmatch(args.material_hex):
        fail("UC_PASSPHRASE_MATERIAL_HEX must be 144 hexadecimal digits (72 bytes)")
    generated = []
    if args.wrapped_key:
        options_key = check_wrapped_key(wrap, args.wrapped_key)
        wrapped = args.wrapped_key
    if not args.wrapped_key or not args.material_hex:
        state = throwaway(args.state)
    if not args.wrapped_key:
        options_key = state["options_key"].encode("ascii")
        wrapped = uc_blowfish.wrap_key(wrap, options_key)
        generated.append("UC_OPTIONS_WRAPPED_KEY")
    material_hex = args.material_hex or state["material_hex"]
    if not args.material_hex:
        generated.append("UC_PASSPHRASE_MATERIAL_HEX")

    write_private(args.header, header(wrap, wrapped.encode("ascii"), bytes.fromhex(material_hex)))
    write_private(args.json, json.dumps({
        "wrap_key": args.wrap_key,
        "wrapped_key": wrapped,
        "options_key": options_key.decode("ascii"),
        "passphrase_material_hex": material_hex.lower(),
    }, indent=2) + "\n")
    if generated:
        print("throwaway values generated for this build folder: " + ", ".join(generated))


if __name__ == "__main__":
    main()
