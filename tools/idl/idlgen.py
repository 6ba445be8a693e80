#!/usr/bin/env python3
"""Interface definitions to C++: reads one file of our IDL subset and writes

  <stem>.h           the interfaces, enums, GUID declarations and the fire
                     helpers of each dispinterface
  <stem>_guids.cpp   the GUIDs
  <stem>_tables.cpp  one dispatch table per interface (a call routine per
                     member of a dual interface), the fire helpers, and the
                     library's tables exported as the module's type library

The subset: `import` and `importlib` lines (ignored), enums (plain or
typedef'd, with [uuid]), aliases (`typedef [public] T Name;` of a scalar
type above or of the pointer-sized __int3264), interfaces (`[object, uuid(...), dual] interface I
: IDispatch` or `: IUnknown` or another dual interface of the file),
dispinterfaces (`properties:` empty, `methods:`), coclasses and one
`library` block; member attributes `id(n)`, `propget`, `propput`,
`propputref`, `helpstring`; parameter attributes `in`, `out`, `retval`,
`optional`; types BSTR, LONG, long, ULONG, INT, int, SHORT, short, BYTE,
VARIANT_BOOL, DOUBLE, double, FLOAT, float, DATE, LONGLONG, VARIANT,
IDispatch*, IUnknown*, SAFEARRAY(BSTR), SAFEARRAY(VARIANT) and the file's
enums, with one `*` for [out] parameters; a dual interface declared
earlier in the file may be given out (`[out] I** p`, a VT_DISPATCH), never
taken in, since a caller's IDispatch need not be one. `interface I;` names a
dual interface defined further on, so that two interfaces can give each
other out. An error names the file and line and the build stops.

A `[local]` interface (on IUnknown or another local one) is for in-process
callers only: it stays out of the type library and its members may also
return LONG, ULONG or DWORD and take DWORD, BYTE, char, void, LPCWSTR,
LPWSTR, HWND, HDC, IStorage* and IStream*, with `const`, [in] pointers and [out]
pointers to pointers (a block the callee allocates); they may give out the file's
other local interfaces (`[local] interface I;` names one defined further
on).
"""
import argparse
import os
import re
import sys

TYPES = {
    'BSTR': ('BSTR', 'VT_BSTR', 'bstrVal'),
    'LONG': ('LONG', 'VT_I4', 'lVal'),
    'long': ('LONG', 'VT_I4', 'lVal'),
    'INT': ('INT', 'VT_INT', 'intVal'),
    'int': ('INT', 'VT_INT', 'intVal'),
    'ULONG': ('ULONG', 'VT_UI4', 'ulVal'),
    'SHORT': ('SHORT', 'VT_I2', 'iVal'),
    'short': ('SHORT', 'VT_I2', 'iVal'),
    'BYTE': ('BYTE', 'VT_UI1', 'bVal'),
    'VARIANT_BOOL': ('VARIANT_BOOL', 'VT_BOOL', 'boolVal'),
    'DOUBLE': ('DOUBLE', 'VT_R8', 'dblVal'),
    'double': ('DOUBLE', 'VT_R8', 'dblVal'),
    'FLOAT': ('FLOAT', 'VT_R4', 'fltVal'),
    'float': ('FLOAT', 'VT_R4', 'fltVal'),
    'DATE': ('DATE', 'VT_DATE', 'date'),
    'LONGLONG': ('LONGLONG', 'VT_I8', 'llVal'),
    'VARIANT': ('VARIANT', 'VT_VARIANT', None),
    'IDispatch*': ('IDispatch*', 'VT_DISPATCH', 'pdispVal'),
    'IUnknown*': ('IUnknown*', 'VT_UNKNOWN', 'punkVal'),
    'SAFEARRAY(BSTR)': ('SAFEARRAY*', 'VT_ARRAY | VT_BSTR', 'parray'),
    'SAFEARRAY(VARIANT)': ('SAFEARRAY*', 'VT_ARRAY | VT_VARIANT', 'parray'),
}


