"""Hostile SOAP bodies sent to a running jxsock without a log-in: document
types and their entities are refused with a fault and leave the server's
size flat; a body of half a million elements is refused while a static file
fetched beside it is still answered; bodies in other encodings are read as
expat reads them or refused before the SOAP library sees them (an
ISO-8859-1 array type behind a second byte order mark once ended the
process; the same mark before US-ASCII, UTF-16 the old gate did not take for
UTF-16, calls named like replies and the library's simpleRPC dialect leaked
megabytes a request); the string items of an element the library reads as
a struct arrive as sent, also where its array type names dates; bodies
beyond the largest accepted size are answered
413 unread; every application page forbids framing by foreign sites in both
headers browsers know."""

import http.client
import os
import socket
import subprocess
import threading
import urllib.parse

from jxharness import ProcessTestCase, main
from soaptools import call, envelope
from webapps import ADMIN_PW, JxsockWebMixin


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


HEAD = b'<?xml version="1.0"?>'
NAMESPACES = (b'xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" '
              b'xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/" '
              b'xmlns:xsi="http://www.w3.org/1999/XMLSchema-instance" xmlns:xsd="http://www.w3.org/1999/XMLSchema"')
# The largest body the service takes (SOAP_MAX_BODY).
MAX_BODY = 4 * 1024 * 1024


def declared(encoding, inner):
    """An "add" call of 1 and 2 declared in the encoding, with inner (bytes
    as given) as a third member."""
    return (b'<?xml version="1.0" encoding="' + encoding + b'"?><SOAP-ENV:Envelope ' + NAMESPACES +
            b'><SOAP-ENV:Body><add><a xsi:type="xsd:int">1</a><b xsi:type="xsd:int">2</b>' + inner +
            b'</add></SOAP-ENV:Body></SOAP-ENV:Envelope>')


# The report's reproducer: 28 bytes of array type, one character of them
# beyond ASCII in UTF-8 bytes, declared ISO-8859-1: 30 bytes for the library.
LATIN1_ARRAY = declared(b"ISO-8859-1", b'<c SOAP-ENC:arrayType="xsd:stringggggggggggggg\xc3\xa9[1]"><i/></c>')
# Declared US-ASCII, holding a UTF-8 byte after 24,000 elements: the library
# failed on it and kept its partial tree (4 MB a request).
ASCII_UTF8 = declared(b"US-ASCII", b"<c>" + b"<e/>" * 24000 + b"\xc3\xa9</c>")
BODY = envelope("add", [("a", 1), ("b", 2)])
BODY = BODY[BODY.index(b"<SOAP-ENV:Envelope"):]

# The 93-byte body of the report: one entity used once.
SMALL = (b'<!DOCTYPE a [<!ENTITY e "x">]><SOAP-ENV:Envelope><SOAP-ENV:Body><m>&e;</m>'
         b'</SOAP-ENV:Body></SOAP-ENV:Envelope>')
# Nested entities: 431 bytes that expand to 65,536 elements, the call itself
# inside an entity.  Before document types were refused, ten of them grew the
# server by some 50 MB, each answered 200.
_SIXTEEN = lambda name: ("&%s;" % name) * 16
LAUGHS = (('<!DOCTYPE a [<!ENTITY a "<s>aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa</s>"><!ENTITY b "%s">'
           '<!ENTITY c "%s"><!ENTITY d "%s"><!ENTITY f "%s"><!ENTITY e "<m>&f;</m>">]>'
           '<SOAP-ENV:Envelope><SOAP-ENV:Header/><SOAP-ENV:Body>&e;</SOAP-ENV:Body></SOAP-ENV:Envelope>')
          % (_SIXTEEN("a"), _SIXTEEN("b"), _SIXTEEN("c"), _SIXTEEN("d"))).encode()


