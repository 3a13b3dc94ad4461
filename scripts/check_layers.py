#!/usr/bin/env python3
"""Checks that every include of the library's sources keeps to the layers.

The library's folders form layers: platform/ under core/ under paint/ under
the later subsystems (rasterizer/, fountain/, primitives/, convert/, masks/,
fills/, transform/, effects/, interop/), which stand side by side. A file may
include headers of its own layer and of the layers below it, never one of a
higher layer. The public headers (include/qmkrip/) may be included from
everywhere; they include each other as <qmkrip/...> and, of the platform
layer, only the headers the package installs (QMKRIP_PUBLIC_PLATFORM_HEADERS in
cmake/QmkRipInstall.cmake), which in turn include only public or installed
platform headers. The examples, which link the shared library, include only
public headers. Tests and benchmarks may include anything.

Every include against these rules is reported as file:line; the exit status is
1 when there is one.

Usage: check_layers.py [--root SOURCE_ROOT]
"""

import argparse
import os
import re
import sys

LAYERS = {"platform": 0, "core": 1, "paint": 2}
LATER_SUBSYSTEMS = ("rasterizer", "fountain", "primitives", "convert", "masks", "fills",
                    "transform", "effects", "interop")
for _name in LATER_SUBSYSTEMS:
    LAYERS[_name] = 3
SOURCE_SUFFIXES = (".h", ".hpp", ".inc", ".cpp", ".cc")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def installed_platform_headers(root):
    path = os.path.join(root, "cmake", "QmkRipInstall.cmake")
    try:
        text = open(path, encoding="utf-8").read()
    except OSError:
        return set()
    m = re.search(r"set\(QMKRIP_PUBLIC_PLATFORM_HEADERS\s+([^)]*)\)", text)
    if not m:
        return set()
    return set(re.sub(r"#.*", "", m.group(1)).split())


def sources(root, folder):
    base = os.path.join(root, folder)
    for dirpath, dirnames, files in os.walk(base):
        dirnames.sort()
        for f in sorted(files):
            if f.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(dirpath, f), root).replace(os.sep, "/")


def includes(root, path):
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                yield number, m.group(1), m.group(2)


def check(root):
    installed = installed_platform_headers(root)
    problems = []

    def report(path, line, message):
        problems.append("%s:%d: %s" % (path, line, message))

    def exists(path):
        return os.path.isfile(os.path.join(root, path))

    # Library sources, layer by layer.
    for layer in sorted(LAYERS, key=lambda name: (LAYERS[name], name)):
        rank = LAYERS[layer]
        for path in sources(root, layer):
            for line, delimiter, target in includes(root, path):
                top = target.split("/", 1)[0]
                if top == "qmkrip":
                    if not exists("include/" + target):
                        report(path, line, '"%s" is no public header' % target)
                    continue
                if delimiter == "<":
                    continue  # a system or third-party header
                if top not in LAYERS or not exists(target):
                    report(path, line, '"%s" is not a path from the source root' % target)
                    continue
                if LAYERS[top] > rank:
                    report(path, line, '%s/ includes "%s" of the higher layer %s/' %
                           (layer, target, top))
                if path in installed and target not in installed:
                    report(path, line, 'installed header includes "%s", which is not installed' %
                           target)

    # Public headers: other public headers as <qmkrip/...>, and installed
    # platform headers.
    for path in sources(root, "include"):
        for line, delimiter, target in includes(root, path):
            if target.split("/", 1)[0] == "qmkrip":
                if not exists("include/" + target):
                    report(path, line, '"%s" is no public header' % target)
                elif delimiter != "<":
                    report(path, line, "include public headers as <%s>" % target)
            elif delimiter == '"' and target not in installed:
                report(path, line, 'public header includes "%s", which is not installed' % target)

    # The examples use the shared library through its public headers alone.
    for path in sources(root, "examples"):
        for line, delimiter, target in includes(root, path):
            if target.split("/", 1)[0] == "qmkrip":
                if not exists("include/" + target):
                    report(path, line, '"%s" is no public header' % target)
            elif delimiter == '"' and not (target.startswith("examples/") and exists(target)):
                report(path, line, 'examples include public headers only (and examples/ '
                       'headers), not "%s"' % target)
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), ".."))
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    problems = check(root)
    for p in problems:
        print(p)
    if problems:
        print("check_layers: %d include(s) against the layers" % len(problems))
        return 1
    print("check_layers: every include keeps to the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
