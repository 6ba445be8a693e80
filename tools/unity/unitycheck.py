#!/usr/bin/env python3
"""Which members of a unity build's batches could meet a batch mate's file-local routine.

    tools/unity/unitycheck.py PLAIN_BUILD UNITY_BUILD

PLAIN_BUILD: a build without batches (its objects, with line tables: a clang
sanitizer build); UNITY_BUILD: a configured build with PLV_UNITY_BUILD=ON, whose
unity/ folder holds the batches. A routine that a file keeps to itself (static
or in an unnamed namespace) and that shares its name with a routine a batch
mate defines or calls can take that mate's calls once both are one unit,
without a compile error. Prints each such file with the names it shares and
exits 1 when there is one; PLV_UNITY_APART (tools/unity/plvunity.cmake) keeps
them out of the batches. The compiler finds clashes of variables and types.
It also prints the members of a static library's batches whose objects run
code when a program starts: a program links an archive's batch whole, where
it took only the members it called.
"""
import os
import re
import subprocess
import sys
from multiprocessing import Pool


def unqualified(demangled):
    """The name of a demangled routine, without scope, template arguments or return type."""
    text = demangled.replace('(anonymous namespace)::', '')
    depth = 0
    name = text
    for i, c in enumerate(text):
        if c == '(' and depth == 0 and i > 0:
            name = text[:i]
            break
        if c in '<(':
            depth += 1
        elif c in '>)':
            depth -= 1
    if name.endswith('>'):
        depth = 0
        for i in range(len(name) - 1, -1, -1):
            if name[i] == '>':
                depth += 1
            elif name[i] == '<':
                depth -= 1
                if depth == 0:
                    name = name[:i]
                    break
    parts, part, depth, i = [], '', 0, 0
    while i < len(name):
        c = name[i]
        if c in '<(':
            depth += 1
        elif c in '>)':
            depth -= 1
        if depth == 0 and name.startswith('::', i):
            parts.append(part.strip())
            part, i = '', i + 2
            continue
        part += c
        i += 1
    parts.append(part.strip())
    if ' ' in parts[-1] and not parts[-1].startswith('operator'):
        parts[-1] = parts[-1].split()[-1]
    return parts


def generated(demangled):
    return '.' in demangled.split('(')[0] or demangled.startswith(('__cxx_global', '_GLOBAL__'))


def names_of(job):
    """(the file's own internal free routines, every routine name the object defines or calls)."""
    obj, source = job
    named = set()
    listing = subprocess.run(['nm', '-C', obj], capture_output=True, text=True, check=True).stdout
    for line in listing.splitlines():
        fields = line.split(None, 2) if not line.startswith(' ') else [''] + line.split(None, 1)
        if len(fields) == 3 and fields[1] in 'tTWUwiVv' and not generated(fields[2]):
            named.add(unqualified(fields[2])[-1])
    starts = '_GLOBAL__sub_I_' in listing
    own = set()
    listing = subprocess.run(['nm', '-C', '-l', '--defined-only', obj], capture_output=True, text=True,
                             check=True).stdout
    for line in listing.splitlines():
        if '\t' not in line:
            continue
        symbol, where = line.split('\t', 1)
        fields = symbol.split(None, 2)
        # Defined in the file itself: the line tables place its code there, not in a header. An object
        # from the compiler cache names the file in the clone that compiled it.
        if (len(fields) < 3 or fields[1] != 't' or generated(fields[2])
                or not os.path.normpath(where.rsplit(':', 1)[0]).endswith(os.sep + source)):
            continue
        parts = unqualified(fields[2])
        if len(parts) == 1 and '$' not in fields[2] and 'lambda' not in fields[2]:
            own.add(parts[0])
    return obj, (own, named, starts)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    plain, unity = (os.path.abspath(a) for a in sys.argv[1:])
    objects = {}
    with open(os.path.join(plain, 'build.ninja')) as ninja:
        for line in ninja:
            m = re.match(r'build (\S+\.o): CXX_COMPILER__\S+ (\S+)', line)
            if m:
                objects.setdefault(m.group(2), os.path.join(plain, m.group(1)))
    batch_dir = os.path.join(unity, 'unity')
    with open(os.path.join(plain, 'build.ninja')) as ninja:
        archives = set(re.findall(r'^build \S*/lib([^/\s]+)\.a: ', ninja.read(), re.M))
    with open(os.path.join(unity, 'build.ninja')) as ninja:
        compiled = ninja.read()
    batches = []
    # A configure leaves a batch that it no longer makes in the folder.
    for name in sorted(n for n in os.listdir(batch_dir) if f'/unity/{n} ' in compiled):
        with open(os.path.join(batch_dir, name)) as batch:
            members = [os.path.normpath(os.path.join(batch_dir, m))
                       for m in re.findall(r'#include "([^"]+)"', batch.read())]
        batches.append((re.sub(r'_\d+\.cpp$', '', name) in archives, members))
    jobs = []
    top = os.path.dirname(unity)
    for _, members in batches:
        for member in members:
            if member not in objects or not os.path.exists(objects[member]):
                sys.exit(f'{member}: no object in {plain}')
            jobs.append((objects[member], os.path.relpath(member, top)))
    with Pool(4) as pool:
        names = dict(pool.map(names_of, jobs))
    found = {}
    for archived, members in batches:
        for a in members:
            if archived and names[objects[a]][2]:
                found.setdefault(a, set()).add('(runs code at start in a static library)')
            own = names[objects[a]][0]
            for b in members:
                if a != b:
                    shared = own & (names[objects[b]][0] | names[objects[b]][1])
                    found.setdefault(a, set()).update(f'{os.path.basename(b)}:{n}' for n in shared)
    clashes = {a: shared for a, shared in found.items() if shared}
    for a in sorted(clashes):
        print(os.path.relpath(a, top), ' '.join(sorted(clashes[a])))
    sys.exit(1 if clashes else 0)


if __name__ == '__main__':
    main()