class SoapHostileBodyTest(ProcessTestCase, JxsockWebMixin):
    def setUp(self):
        super().setUp()
        # Freed memory goes straight back, so that the size of the process
        # shows what it holds.
        asan = os.environ.get("ASAN_OPTIONS", "")
        os.environ["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "quarantine_size_mb=0"
        self.start_jxsock(settings='[app]\n    contact = "1"\n')

    def soap(self, raw):
        answer = call(self.port, "add", raw=raw)
        self.assertEqual(answer.status, 200, answer.raw[:300])
        return answer

    def test_document_types_are_refused_and_memory_stays_flat(self):
        self.assertEqual(self.soap(BODY).result.value, 3)
        bodies = [SMALL, LAUGHS, HEAD + b'<!DOCTYPE a [<!ENTITY e "1">]>' + BODY,
                  HEAD + b'<!DOCTYPE a SYSTEM "file:///etc/passwd">' + BODY]
        for raw in bodies:
            answer = self.soap(raw)
            self.assertIsNotNone(answer.fault, raw)
            self.assertEqual(answer.fault["faultcode"], "SOAP-ENV:Client", raw)
            self.assertIn("document type not allowed", answer.fault["faultstring"], raw)
        before = rss_kib(self.proc.pid)
        for _ in range(10):
            self.assertIn("document type not allowed", self.soap(LAUGHS).fault["faultstring"])
        grown = rss_kib(self.proc.pid) - before
        print("jxsock grew by %d KiB over 10 entity bodies" % grown)
        self.assertLess(grown, 10 * 1024, "jxsock grew by %d KiB over 10 entity bodies" % grown)
        self.assertEqual(self.soap(BODY).result.value, 3)

    def test_a_flat_body_of_half_a_million_elements_does_not_hold_other_clients(self):
        flat = BODY.replace(b'<a xsi:type="xsd:int">1</a>', b"<a/>" * 499000)
        self.assertGreater(len(flat), 1900000)
        answers = []

        def send():
            for _ in range(4):
                answers.append(call(self.port, "add", raw=flat))

        sender = threading.Thread(target=send)
        sender.start()
        # A static file fetched while the bodies are sent and refused: each
        # is answered (the bodies are parsed on a worker; how fast is the
        # benchmark's to tell).
        fetched = 0
        while sender.is_alive() or fetched == 0:
            connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
            try:
                connection.request("GET", "/favicon.ico")
                response = connection.getresponse()
                response.read()
            finally:
                connection.close()
            self.assertEqual(response.status, 200)
            fetched += 1
        sender.join()
        self.assertEqual(len(answers), 4)
        for answer in answers:
            self.assertEqual(answer.status, 200, answer.raw[:300])
            self.assertIn("too many elements", answer.fault["faultstring"])
        # A large body of a real size is still answered.
        params = "".join('<k%d xsi:type="xsd:string">%s</k%d>' % (i, "v" * 40, i) for i in range(2000))
        large = BODY.replace(b'<b xsi:type="xsd:int">2</b>', params.encode())
        self.assertGreater(len(large), 64 * 1024)
        self.assertEqual(self.soap(large).result.value, 1)

    def test_a_large_body_with_a_password_is_answered_once_checked(self):
        # Parsed on a worker, its password hashed on a worker, then answered.
        settings = [{"key": "k%d" % i, "value": "\u00e4" * 40} for i in range(300)]
        for pwd, fault in ((ADMIN_PW, None), ("wrong", "invalid login")):
            params = {"user": "admin", "pwd": pwd, "app": "big", "settings": settings}
            self.assertGreater(len(envelope("devezerSaveSettings", params)), 16 * 1024)
            answer = call(self.port, "devezerSaveSettings", params)
            self.assertEqual(answer.status, 200, answer.raw[:300])
            if fault:
                self.assertIn(fault, answer.fault["faultstring"])
            else:
                self.assertIsNone(answer.fault, answer.raw[:300])
        loaded = call(self.port, "devezerLoadSettings", {"user": "admin", "pwd": ADMIN_PW, "app": "big"})
        # Texts converted once on their way in and once on their way out.
        self.assertEqual(sorted(loaded.result.value, key=lambda e: int(e["key"][1:])), settings)

    def rss_after(self, raw, times, text):
        """VmRSS in KiB after posting raw times, each refused with text;
        the server answers a log-in page between them."""
        for _ in range(times):
            answer = self.soap(raw)
            self.assertIsNotNone(answer.fault, answer.raw[:300])
            self.assertIn(text, answer.fault["faultstring"])
        self.assertEqual(self.curl("/login")[0], 200)
        return rss_kib(self.proc.pid)

    def test_encoding_reproducers_leave_the_server_alive_and_flat(self):
        cases = [(LATIN1_ARRAY, "array type too long"), (ASCII_UTF8, "not well formed"),
                 (declared(b"KOI8-R", b""), "encoding not supported"),
                 (declared(b"UTF-16", b""), "encoding differs")]
        for raw, text in cases:
            with self.subTest(text=text):
                # Warm-up rounds first: the heap settles, then 20 more must
                # not grow it.
                before = self.rss_after(raw, 5, text)
                grown = self.rss_after(raw, 20, text) - before
                print("%s: jxsock grew by %d KiB over 20 bodies" % (text, grown))
                self.assertLess(grown, 4 * 1024, "%s: grew by %d KiB" % (text, grown))
        # Faults name the client as the side at fault, with the library's codes.
        fault = self.soap(ASCII_UTF8).fault
        self.assertEqual(fault["faultcode"], "SOAP-ENV:Client")
        self.assertTrue(fault["faultstring"].startswith("parse error. not well formed"), fault["faultstring"])
        self.assertTrue(self.soap(declared(b"KOI8-R", b"")).fault["faultstring"].startswith(
            "parse error. unknown encoding"))
        self.assertTrue(self.soap(declared(b"UTF-16", b"")).fault["faultstring"].startswith(
            "parse error. invalid character for encoding"))
        self.assertEqual(self.soap(BODY).result.value, 3)

    def test_the_reported_bodies_leave_the_server_alive_and_flat(self):
        """Bodies 1 to 5 of the report, each sent 10 times after 3 to warm
        up: the server answers each with a fault (or reads it right), lives,
        and its resident size stays flat."""
        marks = b"\xef\xbb\xbf\xef\xbb\xbf"
        ascii_padded = declared(b"US-ASCII", b"<c>" + b"<e/>" * 24000 + b"x" * 96000 + b"\xc3\xa9</c>")
        bodies = [
            ("1: two UTF-8 marks, ISO-8859-1", marks + LATIN1_ARRAY, "not well formed"),
            ("1: UTF-16 mark and U+FEFF, ISO-8859-1",
             b"\xff\xfe" + ("\ufeff" + LATIN1_ARRAY.decode("latin-1")).encode("utf-16-le"), "not well formed"),
            ("2: two UTF-8 marks, US-ASCII", marks + ascii_padded, "not well formed"),
            ("3: UTF-16 inside UTF-16",
             b"\xff\xfe" + (b"\xff\xfe" + BODY.decode("utf-8").encode("utf-16-le")).decode("latin-1").encode(
                 "utf-16-le"), "not well formed"),
            ("3: UTF-16 without a mark, white space first", (" \n" + BODY.decode("utf-8")).encode("utf-16-le"), None),
            ("4: a call named like a reply",
             BODY.replace(b"<add>", b"<addResponse>").replace(b"</add>",
                                                            b'<c xsi:type="xsd:int">3</c></addResponse>'),
             "a reply where a call belongs"),
            ("5: simpleRPC, a vector of an unknown type",
             b'<simpleRPC version="0.9"><methodCall><methodName>add</methodName><vector type="mixed">' +
             b"<scalar type=\"int\">1</scalar>" * 2000 + b"</vector></methodCall></simpleRPC>",
             "not a SOAP envelope"),
        ]
        for name, raw, text in bodies:
            with self.subTest(body=name):
                def send(times):
                    for _ in range(times):
                        answer = self.soap(raw)
                        if text is None:
                            self.assertIsNone(answer.fault, answer.raw[:300])
                            self.assertEqual(answer.result.value, 3)
                        else:
                            self.assertIsNotNone(answer.fault, answer.raw[:300])
                            self.assertEqual(answer.fault["faultcode"], "SOAP-ENV:Client")
                            self.assertIn(text, answer.fault["faultstring"])
                    self.assertEqual(self.curl("/login")[0], 200)
                    return rss_kib(self.proc.pid)

                before = send(3)
                after = send(10)
                print("body %s: %d bytes, jxsock %d -> %d KiB over 10 bodies (%+d KiB)"
                      % (name, len(raw), before, after, after - before))
                self.assertIsNone(self.proc.poll())
                self.assertLess(after - before, 4 * 1024, name)
        self.assertEqual(self.soap(BODY).result.value, 3)

    def test_bodies_in_each_encoding_are_read_as_utf8(self):
        attribute = '<c note="Gr\u00fc\u00dfe" SOAP-ENC:arrayType="xsd:stringgggggggggggggg\u00e9[1]"><i/></c>'
        utf16 = declared(b"UTF-16", attribute.encode("latin-1")).decode("latin-1")
        bodies = {
            "UTF-8": declared(b"UTF-8", attribute.encode("utf-8")),
            "ISO-8859-1": declared(b"ISO-8859-1", attribute.encode("latin-1")),
            "US-ASCII": declared(b"US-ASCII", b"<c/>"),
            "UTF-16LE with a mark": b"\xff\xfe" + utf16.encode("utf-16-le"),
            "UTF-16BE without a mark": utf16.encode("utf-16-be"),
        }
        for name, raw in bodies.items():
            with self.subTest(encoding=name):
                answer = self.soap(raw)
                self.assertIsNone(answer.fault, answer.raw[:300])
                self.assertEqual(answer.result.value, 3)

    @staticmethod
    def sized(total):
        """An "add" call of 1 and 2 of total bytes, a string making it up."""
        head, tail = b'<c xsi:type="xsd:string">', b"</c>"
        room = total - len(declared(b"UTF-8", head + tail))
        return declared(b"UTF-8", head + b"x" * room + tail)

    def test_bodies_beyond_the_largest_accepted_are_refused_unread(self):
        sized = self.sized
        exact = sized(MAX_BODY)
        self.assertEqual(len(exact), MAX_BODY)
        self.assertEqual(self.soap(exact).result.value, 3)
        # One byte more is refused before it is read, without a log-in, as
        # the web server refuses any request too large.
        answer = call(self.port, "add", raw=sized(MAX_BODY + 1))
        self.assertEqual(answer.status, 413, answer.raw[:300])
        self.assertIn(b"Request entity too large", answer.raw)
        # An ISO-8859-1 body within the size that grows beyond it in UTF-8.
        grows = declared(b"ISO-8859-1", b"<c>" + b"\xe9" * (MAX_BODY // 2) + b"</c>")
        self.assertLess(len(grows), MAX_BODY)
        self.assertIn("request too large", self.soap(grows).fault["faultstring"])
        # Repeated, the server's size stays flat.
        for _ in range(3):
            self.soap(exact)
        before = rss_kib(self.proc.pid)
        for _ in range(20):
            self.assertEqual(call(self.port, "add", raw=sized(MAX_BODY + 1)).status, 413)
            self.assertEqual(self.soap(exact).result.value, 3)
        grown = rss_kib(self.proc.pid) - before
        print("jxsock grew by %d KiB over 20 pairs of large bodies" % grown)
        self.assertLess(grown, 32 * 1024)
        self.assertEqual(self.curl("/login")[0], 200)

    def test_an_import_takes_a_bounded_number_of_contacts(self):
        def contacts(n, tag):
            return [{"name": "%s%d" % (tag, i), "firstname": "F", "company": "C",
                     "communications": [{"number": "030%d" % i, "type": "fon", "kind": "business"}]}
                    for i in range(n)]

        def imported(n, tag):
            return call(self.port, "contactImportContacts",
                        {"user": "admin", "pwd": ADMIN_PW, "contacts": contacts(n, tag)})

        refused = imported(101, "r")
        self.assertIn("too many contacts", refused.fault["faultstring"])
        self.assertEqual(len(imported(100, "a").result["status"].value), 100)
        # Static fetches beside four import loops, each answered.
        stop = threading.Event()
        failed = []

        def loop(k):
            n = 0
            while not stop.is_set():
                answer = imported(100, "l%d_%d_" % (k, n))
                if answer.status != 200 or answer.fault:
                    failed.append(answer.raw[:300])
                n += 1

        loops = [threading.Thread(target=loop, args=(k,)) for k in range(4)]
        for t in loops:
            t.start()
        try:
            for _ in range(200):
                connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
                try:
                    connection.request("GET", "/favicon.ico")
                    self.assertEqual(connection.getresponse().status, 200)
                finally:
                    connection.close()
        finally:
            stop.set()
            for t in loops:
                t.join()
        self.assertEqual(failed, [])

    def test_rpc_bodies_beyond_what_its_actions_take_are_refused(self):
        login = urllib.parse.urlencode({"action": "echo_test", "USER": "admin", "PWD": ADMIN_PW})
        status, body = self.curl("/rpc", "--data-binary", login)
        self.assertEqual(status, 200)
        self.assertIn(b"<result>", body)
        # Fields are read before the session is checked: a body far beyond
        # any action's is refused before they are.
        flood = login + "&" + "&".join("f%d=" % i for i in range(60000))
        self.assertGreater(len(flood), 256 * 1024)
        path = os.path.join(self.workdir, "flood")
        with open(path, "w") as f:
            f.write(flood)
        status, body = self.curl("/rpc", "--data-binary", "@" + path)
        self.assertEqual(status, 413, body[:300])
        self.assertEqual(self.curl("/rpc", "--data-binary", login)[0], 200)

    def test_many_namespace_declarations_are_refused_before_they_are_parsed(self):
        # 150,000 declarations on the envelope and 24,000 typed members: each
        # type's prefix was looked up through every declaration in scope,
        # and expat read the whole start tag before any bound acted (seconds
        # of the event thread, without a log-in).  The scan of the received
        # bytes refuses the envelope's start tag at its 65th declaration:
        # the answer says so ("on one element" is the scan's; a parse of the
        # body counts declarations in all).  The gate's unit tests count
        # the steps; the benchmark bench/soap_body.py measures the cost.
        declarations = b"".join(b' xmlns:n%d="u"' % i for i in range(150000))
        members = b'<a xsi:type="xsd:int">1</a>' * 24000
        raw = (b"<SOAP-ENV:Envelope " + NAMESPACES + declarations + b"><SOAP-ENV:Body><add>" + members +
               b"</add></SOAP-ENV:Body></SOAP-ENV:Envelope>")
        self.assertGreater(len(raw), 3000000)
        # The same in UTF-16, with fewer declarations to stay within the size.
        wide = raw.replace(declarations, declarations[:declarations.index(b" xmlns:n1000=")])
        wide = wide.replace(members, members[:len(members) // 100]).decode("latin-1").encode("utf-16")
        for body in (raw, wide):
            fault = self.soap(body).fault
            self.assertIsNotNone(fault)
            self.assertEqual(fault["faultcode"], "SOAP-ENV:Client")
            self.assertEqual(fault["faultstring"].split("\n")[-1], "too many namespace declarations on one element")
        # Spread over elements of 60 each, the declarations are read until
        # the body's bound of 25,000.
        spread = b"".join(b"<e%d%s/>" % (i, b"".join(b' xmlns:n%d="u"' % k for k in range(60)))
                          for i in range(430))
        fault = self.soap(BODY.replace(b"</add>", spread + b"</add>")).fault
        self.assertEqual(fault["faultstring"].split("\n")[-1], "too many namespace declarations")
        # Declarations within the bound, each element its own: still read.
        spread = BODY.replace(b'<a xsi:type="xsd:int">1</a>',
                              b'<a xmlns:p="http://www.w3.org/2001/XMLSchema" xsi:type="p:int">1</a>')
        self.assertEqual(self.soap(spread).result.value, 3)
        # A start tag of more bytes than any real one is refused the same way.
        long_tag = BODY.replace(b"<a ", b'<a note="' + b"x" * 70000 + b'" ')
        self.assertEqual(self.soap(long_tag).fault["faultstring"].split("\n")[-1], "start tag too long")
        self.assertEqual(self.soap(BODY).result.value, 3)

    def test_dates_and_base64_only_in_the_form_the_library_reads(self):
        def member(type_, text):
            return declared(b"UTF-8", b'<c xsi:type="' + type_ + b'">' + text + b"</c>")

        # The library reads an "xsd:dateTime" as no value: its text is not read.
        taken = [member(b"xsd:timeInstant", b"20261211T09:30:00Z"),
                 member(b"xsd:timeInstant", b"2026-12-11T09:30:00+01:00"),
                 member(b"xsd:dateTime", b"2026-13-11T09:30:00"),
                 member(b"SOAP-ENC:base64", b"R3L8w59l\r\n")]
        for raw in taken:
            self.assertEqual(self.soap(raw).result.value, 3, raw)
        refused = [(member(b"xsd:timeInstant", b"\xc3\xa9\xc3\xa9-\xc3\xa9\xc3\xa9-99T"), "date not in ISO 8601 form"),
                   (member(b"xsd:timeInstant", b"1"), "date not in ISO 8601 form"),
                   (member(b"SOAP-ENC:base64", b"R3L8\xc3\xa9"), "base64 value holds other characters")]
        for raw, text in refused:
            fault = self.soap(raw).fault
            self.assertIsNotNone(fault, raw)
            self.assertEqual(fault["faultcode"], "SOAP-ENV:Client")
            self.assertIn(text, fault["faultstring"])
        self.assertEqual(self.soap(BODY).result.value, 3)

    def test_string_items_of_an_element_the_library_reads_as_a_struct_arrive_as_sent(self):
        # Each setting is an untyped element with an array type of dates:
        # the library reads a struct of strings, so its value is no date.
        zoned = "2026-12-11T09:30:00+05:30"
        save = (HEAD + b"<SOAP-ENV:Envelope " + NAMESPACES + b"><SOAP-ENV:Body><devezerSaveSettings>"
                b'<user xsi:type="xsd:string">admin</user><pwd xsi:type="xsd:string">' + ADMIN_PW.encode() +
                b'</pwd><app xsi:type="xsd:string">dates</app>'
                b'<settings xsi:type="SOAP-ENC:Array" SOAP-ENC:arrayType="xsd:ur-type[1]">'
                b'<item SOAP-ENC:arrayType="xsd:timeInstant[2]"><key xsi:type="xsd:string">when</key>'
                b"<value>" + zoned.encode() + b"</value></item></settings>"
                b"</devezerSaveSettings></SOAP-ENV:Body></SOAP-ENV:Envelope>")
        answer = call(self.port, "devezerSaveSettings", raw=save)
        self.assertIsNone(answer.fault, answer.raw[:300])
        answer = call(self.port, "devezerLoadSettings", {"user": "admin", "pwd": ADMIN_PW, "app": "dates"})
        self.assertIsNone(answer.fault, answer.raw[:300])
        self.assertEqual(answer.result.value, [{"key": "when", "value": zoned}])

    def test_header_entries_are_ignored_unless_they_must_be_understood(self):
        add = BODY.replace(b">1<", b">3<").replace(b">2<", b">4<")

        def with_header(entry):
            return add.replace(b"<SOAP-ENV:Body>", b"<SOAP-ENV:Header>" + entry + b"</SOAP-ENV:Header><SOAP-ENV:Body>")

        transaction = b'<t:Transaction xmlns:t="urn:example">5</t:Transaction>'
        self.assertEqual(self.soap(add).result.value, 7)
        self.assertEqual(self.soap(with_header(transaction)).result.value, 7)
        must = transaction.replace(b"<t:Transaction ", b'<t:Transaction SOAP-ENV:mustUnderstand="1" ')
        fault = self.soap(with_header(must)).fault
        self.assertIsNotNone(fault)
        self.assertEqual(fault["faultcode"], "SOAP-ENV:MustUnderstand")
        self.assertEqual(fault["faultstring"], "header entry not understood")

    def test_an_unknown_method_prints_nothing_and_a_mark_against_the_declaration_is_refused(self):
        before = self.output("jxsock")
        answer = self.soap(BODY.replace(b"<add>", b"<noSuchMethod>").replace(b"</add>", b"</noSuchMethod>"))
        self.assertIn("method not found", answer.fault["faultstring"])
        self.assertEqual(self.curl("/login")[0], 200)
        printed = self.output("jxsock")[len(before):]
        self.assertNotIn("Expat", printed)
        self.assertNotIn("description:", printed)
        # A UTF-8 mark before a declared ISO-8859-1: "M\xc3\xbcller" was stored
        # as "M\u00c3\u00bcller"; the contradiction is the encoding fault.
        raw = b"\xef\xbb\xbf" + declared(b"ISO-8859-1", b'<c xsi:type="xsd:string">M\xc3\xbcller</c>')
        fault = self.soap(raw).fault
        self.assertTrue(fault["faultstring"].startswith("parse error. invalid character for encoding"), fault)

    def test_a_carriage_return_in_a_value_comes_back_as_sent(self):
        # Raw, a parser reads the CR of a CR LF as a line feed: the reply
        # writes it as a character reference, byte for byte.
        login = {"user": "admin", "pwd": ADMIN_PW, "app": "cr"}
        settings = [{"key": "note", "value": "line 1\r\nline 2\rend"}]
        # Sent as the client sends it: a CR as a character reference.
        raw = envelope("devezerSaveSettings", dict(login, settings=settings)).replace(b"\r", b"&#13;")
        self.assertIsNone(call(self.port, "devezerSaveSettings", raw=raw).fault)
        loaded = call(self.port, "devezerLoadSettings", login)
        self.assertIn(b">line 1&#13;\nline 2&#13;end<", loaded.raw)
        self.assertNotIn(b"\r", loaded.raw)
        self.assertEqual(loaded.result.value, settings)

    def test_an_announced_body_beyond_the_bound_is_refused_at_the_header(self):
        """A Content-Length over /soap's or /rpc's bound, and no body: 413
        at once, where the server waited for the body that never came.  At
        the bound the body is waited for: once sent, it is answered."""
        login = urllib.parse.urlencode({"action": "echo_test", "USER": "admin", "PWD": ADMIN_PW}).encode()
        exact = {"/soap": self.sized(MAX_BODY),
                 "/rpc": login + b"&pad=" + b"x" * (256 * 1024 - len(login) - 5)}
        for path, bound in (("/soap", MAX_BODY), ("/rpc", 256 * 1024)):
            for length, refused in ((bound + 1, True), (bound, False)):
                with self.subTest(path=path, length=length):
                    sock = socket.create_connection(("127.0.0.1", self.port), timeout=60)
                    try:
                        content_type = "text/xml" if path == "/soap" else "application/x-www-form-urlencoded"
                        sock.sendall(("POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: %s\r\n"
                                      "Content-Length: %d\r\n\r\n" % (path, content_type, length)).encode())
                        if not refused:
                            self.assertEqual(len(exact[path]), length)
                            sock.sendall(exact[path])
                        head = b""
                        while b"\r\n" not in head:
                            chunk = sock.recv(4096)
                            if not chunk:
                                break
                            head += chunk
                    finally:
                        sock.close()
                    self.assertTrue(head.startswith(b"HTTP/1.1 413" if refused else b"HTTP/1.1 200"), head[:200])
        self.assertEqual(self.soap(BODY).result.value, 3)

    def test_pages_forbid_framing_by_other_sites(self):
        head = subprocess.run(["curl", "-s", "-D", "-", "-o", "/dev/null", "--max-time", "20", self.url("/login")],
                              capture_output=True, timeout=30).stdout.decode("latin-1").lower()
        self.assertIn(" 200 ", head.split("\r\n", 1)[0], head)
        self.assertIn("x-frame-options: sameorigin\r\n", head)
        self.assertIn("content-security-policy: frame-ancestors 'self'\r\n", head)


if __name__ == "__main__":
    main()
