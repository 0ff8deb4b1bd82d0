"""SOAP 1.1 calls to jxsock's /soap as the desktop client makes them: typed
envelopes from Python values, and answers read with zeep's XML loader
(lxml) back into Python values together with their SOAP types."""

import base64
import subprocess
import time

from zeep.loader import parse_xml
from zeep.transports import Transport

ENV = "http://schemas.xmlsoap.org/soap/envelope/"
ENC = "http://schemas.xmlsoap.org/soap/encoding/"
XSI_NAMESPACES = ("http://www.w3.org/1999/XMLSchema-instance", "http://www.w3.org/2001/XMLSchema-instance")


def _escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def _value(name, value):
    if isinstance(value, bool):
        return '<%s xsi:type="xsd:boolean">%s</%s>' % (name, "true" if value else "false", name)
    if isinstance(value, int):
        return '<%s xsi:type="xsd:int">%d</%s>' % (name, value, name)
    if isinstance(value, bytes):
        return '<%s xsi:type="SOAP-ENC:base64">%s</%s>' % (name, base64.b64encode(value).decode(), name)
    if isinstance(value, str):
        return '<%s xsi:type="xsd:string">%s</%s>' % (name, _escape(value), name)
    if isinstance(value, list):
        items = "".join(_value("item", v) for v in value)
        return '<%s SOAP-ENC:arrayType="xsd:ur-type[%d]" xsi:type="SOAP-ENC:Array">%s</%s>' % (
            name, len(value), items, name)
    if isinstance(value, dict):
        return "<%s>%s</%s>" % (name, "".join(_value(k, v) for k, v in value.items()), name)
    raise TypeError(value)


def envelope(method, params):
    """The request body: params is a dict (insertion order kept) or a list
    of (name, value) pairs."""
    pairs = params.items() if isinstance(params, dict) else params
    body = "".join(_value(k, v) for k, v in pairs)
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<SOAP-ENV:Envelope xmlns:SOAP-ENV="%s" xmlns:SOAP-ENC="%s" '
            'xmlns:xsi="http://www.w3.org/1999/XMLSchema-instance" xmlns:xsd="http://www.w3.org/1999/XMLSchema">'
            "<SOAP-ENV:Body><%s>%s</%s></SOAP-ENV:Body></SOAP-ENV:Envelope>" % (ENV, ENC, method, body, method)
            ).encode("utf-8")


class Typed:
    """A decoded answer value: .value (Python), .type (the SOAP type: string,
    int, boolean, base64, array or struct) and, for structs, .members
    (name -> Typed, in document order) and .names."""

    def __init__(self, type_, value, members=None):
        self.type = type_
        self.value = value
        self.members = members or {}
        self.names = list(self.members)

    def __getitem__(self, name):
        return self.members[name]

    def __contains__(self, name):
        return name in self.members

    def __repr__(self):
        return "Typed(%s, %r)" % (self.type, self.value)


def _xsi_type(element):
    for ns in XSI_NAMESPACES:
        t = element.get("{%s}type" % ns)
        if t is not None:
            return t.split(":")[-1]
    return None


def _local(tag):
    return tag.split("}")[-1]


def decode(element):
    t = _xsi_type(element)
    if t is None and "XMLSchema" in element.tag:
        t = _local(element.tag)  # an unnamed value is named after its type
    children = list(element)
    text = element.text or ""
    if t == "string":
        return Typed("string", text)
    if t == "int":
        return Typed("int", int(text))
    if t == "boolean":
        return Typed("boolean", text.strip() in ("1", "true"))
    if t == "base64":
        return Typed("base64", base64.b64decode(text))
    if t == "double":
        return Typed("double", float(text))
    if t == "Array":
        items = [decode(c) for c in children]
        return Typed("array", [i.value for i in items], {str(n): i for n, i in enumerate(items)})
    if children:
        members = {}
        for c in children:
            members[_local(c.tag)] = decode(c)
        return Typed("struct", {k: v.value for k, v in members.items()}, members)
    return Typed("string" if t is None else t, text)


class Answer:
    """One SOAP answer: .status (HTTP), .raw (bytes), .fault (dict or None),
    .name (the element inside the response element), .result (Typed or
    None), .method (the response element's name)."""

    def __init__(self, status, raw):
        self.status = status
        self.raw = raw
        self.fault = None
        self.result = None
        self.name = None
        self.method = None
        if status != 200:
            return
        root = parse_xml(raw, Transport())
        body = root.find("{%s}Body" % ENV)
        first = list(body)[0]
        self.method = _local(first.tag)
        if self.method == "Fault":
            self.fault = {_local(c.tag): (c.text or "") for c in first}
            return
        inner = list(first)
        if inner:
            self.name = _local(inner[0].tag)
            self.result = decode(inner[0])

    def __repr__(self):
        return "Answer(%s, fault=%r, %s=%r)" % (self.status, self.fault, self.name, self.result)


# How long a call may wait for its answer: a deadline for a loaded machine
# (a 4 MiB body under ThreadSanitizer), never a measure of speed.
DEADLINE = 120


def is_busy(answer):
    """The server had no room for the request now (its password check or
    its body): the client tries again."""
    return bool(answer.fault) and answer.fault.get("faultstring", "").split("\n")[-1] == "server busy"


def call(port, method, params=None, raw=None, path="/soap", headers=(), retry_busy=True):
    """POSTs an envelope (or raw bytes) and returns the Answer.  A "server
    busy" answer is tried again after a pause, as the desktop client does
    (retry_busy=False returns it)."""
    body = raw if raw is not None else envelope(method, params or {})
    args = ["curl", "-s", "-S", "-D", "-", "--max-time", str(DEADLINE), "-H", "Expect:",
            "-H", "Content-Type: text/xml; charset=utf-8", "-H", 'SOAPAction: "%s"' % method]
    for h in headers:
        args += ["-H", h]
    args += ["--data-binary", "@-", "http://127.0.0.1:%d%s" % (port, path)]
    give_up = time.monotonic() + DEADLINE
    while True:
        out = subprocess.run(args, input=body, capture_output=True, timeout=DEADLINE + 30)
        head, _, content = out.stdout.partition(b"\r\n\r\n")
        first = head.split(b"\r\n", 1)[0].split()
        status = int(first[1]) if len(first) > 1 else 0
        answer = Answer(status, content)
        if not retry_busy or not is_busy(answer) or time.monotonic() > give_up:
            return answer
        time.sleep(0.2)
