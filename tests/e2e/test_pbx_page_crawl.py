"""Every configuration page of a pbxsim pool in headless Chromium, in
English and in German (one server each): no visible text and no option
label is a raw language key, no option is blank and no page is wider than
a 1,280 px window.  The pages are those the configuration menu offers,
opened one after the other; what each finds is also written to the test's
output."""

import re
import sys

from browser import BrowserTestCase
from jxharness import main
from test_pbx_config import ACCESS_CODE
from test_web_jxset import JxsetFixture

MODEL = "KOLVAN_F"
MODULES = "85,59"  # the base module and DECT
WINDOW = 1280

# A language key as the tables name them: a known prefix, then words joined
# by "_" (the "%s_0x%.2x" keys of values among them).
RAW_KEY = re.compile(r"(?<![\w@./:-])(?:text|cfg|tip|page|info|group|div|sub_err|err|menu|module|key|ui|vistab|"
                     r"right|warning|error|pb2?|lcr|dect|eib|vio|tam)_[a-z0-9_]*[a-z0-9](?![\w-])")

# What one page shows: its visible text, the label of every option of its
# lists, the options without a label, and the document's width.
PAGE_FACTS = """
var options = Array.prototype.slice.call(document.querySelectorAll('select option'));
return {
  text: document.body ? document.body.innerText : '',
  options: options.map(function (o) { return o.textContent; }),
  blank: options.filter(function (o) { return !o.textContent.trim(); })
                .map(function (o) { return (o.parentNode.name || o.parentNode.id) + '=' + o.value; }),
  width: Math.max(document.documentElement.scrollWidth, document.body ? document.body.scrollWidth : 0)
};
"""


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

    def menu_pages(self):
        """The pages of the configuration menu, every group opened."""
        b = self.browser
        self.open_page("top")
        if b.exists(".pagemenu_expand button"):
            b.click(".pagemenu_expand button")  # "open all"
            b.wait_ajax()
            b.wait_for(lambda: "goto_" in b.source(), "the opened menu")
        return re.findall(r"\('goto_([a-z0-9_]+)'", b.source())

    def crawl(self):
        b = self.browser
        self.start_with_store([ACCESS_CODE], "--fw", "70", "--modules", MODULES, model=MODEL)
        queue = self.menu_pages()
        self.assertGreater(len(queue), 20, "the menu lists the pages")
        seen, keys, blank, wide = set(), {}, {}, {}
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
            if facts["width"] > WINDOW:
                wide[page] = facts["width"]
            # A page's own group is open in its menu: pages the first menu
            # did not show are crawled as well.
            queue.extend(p for p in re.findall(r"\('goto_([a-z0-9_]+)'", b.source()) if p not in seen)
        report = ["%s pages crawled in %s" % (len(seen), self.LANGUAGE)]
        report += ["blank options on %s: %s" % (p, ", ".join(v)) for p, v in sorted(blank.items())]
        report += ["%s is %d px wide" % (p, w) for p, w in sorted(wide.items())]
        sys.stderr.write("\n".join(report) + "\n")
        self.assertEqual(keys, {}, "raw language keys shown (%s)" % self.LANGUAGE)
        self.assertEqual(blank, {}, "options without a label (%s)" % self.LANGUAGE)
        self.assertEqual(wide, {}, "pages wider than the window (%s)" % self.LANGUAGE)

    def test_no_raw_key_blank_option_or_wide_page(self):
        self.crawl()


class PageCrawlGerman(PageCrawl):
    LANGUAGE = "de"


if __name__ == "__main__":
    main()
