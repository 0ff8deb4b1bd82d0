"""The one browser driver of the page tests: headless Chromium through
Selenium (Debian's chromium, chromium-driver and python3-selenium).

    from browser import BrowserTestCase

    class PageTest(BrowserTestCase):
        def test_page(self):
            b = self.browser
            b.open(url)
            b.click("a.navbtn")
            b.wait_for(lambda: b.text("#count") == "Count: 1")
            self.assertNoPageErrors()

One browser serves every test of a script: the first test class starts it
and it is quit when the script ends.  Each test starts from a clean state: the dialog
and console records are emptied.  When a test fails, a screenshot and the
page source are saved as <artifacts>/<test id>.png and .html; the artifacts
directory is JX_E2E_ARTIFACTS or <build dir>/e2e-artifacts.

Dialogs: alert, confirm and prompt are replaced before any page script runs
by recorders (Browser.dialogs()); confirm answers Browser.confirm_answer
(default True), prompt answers null.  A real dialog that still opens is
dismissed and recorded too, so a test never hangs on one.
"""

import atexit
import os
import shutil
import tempfile
import time
import unittest

from selenium import webdriver
from selenium.common.exceptions import (NoAlertPresentException, NoSuchElementException,
                                        StaleElementReferenceException, TimeoutException,
                                        UnexpectedAlertPresentException, WebDriverException)
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from jxharness import BUILD_DIR, WEB_BUSY_TEXTS, ProcessTestCase, again_while_busy

CHROMIUM = os.environ.get("JX_CHROMIUM", "/usr/bin/chromium")
CHROMEDRIVER = os.environ.get("JX_CHROMEDRIVER", "/usr/bin/chromedriver")
ARTIFACTS = os.environ.get("JX_E2E_ARTIFACTS", os.path.join(BUILD_DIR, "e2e-artifacts"))

# Runs in every document before its own scripts.
_DIALOG_HOOK = """
(function() {
  window.__jx_dialogs = [];
  window.__jx_confirm_answer = %s;
  window.alert = function(m) { window.__jx_dialogs.push(["alert", String(m)]); };
  window.confirm = function(m) { window.__jx_dialogs.push(["confirm", String(m)]); return window.__jx_confirm_answer; };
  window.prompt = function(m) { window.__jx_dialogs.push(["prompt", String(m)]); return null; };
})();
"""


_NO_CARET = """
(() => {
    const sheet = new CSSStyleSheet();
    sheet.replaceSync("* { caret-color: transparent !important; }");
    document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
})();
"""


def _by(selector):
    """A selector: "xpath:..." or "name:..." or "id:..." or a CSS selector."""
    for prefix, by in (("xpath:", By.XPATH), ("name:", By.NAME), ("id:", By.ID), ("link:", By.LINK_TEXT)):
        if selector.startswith(prefix):
            return by, selector[len(prefix):]
    return By.CSS_SELECTOR, selector


