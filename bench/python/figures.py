"""Figures of the Python module, each a ratio against a baseline measured in the same process.

  dump:  kestrine.dump of every record of the sample world, against the command's JSON path
         (`kestrine dump` for the record, its JSON read with json.loads), time per record.
  rgba:  kestrine.rgba (texture to a NumPy array) against the decode alone
         (kestrine._decode_texture: fetch and to_rgba8, nothing handed to Python), per texture.
  walk:  kestrine.dump per record against the library's fetch and value walk alone, in C++.
  get:   source[id] (a bare id: the namespace chosen, then fetched) per lookup against the
         library's get_file alone, in C++.
  iterate: iterating the entries of an archive of ENTRIES entries (default 1,000,000; built
         once from a directory of tiny files with kestrine.pack), seconds.

Usage: PYTHONPATH=build/python python3 bench/python/figures.py build/kestrine [ENTRIES]
"""
import os
import json
import subprocess
import sys
import tempfile
import time

import kestrine


def per_call(fn, min_seconds=0.5):
    n, start = 0, time.perf_counter()
    while True:
        fn()
        n += 1
        elapsed = time.perf_counter() - start
        if elapsed >= min_seconds:
            return elapsed / n


def main():
    cli = sys.argv[1] if len(sys.argv) > 1 else "build/kestrine"
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([cli, "sample-world", "-o", tmp], check=True, capture_output=True)
        paths = {"eor/portal": f"{tmp}/portal.dat", "eor/cell": f"{tmp}/cell.dat"}
        world = kestrine.Resolver(list(paths.values()))
        records = []
        for e in world.entries():
            try:
                kestrine.dump(world, e.id, namespace=e.namespace)
                records.append(e)
            except kestrine.Error:
                pass

        def python_dump():
            for e in records:
                kestrine.dump(world, e.id, namespace=e.namespace)

        def command_dump():
            for e in records:
                out = subprocess.run([cli, "dump", paths[e.namespace], f"0x{e.id:08X}"], capture_output=True,
                                     check=True).stdout
                json.loads(out)

        py = per_call(python_dump) / len(records)
        cmd = per_call(command_dump, 2.0) / len(records)
        print(f"dump, {len(records)} records: Python {py * 1e6:.1f} us/record, command + json.loads "
              f"{cmd * 1e6:.1f} us/record; command / Python = {cmd / py:.0f}")

        keys = [(e.namespace, e.id) for e in records]
        walk_alone, _ = kestrine._time_walks(world, keys, 200)
        print(f"dump against the C++ walk: Python {py * 1e6:.1f} us/record, fetch + walk alone "
              f"{walk_alone * 1e6:.1f} us/record; ratio {py / walk_alone:.2f}")
        every = [(e.namespace, e.id) for e in world.entries()]
        lookup = per_call(lambda: [world[i] for _, i in every]) / len(every)
        get_alone, _ = kestrine._time_lookups(world, every, 2000)
        print(f"source[id] against get_file: {lookup * 1e6:.2f} us/lookup, get_file alone {get_alone * 1e6:.2f} "
              f"us/lookup; ratio {lookup / get_alone:.2f}")

        textures = [e for e in records if e.type == "Texture"]
        for e in textures:
            shape = kestrine.rgba(world, e.id).shape
            to_numpy = per_call(lambda: kestrine.rgba(world, e.id), 0.2)
            alone = per_call(lambda: kestrine._decode_texture(world, e.id), 0.2)
            print(f"rgba 0x{e.id:08X} {shape[1]}x{shape[0]}: to NumPy {to_numpy * 1e6:.1f} us, decode alone "
                  f"{alone * 1e6:.1f} us; ratio {to_numpy / alone:.2f}")


def iterate_archive(count):
    """Seconds to iterate an archive of `count` entries from Python (the fastest of three runs)."""
    with tempfile.TemporaryDirectory() as tmp:
        folder = os.path.join(tmp, "entries", "eor", "portal")
        os.makedirs(folder)
        start = time.perf_counter()
        for i in range(count):
            with open(os.path.join(folder, f"{0x06000000 + i:08X}.bin"), "wb") as f:
                f.write(i.to_bytes(4, "little"))
        archive = os.path.join(tmp, "entries.ksa")
        kestrine.pack(archive, [os.path.join(tmp, "entries")])
        made = time.perf_counter() - start
        best = None
        loop = None
        with kestrine.Source(archive) as src:
            # Repetitions of the subject and of its baseline (the same loop over a range, the least
            # any iteration costs) alternate, and each takes its fastest.
            for _ in range(3):
                start = time.perf_counter()
                n = sum(1 for _ in src)
                took = time.perf_counter() - start
                best = took if best is None else min(best, took)
                start = time.perf_counter()
                sum(1 for _ in range(count))
                took = time.perf_counter() - start
                loop = took if loop is None else min(loop, took)
            assert n == count, n
        print(f"iterate {count} archive entries: {best:.3f} s (goal <= 0.5 s at 1,000,000), {best / loop:.1f} "
              f"times the same loop over a range ({loop:.3f} s); archive made in {made:.0f} s")


if __name__ == "__main__":
    main()
    iterate_archive(int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000)
