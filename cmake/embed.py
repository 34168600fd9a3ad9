#!/usr/bin/env python3
"""Writes a C++ table of embedded files plus an assembler file that pulls their bytes in with .incbin."""
import argparse
import os


def c_string(text: str) -> str:
    return '"' + text.replace('\\', '\\\\').replace('"', '\\"') + '"'


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument('--function', required=True)
    ap.add_argument('--cpp', required=True)
    ap.add_argument('--asm', required=True)
    ap.add_argument('--dir')
    ap.add_argument('--files', nargs='*', default=[])
    args = ap.parse_args()

    entries = []  # (key, absolute path)
    if args.dir:
        for root, _, names in os.walk(args.dir):
            for name in sorted(names):
                full = os.path.join(root, name)
                key = '/' + os.path.relpath(full, args.dir).replace(os.sep, '/')
                entries.append((key, os.path.abspath(full)))
        entries.sort()
    for f in args.files:
        entries.append((os.path.basename(f), os.path.abspath(f)))

    fn = args.function
    with open(args.asm, 'w') as out:
        out.write('    .section .rodata\n')
        for i, (_, path) in enumerate(entries):
            out.write(f'    .balign 16\n    .globl {fn}_data_{i}\n{fn}_data_{i}:\n')
            out.write(f'    .incbin {c_string(path)}\n    .byte 0\n')
        out.write('#if defined(__ELF__)\n    .section .note.GNU-stack,"",%progbits\n#endif\n')

    with open(args.cpp, 'w') as out:
        out.write('#include "embedded.hpp"\n\n')
        out.write('extern "C" {\n')
        for i, _ in enumerate(entries):
            out.write(f'extern const unsigned char {fn}_data_{i}[];\n')
        out.write('}\n\nnamespace lunvar {\n')
        out.write(f'std::span<const EmbeddedFile> {fn}() {{\n')
        out.write('    static const EmbeddedFile files[] = {\n')
        for i, (key, path) in enumerate(entries):
            size = os.path.getsize(path)
            out.write(f'        {{{c_string(key)}, {{reinterpret_cast<const std::byte*>({fn}_data_{i}), {size}u}}}},\n')
        if not entries:
            out.write('        {"", {}},\n')
        out.write('    };\n')
        n = len(entries)
        out.write(f'    return {{files, {n}u}};\n}}\n}}  // namespace lunvar\n')


if __name__ == '__main__':
    main()
