#!/usr/bin/env bash
# Installs what is missing, builds, writes the sample world and runs the main job on it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target kestrine
# The Python module too, when CMake found pybind11 and Python's development files.
if grep -q '^pybind11_DIR:PATH=/' build/CMakeCache.txt; then cmake --build build --target kestrine_python; fi
k=build/kestrine
out=sample-world
rm -rf "$out"
step() { printf '\n$ %s\n' "$*"; "$@"; }
step $k --version
step $k sample-world -o $out
step $k info $out/portal.dat
step $k info $out/cell.dat --json
step $k ls $out/portal.dat $out/cell.dat
step $k verify $out/portal.dat $out/cell.dat
step $k extract $out/portal.dat $out/cell.dat -o $out/extracted
# Both databases packed into one KSA archive, which then serves the same bytes for every file.
step $k pack -o $out/world.ksa $out/portal.dat $out/cell.dat
step $k info $out/world.ksa
step $k verify $out/world.ksa
step $k extract $out/world.ksa -o $out/extracted-from-archive
step diff -rs $out/extracted $out/extracted-from-archive
step $k dump $out/portal.dat 0x02000001
$k cat $out/portal.dat 0x02000001 >$out/setup_model.bin
pipe() { printf '\n$ %s\n' "$1"; bash -c "set -o pipefail; $1"; }
pipe "$k repack --as setup_model --prune $out/setup_model.bin | $k parse --as setup_model - | tail -8"
# Textures in every supported format to PNG (palettes fetched from the same database), the
# sample tone to WAV, and what refers to them.
mkdir -p $out/exported
step $k dump $out/portal.dat 0x08000001
step $k dump $out/portal.dat 0x20000001
for id in 0x06000001 0x06000002 0x06000003 0x06000004 0x06000005 0x06000006 0x06000007 0x06000008 0x06000009 0x0600000A; do
  $k export $out/portal.dat $id -o $out/exported/$id.png
done
step $k export $out/portal.dat 0x0A000001 -o $out/exported/tone.wav
echo
echo "PNG and WAV files written to $out/exported/:"
ls -l $out/exported
# Geometry: a graphics object, its degrade table, an environment and an interior cell.
pipe "$k dump $out/portal.dat 0x01000001 | sed -n 1,40p"
step $k dump $out/portal.dat 0x11000001
pipe "$k dump $out/portal.dat 0x0D000001 | sed -n 1,30p"
step $k dump $out/cell.dat 0xA9B40100
# The sample models as glTF (textures embedded as PNG): both graphics objects and the setup model
# with its parts in their resting pose; open them in any glTF viewer.
for id in 0x01000001 0x01000002 0x02000001; do step $k export $out/portal.dat $id -o $out/exported/$id.glb; done
pipe "$k cat $out/portal.dat 0x01000001 | wc -c; $k cat $out/portal.dat 0x01000001 | $k repack --as gfx_obj --prune - | wc -c"
# The JSON dump prints builds the record again: edit it, repack it, and the bytes follow.
pipe "$k dump $out/portal.dat 0x01000001 >$out/box.json && $k repack --as gfx_obj $out/box.json | cmp - <($k cat $out/portal.dat 0x01000001) && echo 'dump | repack: the same bytes'"
# Terrain and the start-up tables.
pipe "$k dump $out/cell.dat 0xA9B4FFFF | head -6"
# The spawn landblock subdivided (four times finer, smoothed into its neighbours) as a glTF mesh
# and a 16-bit height map; a normal map and a height map of one texture; the material categories
# guessed for the sample surfaces.
step $k terrain $out/cell.dat 0xA9B4FFFF -o $out/exported/spawn.glb
step $k terrain $out/cell.dat 0xA9B4FFFF --subdiv 8 -o $out/exported/spawn-height.png
pipe "$k terrain $out/cell.dat 0xA9B4FFFF --json | head -c 300; echo"
step $k normalmap $out/portal.dat 0x06000001 -o $out/exported/0x06000001-normal.png
step $k normalmap $out/portal.dat 0x06000001 -o $out/exported/0x06000001-height.png --height
step $k classify $out/portal.dat 0x08000001
step $k classify $out/portal.dat 0x08000002 --json
step $k ls $out/portal.dat --type Table
# The region: calendar, sky, ambient sounds, scene and terrain types (its height table left out).
pipe "$k dump $out/portal.dat 0x13000000 | sed '/\"height_table\"/,/\]/d' | sed -n 1,60p"
# Interface and property catalogues: an object template's properties by family, and every
# string table entry.
step $k dump $out/portal.dat 0x7F000001 --as weenie
step $k strings $out/portal.dat
# A spell with its descrambled components and rough level, and the names of those components.
pipe "$k dump $out/portal.dat 0x0E00000E | python3 -c 'import json,sys; s=json.load(sys.stdin)[\"spells\"][\"42\"]; print(s[\"name\"], \"components\", s[\"components\"], \"level\", s[\"rough_level\"])'"
pipe "$k dump $out/portal.dat 0x0E00000F | python3 -c 'import json,sys; c=json.load(sys.stdin)[\"components\"]; print({k: v[\"name\"] for k, v in list(c.items())[:6]})'"
# Stripped archives: the boot archive (start-up tables and the 3 x 3 landblocks around the
# spawn) and the logic-only archive (what game logic needs, with every file the kept models
# refer to, models and cells pruned). Before the full databases, a stripped archive still
# yields complete entries; alone, it yields the pruned ones.
step $k pack -o $out/boot.ksa $out/portal.dat $out/cell.dat --manifest boot --spawn 0xA9B4
step $k ls $out/boot.ksa
step $k pack -o $out/logic.ksa $out/portal.dat $out/cell.dat --manifest logic-only --with-deps --prune
step $k ls $out/logic.ksa --type Model
pipe "$k cat $out/logic.ksa 0x01000001 | wc -c; $k cat $out/logic.ksa $out/portal.dat 0x01000001 | wc -c"
step ls -l $out/portal.dat $out/cell.dat $out/world.ksa $out/boot.ksa $out/logic.ksa
# The whole world as one image (each landblock's seamless terrain at its control points), and the
# spawn landblock with its eastern neighbour as one seamless mesh.
step $k map $out/portal.dat $out/cell.dat -o $out/exported/world-map.png
step $k terrain $out/cell.dat --area 0xA9B4-0xAAB4 --seamless -o $out/exported/spawn-area.glb
# The viewer's HTTP API (what `kestrine serve` shows in a browser): the server on a free port,
# asked what it serves, the names records give files, what refers to a surface and a setup
# model's parts; then stopped.
printf '\n$ %s\n' "$k serve $out/portal.dat $out/cell.dat --port 0   (asked through its API, then stopped)"
$k serve $out/portal.dat $out/cell.dat --port 0 2>$out/serve.log &
server=$!
for _ in $(seq 100); do grep -q '^serving' $out/serve.log && break; sleep 0.1; done
url=$(sed -n 's|^serving \(http://[^ ]*/\).*|\1|p' $out/serve.log)
python3 - "$url" <<'EOF'
import json, sys, urllib.request
base = sys.argv[1]
def x(i):
    return f"0x{i:08X}"