# What members of [local] interfaces may use besides TYPES.
LOCAL_TYPES = {'DWORD': 'DWORD', 'BYTE': 'BYTE', 'char': 'char', 'void': 'void', 'LPCWSTR': 'LPCWSTR',
               'LPWSTR': 'LPWSTR', 'HWND': 'HWND', 'HDC': 'HDC', 'IStorage*': 'IStorage*', 'IStream*': 'IStream*'}
LOCAL_RETURNS = ('HRESULT', 'LONG', 'ULONG', 'DWORD')

# What an alias may stand for: the scalar types, and the integer as wide as
# a pointer, whose VARTYPE the build's pointer size decides.
ALIAS_TYPES = {name: (cpp, vt) for name, (cpp, vt, field) in TYPES.items()
               if field is not None and not name.endswith('*') and not name.startswith('SAFEARRAY')}
ALIAS_TYPES['__int3264'] = ('intptr_t', '(sizeof(void*) == 8 ? VT_I8 : VT_I4)')


class IdlError(Exception):
    pass


class Lexer:
    TOKEN = re.compile(r'''
        (?P<space>[ \t\r]+) | (?P<newline>\n) |
        (?P<comment>//[^\n]*|/\*.*?\*/) |
        (?P<string>"(?:[^"\\\n]|\\.)*") |
        (?P<guid>[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}) |
        (?P<number>-?(?:0[xX][0-9A-Fa-f]+|[0-9]+)(?:\.[0-9]+)?) |
        (?P<name>[A-Za-z_][A-Za-z0-9_]*) |
        (?P<punct>[\[\](){};:,=*.])
    ''', re.VERBOSE | re.DOTALL)

    def __init__(self, path, text):
        self.path = path
        self.tokens = []
        line, pos = 1, 0
        while pos < len(text):
            m = self.TOKEN.match(text, pos)
            if not m:
                raise IdlError(f'{path}:{line}: unexpected character {text[pos]!r}')
            kind = m.lastgroup
            value = m.group()
            if kind not in ('space', 'newline', 'comment'):
                self.tokens.append((kind, value, line))
            line += value.count('\n')
            pos = m.end()
        self.at = 0

    def line(self):
        if self.at < len(self.tokens):
            return self.tokens[self.at][2]
        return self.tokens[-1][2] if self.tokens else 1

    def error(self, message):
        raise IdlError(f'{self.path}:{self.line()}: {message}')

    def peek(self, offset=0):
        i = self.at + offset
        return self.tokens[i][1] if i < len(self.tokens) else None

    def peek_kind(self):
        return self.tokens[self.at][0] if self.at < len(self.tokens) else None

    def next(self):
        if self.at >= len(self.tokens):
            self.error('unexpected end of file')
        value = self.tokens[self.at][1]
        self.at += 1
        return value

    def expect(self, value):
        got = self.next()
        if got != value:
            self.at -= 1
            self.error(f'expected {value!r}, found {got!r}')

    def accept(self, value):
        if self.peek() == value:
            self.at += 1
            return True
        return False

    def name(self):
        if self.peek_kind() != 'name':
            self.error(f'expected a name, found {self.peek()!r}')
        return self.next()


def parse_guid(text, lex):
    m = re.fullmatch(r'([0-9A-Fa-f]{8})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{12})', text)
    if not m:
        lex.error(f'bad uuid {text!r}')
    return text.upper()


def attributes(lex):
    """[name, name(value), ...] as a dict; {} when there is none."""
    attrs = {}
    if not lex.accept('['):
        return attrs
    while True:
        line = lex.line()
        key = lex.name()
        value = True
        if lex.accept('('):
            parts = []
            depth = 1
            while True:
                tok = lex.next()
                if tok == '(':
                    depth += 1
                elif tok == ')':
                    depth -= 1
                    if depth == 0:
                        break
                parts.append(tok)
            value = ''.join(parts)
        if key in attrs:
            raise IdlError(f'{lex.path}:{line}: attribute {key} given twice')
        attrs[key] = value
        if lex.accept(']'):
            return attrs
        lex.expect(',')


def parse_number(text, lex):
    try:
        return int(text, 0)
    except ValueError:
        lex.error(f'bad number {text!r}')


