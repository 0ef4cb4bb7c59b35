#!/usr/bin/env python3
"""Writes a deterministic client tree for bench/run_update_bench.sh.

    make_tree.py DIR [--files N] [--size-mb MB] [--min-kb KB] [--max-mb MB] [--seed S]
    make_tree.py DIR --single NAME --size-mb MB

The tree has N files of about MB megabytes in all (1 MB = 2**20 bytes), from
MIN-KB kilobytes to MAX-MB megabytes: one file of each bound, the rest skewed
towards small files (like a program folder: many small libraries and reports, a
few large ones). The exponent of the skew is searched so the total comes out right.
Contents are pseudo-random bytes (nothing gains from compression), the same for
the same arguments. The files are spread over four folders that the masks
"*.bpl", "Lib\\*.bpl", "Reports\\*.rpt" and "Data\\*.dat" cover.
With --single, one file NAME of MB megabytes is written instead.
"""

import argparse
import os
import random

FOLDERS = [("", "bpl"), ("Lib", "bpl"), ("Reports", "rpt"), ("Data", "dat")]
MASKS = ["*.bpl", "Lib\\*.bpl", "Reports\\*.rpt", "Data\\*.dat"]
CHUNK = 1 << 20


def sizes_for(count, total, low, high, rng):
    """`count` sizes from low to high summing to about `total`."""
    if count == 1:
        return [max(low, min(high, total))]
    units = [rng.random() for _ in range(count - 2)]

    def spread(power):
        ratio = high / low
        return [low, high] + [int(low * ratio ** (u ** power)) for u in units]

    # A larger power pushes more files towards `low`; the sum falls as it grows.
    lo_power, hi_power = 0.01, 200.0
    for _ in range(100):
        mid = (lo_power + hi_power) / 2
        if sum(spread(mid)) > total:
            lo_power = mid
        else:
            hi_power = mid
    return spread(hi_power)


def write_file(path, size, rng):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as out:
        left = size
        while left > 0:
            part = min(left, CHUNK)
            out.write(rng.randbytes(part))
            left -= part


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dir")
    parser.add_argument("--files", type=int, default=1000)
    parser.add_argument("--size-mb", type=float, default=200)
    parser.add_argument("--min-kb", type=float, default=1)
    parser.add_argument("--max-mb", type=float, default=20)
    parser.add_argument("--seed", type=int, default=20240601)
    parser.add_argument("--single")
    args = parser.parse_args()

    rng = random.Random(args.seed)
    if args.single:
        write_file(os.path.join(args.dir, args.single), int(args.size_mb * 2**20), rng)
        return

    total = int(args.size_mb * 2**20)
    low = int(args.min_kb * 1024)
    high = int(args.max_mb * 2**20)
    sizes = sizes_for(args.files, total, low, min(high, total), rng)
    rng.shuffle(sizes)
    for index, size in enumerate(sizes):
        folder, ext = FOLDERS[index % len(FOLDERS)]
        write_file(os.path.join(args.dir, folder, f"f{index:04d}.{ext}"), size, rng)
    print(f"{len(sizes)} files, {sum(sizes)} bytes, {min(sizes)}..{max(sizes)}")


if __name__ == "__main__":
    main()
