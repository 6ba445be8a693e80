#!/usr/bin/python3
"""Reads of a file that other processes rewrite: how many are whole.

W writer processes rewrite one file again and again (open with O_TRUNC, one
write of a whole version, close), each version one letter repeated SIZE
bytes; R reader processes open it, read it to its end and close it, for
SECONDS. Each read is counted as

  whole  one version's bytes, all of them;
  cut    one version's bytes, fewer than SIZE (not empty);
  torn   bytes of more than one version;
  empty  no bytes at all;
  error  the open or a read failed (its errno is counted too).

It runs in a folder of the mount (--folder) and, as the anchor, in a
folder of the local disk, and prints both tables.

Run by hand, e.g. in a share that tools/demo mounted:
  bench/mixedreads_bench.py --folder /tmp/plv/mount/0/PLV@demo/Home/Templates
"""

import argparse
import collections
import errno
import multiprocessing
import os
import tempfile
import time

LETTERS = b"ABCDEFGHIJKLMNOPQRSTUVWXYZ"


def write_versions(path, size, until, first):
    n = first
    while time.time() < until:
        fd = os.open(path, os.O_WRONLY | os.O_TRUNC | os.O_CREAT, 0o644)
        try:
            os.write(fd, LETTERS[n % len(LETTERS):][:1] * size)
        finally:
            os.close(fd)
        n += 1


def kind(data, size):
    if not data:
        return "empty"
    if data.count(data[:1]) != len(data):
        return "torn"
    return "whole" if len(data) == size else "cut"


def read_versions(path, size, until, counts):
    seen = collections.Counter()
    while time.time() < until:
        try:
            with open(path, "rb", buffering=0) as f:
                data = b""
                while True:
                    block = f.read(65536)
                    if not block:
                        break
                    data += block
            seen[kind(data, size)] += 1
        except OSError as e:
            seen["error"] += 1
            seen["error " + errno.errorcode.get(e.errno, str(e.errno))] += 1
    counts.put(dict(seen))


def run(folder, readers, writers, size, seconds):
    path = os.path.join(folder, "mixedreads.txt")
    write_versions(path, size, 0, 0)
    with open(path, "wb") as f:
        f.write(LETTERS[:1] * size)
    until = time.time() + seconds
    counts = multiprocessing.Queue()
    procs = [multiprocessing.Process(target=write_versions, args=(path, size, until, i + 1))
             for i in range(writers)]
    procs += [multiprocessing.Process(target=read_versions, args=(path, size, until, counts))
              for _ in range(readers)]
    for p in procs:
        p.start()
    total = collections.Counter()
    for _ in range(readers):
        total.update(counts.get())
    for p in procs:
        p.join()
    os.unlink(path)
    return total


def show(name, total):
    reads = sum(total[k] for k in ("whole", "cut", "torn", "empty", "error"))
    wrong = reads - total["whole"]
    print("%s: %d reads, %.1f%% not whole" % (name, reads, 100.0 * wrong / reads if reads else 0))
    for k in sorted(total):
        print("  %-14s %8d" % (k, total[k]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--folder", required=True, help="a folder of the mount to run in")
    parser.add_argument("--readers", type=int, default=16)
    parser.add_argument("--writers", type=int, default=4)
    parser.add_argument("--size", type=int, default=100000, help="bytes of each version")
    parser.add_argument("--seconds", type=float, default=10)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as local:
        show("local disk", run(local, args.readers, args.writers, args.size, args.seconds))
    show("mount", run(args.folder, args.readers, args.writers, args.size, args.seconds))


if __name__ == "__main__":
    main()