class Library:
    def __init__(self):
        self.name = None
        self.uuid = None
        self.version = (1, 0)
        self.helpstring = None
        self.types = []      # in declaration order
        self.by_name = {}

    def add(self, item, lex):
        known = self.by_name.get(item['name'])
        if known is not None and not (known.get('forward') and item['kind'] == 'interface' and not item.get('forward')
                                      and item['dual'] == known['dual'] and item['local'] == known['local']):
            lex.error(f'{item["name"]} declared twice')
        self.types.append(item)
        self.by_name[item['name']] = item

    def check_defined(self):
        for item in self.by_name.values():
            if item.get('forward'):
                raise IdlError(f'{item["path"]}:{item["line"]}: interface {item["name"]} is named but never defined')


def parse_type(lex, lib, local=False):
    """A parameter type: (base text, pointer count, const)."""
    const = local and lex.accept('const')
    if lex.accept('SAFEARRAY'):
        lex.expect('(')
        inner = lex.name()
        lex.expect(')')
        base = f'SAFEARRAY({inner})'
    else:
        base = lex.name()
        if base == 'unsigned':
            nxt = lex.name()
            base = {'long': 'ULONG', 'char': 'BYTE'}.get(nxt)
            if base is None:
                lex.error(f'unsupported type unsigned {nxt}')
    stars = 0
    while lex.accept('*'):
        stars += 1
    if base in ('IDispatch', 'IUnknown') or (local and base in ('IStorage', 'IStream')):
        if stars == 0:
            lex.error(f'{base} is passed by pointer')
        base += '*'
        stars -= 1
    if (base in lib.by_name and lib.by_name[base]['kind'] == 'interface' and stars >= 1
            and (lib.by_name[base]['dual'] or (local and lib.by_name[base]['local']))):
        base += '*'
        stars -= 1
    if base not in TYPES and not (local and base in LOCAL_TYPES) and not (
            base in lib.by_name and lib.by_name[base]['kind'] == 'enum') and not is_dual_pointer(base, lib) and not (
            local and is_local_pointer(base, lib)):
        lex.error(f'unsupported type {base}')
    return base, stars, const


def is_local_pointer(base, lib):
    item = lib.by_name.get(base[:-1]) if base.endswith('*') else None
    return item is not None and item['kind'] == 'interface' and item['local']


def is_dual_pointer(base, lib):
    item = lib.by_name.get(base[:-1]) if base.endswith('*') else None
    return item is not None and item['kind'] == 'interface' and item['dual']


def type_info(base, lib):
    """(C++ type, VARTYPE text, VARIANT field) of a base type."""
    if base in TYPES:
        return TYPES[base]
    if is_dual_pointer(base, lib):
        return (base, 'VT_DISPATCH', 'pdispVal')
    if base in LOCAL_TYPES:
        return (LOCAL_TYPES[base], None, None)
    return (base, 'VT_I4', 'lVal')


