"""Figures of the Python module, each a ratio against a baseline measured in the same process.

  dump:  kestrine.dump of every record of the sample world, against the command's JSON path
         (`kestrine dump` for the record, its JSON read with json.loads), time per record.
  rgba:  kestrine.rgba (texture to a NumPy array) against the decode alone
         (kestrine._decode_texture: fetch and to_rgba8, nothing handed to Python), per texture.

Usage: PYTHONPATH=build/python python3 bench/python/figures.py build/kestrine
"""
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

        textures = [e for e in records if e.type == "Texture"]
        for e in textures:
            shape = kestrine.rgba(world, e.id).shape
            to_numpy = per_call(lambda: kestrine.rgba(world, e.id), 0.2)
            alone = per_call(lambda: kestrine._decode_texture(world, e.id), 0.2)
            print(f"rgba 0x{e.id:08X} {shape[1]}x{shape[0]}: to NumPy {to_numpy * 1e6:.1f} us, decode alone "
                  f"{alone * 1e6:.1f} us; ratio {to_numpy / alone:.2f}")


if __name__ == "__main__":
    main()
