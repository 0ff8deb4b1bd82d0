"""Every text key the server's pages look up exists in both shipped language
tables (English and German), so no raw key reaches a user; and each table
holds the same keys in both languages."""

import glob
import os
import re
import unittest

from jxharness import SOURCE_DIR, main

# Calls that look a key up in a language table: a literal key as their
# (first or second) argument.  A member call (".text(", "->text(") reads a
# column, not a table.
LOOKUP = re.compile(r'(?<![.>\w])(?:text|pbx_text|text_of|bill_text|contact_text|'
                    r'wsx_text\([^,()]*,|localize\([^,()]*,)\s*\(?\s*"([a-z][a-z0-9]*_[a-z0-9_]+)"')
# Tooltips are handed to the widgets as keys.
TOOLTIP = re.compile(r'"(tip_[a-z0-9_]+)"')
# Keys used as prefixes: the code appends a value before the lookup.
PREFIXES = {"text_denied_val"}


def used_keys():
    keys = {}
    for path in glob.glob(os.path.join(SOURCE_DIR, "server", "**", "*.cpp"), recursive=True):
        if os.sep + "tests" + os.sep in path:
            continue
        with open(path, encoding="latin-1") as f:
            source = f.read()
        for key in LOOKUP.findall(source) + TOOLTIP.findall(source):
            if key not in PREFIXES:
                keys.setdefault(key, set()).add(os.path.relpath(path, SOURCE_DIR))
    return keys


def table_keys(path):
    keys = set()
    with open(path, encoding="latin-1") as f:
        for line in f:
            if line.startswith("#") or "=" not in line:
                continue
            keys.add(line.split("=", 1)[0])
    return keys


class LanguageKeysTest(unittest.TestCase):
    def setUp(self):
        self.tables = {}
        for path in glob.glob(os.path.join(SOURCE_DIR, "etc", "lang", "*.lng.txt")):
            base, language = os.path.basename(path)[:-len(".lng.txt")].rsplit("_", 1)
            self.tables[(base, language)] = table_keys(path)
        self.assertIn(("login", "en"), self.tables)

    def test_every_used_key_is_in_both_languages(self):
        keys = used_keys()
        self.assertGreater(len(keys), 300, "the scan finds the lookups")
        for language in ("en", "de"):
            known = set().union(*(k for (_, lang), k in self.tables.items() if lang == language))
            missing = {key: sorted(files) for key, files in keys.items() if key not in known}
            self.assertEqual(missing, {}, "keys missing from every %s table" % language)

    def test_both_languages_hold_the_same_keys(self):
        for (base, language), keys in self.tables.items():
            if language != "en" or (base, "de") not in self.tables:
                continue
            german = self.tables[(base, "de")]
            self.assertEqual(sorted(keys - german), [], "%s: only in English" % base)
            self.assertEqual(sorted(german - keys), [], "%s: only in German" % base)


if __name__ == "__main__":
    main()