def parse_member(lex, lib, dispatch_only, local=False):
    line = lex.line()
    attrs = attributes(lex)
    ret = lex.name()
    if local:
        if ret not in LOCAL_RETURNS:
            lex.error(f'a member of a local interface returns {", ".join(LOCAL_RETURNS)}, not {ret}')
    elif ret not in ('HRESULT', 'void'):
        lex.error(f'a member returns HRESULT (or void in a dispinterface), not {ret}')
    name = lex.name()
    lex.expect('(')
    params = []
    if not lex.accept(')'):
        if lex.peek() == 'void' and lex.peek(1) == ')':
            lex.next()
            lex.next()
        else:
            while True:
                pline = lex.line()
                pattrs = attributes(lex)
                base, stars, const = parse_type(lex, lib, local)
                pname = lex.name()
                flags = set(k for k in pattrs if k in ('in', 'out', 'retval', 'optional'))
                unknown = set(pattrs) - {'in', 'out', 'retval', 'optional', 'defaultvalue'}
                if unknown:
                    raise IdlError(f'{lex.path}:{pline}: unsupported parameter attribute {sorted(unknown)[0]}')
                if 'in' not in flags and 'out' not in flags:
                    flags.add('in')
                if 'out' in flags and (stars < 1 if local else stars != 1):
                    raise IdlError(f'{lex.path}:{pline}: [out] parameter {pname} must be a pointer')
                if 'out' not in flags and stars != 0 and not local:
                    raise IdlError(f'{lex.path}:{pline}: [in] parameter {pname} is passed by value')
                if base == 'void' and stars == 0:
                    raise IdlError(f'{lex.path}:{pline}: parameter {pname} of type void')
                if 'retval' in flags and 'out' not in flags:
                    raise IdlError(f'{lex.path}:{pline}: [retval] parameter {pname} must be [out]')
                if is_dual_pointer(base, lib) and 'out' not in flags:
                    raise IdlError(f'{lex.path}:{pline}: interface {base[:-1]} is only given out')
                if 'optional' in flags and base != 'VARIANT':
                    raise IdlError(f'{lex.path}:{pline}: [optional] parameter {pname} must be a VARIANT')
                params.append({'name': pname, 'base': base, 'byref': stars == 1, 'flags': flags,
                               'stars': stars, 'const': const})
                if lex.accept(')'):
                    break
                lex.expect(',')
    lex.expect(';')
    for i, p in enumerate(params):
        if 'retval' in p['flags'] and i != len(params) - 1:
            raise IdlError(f'{lex.path}:{line}: the [retval] parameter of {name} must come last')
    kinds = [k for k in ('propget', 'propput', 'propputref') if k in attrs]
    if len(kinds) > 1:
        raise IdlError(f'{lex.path}:{line}: {name} has more than one property kind')
    kind = kinds[0] if kinds else 'method'
    if kind == 'propget' and (not params or 'retval' not in params[-1]['flags']):
        raise IdlError(f'{lex.path}:{line}: propget {name} needs a [retval] parameter')
    if kind in ('propput', 'propputref') and (not params or 'out' in params[-1]['flags']):
        raise IdlError(f'{lex.path}:{line}: {kind} {name} needs an [in] value parameter')
    member_id = parse_number(attrs['id'], lex) if 'id' in attrs else None
    if dispatch_only and member_id is None:
        raise IdlError(f'{lex.path}:{line}: member {name} of a dispinterface needs an id')
    return {'name': name, 'kind': kind, 'id': member_id, 'params': params, 'line': line, 'returns': ret}


def parse_interface(lex, lib, attrs, kind):
    line = lex.line()
    name = lex.name()
    if 'uuid' not in attrs:
        lex.error(f'{kind} {name} needs a uuid')
    item = {'kind': kind, 'name': name, 'uuid': parse_guid(attrs['uuid'], lex), 'members': [], 'line': line,
            'dual': 'dual' in attrs, 'base': None, 'local': 'local' in attrs}
    if kind == 'interface':
        lex.expect(':')
        base = lex.name()
        if base == 'IDispatch':
            if not item['dual']:
                lex.error(f'interface {name} on IDispatch must be [dual]')
        elif base == 'IUnknown':
            if item['dual']:
                lex.error(f'a [dual] interface {name} derives from IDispatch')
        elif base in lib.by_name and lib.by_name[base]['kind'] == 'interface' and lib.by_name[base]['dual']:
            item['dual'] = True
        elif base in lib.by_name and lib.by_name[base]['kind'] == 'interface' and lib.by_name[base]['local']:
            pass
        else:
            lex.error(f'unknown base interface {base}')
        if item['local'] and (item['dual'] or not (base == 'IUnknown' or lib.by_name[base]['local'])):
            lex.error(f'a [local] interface {name} derives from IUnknown or another local interface')
        item['base'] = base
        lex.expect('{')
        while not lex.accept('}'):
            item['members'].append(parse_member(lex, lib, False, item['local']))
    else:
        lex.expect('{')
        if lex.accept('properties'):
            lex.expect(':')
        if lex.accept('methods'):
            lex.expect(':')
        while not lex.accept('}'):
            item['members'].append(parse_member(lex, lib, True))
    lex.accept(';')
    # Ids: the given ones, the rest numbered as the compiler would.
    auto = 0x60020000
    seen = {}
    for m in item['members']:
        if m['id'] is None:
            m['id'] = auto
            auto += 1
        key = (m['id'], m['kind'])
        if key in seen:
            raise IdlError(f'{lex.path}:{m["line"]}: id {m["id"]} used twice for {m["kind"]} in {name}')
        seen[key] = m
    return item


