"""Fails when a log kept by the tests holds a secret. Names the file and which secret it
holds, never the secret itself.

usage: check_secrets.py --settings uc_build_settings.json --secrets test_secrets.h DIR...
"""
import argparse
import json
import os
import re
import sys


def secrets_of(settings_path, header_path):
    with open(settings_path, encoding="ascii") as f:
        settings = json.load(f)
    secrets = {
        "options key": settings["options_key"],
        "wrapped options key": settings["wrapped_key"],
        "passphrase material": settings["passphrase_material_hex"],
    }
    wrap = settings["wrap_key"]
    # Four digits turn up by chance in dates, times and process ids; only a wrapping key
    # with another character makes a meaningful search.
    if wrap.isdigit():
        print("note: the wrapping key is all digits; configure a distinctive "
              "UC_OPTIONS_WRAP_KEY for it to be searched")
    else:
        secrets["wrapping key"] = wrap
    with open(header_path, encoding="ascii") as f:
        for name, value in re.findall(r'constexpr const char\* (\w+) = "([^"]+)";', f.read()):
            secrets[name] = value
    return {name: value.encode() for name, value in secrets.items()}


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("--settings", required=True)
    parser.add_argument("--secrets", required=True)
    parser.add_argument("folders", nargs="+")
    args = parser.parse_args()
    secrets = secrets_of(args.settings, args.secrets)
    material = secrets["passphrase material"]
    secrets["passphrase material (upper case)"] = material.upper()

    found, files = [], 0
    for folder in args.folders:
        for top, _, names in os.walk(folder):
            for name in names:
                path = os.path.join(top, name)
                if os.path.islink(path) or not os.path.isfile(path):
                    continue
                files += 1
                with open(path, "rb") as f:
                    data = f.read()
                found += ["%s holds the %s" % (path, which) for which, value in secrets.items() if value in data]
    print("searched %d kept log files for %d secrets" % (files, len(secrets)))
    for line in found:
        print("FAIL: " + line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
