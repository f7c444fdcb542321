"""The configure-time settings script and its Blowfish: published vectors, the form checks
of each setting, and throwaway values that stay the same across configure runs."""
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(TOP, "cmake"))
import uc_blowfish  # noqa: E402

SCRIPT = os.path.join(TOP, "cmake", "build_settings.py")


class BlowfishVectors(unittest.TestCase):
    def test_published_vectors(self):
        for key, plain, cipher in [
            ("0000000000000000", "0000000000000000", "4ef997456198dd78"),
            ("ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"),
            ("3000000000000000", "1000000000000001", "7d856f9a613063f2"),
            ("0123456789abcdef", "1111111111111111", "61f9c3802281b096"),
            ("fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"),
        ]:
            bf = uc_blowfish.Blowfish(bytes.fromhex(key))
            self.assertEqual(bf.encrypt_ecb(bytes.fromhex(plain)).hex(), cipher)
            self.assertEqual(bf.decrypt_ecb(bytes.fromhex(cipher)).hex(), plain)


    def test_the_service_library_table_holds_the_computed_digits(self):
        with open(os.path.join(TOP, "ucsdrv", "platform", "blowfish_pi.inc")) as f:
            words = [int(w, 16) for w in re.findall(r"0x[0-9a-f]{8}", f.read())]
        self.assertEqual(words, uc_blowfish.pi_words())


class Script(unittest.TestCase):
    def run_script(self, folder, *args):
        return subprocess.run(
            [sys.executable, SCRIPT, "--state", os.path.join(folder, "state.json"),
             "--header", os.path.join(folder, "gen", "h.h"), "--json", os.path.join(folder, "s.json"),
             *args], capture_output=True, text=True)

    def test_bad_forms_stop_with_a_message(self):
        good_wrapped = uc_blowfish.wrap_key(b"7351", b"abcdefgh12")
        cases = [
            (["--wrap-key=735"], "UC_OPTIONS_WRAP_KEY"),
            (["--wrap-key=73;1"], "UC_OPTIONS_WRAP_KEY"),
            (["--wrap-key=7351", "--wrapped-key=" + good_wrapped[:-1]], "UC_OPTIONS_WRAPPED_KEY"),
            (["--wrap-key=7351", "--wrapped-key=-" + good_wrapped[1:]], "UC_OPTIONS_WRAPPED_KEY"),
            # Wrapped under another wrapping key: the padding does not come out.
            (["--wrap-key=7352", "--wrapped-key=" + good_wrapped], "UC_OPTIONS_WRAPPED_KEY"),
            (["--wrap-key=7351", "--wrapped-key=" + uc_blowfish.wrap_key(b"7351", b"abcdefg\0hij")],
             "8 to 15"),
            (["--wrap-key=7351", "--material-hex=" + "ab" * 71], "UC_PASSPHRASE_MATERIAL_HEX"),
            (["--wrap-key=7351", "--material-hex=" + "xy" * 72], "UC_PASSPHRASE_MATERIAL_HEX"),
            # The whole value is checked: a line break after a good one is not taken in.
            (["--wrap-key=7351\n"], "UC_OPTIONS_WRAP_KEY"),
            (["--wrap-key=7351", "--wrapped-key=" + good_wrapped + "\n"], "24 characters"),
            (["--wrap-key=7351", "--material-hex=" + "ab" * 72 + "\n"], "UC_PASSPHRASE_MATERIAL_HEX"),
        ]
        for args, message in cases:
            with self.subTest(args=args), tempfile.TemporaryDirectory() as folder:
                result = self.run_script(folder, *args)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(os.path.join(folder, "s.json")))

    def test_given_values_are_used_and_nothing_is_announced(self):
        with tempfile.TemporaryDirectory() as folder:
            wrapped = uc_blowfish.wrap_key(b"Q#z7", b"given-key-1234")
            result = self.run_script(folder, "--wrap-key=Q#z7", "--wrapped-key=" + wrapped,
                                     "--material-hex=" + "0A" * 72)
            self.assertEqual((result.returncode, result.stdout), (0, ""))
            with open(os.path.join(folder, "s.json")) as f:
                settings = json.load(f)
            self.assertEqual(settings["options_key"], "given-key-1234")
            self.assertEqual(settings["passphrase_material_hex"], "0a" * 72)
            with open(os.path.join(folder, "gen", "h.h")) as f:
                self.assertIn("#define UC_OPTIONS_WRAP_KEY_BYTES {0x51, 0x23, 0x7a, 0x37}", f.read())

    def test_throwaway_values_are_kept_for_the_folder(self):
        with tempfile.TemporaryDirectory() as folder:
            first = self.run_script(folder, "--wrap-key=7351")
            self.assertEqual(first.returncode, 0)
            self.assertIn("UC_OPTIONS_WRAPPED_KEY", first.stdout)
            self.assertEqual(first.stdout.count("\n"), 1)
            with open(os.path.join(folder, "s.json")) as f:
                before = json.load(f)
            self.assertNotIn(before["options_key"], first.stdout)
            key = uc_blowfish.unwrap_key(b"7351", before["wrapped_key"]).decode()
            self.assertEqual(key, before["options_key"])
            self.assertTrue(8 <= len(key) <= 15)
            self.assertEqual(os.stat(os.path.join(folder, "s.json")).st_mode & 0o777, 0o600)

            self.run_script(folder, "--wrap-key=7351")
            with open(os.path.join(folder, "s.json")) as f:
                self.assertEqual(json.load(f), before)
            # Another wrapping key wraps the same throwaway options key anew.
            self.run_script(folder, "--wrap-key=Wk#9")
            with open(os.path.join(folder, "s.json")) as f:
                after = json.load(f)
            self.assertEqual(after["options_key"], before["options_key"])
            self.assertEqual(uc_blowfish.unwrap_key(b"Wk#9", after["wrapped_key"]).decode(), key)

    def test_kept_values_not_wholly_of_their_form_are_replaced(self):
        # A good value followed by more (a line break, a sixteenth letter) is taken in by a
        # check of the value's start alone.
        for kept in [{"options_key": "k" * 15, "material_hex": "ab" * 72 + "\n"},
                     {"options_key": "k" * 14 + "\n", "material_hex": "ab" * 72},
                     {"options_key": "k" * 15 + "\n", "material_hex": "ab" * 72},
                     {"options_key": "k" * 16, "material_hex": "ab" * 72}]:
            with self.subTest(kept=kept), tempfile.TemporaryDirectory() as folder:
                with open(os.path.join(folder, "state.json"), "w") as f:
                    json.dump(kept, f)
                self.assertEqual(self.run_script(folder, "--wrap-key=7351").returncode, 0)
                with open(os.path.join(folder, "s.json")) as f:
                    settings = json.load(f)
                self.assertRegex(settings["options_key"], r"\A[A-Za-z0-9]{15}\Z")
                self.assertRegex(settings["passphrase_material_hex"], r"\A[0-9a-f]{144}\Z")
                self.assertNotEqual(settings["passphrase_material_hex"], "ab" * 72)


if __name__ == "__main__":
    unittest.main()