def parse_enum(lex, lib, attrs, typedef):
    line = lex.line()
    tag = lex.name()
    lex.expect('{')
    values = []
    nxt = 0
    while not lex.accept('}'):
        vname = lex.name()
        if lex.accept('='):
            tok = lex.next()
            nxt = parse_number(tok, lex)
        values.append((vname, nxt))
        nxt += 1
        if not lex.accept(','):
            lex.expect('}')
            break
    name = tag
    if typedef:
        name = lex.name()
    lex.expect(';')
    return {'kind': 'enum', 'name': name, 'tag': tag, 'values': values, 'line': line,
            'uuid': parse_guid(attrs['uuid'], lex) if 'uuid' in attrs else None}


def parse_alias(lex, attrs):
    line = lex.line()
    base = lex.name()
    if base not in ALIAS_TYPES:
        lex.at -= 1
        lex.error(f'an alias of unsupported type {base}')
    name = lex.name()
    lex.expect(';')
    return {'kind': 'alias', 'name': name, 'base': base, 'line': line}


def parse_coclass(lex, lib, attrs):
    line = lex.line()
    name = lex.name()
    if 'uuid' not in attrs:
        lex.error(f'coclass {name} needs a uuid')
    lex.expect('{')
    implemented = []
    while not lex.accept('}'):
        iattrs = attributes(lex)
        what = lex.next()
        if what not in ('interface', 'dispinterface'):
            lex.error(f'a coclass lists interfaces, not {what!r}')
        iline = lex.line()
        iname = lex.name()
        lex.expect(';')
        if iname not in lib.by_name:
            raise IdlError(f'{lex.path}:{iline}: unknown interface {iname}')
        implemented.append((iname, 'default' in iattrs, 'source' in iattrs))
    lex.accept(';')
    return {'kind': 'coclass', 'name': name, 'uuid': parse_guid(attrs['uuid'], lex), 'implemented': implemented,
            'line': line}


def parse_definitions(lex, lib, closing):
    while True:
        if closing is None and lex.peek() is None:
            return
        if closing is not None and lex.accept(closing):
            lex.accept(';')
            return
        if lex.accept('import') or lex.accept('importlib'):
            if lex.accept('('):
                lex.next()
                lex.expect(')')
            else:
                lex.next()
            lex.expect(';')
            continue
        attrs = attributes(lex)
        word = lex.next()
        if word == 'typedef':
            attrs.update(attributes(lex))
            if lex.accept('enum'):
                lib.add(parse_enum(lex, lib, attrs, True), lex)
            else:
                lib.add(parse_alias(lex, attrs), lex)
        elif word == 'enum':
            lib.add(parse_enum(lex, lib, attrs, False), lex)
        elif word == 'interface' and lex.peek(1) == ';':
            # Named ahead of its definition: a dual interface, or with
            # [local] a local one.
            line = lex.line()
            local = 'local' in attrs
            lib.add({'kind': 'interface', 'name': lex.name(), 'dual': not local, 'forward': True, 'local': local,
                     'members': [], 'base': None, 'line': line, 'path': lex.path}, lex)
            lex.expect(';')
        elif word in ('interface', 'dispinterface'):
            lib.add(parse_interface(lex, lib, attrs, word), lex)
        elif word == 'coclass':
            lib.add(parse_coclass(lex, lib, attrs), lex)
        elif word == 'library':
            if closing is not None or lib.name is not None:
                lex.error('one library per file, at the top level')
            lib.name = lex.name()
            if 'uuid' not in attrs:
                lex.error(f'library {lib.name} needs a uuid')
            lib.uuid = parse_guid(attrs['uuid'], lex)
            if 'version' in attrs:
                parts = str(attrs['version']).split('.')
                lib.version = (int(parts[0]), int(parts[1]) if len(parts) > 1 else 0)
            lib.helpstring = attrs.get('helpstring')
            lex.expect('{')
            parse_definitions(lex, lib, '}')
        else:
            lex.at -= 1
            lex.error(f'unexpected {word!r}')


