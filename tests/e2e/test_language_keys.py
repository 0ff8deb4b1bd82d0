"""Every text key the server's pages look up exists in both shipped language
tables (English and German), so no raw key reaches a user; and each table
holds the same keys in both languages and is in the one encoding the pages
are sent in.

Besides the literal lookups, the keys formed at run time count: the labels
after "@" in the option tables, the keys a list forms from a prefix and each
value of its list (the timer actions' value ranges, the ranges the page
code names, the module names of the slots' choice lists), and the prefixes
in RUNTIME below, whose values come from the PBX's data.

Keys formed at run time are also caught where they are looked up: every
server the process-level tests start runs its tables in test mode and the
test fails on a key looked up without a text (jxharness).  This scan covers
what those tests never play: every value of a list, every PBX state."""

import glob
import os
import re
import unittest

from jxharness import SOURCE_DIR, main

KEY = r'[a-z][a-z0-9]*_[a-z0-9_]+'
# Calls that look a key up in a language table or format its text: a
# literal key as their (first or second) argument.  A member call (".text(",
# "->text(") reads a column, not a table.
ARG = r'(?:[^,()]|\(\))*,'  # one argument before the key, at most an empty call in it
CALLS = (r'(?<![.>\w])(?:text|pbx_text|text_of|bill_text|contact_text|settings_text|message_text|warn|'
         r'pbx_list_text|wsx_text\(' + ARG + r'|localize\(' + ARG + r'|localize_snprintf\(' + ARG + r'|'
         r'localize_format\(' + ARG + r'|format_key\(' + ARG + r')')
LOOKUP = re.compile(CALLS + r'\s*\(?\s*"(' + KEY + ')"')
# Both keys of a lookup that chooses between two.
CHOICE = re.compile(CALLS + r'\s*\(?[^;"]*\?\s*"(' + KEY + r')"\s*:\s*"(' + KEY + ')"')
# Tooltips are handed to the widgets as keys.
TOOLTIP = re.compile(r'"(tip_[a-z0-9_]+)"')
# A label of an option table: literal text, then "@" and a key.
LABEL = re.compile(r'"[^"\n]*@(' + KEY + ')"')
# Lists over a literal range of values: prefix, first and last value.
RANGE = re.compile(r'(?:keyed_range_arg|range_drop|keyed_box|range)\([^;]*?"(' + KEY + r')",\s*(\d+),\s*(\d+)\)')
# Lists over the values of a constant array just before them.
VALUES = re.compile(r'int values\[\] = \{([^}]*)\};\s*return keyed_values\(entry, "(' + KEY + ')", values\)')
# Rows of the timer action table: code, value key, first value, count, list iterator.
TIMER_ROW = re.compile(r'\{\s*\d+,\s*"(' + KEY + r')",\s*(\d+),\s*(\d+),\s*nullptr,')

# Keys formed at run time from values the code cannot list and the tests
# do not all play: the prefix and each value the PBX's data give it
# ("%s_0x%.2x").  A prefix marked True has a
# text of its own, a format of the value, for the values without one.
RUNTIME = {
    "text_denied_val": ([0x01], True),  # the PBX's reason for a refused session
    "sub_err_val": ([], True),  # a link driver's device state
    "cfg_callerlistmode_val": ([0, 1, 2], False),
    "cfg_timer_obj_val": (list(range(1, 21)), False),
    # Actions the features "valid_vxp_%02x" enable.
    "text_vxp_action_val": ([0x01, 0x02, 0x04, 0x08, 0x10], False),
    # The S0 port flags of every kind of port.
    "cfg_s0_unit_val": ([0x01, 0x02, 0x03, 0x04, 0x12, 0x21, 0x22, 0x42, 0x81, 0x101, 0x102, 0x201, 0x202],
                        False),
}


def module_choices():
    """Every module id of the slots' choice lists, from their source."""
    with open(os.path.join(SOURCE_DIR, "server", "pbxdata", "pbx_slots.cpp"), encoding="latin-1") as f:
        source = f.read()
    lists = re.findall(r"\.add(?:_if)?\((?:[^{}()]*,\s*)?\{([\d,\s]+)\}\)", source)
    return sorted({int(v) for values in lists for v in values.split(",")})


def sources():
    for path in glob.glob(os.path.join(SOURCE_DIR, "server", "**", "*.cpp"), recursive=True):
        if os.sep + "tests" + os.sep in path:
            continue
        with open(path, encoding="latin-1") as f:
            yield os.path.relpath(path, SOURCE_DIR), f.read()


