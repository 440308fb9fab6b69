"""Reading, converting and repackaging the game's content: DAT databases, KSA archives and
directories of extracted entries.

    import kestrine
    with kestrine.Resolver(["portal.dat", "cell.dat"]) as world:
        for entry in world:                      # Entry(namespace, id, type, size, pruned)
            ...
        data = world[0x06000001]                 # bytes; a missing id raises KeyError
        record = kestrine.dump(world, 0x01000001)  # a dict of native values
        pixels = kestrine.rgba(world, 0x06000001)  # a NumPy array (height, width, 4)

Sources are read-only mappings of entries to bytes (Source, Resolver); records come as
Python values (dump, parse) and go back to bytes (build); pack writes a KSA archive.
Failures raise kestrine.Error (kestrine.NotFoundError, also a KeyError, for missing entries).
"""
from ._kestrine import (
    Entry,
    Error,
    NotFoundError,
    Resolver,
    Source,
    __version__,
    build,
    dump,
    kinds,
    open,
    open_all,
    pack,
    parse,
    rgba,
    wav,
)
from ._kestrine import _decode_texture, _time_lookups, _time_walks  # noqa: F401  (for the benchmarks)

__all__ = [
    "Entry",
    "Error",
    "NotFoundError",
    "Resolver",
    "Source",
    "__version__",
    "build",
    "dump",
    "kinds",
    "open",
    "open_all",
    "pack",
    "parse",
    "rgba",
    "wav",
]