def guid_initializer(text):
    parts = text.split('-')
    d4 = parts[3] + parts[4]
    bytes_ = ', '.join(f'0x{d4[i:i + 2]}' for i in range(0, 16, 2))
    return f'{{0x{parts[0]}, 0x{parts[1]}, 0x{parts[2]}, {{{bytes_}}}}}'


def method_name(m):
    return {'method': '', 'propget': 'get_', 'propput': 'put_', 'propputref': 'putref_'}[m['kind']] + m['name']


def all_members(item, lib):
    """The members of an interface with those of its dual bases first."""
    if item['kind'] == 'interface' and item['base'] not in ('IDispatch', 'IUnknown', None):
        return all_members(lib.by_name[item['base']], lib) + item['members']
    return list(item['members'])


def cpp_param(p, lib):
    cpp = type_info(p['base'], lib)[0]
    const = 'const ' if p.get('const') else ''
    return f'{const}{cpp}{"*" * p.get("stars", 1 if p["byref"] else 0)} {p["name"]}'


def vartype(p, lib):
    vt = type_info(p['base'], lib)[1]
    return f'VT_BYREF | {vt}' if p['byref'] else vt


def wide(text):
    return 'u"' + text.replace('\\', '\\\\').replace('"', '\\"') + '"'


def guid_prefix(item):
    return {'interface': 'IID_', 'dispinterface': 'DIID_', 'coclass': 'CLSID_', 'enum': 'GUID_'}[item['kind']]


def write_header(lib, stem):
    out = [f'// Generated from {stem}.idl; do not edit.', '#pragma once', '', '#include "com/com.h"', '']
    out.append(f'extern const GUID LIBID_{lib.name};')
    for item in lib.types:
        if item['kind'] == 'enum':
            out.append('')
            body = ',\n'.join(f'    {n} = {v}' for n, v in item['values'])
            out.append(f'typedef enum {item["tag"]} {{\n{body}\n}} {item["name"]};')
            if item['uuid']:
                out.append(f'extern const GUID GUID_{item["name"]};')
        elif item['kind'] == 'alias':
            out.append('')
            out.append(f'typedef {ALIAS_TYPES[item["base"]][0]} {item["name"]};')
        elif item.get('forward'):
            out.append('')
            out.append(f'struct {item["name"]};')
        elif item['kind'] == 'interface':
            out.append('')
            out.append(f'extern const IID IID_{item["name"]};')
            out.append(f'struct {item["name"]} : {item["base"]} {{')
            for m in item['members']:
                params = ', '.join(cpp_param(p, lib) for p in m['params'])
                out.append(f'    virtual {m["returns"]} {method_name(m)}({params}) = 0;')
            out.append('};')
        elif item['kind'] == 'dispinterface':
            out.append('')
            out.append(f'extern const IID DIID_{item["name"]};')
            out.append(f'// Called through IDispatch::Invoke only.')
            out.append(f'struct {item["name"]} : IDispatch {{}};')
            out.append(f'// Each fires its event on every sink connected to Point (their')
            out.append(f'// IDispatch::Invoke); the first failure, after all were called.')
            for m in item['members']:
                params = ''.join(', ' + cpp_param(p, lib) for p in m['params'])
                out.append(f'HRESULT {item["name"]}_Fire_{m["name"]}(IConnectionPoint* Point{params});')
        elif item['kind'] == 'coclass':
            out.append('')
            out.append(f'extern const CLSID CLSID_{item["name"]};')
    out.append('')
    return '\n'.join(out)


def write_guids(lib, stem):
    out = [f'// Generated from {stem}.idl; do not edit.', f'#include "{stem}.h"', '']
    out.append(f'const GUID LIBID_{lib.name} = {guid_initializer(lib.uuid)};')
    for item in lib.types:
        if item.get('uuid'):
            out.append(f'const GUID {guid_prefix(item)}{item["name"]} = {guid_initializer(item["uuid"])};')
    out.append('')
    return '\n'.join(out)


