"""The Python module against the command: the same records, errors and pixels."""
import json
import os
import pathlib
import re
import struct
import subprocess
import tempfile
import threading
import unittest
import zlib

import kestrine

CLI = os.environ["KESTRINE_CLI"]

try:
    import numpy  # noqa: F401
    HAVE_NUMPY = True
except ImportError:
    HAVE_NUMPY = False


def run_cli(*args):
    return subprocess.run([CLI, *args], capture_output=True, text=True)


def error_line(result):
    """The command's error text: its last 'error: ' line without the prefix."""
    lines = [l for l in result.stderr.splitlines() if l.startswith("error: ")]
    return lines[-1][len("error: "):] if lines else None


def one_line(text):
    """A display text as the command prints it on one line (without the source locations of
    field contexts, which the command shows only with --debug)."""
    lines = [re.sub(r" \(at [^()]*:\d+\)$", "", l) if l.startswith("While parsing field ") else l
             for l in text.replace("\r", "").split("\n")]
    return " | ".join(lines)


def png_rgba(path):
    """Width, height and RGBA bytes of an 8-bit RGBA PNG, read with the standard library."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert (depth, colour) == (8, 6), "expected 8-bit RGBA"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 4
    out = bytearray()
    prev = bytearray(stride)
    for y in range(height):
        filt = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - 4] if x >= 4 else 0
            b = prev[x]
            c = prev[x - 4] if x >= 4 else 0
            if filt == 1:
                line[x] = (line[x] + a) & 255
            elif filt == 2:
                line[x] = (line[x] + b) & 255
            elif filt == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif filt == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[x] = (line[x] + pred) & 255
        out += line
        prev = line
    return width, height, bytes(out)


class SampleWorld(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = os.path.join(cls.tmp.name, "world")
        r = run_cli("sample-world", "-o", cls.dir)
        assert r.returncode == 0, r.stderr
        cls.portal = os.path.join(cls.dir, "portal.dat")
        cls.cell = os.path.join(cls.dir, "cell.dat")
        cls.world = kestrine.Resolver([cls.portal, cls.cell])

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_every_entry_dumps_as_the_command_prints_it(self):
        kinds_seen = set()
        entries = self.world.entries()
        self.assertTrue(entries)
        for e in entries:
            with self.subTest(namespace=e.namespace, id=hex(e.id)):
                src = self.portal if e.namespace == "eor/portal" else self.cell
                r = run_cli("dump", src, f"0x{e.id:08X}")
                if r.returncode == 0:
                    value = kestrine.dump(self.world, e.id, namespace=e.namespace)
                    self.assertEqual(value, json.loads(r.stdout))
                    kinds_seen.add(e.type)
                else:
                    # No kind parses it by its id (the messages name each interface's way out).
                    self.assertIn("no kind", error_line(r))
                    with self.assertRaises(kestrine.Error) as caught:
                        kestrine.dump(self.world, e.id, namespace=e.namespace)
                    self.assertIn("no kind parses it", str(caught.exception))
        self.assertIn("Texture", kinds_seen)

    def test_parse_of_every_kind_equals_the_commands_parse(self):
        # Each kind parsed from the bytes of an entry of its own, and from bytes of another kind.
        with tempfile.TemporaryDirectory() as tmp:
            for e in self.world.entries():
                data = self.world.get(e.id, namespace=e.namespace)
                path = os.path.join(tmp, f"{e.id:08X}.bin")
                with open(path, "wb") as f:
                    f.write(data)
                for kind in kestrine.kinds():
                    r = run_cli("parse", "--as", kind, path)
                    with self.subTest(id=hex(e.id), kind=kind):
                        if r.returncode == 0:
                            self.assertEqual(kestrine.parse(kind, data), json.loads(r.stdout))
                        else:
                            with self.assertRaises(kestrine.Error) as caught:
                                kestrine.parse(kind, data)
                            self.assertEqual(one_line(str(caught.exception)), error_line(r))
                            self.assertEqual(caught.exception.kind, "BinRead")

    def test_build_gives_back_the_bytes_parse_read(self):
        built = set()
        for e in self.world.entries():
            try:
                value = kestrine.dump(self.world, e.id, namespace=e.namespace)
            except kestrine.Error:
                continue  # no kind parses it by its id
            kind = next(k for k in kestrine.kinds()
                        if self._parses_as(k, e, value))
            with self.subTest(id=hex(e.id), kind=kind):
                data = kestrine.build(kind, value)
                self.assertEqual(kestrine.parse(kind, data), value)
                # (a skill table read gains the retired skills it lacks, so only its value compares)
                if kind != "skill_table":
                    self.assertEqual(data, self.world.get(e.id, namespace=e.namespace))
                built.add(kind)
        self.assertIn("gfx_obj", built)
        # An edited record builds; a value that does not fit names its place.
        gfx = next(e for e in self.world.entries() if e.type == "Model")
        rec = kestrine.dump(self.world, gfx.id, namespace=gfx.namespace)
        rec["surfaces"][0] = 0x08000002
        self.assertEqual(kestrine.parse("gfx_obj", kestrine.build("gfx_obj", rec))["surfaces"][0], 0x08000002)
        rec["surfaces"][0] = "stone"
        with self.assertRaises(kestrine.Error) as caught:
            kestrine.build("gfx_obj", rec)
        self.assertIn("$.surfaces[0]: expected an integer, not a text", str(caught.exception))

    def _parses_as(self, kind, entry, value):
        try:
            return kestrine.parse(kind, self.world.get(entry.id, namespace=entry.namespace)) == value
        except kestrine.Error:
            return False

    def test_mapping_access_and_protocol_errors(self):
        world = self.world
        first = next(e for e in world.entries() if e.namespace == "eor/portal")
        data = world.get(first.id, namespace=first.namespace)
        # src[id] in the default namespace, src[namespace, id], src[entry]; a missing id is a
        # KeyError that is also a kestrine.Error.
        self.assertEqual(world[first.namespace, first.id], data)
        self.assertEqual(world[first], data)
        portal = kestrine.open(self.portal)
        self.assertEqual(portal[first.id], data)
        for missing in (0x06FFFFFF, ("eor/portal", 0x06FFFFFF)):
            with self.subTest(key=missing):
                with self.assertRaises(KeyError) as caught:
                    world[missing]
                self.assertIsInstance(caught.exception, kestrine.NotFoundError)
                self.assertIsInstance(caught.exception, kestrine.Error)
                self.assertEqual(caught.exception.kind, "NotFound")
        with self.assertRaises(TypeError):
            world["0x06000001"]
        # A lone path where a list belongs is refused with the way out, not read letter by letter.
        for lone in (self.portal, pathlib.Path(self.portal)):
            with self.subTest(lone=lone):
                with self.assertRaises(TypeError) as caught:
                    kestrine.Resolver(lone)
                self.assertIn("kestrine.Resolver([", str(caught.exception))
        # A bare id resolves in the namespace that holds it: every entry is `in` the resolver.
        for e in world.entries():
            self.assertIn(e.id, world)
            self.assertEqual(world[e.id], world[e])
        self.assertRegex(kestrine.__version__, r"^\d+\.\d+\.\d+$")

    def test_parse_takes_any_bytes_and_both_vocabularies(self):
        tex = next(e for e in self.world.entries() if e.type == "Texture")
        data = self.world[tex]
        want = kestrine.parse("texture", data)
        for buf in (bytearray(data), memoryview(data), memoryview(bytearray(data))):
            with self.subTest(kind=type(buf).__name__):
                self.assertEqual(kestrine.parse("texture", buf), want)
        for name in ("Texture", "TEXTURE", "Texture".lower()):
            self.assertEqual(kestrine.parse(name, data), want)
        with self.assertRaises(ValueError):
            kestrine.parse("Table", data)  # a type several kinds share names none of them

    def test_get_and_entries_match_the_command(self):
        for e in self.world.entries():
            src = self.portal if e.namespace == "eor/portal" else self.cell
            r = subprocess.run([CLI, "cat", src, f"0x{e.id:08X}"], capture_output=True)
            self.assertEqual(r.returncode, 0)
            data = self.world.get(e.id, namespace=e.namespace)
            self.assertEqual(data, r.stdout)
            self.assertGreater(e.size, 0)
            self.assertFalse(e.pruned)
        # Lookups without a namespace use the first database's.
        portal = kestrine.open(self.portal)
        self.assertEqual(portal.default_namespace, "eor/portal")
        first = portal.entries()[0]
        self.assertEqual(portal.get(first.id), self.world.get(first.id, namespace="eor/portal"))
        self.assertIn(first.id, portal)
        self.assertEqual([tuple(e) for e in portal], [tuple(e) for e in portal.entries()])

    def test_errors_carry_the_commands_text_and_their_kind(self):
        missing = os.path.join(self.tmp.name, "missing.dat")
        cases = [
            # (call, command arguments, kind)
            (lambda: kestrine.open(missing), ["ls", missing], "PathError"),
            (lambda: self.world.get(0x0600FFFF), ["cat", self.portal, "0x0600FFFF"], "NotFound"),
            (lambda: kestrine.dump(self.world, 0x02000001, kind="texture"),
             ["dump", "--as", "texture", self.portal, "0x02000001"], "BinRead"),
        ]
        for call, args, kind in cases:
            with self.subTest(args=args):
                r = run_cli(*args)
                self.assertNotEqual(r.returncode, 0)
                with self.assertRaises(kestrine.Error) as caught:
                    call()
                self.assertEqual(one_line(str(caught.exception)), error_line(r))
                self.assertEqual(caught.exception.kind, kind)
        with self.assertRaises(ValueError):
            kestrine.parse("no_such_kind", b"")

    def test_archive_and_forced_namespace(self):
        ksa = os.path.join(self.tmp.name, "world.ksa")
        r = run_cli("pack", "-o", ksa, self.portal, self.cell)
        self.assertEqual(r.returncode, 0, r.stderr)
        archive = kestrine.open(ksa)
        # The same entries (their stored sizes differ where one side compresses).
        keys = lambda src: [(e.namespace, e.id, e.type, e.pruned) for e in src.entries()]
        self.assertEqual(keys(archive), keys(self.world))
        for e in archive.entries():
            self.assertEqual(archive.get(e.id, namespace=e.namespace), self.world.get(e.id, namespace=e.namespace))
        mine = kestrine.open("my/mod=" + self.portal)
        self.assertEqual(mine.default_namespace, "my/mod")
        self.assertEqual(mine.namespaces(), ["my/mod"])

    def test_directory_written_by_extract(self):
        mod = os.path.join(self.tmp.name, "extracted")
        r = run_cli("extract", self.portal, self.cell, "-o", mod)
        self.assertEqual(r.returncode, 0, r.stderr)
        keys = lambda src: [(e.namespace, e.id, e.type) for e in src.entries()]
        for opened in (kestrine.open(mod), kestrine.open_all([mod])):
            with self.subTest(source=repr(opened)):
                self.assertEqual(keys(opened), keys(self.world))
                self.assertEqual(opened.default_namespace, "eor/portal")
                for e in opened.entries():
                    self.assertEqual(opened.get(e.id, namespace=e.namespace),
                                     self.world.get(e.id, namespace=e.namespace))
        # Put first, an edited entry outranks the database's.
        first = kestrine.open(mod).entries()[0]
        with open(os.path.join(mod, first.namespace, f"{first.id:08X}.bin"), "wb") as f:
            f.write(b"edited")
        layered = kestrine.open_all([mod, self.portal])
        self.assertEqual(layered.get(first.id, namespace=first.namespace), b"edited")
        # A directory that holds no entry is refused with the command's text.
        empty = os.path.join(self.tmp.name, "no-entries")
        os.makedirs(empty, exist_ok=True)
        r = run_cli("ls", empty)
        with self.assertRaises(kestrine.Error) as caught:
            kestrine.open(empty)
        self.assertEqual(one_line(str(caught.exception)), error_line(r))
        self.assertIn("not a DAT database or KSA archive", str(caught.exception))

    def test_pack_writes_what_the_command_writes(self):
        out = os.path.join(self.tmp.name, "pack")
        os.makedirs(out, exist_ok=True)
        cases = [
            ([], {}),
            (["--prune", "--with-deps", "--manifest", "logic-only"],
             dict(prune=True, with_deps=True, manifest="logic-only")),
            (["--namespace", "eor/cell", "--no-compress"], dict(namespace="eor/cell", compress=False)),
        ]
        for n, (args, kwargs) in enumerate(cases):
            with self.subTest(args=args):
                command = os.path.join(out, f"command{n}.ksa")
                r = run_cli("pack", "-o", command, self.portal, self.cell, *args)
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(command, "rb") as f:
                    expected = f.read()
                for jobs in (1, 2):
                    mine = os.path.join(out, f"python{n}-{jobs}.ksa")
                    summary = kestrine.pack(mine, [self.portal, self.cell], jobs=jobs, **kwargs)
                    with open(mine, "rb") as f:
                        self.assertEqual(f.read(), expected)
                    self.assertEqual(summary["file_bytes"], len(expected))
                    self.assertEqual(summary["entries"], len(kestrine.open(mine)))
        # A Source serves as well as paths.
        again = os.path.join(out, "again.ksa")
        kestrine.pack(again, self.world)
        with open(again, "rb") as a, open(os.path.join(out, "command0.ksa"), "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_pack_refuses_what_would_lose_data(self):
        with open(self.cell, "rb") as f:
            cell = f.read()
        with self.assertRaises(ValueError):
            kestrine.pack(self.cell, self.world)
        with open(self.cell, "rb") as f:
            self.assertEqual(f.read(), cell)
        for kwargs in (dict(manifest="boot"), dict(manifest="everything"), dict(spawn=0x0101)):
            with self.subTest(kwargs=kwargs), self.assertRaises(ValueError):
                kestrine.pack(os.path.join(self.tmp.name, "never.ksa"), self.world, **kwargs)
        self.assertFalse(os.path.exists(os.path.join(self.tmp.name, "never.ksa")))
        missing = os.path.join(self.tmp.name, "no-such-dir", "x.ksa")
        with self.assertRaises(kestrine.Error) as caught:
            kestrine.pack(missing, self.world)
        self.assertEqual(caught.exception.kind, "PathError")
        self.assertIn(missing, str(caught.exception))
        # A manifest that keeps nothing of a group warns, as the command does.
        with self.assertWarnsRegex(UserWarning, "keeps nothing of"):
            kestrine.pack(os.path.join(self.tmp.name, "far.ksa"), self.world, manifest="boot", spawn=0xFEFE)
        leftovers = [n for n in os.listdir(self.tmp.name) if n.endswith(".tmp")]
        self.assertEqual(leftovers, [])

    @unittest.skipUnless(HAVE_NUMPY, "numpy is not installed for this interpreter")
    def test_textures_equal_the_png_export(self):
        textures = [e for e in self.world.entries() if e.type == "Texture"]
        self.assertTrue(textures)
        with tempfile.TemporaryDirectory() as tmp:
            for e in textures:
                with self.subTest(id=hex(e.id)):
                    out = os.path.join(tmp, f"{e.id:08X}.png")
                    r = run_cli("export", self.portal, f"0x{e.id:08X}", "-o", out)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    width, height, pixels = png_rgba(out)
                    image = kestrine.rgba(self.world, e.id)
                    self.assertEqual(image.dtype.name, "uint8")
                    self.assertEqual(image.shape, (height, width, 4))
                    self.assertEqual(image.tobytes(), pixels)

    def test_wave_equals_the_wav_export(self):
        waves = [e for e in self.world.entries() if e.type == "Audio"]
        self.assertTrue(waves)
        with tempfile.TemporaryDirectory() as tmp:
            for e in waves:
                out = os.path.join(tmp, "out.wav")
                self.assertEqual(run_cli("export", self.portal, f"0x{e.id:08X}", "-o", out).returncode, 0)
                with open(out, "rb") as f:
                    self.assertEqual(kestrine.wav(self.world, e.id), f.read())

    def test_two_threads_read_concurrently(self):
        entries = self.world.entries()
        reads = [e for e in entries if e.type in ("Texture", "Model", "Setup", "Landblock", "EnvCell")]
        expected = {(e.namespace, e.id): (self.world.get(e.id, namespace=e.namespace),
                                          kestrine.dump(self.world, e.id, namespace=e.namespace))
                    for e in reads}
        failures = []

        def work():
            try:
                for _ in range(20):
                    for e in reads:
                        got = (self.world.get(e.id, namespace=e.namespace),
                               kestrine.dump(self.world, e.id, namespace=e.namespace))
                        if got != expected[(e.namespace, e.id)]:
                            failures.append(e)
                        if HAVE_NUMPY and e.type == "Texture":
                            kestrine.rgba(self.world, e.id)
            except Exception as exc:  # reported below
                failures.append(exc)

        threads = [threading.Thread(target=work) for _ in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(failures, [])

    def test_help_describes_the_module(self):
        for name in ("open", "Resolver", "open_all", "parse", "dump", "rgba", "wav", "kinds", "Error", "Source"):
            self.assertTrue(getattr(kestrine, name).__doc__, name)


if __name__ == "__main__":
    unittest.main()