class Browser:
    """Headless Chromium with a console log, dialog recorders and helpers."""

    def __init__(self, width=1280, height=1000, timeout=30.0):
        self.timeout = timeout
        self.confirm_answer = True
        self._profile = tempfile.mkdtemp(prefix="jx-chromium-")
        self._closed_dialogs = []
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                    "--no-first-run", "--no-default-browser-check", "--disable-extensions",
                    "--disable-background-networking", "--disable-sync", "--metrics-recording-only",
                    "--user-data-dir=" + self._profile, "--window-size=%d,%d" % (width, height)):
            options.add_argument(arg)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        options.set_capability("unhandledPromptBehavior", "ignore")
        service = Service(executable_path=CHROMEDRIVER, log_path=os.devnull)
        self.driver = webdriver.Chrome(service=service, options=options)
        try:
            self.driver.set_page_load_timeout(timeout)
            # A blinking caret has headless Chromium paint the whole window
            # twice a second, the most CPU a page test costs while it waits.
            # The caret is drawn transparent; the sheet is adopted, so that
            # no page's markup or source changes.
            self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": _NO_CARET})
            self._install_dialog_hook()
        except WebDriverException:
            self.quit()
            raise
        self._console = []

    @classmethod
    def start(cls, attempts=3):
        """A new browser.  On a loaded machine Chromium's first renderer can
        miss the driver's 30 s start-up limit; that is Chromium starting
        slowly, not a page failing, so the start is tried again."""
        for attempt in range(attempts):
            try:
                return cls()
            except WebDriverException:
                if attempt == attempts - 1:
                    raise

    # -- life cycle ---------------------------------------------------------

    def quit(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self._profile, ignore_errors=True)

    def reset(self):
        """Empties the console and dialog records (between tests).  The last
        test's page is left first, so that nothing it still sends (to a
        server that has ended) is counted against the next test."""
        try:
            self.driver.get("about:blank")
        except WebDriverException:
            pass
        self.console_log()
        self._console = []
        self._closed_dialogs = []
        self.confirm_answer = True
        self._install_dialog_hook()

    def _install_dialog_hook(self):
        source = _DIALOG_HOOK % ("true" if self.confirm_answer else "false")
        if getattr(self, "_hook_id", None):
            try:
                self.driver.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument",
                                            {"identifier": self._hook_id})
            except WebDriverException:
                pass
        self._hook_id = self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                                                    {"source": source})["identifier"]

    def set_confirm_answer(self, answer):
        """What confirm() answers from now on (also in the current page)."""
        self.confirm_answer = bool(answer)
        self._install_dialog_hook()
        self.js("window.__jx_confirm_answer = arguments[0];", self.confirm_answer)

    # -- navigation and reading ---------------------------------------------

    def open(self, url):
        self._dismiss_real_dialog()
        self.driver.get(url)
        self.wait_ready()

    def wait_ready(self):
        self.wait_for(lambda: self.js("return document.readyState") == "complete", "page load")

    def wait_for(self, condition, what="condition", timeout=None):
        """Polls condition() until it is true; fails the test after the timeout."""
        deadline = time.monotonic() + (timeout or self.timeout)
        last_error = None
        while time.monotonic() < deadline:
            try:
                value = condition()
                if value:
                    return value
            except (NoSuchElementException, StaleElementReferenceException) as e:
                last_error = e
            except TimeoutException as e:
                # A script that runs while the page it asked changes is
                # aborted; the condition is asked again of the new page.
                if "aborted by navigation" not in (e.msg or ""):
                    raise
                last_error = e
            except UnexpectedAlertPresentException:
                self._dismiss_real_dialog()
            except WebDriverException as e:  # after its kinds above
                # An element found just before the page changed: Chromium
                # tells it so, not always as a stale element; asked again.
                if "does not belong to the document" not in (e.msg or ""):
                    raise
                last_error = e
            time.sleep(0.05)
        if callable(what):  # a description made when the wait fails: what the page shows then
            what = what()
        raise AssertionError("timed out waiting for %s%s" % (what, " (%s)" % last_error if last_error else ""))

    def wait_ajax(self):
        """Waits until no AJAX request of the page is pending.  A finished
        request leaves a null in s_ajax_q unless it was the last one, so
        the queue's length alone can stay above 0 for good."""
        self.wait_for(lambda: self.js("return typeof s_ajax_q == 'undefined' || "
                                      "s_ajax_q.every(function (r) { return r == null; })"), "the AJAX reply")

    def wait_new_page(self, action, until=None, what="the next page", timeout=None):
        """Runs action (a click that submits) and waits until a new document
        has loaded and, given until, until it holds for a document after the
        one the action left: a click returns before the page it sends for has
        come (a link's script runs as a task of its own, later on a busy
        machine), so a condition the old page meets says nothing yet, and a
        page that passes the browser on (a job's progress) is waited through."""
        marker = "jx%d" % int(time.monotonic() * 1e6)
        self.js("window.__jx_page_marker = arguments[0];", marker)
        action()
        self.wait_for(lambda: self.js("return window.__jx_page_marker || ''") != marker and
                      self.js("return document.readyState") == "complete" and (until is None or until()),
                      what, timeout)

    def find(self, selector):
        return self.driver.find_element(*_by(selector))

    def find_all(self, selector):
        return self.driver.find_elements(*_by(selector))

    def exists(self, selector):
        return bool(self.find_all(selector))

    def text(self, selector):
        return self.find(selector).text

    def attr(self, selector, name):
        return self.find(selector).get_attribute(name)

    def value(self, name):
        """Current value of the field of that name in "mainform"."""
        return self.js("var f = document.forms['mainform'].elements[arguments[0]];"
                       "return f ? (f.length !== undefined && !f.tagName ? f[0].value : f.value) : null;", name)

    def title(self):
        return self.driver.title

    def source(self):
        return self.driver.page_source

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    # -- acting -------------------------------------------------------------

    def click(self, selector):
        """Clicks an element.  Given a selector, an element that a page
        refreshing itself replaced between finding and clicking is found
        again: the click never reached the old one.  Chromium tells of such
        an element as stale, or as no part of the document."""
        if not isinstance(selector, str):
            selector.click()
            return
        for attempt in range(5):
            try:
                self.find(selector).click()
                return
            except WebDriverException as e:
                replaced = isinstance(e, StaleElementReferenceException) or \
                    "does not belong to the document" in (e.msg or "")
                if not replaced or attempt == 4:
                    raise
                time.sleep(0.2)

    def type(self, selector, text, clear=True, commit=True):
        """Types into a field; with commit the field loses focus so its onchange runs."""
        element = self.find(selector)
        if clear:
            element.clear()
        element.send_keys(text)
        if commit:
            self.js("arguments[0].blur();", element)
        return element

    def select(self, selector, values):
        """Selects the options with these values (a multi-select is cleared first)."""
        s = Select(self.find(selector))
        if s.is_multiple:
            s.deselect_all()
        for v in values:
            s.select_by_value(v)

    def login(self, form_url, user, password, user_field="USER", password_field="PWD", done=None,
              what="the page after the log-in", timeout=None):
        """Logs in through the form that form_url shows (a plain form, or the
        server's log-in form an address without a session leads to): types
        the user and password, submits, and waits for the page the server
        answers with, and for done() when given.  A page that says the
        server is busy is answered as a user would: the form opened and
        sent again."""
        def attempt():
            self.open(form_url)
            # A loaded server may answer the form's own request busy, as it
            # answers a log-in: the form is asked for again.
            self.wait_for(lambda: self.busy() or self.exists("name:" + password_field),
                          lambda: "the log-in form (%s)" % self.shown())
            if self.busy():
                return True
            self.type("name:" + user_field, user, commit=False)
            self.type("name:" + password_field, password, commit=False)
            self.wait_new_page(lambda: self.find("name:" + password_field).submit())
            if done is not None:
                self.wait_for(lambda: self.busy() or done(), what, timeout)
            return self.busy()
        again_while_busy(attempt, lambda busy: busy)

    def shown(self):
        """The address and the start of the text of the page shown now, for
        a failure's message."""
        try:
            return "%s shows %r" % (self.driver.current_url,
                                    self.js("return document.body ? document.body.innerText : ''")[:300])
        except WebDriverException as e:
            return "no page (%s)" % e.msg

    def busy(self):
        """Whether the page says that the server is busy: the log-in form's
        busy text, or the web server's "overloaded" page."""
        source = self.source()
        return any(text.decode() in source for text in WEB_BUSY_TEXTS) or "Service temporarily overloaded" in source

    # -- records ------------------------------------------------------------

    def console_log(self):
        """Console entries since the last call (each a dict with level and message)."""
        try:
            entries = self.driver.get_log("browser")
        except WebDriverException:
            entries = []
        self._console.extend(entries)
        return entries

    def console_errors(self):
        self.console_log()
        return [e for e in self._console if e.get("level") == "SEVERE"]

    def _dismiss_real_dialog(self):
        try:
            alert = self.driver.switch_to.alert
            self._closed_dialogs.append(["real", alert.text])
            alert.dismiss()
        except NoAlertPresentException:
            pass

    def dialogs(self):
        """Every dialog the page asked for: [kind, text] pairs."""
        self._dismiss_real_dialog()
        try:
            page = self.js("return window.__jx_dialogs || [];")
        except UnexpectedAlertPresentException:
            self._dismiss_real_dialog()
            page = []
        return self._closed_dialogs + [list(d) for d in page]

    # -- evidence -----------------------------------------------------------

    def screenshot(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        self._dismiss_real_dialog()
        self.driver.save_screenshot(path)
        return path

    def save_evidence(self, name):
        """Screenshot and page source as <artifacts>/<name>.png and .html."""
        base = os.path.join(ARTIFACTS, name)
        try:
            self.screenshot(base + ".png")
            with open(base + ".html", "w", encoding="utf-8") as f:
                f.write(self.source())
        except WebDriverException as e:
            with open(base + ".txt", "w") as f:
                f.write("no evidence: %s\n" % e)
        return base


_shared_browser = None


def _quit_shared_browser():
    global _shared_browser
    if _shared_browser:
        _shared_browser.quit()
        _shared_browser = None


class BrowserTestCase(ProcessTestCase):
    """A process test case with one browser shared by every test class of
    the script; failing tests leave a screenshot and the page source in the
    artifacts directory."""

    browser = None

    @classmethod
    def setUpClass(cls):
        global _shared_browser
        super().setUpClass()
        if _shared_browser is None:
            _shared_browser = Browser.start()
            atexit.register(_quit_shared_browser)
        cls.browser = _shared_browser

    @classmethod
    def tearDownClass(cls):
        cls.browser = None
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        self.browser.reset()

    def run(self, result=None):
        result = result if result is not None else self.defaultTestResult()
        before = len(result.failures) + len(result.errors)
        outcome = super().run(result)
        if len(result.failures) + len(result.errors) > before and self.browser:
            path = self.browser.save_evidence(self.id())
            print("evidence: %s.png, %s.html" % (path, path))
        return outcome

    def assertNoPageErrors(self):
        """No console error and no dialog since the test started."""
        self.assertEqual(self.browser.console_errors(), [])
        self.assertEqual(self.browser.dialogs(), [])


__all__ = ["Browser", "BrowserTestCase", "ARTIFACTS", "unittest"]