def param_flags(p):
    names = [('in', 'WIN32_PARAM_IN'), ('out', 'WIN32_PARAM_OUT'), ('retval', 'WIN32_PARAM_RETVAL'),
             ('optional', 'WIN32_PARAM_OPTIONAL')]
    return ' | '.join(f for k, f in names if k in p['flags'])


def call_argument(p, i, lib):
    if p['byref']:
        cpp = type_info(p['base'], lib)[0]
        return f'({cpp}*)Args[{i}].byref'
    field = type_info(p['base'], lib)[2]
    if field is None:
        return f'Args[{i}]'
    cpp = type_info(p['base'], lib)[0]
    if p['base'] in lib.by_name:
        return f'({cpp})Args[{i}].{field}'
    return f'Args[{i}].{field}'


def write_tables(lib, stem):
    out = [f'// Generated from {stem}.idl; do not edit.', f'#include "{stem}.h"', '', 'namespace {']
    kinds = {'method': 'DISPATCH_METHOD', 'propget': 'DISPATCH_PROPERTYGET', 'propput': 'DISPATCH_PROPERTYPUT',
             'propputref': 'DISPATCH_PROPERTYPUTREF'}
    entries = []
    for item in lib.types:
        n = item['name']
        if item.get('local') or item.get('forward'):
            continue
        if item['kind'] in ('interface', 'dispinterface'):
            members = all_members(item, lib) if item['kind'] == 'dispinterface' or item['dual'] else []
            rows = []
            for m in members:
                mid = f'{n}_{method_name(m)}'
                if m['params']:
                    plist = ',\n'.join(f'    {{{wide(p["name"])}, {vartype(p, lib)}, {param_flags(p)}}}'
                                       for p in m['params'])
                    out.append(f'const WIN32_PARAM_INFO Params_{mid}[] = {{\n{plist},\n}};')
                call = 'NULL'
                if item['kind'] == 'interface':
                    args = ', '.join(call_argument(p, i, lib) for i, p in enumerate(m['params']))
                    out.append(f'HRESULT Call_{mid}(void* Interface, VARIANTARG* Args)')
                    out.append('{')
                    if not m['params']:
                        out.append('    (void)Args;')
                    out.append(f'    return static_cast<{n}*>(Interface)->{method_name(m)}({args});')
                    out.append('}')
                    call = f'Call_{mid}'
                params = f'Params_{mid}' if m['params'] else 'NULL'
                rows.append(f'    {{{m["id"]}, {kinds[m["kind"]]}, {wide(m["name"])}, {params}, '
                            f'{len(m["params"])}, {call}}}')
            if rows:
                out.append(f'const WIN32_MEMBER_INFO Members_{n}[] = {{\n' + ',\n'.join(rows) + ',\n};')
            dual = 'TRUE' if item['kind'] == 'interface' and item['dual'] else 'FALSE'
            kind = 'TKIND_DISPATCH' if item['kind'] == 'dispinterface' or item['dual'] else 'TKIND_INTERFACE'
            prefix = 'IID_' if item['kind'] == 'interface' else 'DIID_'
            table = f'Members_{n}, {len(rows)}' if rows else 'NULL, 0'
            entries.append(f'    {{{kind}, {wide(n)}, &{prefix}{n}, {dual}, {table}, NULL, 0, NULL, NULL, 0, '
                           f'VT_EMPTY}}')
        elif item['kind'] == 'enum':
            vals = ',\n'.join(f'    {{{wide(vn)}, {vv}}}' for vn, vv in item['values'])
            out.append(f'const WIN32_ENUM_VALUE Values_{n}[] = {{\n{vals},\n}};')
            guid = f'&GUID_{n}' if item['uuid'] else 'NULL'
            entries.append(f'    {{TKIND_ENUM, {wide(n)}, {guid}, FALSE, NULL, 0, Values_{n}, {len(item["values"])}, '
                           f'NULL, NULL, 0, VT_EMPTY}}')
        elif item['kind'] == 'alias':
            entries.append(f'    {{TKIND_ALIAS, {wide(n)}, NULL, FALSE, NULL, 0, NULL, 0, NULL, NULL, 0, '
                           f'(VARTYPE){ALIAS_TYPES[item["base"]][1]}}}')
        elif item['kind'] == 'coclass':
            refs = []
            flags = []
            for iname, default, source in item['implemented']:
                target = lib.by_name[iname]
                refs.append(f'&{guid_prefix(target)}{iname}')
                f = ' | '.join(x for x, on in (('IMPLTYPEFLAG_FDEFAULT', default), ('IMPLTYPEFLAG_FSOURCE', source))
                               if on) or '0'
                flags.append(f)
            out.append(f'const GUID* const Implemented_{n}[] = {{{", ".join(refs)}}};')
            out.append(f'const WORD ImplementedFlags_{n}[] = {{{", ".join(flags)}}};')
            entries.append(f'    {{TKIND_COCLASS, {wide(n)}, &CLSID_{n}, FALSE, NULL, 0, NULL, 0, Implemented_{n}, '
                           f'ImplementedFlags_{n}, {len(refs)}, VT_EMPTY}}')
    out.append(f'const WIN32_TYPE_INFO Types[] = {{\n' + ',\n'.join(entries) + ',\n};')
    out.append('}')
    out.append('')
    # Fire helpers.
    for item in lib.types:
        if item['kind'] != 'dispinterface':
            continue
        for m in item['members']:
            params = ''.join(', ' + cpp_param(p, lib) for p in m['params'])
            count = len(m['params'])
            out.append(f'HRESULT {item["name"]}_Fire_{m["name"]}(IConnectionPoint* Point{params})')
            out.append('{')
            if count:
                out.append(f'    VARIANTARG Args[{count}];')
                for i, p in enumerate(m['params']):
                    slot = count - 1 - i    # arguments go in reverse order
                    out.append(f'    VariantInit(&Args[{slot}]);')
                    if not p['byref'] and p['base'] == 'VARIANT':
                        out.append(f'    Args[{slot}] = {p["name"]};')
                        continue
                    out.append(f'    Args[{slot}].vt = {vartype(p, lib)};')
                    field = 'byref' if p['byref'] else type_info(p['base'], lib)[2]
                    out.append(f'    Args[{slot}].{field} = {p["name"]};')
                out.append(f'    DISPPARAMS Params = {{Args, NULL, {count}, 0}};')
            else:
                out.append('    DISPPARAMS Params = {NULL, NULL, 0, 0};')
            out.append(f'    return Com_FireEvent(Point, DIID_{item["name"]}, {m["id"]}, &Params);')
            out.append('}')
            out.append('')
    ver = lib.version
    help_ = wide(lib.helpstring.strip('"')) if lib.helpstring else 'NULL'
    out.append(f'WIN32_EXPORT const WIN32_TYPELIB_INFO Win32ModuleTypeLib = {{&LIBID_{lib.name}, {wide(lib.name)}, '
               f'{help_}, {ver[0]}, {ver[1]}, Types, {len(entries)}}};')
    out.append('')
    return '\n'.join(out)


def write(path, text):
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('idl')
    ap.add_argument('--out', required=True, help='folder of the generated files')
    args = ap.parse_args()
    try:
        with open(args.idl, encoding='utf-8') as f:
            text = f.read()
        lex = Lexer(args.idl, text)
        lib = Library()
        parse_definitions(lex, lib, None)
        if lib.name is None:
            raise IdlError(f'{args.idl}:1: no library block')
        lib.check_defined()
    except IdlError as e:
        print(f'{e}', file=sys.stderr)
        return 1
    stem = os.path.splitext(os.path.basename(args.idl))[0]
    os.makedirs(args.out, exist_ok=True)
    write(os.path.join(args.out, f'{stem}.h'), write_header(lib, stem))
    write(os.path.join(args.out, f'{stem}_guids.cpp'), write_guids(lib, stem))
    write(os.path.join(args.out, f'{stem}_tables.cpp'), write_tables(lib, stem))
    return 0


if __name__ == '__main__':
    sys.exit(main())
