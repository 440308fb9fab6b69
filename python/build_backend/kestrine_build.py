"""The build backend behind `pip install .`: builds the extension with the project's CMake and
packs build/python/kestrine into a wheel. It needs nothing from the package index.

Settings (environment, or pip's --config-settings): KESTRINE_BUILD_DIR / build-dir, an existing
CMake build directory to build the extension in (it must be configured for this interpreter);
without it, a fresh Release build in a temporary directory (with ccache when installed).
"""
import base64
import csv
import hashlib
import io
import os
import pathlib
import re
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import zipfile

ROOT = pathlib.Path(__file__).resolve().parents[2]


def _project():
    text = (ROOT / "pyproject.toml").read_text()
    name = re.search(r'^name = "([^"]+)"', text, re.M).group(1)
    version = re.search(r'^version = "([^"]+)"', text, re.M).group(1)
    summary = re.search(r'^description = "([^"]+)"', text, re.M).group(1)
    return name, version, summary


def _run(args, **kwargs):
    print("+", " ".join(str(a) for a in args), file=sys.stderr)
    subprocess.run([str(a) for a in args], check=True, **kwargs)


def _build_extension(settings):
    """Builds the kestrine_python target; returns the package directory it fills."""
    given = (settings or {}).get("build-dir") or os.environ.get("KESTRINE_BUILD_DIR")
    if given:
        build = pathlib.Path(given).resolve()
        if not (build / "CMakeCache.txt").exists():
            raise RuntimeError(f"{build}: not a configured CMake build directory (no CMakeCache.txt)")
        _run(["cmake", "--build", build, "--target", "kestrine_python"])
        return build / "python" / "kestrine", None
    temp = tempfile.mkdtemp(prefix="kestrine-wheel-")
    build = pathlib.Path(temp)
    args = ["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DKESTRINE_BUILD_TESTS=OFF",
            "-DKESTRINE_BUILD_BENCH=OFF", f"-DPython3_EXECUTABLE={sys.executable}"]
    if shutil.which("ninja"):
        args += ["-G", "Ninja"]
    if shutil.which("ccache"):
        args += ["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache", "-DCMAKE_C_COMPILER_LAUNCHER=ccache"]
    _run(args)
    _run(["cmake", "--build", build, "--target", "kestrine_python", "-j", str(os.cpu_count() or 1)])
    return build / "python" / "kestrine", temp


def _tag():
    impl = f"cp{sys.version_info.major}{sys.version_info.minor}"
    platform = re.sub(r"[-.]", "_", sysconfig.get_platform())
    return f"{impl}-{impl}-{platform}"


def _record_line(path, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return [path, f"sha256={digest}", str(len(data))]


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    name, version, summary = _project()
    package, temp = _build_extension(config_settings)
    try:
        suffix = sysconfig.get_config_var("EXT_SUFFIX")
        extension = package / f"_kestrine{suffix}"
        if not extension.exists():
            built = sorted(p.name for p in package.glob("_kestrine*"))
            raise RuntimeError(f"{package}: no _kestrine{suffix} for {sys.executable} (found {built}); "
                               "configure the build for this interpreter (-DPython3_EXECUTABLE)")
        files = {f"kestrine/{p.name}": p.read_bytes()
                 for p in (package / "__init__.py", package / "__init__.pyi", package / "py.typed", extension)}
        tag = _tag()
        info = f"{name}-{version}.dist-info"
        files[f"{info}/METADATA"] = (f"Metadata-Version: 2.1\nName: {name}\nVersion: {version}\n"
                                     f"Summary: {summary}\nRequires-Python: >=3.9\n"
                                     "Provides-Extra: numpy\nRequires-Dist: numpy; extra == \"numpy\"\n").encode()
        files[f"{info}/WHEEL"] = (f"Wheel-Version: 1.0\nGenerator: kestrine_build\nRoot-Is-Purelib: false\n"
                                  f"Tag: {tag}\n").encode()
        record = io.StringIO()
        writer = csv.writer(record, lineterminator="\n")
        for path, data in files.items():
            writer.writerow(_record_line(path, data))
        writer.writerow([f"{info}/RECORD", "", ""])
        files[f"{info}/RECORD"] = record.getvalue().encode()
        wheel = f"{name}-{version}-{tag}.whl"
        with zipfile.ZipFile(pathlib.Path(wheel_directory) / wheel, "w", zipfile.ZIP_DEFLATED) as z:
            for path, data in files.items():
                info_ = zipfile.ZipInfo(path, date_time=(1980, 1, 1, 0, 0, 0))
                info_.external_attr = (0o755 if path.endswith(".so") else 0o644) << 16
                z.writestr(info_, data, zipfile.ZIP_DEFLATED)
        return wheel
    finally:
        if temp:
            shutil.rmtree(temp, ignore_errors=True)


def build_sdist(sdist_directory, config_settings=None):
    """The source tree as git knows it (every tracked file), as NAME-VERSION.tar.gz."""
    name, version, _ = _project()
    listed = subprocess.run(["git", "ls-files", "-z"], cwd=ROOT, capture_output=True, check=True).stdout
    base = f"{name}-{version}"
    out = f"{base}.tar.gz"
    with tarfile.open(pathlib.Path(sdist_directory) / out, "w:gz") as tar:
        for rel in filter(None, listed.decode().split("\0")):
            tar.add(ROOT / rel, arcname=f"{base}/{rel}", recursive=False)
    return out
