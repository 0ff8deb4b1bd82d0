"""The client's extension pictures page end to end: jxsock reads the PBX's
subscribers from pbxsim by a read job; the client test host logs in, fills
its extension cache, opens the pictures page offscreen and gives two
extensions a picture from a file.  The page sends them to jxsock
(pbxSetExtImages) scaled to at most 50 x 50, the cache fetches them back,
and jxsock's own pbxGetExtInfos answer holds them; "no picture" removes
them again.  A file that is no picture sends nothing."""

import os
import struct
import zlib

import pbxstore
import test_pbx_config as pbx
from jxharness import binary, main
from soaptools import call

LSAN = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "client", "core", "tests", "lsan.supp"))


def png(width, height):
    """A grey PNG of the given size."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\x00" + b"\x80" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def png_size(data):
    """Width and height from a PNG's header."""
    if not data.startswith(b"\x89PNG"):
        return None
    return struct.unpack(">II", data[16:24])


class ClientPicturesTest(pbx.PbxFixture):
    more_settings = '[app]\n    contact = "1"\n'

    def setUp(self):
        super().setUp()
        # An analogue module (8 ports from port 16) with the three named
        # subscribers on its first ports: they become telephones.
        store = os.path.join(self.workdir, "pbx.store")
        ports = ["10 0 %d %02x00" % (16 + i, 11 + s) for i, s in enumerate(sorted(pbxstore.SUBSCRIBERS))]
        with open(store, "w") as f:
            f.write("\n".join(pbxstore.store_lines() + ports) + "\n")
        self.sim, self.jobs = self.start_all("--fw", "43.1", "--store", store, "--modules", "24")
        final = self.run_job(self.jobs, pbx.READ_JOB)
        self.assertEqual((final["state"], final["err_code"]), ("5", "0"), final)
        self.admin = {"user": "admin", "pwd": pbx.PASSWORD}
        infos = call(self.base + 80, "pbxGetExtInfos", dict(self.admin, exts=list(range(1, 129))))
        self.assertIsNone(infos.fault, infos.raw)
        self.by_name = {i["name"]: i["number"] for i in infos.result.value}

    def server_images(self):
        infos = call(self.base + 80, "pbxGetExtInfos", dict(self.admin, exts=list(range(1, 129))))
        self.assertIsNone(infos.fault, infos.raw)
        return {i["number"]: bytes(i.get("image") or b"") for i in infos.result.value}

    def host(self, path, *numbers, name="client_host"):
        return self.start([binary("tests/e2e/hosts/client_host"), "pictures", "127.0.0.1", str(self.base + 81),
                           "admin", pbx.PASSWORD, str(self.base + 80), path] + list(numbers),
                          name=name, env={"QT_QPA_PLATFORM": "offscreen",
                                                   "LSAN_OPTIONS": "suppressions=" + LSAN})

    def two_numbers(self):
        names = [name for _, name in pbxstore.SUBSCRIBERS.values()]
        return [self.by_name[n] for n in names[:2]]

    def test_picture_for_two_extensions_and_removal(self):
        path = os.path.join(self.workdir, "big.png")
        with open(path, "wb") as f:
            f.write(png(200, 100))
        first, second = self.two_numbers()
        proc = self.host(path, first, second)
        rows = self.wait_event("client_host", "rows", proc=proc, timeout=30)
        self.assertEqual(len(rows["selected"]), 2, rows)
        assigned = self.wait_event("client_host", "assigned", proc=proc)
        self.assertEqual((assigned["ok"], assigned["enabled"]), (True, False))
        sent = self.wait_event("client_host", "sent", proc=proc, timeout=30)
        self.assertTrue(sent["ok"], sent)
        # The cache fetched the pictures back after the reply.
        records = {r["number"]: r["picture"] for r in
                   self.wait_event("client_host", "records", proc=proc, timeout=30)["records"]}
        self.assertEqual((records[first], records[second]), ("50x25", "50x25"))
        # What jxsock itself now holds: two 50 x 25 PNGs, nothing else.
        images = self.server_images()
        self.assertEqual(png_size(images[first]), (50, 25))
        self.assertEqual(png_size(images[second]), (50, 25))
        self.assertEqual([n for n, data in images.items() if data and n not in (first, second)], [])

        self.assertEqual(proc.wait(timeout=10), 0, self.output("client_host"))

        # Menu item 1000: no picture, which removes them on the server.
        proc = self.host("none", first, second, name="remover")
        assigned = self.wait_event("remover", "assigned", proc=proc, timeout=30)
        self.assertEqual((assigned["ok"], assigned["enabled"]), (True, False))
        records = self.wait_event("remover", "records", proc=proc, timeout=30)["records"]
        self.assertEqual(proc.wait(timeout=10), 0, self.output("remover"))
        images = self.server_images()
        self.assertEqual((images[first], images[second]), (b"", b""))
        pictures = {r["number"]: r["picture"] for r in records}
        self.assertNotEqual(pictures[first], "50x25")
        self.assertEqual(self.output("jxsock").count("wsx_soap: method pbxSetExtImages "), 2)

    def test_corrupt_picture_sends_nothing(self):
        first, second = self.two_numbers()
        # A picture there already, which a corrupt file must not delete.
        status = call(self.base + 80, "pbxSetExtImages",
                      dict(self.admin, token="t", exts=[{"number": first, "image": png(20, 10)}]))
        self.assertEqual(status.result.value, 1, status.raw)
        path = os.path.join(self.workdir, "corrupt.png")
        with open(path, "wb") as f:
            f.write(png(200, 100)[:60])
        proc = self.host(path, first, second)
        assigned = self.wait_event("client_host", "assigned", proc=proc, timeout=30)
        self.assertEqual((assigned["ok"], assigned["enabled"]), (False, True))
        idle = self.wait_event("client_host", "idle", proc=proc, timeout=10)
        self.assertEqual(idle["in_flight"], 0)
        self.assertEqual(proc.wait(timeout=10), 0, self.output("client_host"))
        self.assertEqual(self.output("jxsock").count("wsx_soap: method pbxSetExtImages "), 1)
        self.assertEqual(png_size(self.server_images()[first]), (20, 10))


if __name__ == "__main__":
    main()
