"""Every configuration page of three pbxsim pools in headless Chromium, in
English and in German (one server for each pool and language): no visible
text and no option label is a raw language key, no option is blank and no
page is wider than a 1,280 px window.  The pools: the current model with
DECT, a model with a hybrid LAN/SIP module, module 35 and the SIP states
the PBX reports, and the smallest model.  The pages are those the
configuration menu offers, opened one after the other; what each finds is
also written to the test's output.  The language tables run in their test
mode here as in every test (jxharness): a key a page looked up without a
text fails the test even when the page hid it.  CTest runs each pool in each
language as a case of its own (PageCrawl.test_current_model ...)."""

import glob
import os
import re
import subprocess
import sys

from browser import BrowserTestCase
from jxharness import SOURCE_DIR, binary, main
from test_pbx_config import ACCESS_CODE, DATA_TCP, SETUP_UDP
from test_pbx_network_pages import G, STORE as SIP_STORE
from test_web_jxset import JxsetFixture

# The module's SIP state (setting 55) and each account's (setting 42): a
# kind byte, then the state in the low and the cause in the high 16 bits,
# as the PBX reports them; states and causes the tables have no text of
# among them.
SIP_STATES = ["%d 55 0 04 03 00 02 00" % G, "%d 42 0 04 01 00 00 00" % G, "%d 42 1 04 07 00 05 00" % G]

# name: model, firmware, module ids (none: the model's own) and store lines.
POOLS = {
    "current": ("KOLVAN_F", "70", "85,59", [ACCESS_CODE]),  # the base module and DECT
    # The base module, the LAN/SIP module in slot 1 and module 35: a model
    # with room for several LAN modules, whose pages show each module's slot.
    "sip": ("KOLVAN_F", "70", "85,2736,35", SIP_STORE + SIP_STATES),
    # Four ports, twelve lines, no modules.
    "small": ("PENDRA_A", "43", None, [ACCESS_CODE]),
}

# A language key as the tables name them: a known prefix, then words joined
# by "_" (the "%s_0x%.2x" keys of values among them).
RAW_KEY = re.compile(r"(?<![\w@./:-])(?:text|cfg|tip|page|info|group|div|sub_err|err|menu|module|key|ui|vistab|"
                     r"right|warning|error|pb2?|lcr|dect|eib|vio|tam)_[a-z0-9_]*[a-z0-9](?![\w-])")

# What one page shows: its visible text, the label of every option of its
# lists, the options without a label, the document's width and the room the
# window has for it (less a vertical scroll bar's width when the page is long).
PAGE_FACTS = """
var options = Array.prototype.slice.call(document.querySelectorAll('select option'));
return {
  text: document.body ? document.body.innerText : '',
  options: options.map(function (o) { return o.textContent; }),
  blank: options.filter(function (o) { return !o.textContent.trim(); })
                .map(function (o) { return (o.parentNode.name || o.parentNode.id) + '=' + o.value; }),
  width: Math.max(document.documentElement.scrollWidth, document.body ? document.body.scrollWidth : 0),
  room: document.documentElement.clientWidth
};
"""


def table_texts(language):
    """key -> text of every language table the server loads, from etc/
    (the desktop client's table aside)."""
    texts = {}
    for path in glob.glob(os.path.join(SOURCE_DIR, "etc", "lang", "*_%s.lng.txt" % language)):
        base = os.path.basename(path)[:-len("_%s.lng.txt" % language)]
        if base == "pravik":
            continue
        with open(path, encoding="latin-1") as f:
            for line in f:
                if line.startswith("#") or "=" not in line:
                    continue
                key, text = line.rstrip("\n").split("=", 1)
                texts.setdefault((base, key), text)
    return texts


def english_only():
    """English texts whose German text differs and that no German text reads
    the same: on a German page they are an English word left over."""
    english, german = table_texts("en"), table_texts("de")
    known_german = set(german.values())
    return {text for key, text in english.items()
            if key in german and german[key] != text and text not in known_german
            and "%" not in text and re.search(r"[A-Za-z]{3}", text)}


def segments(texts):
    """The pieces of visible text a page shows: its lines and cells."""
    found = set()
    for text in texts:
        found.update(t.strip() for t in re.split(r"[\t\n]+", text or "") if t.strip())
    return found


def raw_keys(texts):
    found = set()
    for text in texts:
        found.update(RAW_KEY.findall(text or ""))
    return found


