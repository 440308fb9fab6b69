"""The Python module against the command: the same records, errors and pixels."""
import json
import math
import os
import pathlib
import re
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import unittest
import warnings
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


def json_form(value):
    """A native value as the command's JSON has it: decimal string keys, bytes as lower-case hex,
    NaN and infinities as strings."""
    if isinstance(value, dict):
        return {k if isinstance(k, str) else str(k): json_form(v) for k, v in value.items()}
    if isinstance(value, list):
        return [json_form(v) for v in value]
    if isinstance(value, bytes):
        return value.hex()
    if isinstance(value, float) and not math.isfinite(value):
        return "NaN" if math.isnan(value) else ("inf" if value > 0 else "-inf")
    return value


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
                    value = kestrine.dump(self.world, e.id, namespace=e.namespace, json=True)
                    self.assertEqual(value, json.loads(r.stdout))
                    # The native form is the same record with Python's own types.
                    native = kestrine.dump(self.world, e)
                    self.assertEqual(json_form(native), value)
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
                            # (bytes left after the record are warnings here, as there)
                            with warnings.catch_warnings():
                                warnings.simplefilter("ignore")
                                value = kestrine.parse(kind, data, json=True)
                            self.assertEqual(value, json.loads(r.stdout))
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
                # The JSON form builds the same bytes.
                self.assertEqual(kestrine.build(kind, kestrine.dump(self.world, e, json=True)), data)
                # (a skill table read gains the retired skills it lacks, so only its value compares)
                if kind != "skill_table":
                    self.assertEqual(data, self.world[e])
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
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                return kestrine.parse(kind, self.world[entry]) == value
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
        # Iteration is lazy: an iterator of Entry tuples that ends, from a listing taken when it began.
        it = iter(portal)
        self.assertIs(iter(it), it)
        self.assertIsInstance(next(it), kestrine.Entry)
        rest = list(it)
        self.assertEqual(len(rest), len(portal) - 1)
        self.assertEqual(list(it), [])
        with kestrine.Source(self.portal) as closing:
            it = iter(closing)
        self.assertEqual(len(list(it)), len(portal))
        with self.assertRaises(ValueError):
            iter(closing)

    def test_errors_carry_the_commands_text_and_their_kind(self):
        missing = os.path.join(self.tmp.name, "missing.dat")
        cases = [
            # (call, command arguments, kind)
            (lambda: kestrine.open(missing), ["ls", missing], "PathError"),
            (lambda: self.world[0x0600FFFF], ["cat", self.portal, "0x0600FFFF"], "NotFound"),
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

    def test_sources_have_a_lifecycle(self):
        # Constructors take str and os.PathLike; both classes are context managers.
        for path in (self.portal, pathlib.Path(self.portal)):
            with self.subTest(path=type(path).__name__):
                with kestrine.Source(path) as src:
                    self.assertIsInstance(src, kestrine.Source)
                    self.assertFalse(src.closed)
                    self.assertGreater(len(src), 0)
                self.assertTrue(src.closed)
        with kestrine.Resolver([pathlib.Path(self.portal), self.cell]) as world:
            self.assertIsInstance(world, kestrine.Resolver)
            self.assertIsInstance(world, kestrine.Source)
            self.assertEqual(len(world), len(self.world))
        # Every operation on a closed source is a ValueError; close() twice is harmless.
        first = self.world.entries()[0]
        closed = kestrine.Source(self.portal)
        closed.close()
        closed.close()
        self.assertIn("closed", repr(closed))
        operations = [
            lambda s: s[first.id], lambda s: s.get(first.id), lambda s: first.id in s, lambda s: len(s),
            lambda s: list(s), lambda s: s.entries(), lambda s: s.namespaces(),
            lambda s: kestrine.dump(s, first), lambda s: kestrine.wav(s, first.id),
            lambda s: kestrine.Resolver([s]), lambda s: kestrine.pack(os.path.join(self.tmp.name, "c.ksa"), s),
        ]
        for n, op in enumerate(operations):
            with self.subTest(operation=n), self.assertRaises(ValueError):
                op(closed)
        # A resolver keeps its share of a source closed after it was made.
        portal = kestrine.Source(self.portal)
        layered = kestrine.Resolver([portal])
        portal.close()
        in_portal = next(e for e in self.world if e.namespace == "eor/portal")
        self.assertEqual(layered[in_portal.id], self.world[in_portal])
        # The old names stay.
        self.assertIsInstance(kestrine.open(pathlib.Path(self.portal)), kestrine.Source)
        self.assertIsInstance(kestrine.open_all([self.portal]), kestrine.Resolver)
        # namespace= serves a database under another namespace.
        mine = kestrine.Source(self.portal, namespace="my/mod")
        self.assertEqual(mine.namespaces(), ["my/mod"])
        self.assertEqual(mine["my/mod", in_portal.id], self.world[in_portal])
        with self.assertRaises(ValueError):
            kestrine.Source(self.portal, namespace="")

    def test_protocol_cases(self):
        world = self.world
        portal_only = next(e for e in world if e.namespace == "eor/portal")
        cell_only = next(e for e in world if e.namespace == "eor/cell")
        data = world[portal_only]
        cases = [
            # (what, call, expected value or exception type)
            ("id", lambda: world[portal_only.id], data),
            ("(namespace, id)", lambda: world["eor/portal", portal_only.id], data),
            ("Entry", lambda: world[portal_only], data),
            ("id held by the cell only", lambda: world[cell_only.id], world[cell_only]),
            ("missing id", lambda: world[0x06FFFFFF], kestrine.NotFoundError),
            ("missing in a forced namespace", lambda: world["eor/cell", portal_only.id], KeyError),
            ("id over 32 bits", lambda: world[1 << 40], KeyError),
            ("negative id", lambda: world[-1], KeyError),
            ("text key", lambda: world["0x06000001"], TypeError),
            ("float key", lambda: world[1.0], TypeError),
            ("get present", lambda: world.get(portal_only.id), data),
            ("get missing", lambda: world.get(0x06FFFFFF), None),
            ("get missing, default", lambda: world.get(0x06FFFFFF, b"x"), b"x"),
            ("get with namespace=", lambda: world.get(portal_only.id, namespace="eor/portal"), data),
            ("get Entry", lambda: world.get(cell_only), world[cell_only]),
            ("in: id", lambda: portal_only.id in world, True),
            ("in: Entry", lambda: cell_only in world, True),
            ("in: (namespace, id)", lambda: ("eor/cell", portal_only.id) in world, False),
            ("in: missing", lambda: 0x06FFFFFF in world, False),
            ("in: text", lambda: "x" in world, False),
            ("Resolver of a str", lambda: kestrine.Resolver(self.portal), TypeError),
            ("Resolver of a path", lambda: kestrine.Resolver(pathlib.Path(self.portal)), TypeError),
            ("Resolver of a Source", lambda: kestrine.Resolver(kestrine.Source(self.portal)), TypeError),
            ("Resolver of a number", lambda: kestrine.Resolver([1]), TypeError),
            ("Source of a number", lambda: kestrine.Source(1), TypeError),
            ("parse of memoryview", lambda: kestrine.parse("Texture", memoryview(world[self.texture()])),
             kestrine.parse("texture", world[self.texture()])),
        ]
        for what, call, want in cases:
            with self.subTest(what):
                if isinstance(want, type) and issubclass(want, BaseException):
                    with self.assertRaises(want) as caught:
                        call()
                    if issubclass(want, KeyError):
                        self.assertIsInstance(caught.exception, kestrine.NotFoundError)
                        self.assertEqual(caught.exception.kind, "NotFound")
                else:
                    self.assertEqual(call(), want)

    def texture(self):
        return next(e for e in self.world if e.type == "Texture")

    def test_bare_id_namespace_with_one_and_two_holders(self):
        # An extracted copy of the portal namespace served as the cell's too: its ids have two
        # holders, and a bare id then takes the default namespace (the first database's).
        mod = os.path.join(self.tmp.name, "two-holders")
        first = next(e for e in self.world if e.namespace == "eor/portal")
        os.makedirs(os.path.join(mod, "eor", "cell"), exist_ok=True)
        with open(os.path.join(mod, "eor", "cell", f"{first.id:08X}.bin"), "wb") as f:
            f.write(b"the cell's copy")
        both = kestrine.Resolver([self.portal, mod])
        self.assertEqual(both.default_namespace, "eor/portal")
        self.assertEqual(both[first.id], self.world[first])
        self.assertEqual(both["eor/cell", first.id], b"the cell's copy")
        cell_first = kestrine.Resolver([self.cell, mod, self.portal])
        self.assertEqual(cell_first.default_namespace, "eor/cell")
        self.assertEqual(cell_first[first.id], b"the cell's copy")

    def test_native_values(self):
        spells = kestrine.dump(self.world, 0x0E00000E)
        keyed = [v for v in spells.values() if isinstance(v, dict) and v]
        self.assertTrue(keyed, "the spell table has an integer-keyed map")
        for m in keyed:
            self.assertTrue(all(isinstance(k, int) for k in m), list(m)[:3])
        # The JSON form of the same map has the command's decimal string keys.
        as_json = kestrine.dump(self.world, 0x0E00000E, json=True)
        self.assertEqual(json_form(spells), as_json)
        # Floats are floats, raw bytes bytes.
        def leaves(v):
            if isinstance(v, dict):
                for x in v.values():
                    yield from leaves(x)
            elif isinstance(v, list):
                for x in v:
                    yield from leaves(x)
            else:
                yield v
        kinds_of_leaves = set()
        for e in self.world:
            try:
                rec = kestrine.dump(self.world, e)
            except kestrine.Error:
                continue
            kinds_of_leaves |= {type(x) for x in leaves(rec)}
        self.assertTrue({int, float, str, bytes} <= kinds_of_leaves, kinds_of_leaves)

    def test_strict_refuses_leftover_bytes_and_another_kind(self):
        tex = self.texture()
        data = self.world[tex]
        with self.assertWarnsRegex(UserWarning, "^3 bytes after the record$"):
            value = kestrine.parse("texture", data + b"abc")
        self.assertEqual(value, kestrine.parse("texture", data))
        with self.assertRaises(kestrine.Error) as caught:
            kestrine.parse("texture", data + b"abc", strict=True)
        self.assertEqual(str(caught.exception), "3 bytes after the record")
        # The command says the same.
        path = os.path.join(self.tmp.name, "leftover.bin")
        with open(path, "wb") as f:
            f.write(data + b"abc")
        r = run_cli("parse", "--as", "texture", "--strict", path)
        self.assertEqual((r.returncode, error_line(r)), (1, "3 bytes after the record"))
        r = run_cli("parse", "--as", "texture", path)
        self.assertEqual(r.returncode, 0)
        self.assertIn("warning: 3 bytes after the record", r.stderr)
        # Nothing is said of a record that takes every byte.
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            kestrine.parse("texture", data, strict=True)
            kestrine.dump(self.world, tex, strict=True)
        # An id of another kind than the one named.
        palette = next(e for e in self.world if e.type == "Palette")
        with self.assertRaises(kestrine.Error) as caught:
            kestrine.dump(self.world, palette, kind="texture", strict=True)
        self.assertIn(f"0x{palette.id:08X} is a Palette, which palette parses, not texture", str(caught.exception))

    def test_pack_reports_progress_and_stops_cleanly(self):
        out = os.path.join(self.tmp.name, "progress.ksa")
        calls = []
        summary = kestrine.pack(out, self.world, progress=lambda *a: calls.append(a))
        total = len(self.world)
        self.assertEqual(calls[-1][:2], (total, total))
        self.assertEqual(calls[-1][2], sum(e.size for e in self.world))
        self.assertEqual(summary["entries"], total)
        # An exception in the callback stops the pack: nothing written, no temporary file left.
        stopped = os.path.join(self.tmp.name, "stopped.ksa")

        def interrupt(done, total, size):
            raise KeyboardInterrupt

        with self.assertRaises(KeyboardInterrupt):
            kestrine.pack(stopped, self.world, progress=interrupt)
        self.assertFalse(os.path.exists(stopped))
        self.assertEqual([n for n in os.listdir(self.tmp.name) if n.endswith(".tmp")], [])
        # A real Ctrl-C (SIGINT) during a pack, in a process of its own.
        script = f"""
import os, signal, sys, kestrine
sent = []
def progress(done, total, size):
    if not sent:
        sent.append(1)
        os.kill(os.getpid(), signal.SIGINT)
try:
    kestrine.pack({os.path.join(self.tmp.name, "sigint.ksa")!r}, [{self.portal!r}, {self.cell!r}], progress=progress)
except KeyboardInterrupt:
    sys.exit(42)
"""
        r = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
        self.assertEqual(r.returncode, 42, r.stderr)
        self.assertEqual([n for n in os.listdir(self.tmp.name) if "sigint" in n], [])

    def test_typed_example_runs_and_passes_mypy(self):
        import typed_example
        with open(os.devnull, "w") as devnull:
            stdout, sys.stdout = sys.stdout, devnull
            try:
                self.assertEqual(typed_example.main(pathlib.Path(self.dir)), 0)
            finally:
                sys.stdout = stdout
        try:
            import mypy  # noqa: F401
        except ImportError:
            self.skipTest("mypy is not installed for this interpreter")
        package_root = os.path.dirname(os.path.dirname(kestrine.__file__))
        here = os.path.dirname(os.path.abspath(__file__))
        r = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--cache-dir", os.devnull,
                            os.path.join(here, "typed_example.py")],
                           capture_output=True, text=True, env={**os.environ, "MYPYPATH": package_root})
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_help_describes_the_module(self):
        for name in kestrine.__all__:
            if name != "__version__":
                self.assertTrue(getattr(kestrine, name).__doc__, name)
        for name in ("get", "contains", "entries", "namespaces", "close"):
            self.assertTrue(getattr(kestrine.Source, name).__doc__, name)


if __name__ == "__main__":
    unittest.main()
