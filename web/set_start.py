#!/usr/bin/env python3
"""Makes an exported function of a WebAssembly module its start function.

    set_start.py IN.wasm OUT.wasm NAME

wasm-ld writes no start section of its own choosing; it exports what it is
told to. This removes the export NAME and writes a start section naming the
same function, so the runtime enters it once as it instantiates the module
and no host can call it again."""
import sys

EXPORT, START = 7, 8
FUNCTION_KIND = 0


def leb(data, pos):
    """An unsigned LEB128 number at pos: (value, position after it)."""
    value = shift = 0
    while True:
        byte = data[pos]
        pos += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value, pos


def to_leb(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        out.append(byte | (0x80 if value else 0))
        if not value:
            return bytes(out)


def sections(data):
    """(id, payload) of each section after the header."""
    pos = 8
    while pos < len(data):
        sid = data[pos]
        size, pos = leb(data, pos + 1)
        yield sid, data[pos:pos + size]
        pos += size


def without_export(payload, name):
    """The export section without `name`, and the function index it named."""
    count, pos = leb(payload, 0)
    kept, index = [], None
    for _ in range(count):
        start = pos
        length, pos = leb(payload, pos)
        entry_name = payload[pos:pos + length].decode()
        pos += length
        kind = payload[pos]
        value, pos = leb(payload, pos + 1)
        if entry_name == name and kind == FUNCTION_KIND:
            index = value
        else:
            kept.append(payload[start:pos])
    return to_leb(len(kept)) + b"".join(kept), index


def section(sid, payload):
    return bytes([sid]) + to_leb(len(payload)) + payload


def main(source, target, name):
    data = open(source, "rb").read()
    if data[:8] != b"\0asm\1\0\0\0":
        sys.exit(f"{source}: not a WebAssembly module of version 1")
    out = bytearray(data[:8])
    index = None
    for sid, payload in sections(data):
        if sid == START:
            sys.exit(f"{source}: already has a start function")
        if sid == EXPORT:
            payload, index = without_export(payload, name)
            if index is None:
                sys.exit(f"{source}: exports no function {name}")
            out += section(EXPORT, payload) + section(START, to_leb(index))
        else:
            out += section(sid, payload)
    if index is None:
        sys.exit(f"{source}: has no export section")
    open(target, "wb").write(out)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