class PageCrawl(JxsetFixture, BrowserTestCase):
    LANGUAGE = "en"

    def start_jxsock(self, **options):
        options["language"] = self.LANGUAGE
        super().start_jxsock(**options)

    def start_sim(self, *sim_options, model=None, name="pbxsim"):
        # The pool's own modules only (the shared fixture puts its default
        # ones first).
        self.simlog = os.path.join(self.workdir, name + ".frames")
        sim = self.start([binary("tools/pbxsim/pbxsim"), "--tcp", str(self.base + DATA_TCP),
                          "--udp", str(self.base + SETUP_UDP), "--log", self.simlog, "--model", model]
                         + list(sim_options), name=name, stdin=subprocess.PIPE)
        self.wait_listening(self.base + DATA_TCP, proc=sim)
        return sim

    def menu_pages(self):
        """The pages of the configuration menu, every group opened."""
        b = self.browser
        self.open_page("top")
        if b.exists(".pagemenu_expand button"):
            b.click(".pagemenu_expand button")  # "open all"
            b.wait_ajax()
            b.wait_for(lambda: "goto_" in b.source(), "the opened menu")
        return re.findall(r"\('goto_([a-z0-9_]+)'", b.source())

    def crawl(self, pool, must_see=()):
        b = self.browser
        model, firmware, modules, store = POOLS[pool]
        options = ["--fw", firmware] + (["--modules", modules] if modules else [])
        self.start_with_store(store, *options, model=model)
        queue = self.menu_pages()
        self.assertGreater(len(queue), 5, "the menu lists the pages")
        seen, keys, blank, wide, english = set(), {}, {}, {}, {}
        leftover = english_only() if self.LANGUAGE == "de" else set()
        while queue:
            page = queue.pop(0)
            if page in seen:
                continue
            seen.add(page)
            self.open_page(page)
            facts = b.js(PAGE_FACTS)
            found = raw_keys([facts["text"]] + facts["options"])
            if found:
                keys[page] = sorted(found)
            if facts["blank"]:
                blank[page] = facts["blank"]
            if facts["width"] > facts["room"]:
                wide[page] = "%d px in %d" % (facts["width"], facts["room"])
            words = segments([facts["text"]] + facts["options"]) & leftover
            if words:
                english[page] = sorted(words)
            # A page's own group is open in its menu: pages the first menu
            # did not show are crawled as well.
            queue.extend(p for p in re.findall(r"\('goto_([a-z0-9_]+)'", b.source()) if p not in seen)
        report = ["%s: %s pages crawled in %s" % (pool, len(seen), self.LANGUAGE)]
        report += ["blank options on %s: %s" % (p, ", ".join(v)) for p, v in sorted(blank.items())]
        report += ["%s is %s wide" % (p, w) for p, w in sorted(wide.items())]
        report += ["raw keys on %s: %s" % (p, ", ".join(v)) for p, v in sorted(keys.items())]
        report += ["English on %s: %s" % (p, ", ".join(v)) for p, v in sorted(english.items())]
        report += ["keys without a text: " + ", ".join(self.missing_keys())]
        sys.stderr.write("\n".join(report) + "\n")
        for page in must_see:
            self.assertIn(page, seen, "the %s pool's menu offers %s" % (pool, page))
        self.assertEqual(keys, {}, "raw language keys shown (%s, %s)" % (pool, self.LANGUAGE))
        self.assertEqual(blank, {}, "options without a label (%s, %s)" % (pool, self.LANGUAGE))
        self.assertEqual(wide, {}, "pages wider than the window (%s, %s)" % (pool, self.LANGUAGE))
        self.assertEqual(english, {}, "English texts on German pages (%s)" % pool)
        return seen

    def test_current_model(self):
        self.crawl("current")

    def test_hybrid_lan_sip_module(self):
        self.crawl("sip", must_see=("network_sip", "network_lan"))
        # The states the PBX reported read as texts on the SIP page, those
        # without a text of their own through their kind's text.
        self.open_page("network_sip")
        shown = self.browser.js(PAGE_FACTS)["text"]
        for state in ({"en": "SIP status 3", "de": "SIP-Status 3"}[self.LANGUAGE],
                      {"en": "account status 7", "de": "Kontostatus 7"}[self.LANGUAGE]):
            self.assertIn(state, shown)

    def test_smallest_model(self):
        self.crawl("small")


class PageCrawlGerman(PageCrawl):
    LANGUAGE = "de"


if __name__ == "__main__":
    main()
