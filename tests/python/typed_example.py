"""A script as a user writes it, checked against the package's type stub by mypy --strict."""
import pathlib
import sys

import kestrine


def main(folder: pathlib.Path) -> int:
    with kestrine.Resolver([folder / "portal.dat", str(folder / "cell.dat")]) as world:
        textures = [e for e in world if e.type == "Texture"]
        first: kestrine.Entry = textures[0]
        data: bytes = world[first]
        same: bytes | None = world.get(first.id, namespace=first.namespace)
        fallback: bytes | str = world.get(0x06FFFFFF, "absent")
        record = kestrine.dump(world, first, strict=True)
        width: int = record["width"]
        rebuilt: bytes = kestrine.build("texture", record)
        pixels = kestrine.rgba(world, first.id)
        shape: tuple[int, ...] = pixels.shape
        try:
            world[0x06FFFFFF]
        except kestrine.NotFoundError as missing:
            kind: str = missing.kind
            print(kind)
        summary = kestrine.pack(folder / "out.ksa", world, jobs=0, progress=lambda done, total, size: None)
        print(len(data), same == data, fallback, width, rebuilt == data, shape, summary["entries"])
        print(kestrine.parse("Texture", memoryview(data), json=True), kestrine.__version__, world.closed)
    return 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1])))
