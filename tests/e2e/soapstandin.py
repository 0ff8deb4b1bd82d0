"""Stand-ins for the server's SOAP methods in the client tests, until jxsock
serves /soap itself.  A SoapService listens on a port of the test's port
base, checks every sid with the real jxsock ("ses" check), answers
"invalid login" (-32500) otherwise, and writes SOAP as the server's
library (xmlrpc-epi) does.  Subclasses name their methods in `methods`:
each takes the parameters (name -> element) and returns the response's
inner XML: one element, the result (a struct is written as an element
named "response" holding the members)."""

import socket
import threading
import traceback
import xml.etree.ElementTree as ET
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from xml.sax.saxutils import escape

ENVELOPE = (
    '<?xml version="1.0" encoding="UTF-8"?>\n'
    '<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" '
    'xmlns:xsi="http://www.w3.org/1999/XMLSchema-instance" xmlns:xsd="http://www.w3.org/1999/XMLSchema" '
    'xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/" '
    'SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">\n'
    '<SOAP-ENV:Body>\n%s\n</SOAP-ENV:Body>\n</SOAP-ENV:Envelope>\n')


def local(tag):
    return tag.rsplit("}", 1)[-1]


def fault(text):
    """A method's fault as the server's library writes it (code -32500)."""
    return (ENVELOPE % (
        ' <SOAP-ENV:Fault>\n  <faultstring xsi:type="xsd:string">application error.\n\n%s'
        '</faultstring>\n  <faultcode xsi:type="xsd:string">SOAP-ENV:Server</faultcode>\n'
        ' </SOAP-ENV:Fault>' % escape(text))).encode()


def string(name, value):
    return '<%s xsi:type="xsd:string">%s</%s>' % (name, escape(value), name)


def integer(name, value):
    return '<%s xsi:type="xsd:int">%d</%s>' % (name, value, name)


def struct_array(name, items):
    """An array of structs; each item is the inner XML of one struct."""
    body = "".join("<item>%s</item>" % item for item in items)
    return '<%s SOAP-ENC:arrayType="xsd:struct[%d]" xsi:type="SOAP-ENC:Array">%s</%s>' % (
        name, len(items), body, name)


class SoapService:
    methods = {}

    def __init__(self, port, control_port, user, password):
        self.control = (control_port, user, password)
        self.calls = []
        self.requests = []  # (method, {parameter: text})
        self.lock = threading.Lock()
        service = self

        class Handler(BaseHTTPRequestHandler):
            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = service.answer(self.rfile.read(length))
                self.send_response(200)
                self.send_header("Content-Type", "text/xml; charset=utf-8")
                self.send_header("Content-length", str(len(body)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()

    def session_valid(self, sid):
        port, user, password = self.control
        with socket.create_connection(("127.0.0.1", port), timeout=10) as c:
            f = c.makefile("rb")
            c.sendall(("ses%s:%s\n" % (user, password)).encode())
            f.readline()  # handshake
            c.sendall(('check sid="%s"\n' % sid.replace("\\", "\\\\").replace('"', '\\"')).encode())
            answer = f.readline()
            c.sendall(b"quit\n")
        return b'state="valid"' in answer

    def answer(self, body):
        doc = ET.fromstring(body)
        call = next(iter(next(e for e in doc if local(e.tag) == "Body")))
        method = local(call.tag)
        params = {local(p.tag): p for p in call}
        with self.lock:
            self.calls.append(method)
            self.requests.append((method, {name: (p.text or "") for name, p in params.items()}))
            sid = params["sid"].text or "" if "sid" in params else ""
            if not self.session_valid(sid):
                return fault("invalid login")
            handler = self.methods.get(method)
            if not handler:
                return (ENVELOPE % ' <SOAP-ENV:Fault><faultstring>server error. method not found.'
                        '</faultstring></SOAP-ENV:Fault>').encode()
            try:
                result = handler(self, params)
            except Exception as e:  # a broken stand-in shows in the test's output
                traceback.print_exc()
                return fault("stand-in error: %s" % e)
            if isinstance(result, bytes):
                return result
            return (ENVELOPE % (' <%sResponse>\n%s\n </%sResponse>' % (method, result, method))).encode()


def text(params, name):
    return (params[name].text or "") if name in params else ""


def number(params, name, default=0):
    try:
        return int(text(params, name))
    except ValueError:
        return default