def get(path):
    with urllib.request.urlopen(base + path) as r:
        return json.load(r)
info = get("api/info")
print("info:", list(info))
named = get("api/entries?name=names")
print("entries named *names*:", [(x(e["id"]), e["name"]) for e in named])
print("referenced by 0x08000001:", [x(r["id"]) for r in get("api/referenced-by/eor/portal/0x08000001")["referenced_by"]])
parts = get("api/parts/eor/portal/0x02000001")["parts"]
print("setup 0x02000001 parts:", [(p["index"], x(p["gfx_obj"]["id"]), p["translation"]) for p in parts])
EOF
kill -TERM $server
wait $server || true
# The same world from Python: entries, a record as a dict and a texture as a NumPy array.
if ls build/python/kestrine/_kestrine*.so >/dev/null 2>&1; then
  # The interpreter the module was built for: the one given to CMake, else the one it found.
  py=$(sed -n 's/^Python3_EXECUTABLE:[A-Z]*=//p' build/CMakeCache.txt)
  [ -n "$py" ] || py=$(sed -n 's/^_Python3_EXECUTABLE:INTERNAL=//p' build/CMakeCache.txt)
  [ -n "$py" ] || py=python3
  printf '\n$ %s\n' "PYTHONPATH=build/python $py - $out  (the script below)"
  PYTHONPATH=build/python "$py" - "$out" <<'EOF'
import sys, kestrine
with kestrine.Resolver([f"{sys.argv[1]}/portal.dat", f"{sys.argv[1]}/cell.dat"]) as world:
    print(len(world), "entries;", sum(1 for e in world if e.type == "Texture"), "textures")
    print("world[0x06000001]:", len(world[0x06000001]), "bytes;", 0x06FFFFFF in world, "for an id no source holds")
    setup = kestrine.dump(world, 0x02000001)
    print("setup model 0x02000001:", len(setup["parts"]), "parts, keys", list(setup)[:4])
    spells = kestrine.dump(world, 0x0E00000E)
    print("spell table keys:", [k for k in spells["spells"]][:3], "(ints)")
    try:
        pixels = kestrine.rgba(world, 0x06000001)
        print("texture 0x06000001:", pixels.shape, pixels.dtype, "first pixel", list(pixels[0, 0]))
        from PIL import Image
        Image.fromarray(pixels).save(f"{sys.argv[1]}/texture-06000001-python.png")
        print("saved", f"{sys.argv[1]}/texture-06000001-python.png", "with Pillow")
    except ImportError as missing:
        print("skipped the texture:", missing.name, "is not installed for", sys.executable)
    steps = []
    print("packed", kestrine.pack(f"{sys.argv[1]}/logic-python.ksa", world, manifest="logic-only", prune=True,
                                  progress=lambda done, total, size: steps.append(done)),
          "with", len(steps), "progress reports")
EOF
fi
