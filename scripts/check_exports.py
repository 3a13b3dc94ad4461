#!/usr/bin/env python3
"""Checks the installed interface against the installed library.

Every function that an installed header declares without defining it (other
than private members) must be exported by the shared library (a host calling it would fail to link
otherwise), and every function the library exports must be declared in an
installed header. The headers are parsed with only -I<include dir> and the
include flags of the package's public dependencies (pkg-config's --cflags of
--requires), so a header that needs a path the package does not give fails.

Usage: check_exports.py --include-dir PREFIX/include --library PREFIX/lib/libqmkrip.so
"""

import argparse
import os
import re
import subprocess
import sys

try:
    import clang.cindex as ci
except ImportError:  # an interpreter outside the system one (pyenv, venv)
    sys.path.append("/usr/lib/python3/dist-packages")
    import clang.cindex as ci

FUNCTION_KINDS = {
    ci.CursorKind.FUNCTION_DECL,
    ci.CursorKind.CXX_METHOD,
    ci.CursorKind.CONSTRUCTOR,
    ci.CursorKind.DESTRUCTOR,
    ci.CursorKind.CONVERSION_FUNCTION,
}
SCOPE_KINDS = {
    ci.CursorKind.NAMESPACE,
    ci.CursorKind.LINKAGE_SPEC,
    ci.CursorKind.CLASS_DECL,
    ci.CursorKind.STRUCT_DECL,
    ci.CursorKind.UNION_DECL,
}
# Symbols the compiler emits for the standard library or for the language.
IGNORED_PREFIXES = ("std::", "__gnu_cxx::", "typeinfo ", "vtable ", "VTT ", "guard variable ",
                    "construction vtable ")


def demangle(names):
    if not names:
        return []
    out = subprocess.run(["c++filt"], input="\n".join(names) + "\n", capture_output=True,
                         text=True, check=True).stdout
    return out.splitlines()


def exported_functions(library):
    out = subprocess.run(["nm", "-D", "--defined-only", library], capture_output=True, text=True,
                         check=True).stdout
    mangled = []
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in ("T", "W", "i"):
            mangled.append(parts[2])
    names = set()
    for name in demangle(mangled):
        # Thunks stand for the virtual function they adjust to.
        name = re.sub(r"^(non-virtual|virtual) thunk to ", "", name)
        if not name.startswith(IGNORED_PREFIXES):
            names.add(name)
    return names


def qualified_name(cursor):
    parts = []
    c = cursor
    while c is not None and c.kind != ci.CursorKind.TRANSLATION_UNIT:
        if c.kind != ci.CursorKind.LINKAGE_SPEC and c.spelling:
            parts.append(c.spelling)
        c = c.semantic_parent
    return "::".join(reversed(parts))


def is_deleted(cursor):
    tokens = [t.spelling for t in cursor.get_tokens()]
    return len(tokens) >= 2 and tokens[-2:] == ["=", "delete"]


class Declarations:
    def __init__(self):
        self.required = {}   # mangled name -> "file:line" (declared, defined elsewhere)
        self.all = set()     # mangled names of every declared function
        self.templates = set()  # qualified names of declared function templates

    def collect(self, cursor, include_dir):
        for child in cursor.get_children():
            loc = child.location
            if loc.file is None or not os.path.abspath(loc.file.name).startswith(include_dir):
                continue
            if child.kind in SCOPE_KINDS:
                self.collect(child, include_dir)
            elif child.kind == ci.CursorKind.FUNCTION_TEMPLATE:
                self.templates.add(qualified_name(child))
            elif child.kind in FUNCTION_KINDS:
                if child.linkage != ci.LinkageKind.EXTERNAL:
                    continue
                mangled = child.mangled_name
                if not mangled:
                    continue
                self.all.add(mangled)
                definition = child.get_definition()
                defined_here = definition is not None and definition.location.file is not None \
                    and os.path.abspath(definition.location.file.name).startswith(include_dir)
                # Private members are the class's own business: a host cannot
                # call them, and the library may keep them inline.
                if (child.is_definition() or defined_here or child.is_pure_virtual_method()
                        or child.is_default_method() or is_deleted(child)
                        or child.access_specifier == ci.AccessSpecifier.PRIVATE):
                    continue
                where = "%s:%d" % (os.path.relpath(loc.file.name, include_dir), loc.line)
                self.required.setdefault(mangled, where)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--include-dir", required=True)
    parser.add_argument("--library", required=True)
    parser.add_argument("--requires", action="append", default=[],
                        help="a pkg-config package the public headers include")
    args = parser.parse_args()
    include_dir = os.path.abspath(args.include_dir) + os.sep

    headers = []
    for root, _, files in os.walk(include_dir):
        headers += [os.path.join(root, f) for f in files if f.endswith(".h")]
    headers.sort()
    if not headers:
        print("check_exports: no headers under %s" % include_dir)
        return 1

    # One translation unit that includes every installed header.
    source = "".join('#include "%s"\n' % h for h in headers)
    failures = []
    decls = Declarations()
    index = ci.Index.create()
    dependency_flags = []
    for requirement in args.requires:
        dependency_flags += subprocess.run(["pkg-config", "--cflags", requirement],
                                           capture_output=True, text=True,
                                           check=True).stdout.split()
    tu = index.parse("all_headers.cpp",
                     args=["-std=c++20", "-I" + include_dir] + dependency_flags,
                     unsaved_files=[("all_headers.cpp", source)])
    for d in tu.diagnostics:
        if d.severity >= ci.Diagnostic.Error:
            failures.append("does not compile with -I%s only: %s" % (include_dir, d))
    decls.collect(tu.cursor, include_dir)

    exported = exported_functions(args.library)
    required = dict(zip(demangle(list(decls.required)), decls.required.values()))
    declared = set(demangle(sorted(decls.all)))

    for name, where in sorted(required.items(), key=lambda item: item[1]):
        if name not in exported:
            failures.append("%s: %s is declared but not exported" % (where, name))
    for name in sorted(exported - declared):
        # An explicit instantiation of a declared member template.
        m = re.match(r"^(?:.* )?([\w:]+)<.*>\(", name)
        if m and m.group(1) in decls.templates:
            continue
        failures.append("%s: exported but declared in no installed header" % name)

    for f in failures:
        print("check_exports: " + f)
    if failures:
        return 1
    print("check_exports: %d installed headers, %d exported functions, all declared and exported"
          % (len(headers), len(exported)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
