#!/usr/bin/env python3
"""Compares the memory of two processes at their first paint, as the startup probe wrote it
(STARTUP_MAPS=<file> build/bench/startup_register; the same for startup_minimal):

    python3 bench/startup_maps.py register.maps minimal.maps [library]

prints the resident memory of each mapped file and of the heap and anonymous memory, largest
difference first; with a library's file name (libQt6Widgets.so.6.4.2), the runs of its pages
resident in the first process alone, each named by the exported functions nearest to it. The
system maps a file's pages in blocks around each page read (64 KiB), so a run shows which code
was read, not how much of it."""
import bisect
import collections
import re
import subprocess
import sys


def resident(path):
    """(file name, r/w/x) -> resident KiB, from a smaps dump."""
    kib = collections.Counter()
    key = None
    for line in open(path):
        head = re.match(r'^[0-9a-f]+-[0-9a-f]+ (\S+) \S+ \S+ \S+\s*(.*)$', line)
        if head:
            perms, name = head.groups()
            kind = 'x' if 'x' in perms else 'w' if 'w' in perms else 'r'
            key = ((name or '[anon]').split('/')[-1], kind)
        elif line.startswith('Rss:') and key:
            kib[key] += int(line.split()[1])
    return kib


def pages(path, library):
    """File offsets of the library's resident pages, and the library's path."""
    found, where = {}, None
    lines = open(path + '.pages').read().split('\n')
    for head, bits in zip(lines[0::2], lines[1::2]):
        fields = head.split()
        if len(fields) < 6 or not fields[5].endswith(library):
            continue
        where = fields[5]
        offset = int(fields[2], 16)
        for i, bit in enumerate(bits):
            if bit == '1':
                found[offset + i * 4096] = fields[1]
    return found, where


def names(library_path):
    """File offset -> nearest exported function, through the program headers."""
    out = subprocess.run(['nm', '-D', '-C', '--defined-only', '--numeric-sort', library_path],
                         capture_output=True, text=True).stdout
    symbols = []
    for line in out.split('\n'):
        parts = line.split(None, 2)
        if len(parts) == 3 and parts[1] in 'TtWw':
            symbols.append((int(parts[0], 16), parts[2].split('(')[0]))
    starts = [s[0] for s in symbols]
    headers = subprocess.run(['readelf', '-lW', library_path], capture_output=True, text=True).stdout
    loads = [tuple(int(x, 16) for x in l.split()[1:3] + [l.split()[4]])
             for l in headers.split('\n') if l.strip().startswith('LOAD')]

    def name(offset):
        for file_offset, address, size in loads:
            if file_offset <= offset < file_offset + size:
                i = bisect.bisect_right(starts, address + offset - file_offset) - 1
                return symbols[i][1] if i >= 0 else '?'
        return '?'
    return name


def main():
    a, b = resident(sys.argv[1]), resident(sys.argv[2])
    print(f"{'difference':>10} {'first':>8} {'second':>8}  KiB resident")
    print(f"{sum(a.values()) - sum(b.values()):10d} {sum(a.values()):8d} {sum(b.values()):8d}  total")
    for key in sorted(set(a) | set(b), key=lambda k: -abs(a[k] - b[k])):
        if abs(a[key] - b[key]) >= 8:
            print(f"{a[key] - b[key]:10d} {a[key]:8d} {b[key]:8d}  {key[0]} ({key[1]})")
    if len(sys.argv) > 3:
        first, where = pages(sys.argv[1], sys.argv[3])
        second, _ = pages(sys.argv[2], sys.argv[3])
        if not where:
            sys.exit(f"{sys.argv[3]} is not mapped in the first process")
        name = names(where)
        runs = []
        for offset in sorted(set(first) - set(second)):
            if runs and offset == runs[-1][1] + 4096:
                runs[-1][1] = offset
            else:
                runs.append([offset, offset])
        print(f"\n{sys.argv[3]}: pages resident in the first process alone")
        for begin, last in runs:
            print(f"{begin:#x} {(last + 4096 - begin) // 1024}K {first[begin]} "
                  f"{name(begin)} .. {name(last + 4095)}")


if __name__ == '__main__':
    main()
