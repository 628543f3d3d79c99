#!/usr/bin/env python3
"""Writes, for each interface named, a class deriving from it whose every method (its own and its
bases') answers E_NOTIMPL, read from the SDK's WebView2.h. The fake engine derives from these and
implements only what the window calls, so no interface is declared by hand.

    not_implemented.py WebView2.h OUT.hpp ICoreWebView2_22 ICoreWebView2Settings9 ...
"""
import re
import sys


def parse(text):
    interfaces = {}
    pattern = re.compile(
        r'MIDL_INTERFACE\("[^"]+"\)\s*\n\s*(\w+)\s*:\s*public\s+(\w+)\s*\{\s*public:(.*?)\n    \};',
        re.S)
    for name, base, body in (m.groups() for m in pattern.finditer(text)):
        body = re.sub(r'/\*.*?\*/', ' ', body, flags=re.S)
        methods = []
        for decl in re.findall(r'virtual\s+(.*?)\s*=\s*0\s*;', body, re.S):
            methods.append(' '.join(decl.split()))
        interfaces[name] = (base, methods)
    return interfaces


def chain(interfaces, name):
    out = []
    while name in interfaces:
        out.append(name)
        name = interfaces[name][0]
    return out


def main():
    header, out, names = sys.argv[1], sys.argv[2], sys.argv[3:]
    with open(header, encoding='utf-8', errors='replace') as f:
        interfaces = parse(f.read())
    lines = ['// Generated from WebView2.h by not_implemented.py; do not edit.', '#pragma once',
             '#include <windows.h>', '#include <WebView2.h>', '',
             '#pragma GCC diagnostic push',
             '#pragma GCC diagnostic ignored "-Wunused-parameter"', '']
    for name in names:
        if name not in interfaces:
            sys.exit(f'not_implemented.py: {name} is not in {header}')
        links = chain(interfaces, name)
        lines.append(f'struct NotImplemented_{name} : public {name} {{')
        tests = ' || '.join(f'IsEqualIID(riid, IID_{n})' for n in links + ['IUnknown'])
        lines.append(f'    static bool answers(REFIID riid) {{ return {tests}; }}')
        for link in links:
            for method in interfaces[link][1]:
                lines.append(f'    {method} override {{ return E_NOTIMPL; }}')
        lines.append('};')
        lines.append('')
    lines.append('#pragma GCC diagnostic pop')
    with open(out, 'w', encoding='utf-8') as f:
        f.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
