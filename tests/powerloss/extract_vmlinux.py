#!/usr/bin/python3
"""Writes the uncompressed ELF kernel held inside a compressed x86 kernel image.

Usage: extract_vmlinux.py VMLINUZ OUT. Looks for the first xz or gzip stream that
decompresses to an ELF file (the kernel's own loader precedes it)."""
import lzma
import sys
import zlib

MAGICS = [(b"\xfd7zXZ\x00", "xz"), (b"\x1f\x8b\x08", "gzip")]


def decompress(data, kind):
    if kind == "xz":
        return lzma.LZMADecompressor().decompress(data)
    return zlib.decompressobj(16 + zlib.MAX_WBITS).decompress(data)


def main():
    image = open(sys.argv[1], "rb").read()
    for magic, kind in MAGICS:
        at = image.find(magic)
        while at >= 0:
            try:
                out = decompress(image[at:], kind)
            except (lzma.LZMAError, zlib.error, EOFError):
                out = b""
            if out.startswith(b"\x7fELF"):
                open(sys.argv[2], "wb").write(out)
                return 0
            at = image.find(magic, at + 1)
    sys.exit("no ELF kernel found inside " + sys.argv[1])


if __name__ == "__main__":
    main()
