#!/usr/bin/env python3
"""Fails when C++ source spells out a GUID that an .idl file of the tree
declares: such ids come only from the headers the IDL generator writes, so
that no second copy can drift from the first.

    guidcheck.py [TOP]

Reads the files git tracks under TOP (default: this repository); prints
each literal with its file, line and the IDL name it repeats, and exits 1
when there is any.
"""
import os
import re
import subprocess
import sys

NAMED = re.compile(r'\b(interface|dispinterface|coclass|library|enum)\s+(\w+)')
LITERAL = re.compile(r'\{\s*0x([0-9A-Fa-f]{1,8})L?\s*,\s*0x([0-9A-Fa-f]{1,4})\s*,\s*0x([0-9A-Fa-f]{1,4})\s*,\s*'
                     r'\{((?:\s*0x[0-9A-Fa-f]{1,2}\s*,?){8})\s*\}\s*\}')


def tracked(top, patterns):
    out = subprocess.check_output(['git', '-C', top, 'ls-files', '-z', '--'] + patterns)
    return [name for name in out.decode().split('\0') if name]


def idl_guids(top):
    guids = {}
    for name in tracked(top, ['*.idl']):
        text = open(os.path.join(top, name), encoding='utf-8').read()
        for match in re.finditer(r'uuid\(\s*([0-9A-Fa-f-]{36})\s*\)', text):
            # The name the uuid belongs to: the first declaration after it.
            following = NAMED.search(text, match.end())
            label = following.group(2) if following else '?'
            guids[match.group(1).lower()] = f'{label} ({name})'
    return guids


def literal_guid(match):
    data4 = re.findall(r'0x([0-9A-Fa-f]{1,2})', match.group(4))
    tail = ''.join(f'{int(b, 16):02x}' for b in data4)
    return (f'{int(match.group(1), 16):08x}-{int(match.group(2), 16):04x}-{int(match.group(3), 16):04x}-'
            f'{tail[:4]}-{tail[4:]}')


def main():
    top = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..')
    guids = idl_guids(top)
    found = 0
    for name in tracked(top, ['*.cpp', '*.h']):
        text = open(os.path.join(top, name), encoding='utf-8', errors='replace').read()
        for match in LITERAL.finditer(text):
            guid = literal_guid(match)
            if guid in guids:
                line = text.count('\n', 0, match.start()) + 1
                print(f'{name}:{line}: {{{guid}}} is {guids[guid]}: take it from the generated header')
                found += 1
    if found:
        print(f'guidcheck: {found} GUID literal(s) repeat an .idl')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