def used_keys():
    keys = {}

    def use(key, path):
        keys.setdefault(key, set()).add(path)

    for path, source in sources():
        for key in LOOKUP.findall(source) + TOOLTIP.findall(source) + LABEL.findall(source):
            if key not in RUNTIME:
                use(key, path)
        for pair in CHOICE.findall(source):
            for key in pair:
                use(key, path)
        for prefix, first, last in RANGE.findall(source):
            for value in range(int(first), int(last) + 1):
                use("%s_0x%.2x" % (prefix, value), path)
        for values, prefix in VALUES.findall(source):
            for value in values.split(","):
                use("%s_0x%.2x" % (prefix, int(value, 0)), path)
        for prefix, first, count in TIMER_ROW.findall(source):
            for value in range(int(first), int(first) + int(count)):
                use("%s_0x%.2x" % (prefix, value), path)
    # The module names of the hardware page's slot lists.
    for module in module_choices():
        use("module_val_0x%.4x" % module, "pbx_slots.cpp")
    for prefix, (values, generic) in RUNTIME.items():
        for value in values:
            use("%s_0x%.2x" % (prefix, value), "RUNTIME")
        if generic:
            use(prefix, "RUNTIME")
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
    maxDiff = None

    def setUp(self):
        self.tables = {}
        for path in glob.glob(os.path.join(SOURCE_DIR, "etc", "lang", "*.lng.txt")):
            base, language = os.path.basename(path)[:-len(".lng.txt")].rsplit("_", 1)
            self.tables[(base, language)] = table_keys(path)
        self.assertIn(("login", "en"), self.tables)

    def known(self, language):
        return set().union(*(k for (_, lang), k in self.tables.items() if lang == language))

    def test_every_used_key_is_in_both_languages(self):
        keys = used_keys()
        self.assertGreater(len(keys), 300, "the scan finds the lookups")
        for expected in ("text_pt_analogue_phone", "cfg_dial_mode_zero", "cfg_timer_action_0x01_val_0x01",
                         "cfg_s0_unit_val_0x12", "text_template_systel", "cfg_ea_mode_0x02",
                         "module_val_0x003f", "module_val_0xeed0"):
            self.assertTrue(expected in keys, "the scan finds the keys formed at run time: " + expected)
        for language in ("en", "de"):
            known = self.known(language)
            missing = {key: sorted(files) for key, files in keys.items() if key not in known}
            self.assertEqual(missing, {}, "keys missing from every %s table" % language)

    def test_every_prefix_has_texts(self):
        # A prefix the code appends a value to, of a list not enumerated above,
        # has at least one text in each language (of a value, or its own).
        prefix_call = re.compile(r'(?:loc_key_hex8|loc_key_hex16|loc_key_int|key_text|keyed_text|keyed_values|'
                                 r'numbered_text|numbered_key|localize_value_hex8)\(\s*(?:' + ARG + r'\s*)?"(' + KEY + ')"')
        # A prefix may be chosen before the call and held in a variable
        # ("key = ... ? \"cfg_lan_status_wan_val\" : ..."): a value prefix
        # assigned, chosen or returned counts.
        value_prefix = re.compile(r'(?:[=?:]|return)\s*"([a-z][a-z0-9]*_[a-z0-9_]*_val)"')
        prefixes = {}
        for path, source in sources():
            for prefix in prefix_call.findall(source) + value_prefix.findall(source):
                prefixes.setdefault(prefix, set()).add(path)
        self.assertTrue("cfg_callerlistmode_val" in prefixes, "the scan finds the prefixes")
        self.assertTrue("cfg_lan_status_sip_line_val" in prefixes, "the scan finds prefixes held in a variable")
        for language in ("en", "de"):
            known = self.known(language)
            bare = {p: sorted(f) for p, f in prefixes.items()
                    if p not in known and not any(k.startswith(p + "_") for k in known)}
            self.assertEqual(bare, {}, "prefixes without any %s text" % language)

    def test_module_without_a_name_says_so(self):
        # A module id without a name shows as unknown with its number, never
        # as a text that reads like a name ("Module 24").
        unknown = {"en": "unknown module (%d)", "de": "unbekanntes Modul (%d)"}
        for language, template in unknown.items():
            texts = {}
            with open(os.path.join(SOURCE_DIR, "etc", "lang", "pbx_%s.lng.txt" % language),
                      encoding="latin-1") as f:
                for line in f:
                    if line.startswith("module_val_0x") and "=" in line:
                        key, text = line.rstrip("\n").split("=", 1)
                        texts[int(key[len("module_val_0x"):], 16)] = text
            self.assertEqual(texts[24], template % 24, language)
            for ident, text in texts.items():
                self.assertNotRegex(text, r"^Modul(e)? \d+$", "%s: module %d" % (language, ident))
                if text.startswith(template.split("(")[0]):
                    self.assertEqual(text, template % ident, language)

    def test_both_languages_hold_the_same_keys(self):
        for (base, language), keys in self.tables.items():
            if language != "en" or (base, "de") not in self.tables:
                continue
            german = self.tables[(base, "de")]
            self.assertEqual(sorted(keys - german), [], "%s: only in English" % base)
            self.assertEqual(sorted(german - keys), [], "%s: only in German" % base)

    def test_every_table_is_in_iso_8859_15(self):
        # The pages are sent as ISO-8859-15: a table in UTF-8 shows each
        # umlaut as two characters.  C1 control bytes (0x80-0x9F) are no text
        # in ISO-8859-15; every UTF-8 sequence of an umlaut has one.
        paths = glob.glob(os.path.join(SOURCE_DIR, "etc", "lang", "*.txt"))
        self.assertIn(os.path.join(SOURCE_DIR, "etc", "lang", "jxjob_de.lng.txt"), paths)
        for path in paths:
            with open(path, "rb") as f:
                data = f.read()
            c1 = sorted({"0x%02x" % b for b in data if 0x80 <= b <= 0x9F})
            self.assertEqual(c1, [], "%s: bytes that are no ISO-8859-15 text" % os.path.basename(path))
            if any(b > 0x7F for b in data):
                with self.assertRaises(UnicodeDecodeError, msg="%s is UTF-8" % os.path.basename(path)):
                    data.decode("utf-8")


if __name__ == "__main__":
    main()
