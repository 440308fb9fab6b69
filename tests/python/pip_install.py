"""`pip install .` into a fresh virtual environment, then the installed package reads the sample
world. The wheel takes the extension from the build directory under test (KESTRINE_BUILD_DIR).

Usage: python3 pip_install.py REPOSITORY BUILD_DIR KESTRINE_CLI
"""
import os
import subprocess
import sys
import tempfile

repo, build, cli = sys.argv[1:4]
with tempfile.TemporaryDirectory() as tmp:
    venv = os.path.join(tmp, "venv")
    subprocess.run([sys.executable, "-m", "venv", venv], check=True)
    python = os.path.join(venv, "bin", "python")
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["KESTRINE_BUILD_DIR"] = build
    subprocess.run([python, "-m", "pip", "install", "--no-index", "--quiet", repo], check=True, env=env, cwd=tmp)
    world = os.path.join(tmp, "world")
    subprocess.run([cli, "sample-world", "-o", world], check=True, capture_output=True)
    script = """
import os, sys, kestrine
assert kestrine.__file__.startswith(sys.prefix), kestrine.__file__
for name in ("__init__.pyi", "py.typed"):
    assert os.path.exists(os.path.join(os.path.dirname(kestrine.__file__), name)), name
with kestrine.Resolver([os.path.join(sys.argv[1], "portal.dat"), os.path.join(sys.argv[1], "cell.dat")]) as w:
    assert len(w) > 0
    assert kestrine.dump(w, 0x02000001)["parts"]
    print("installed", kestrine.__version__, "read", len(w), "entries")
"""
    subprocess.run([python, "-c", script, world], check=True, env=env, cwd=tmp)
