#!/usr/bin/env python3
"""Tests of scripts/check_layers.py: small source trees with one include each
against the layers fail naming the file and line; a tree that keeps to the
layers, and the real tree, pass."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
SCRIPT = os.path.join(ROOT, "scripts", "check_layers.py")

INSTALL_CMAKE = """set(QMKRIP_PUBLIC_PLATFORM_HEADERS
  platform/zndclr/zndclr.h
)
"""

# A tree that keeps to the layers; each case below adds one file to it.
GOOD_TREE = {
    "cmake/QmkRipInstall.cmake": INSTALL_CMAKE,
    "include/qmkrip/export.h": "#pragma once\n",
    "include/qmkrip/image.h": '#pragma once\n#include <qmkrip/export.h>\n'
                              '#include "platform/zndclr/zndclr.h"\n',
    "platform/zndclr/zndclr.h": "#pragma once\n#include <cstdint>\n#include <qmkrip/export.h>\n",
    "platform/kernel/thread.h": '#pragma once\n#include "platform/zndclr/zndclr.h"\n',
    "core/tiles/tiles.h": '#pragma once\n#include "platform/kernel/thread.h"\n'
                          '#include "qmkrip/image.h"\n',
    "core/services/convert.h": "#pragma once\nint Convert();\n",
    "paint/blit/blit.cpp": '#include "core/services/convert.h"\n#include "core/tiles/tiles.h"\n',
    "convert/convert.cpp": '#include "core/services/convert.h"\n#include "paint/blit/blit.h"\n'
                           '#include "fills/fill.h"\n',
    "paint/blit/blit.h": "#pragma once\n",
    "fills/fill.h": '#pragma once\n#include "convert/convert.h"\n',
    "convert/convert.h": "#pragma once\n",
    "examples/demo.cpp": '#include <vector>\n#include "qmkrip/image.h"\n',
    "tests/core/anything_test.cpp": '#include "fills/fill.h"\n#include "paint/blit/blit.h"\n',
}


def run_on(files):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        result = subprocess.run([sys.executable, SCRIPT, "--root", root], capture_output=True,
                                text=True)
        return result.returncode, result.stdout


class CheckLayersTest(unittest.TestCase):
    def test_tree_within_the_layers_passes(self):
        code, out = run_on(GOOD_TREE)
        self.assertEqual(code, 0, out)

    def test_include_against_the_layers_fails_naming_file_and_line(self):
        cases = [
            # (file, text, where, what the message names)
            ("core/mask/mask.cpp", '#include <vector>\n\n#include "paint/blit/blit.h"\n',
             "core/mask/mask.cpp:3:", "higher layer paint/"),
            ("core/rs/rs.cpp", '#include "fills/fill.h"\n', "core/rs/rs.cpp:1:",
             "higher layer fills/"),
            ("paint/spans/spans.cpp", '#include "convert/convert.h"\n',
             "paint/spans/spans.cpp:1:", "higher layer convert/"),
            ("platform/zndutils/u.h", '#pragma once\n#include "core/tiles/tiles.h"\n',
             "platform/zndutils/u.h:2:", "higher layer core/"),
            ("include/qmkrip/blit.h", '#pragma once\n#include "core/tiles/tiles.h"\n',
             "include/qmkrip/blit.h:2:", "not installed"),
            ("include/qmkrip/paint.h", '#pragma once\n#include "platform/kernel/thread.h"\n',
             "include/qmkrip/paint.h:2:", "not installed"),
            ("include/qmkrip/rop.h", '#pragma once\n#include "qmkrip/export.h"\n',
             "include/qmkrip/rop.h:2:", "<qmkrip/export.h>"),
            ("platform/zndclr/zndclr.h", '#pragma once\n#include "platform/kernel/thread.h"\n',
             "platform/zndclr/zndclr.h:2:", "not installed"),
            ("core/mask/run.cpp", '#include "run.h"\n', "core/mask/run.cpp:1:",
             "not a path from the source root"),
            ("core/mask/pub.cpp", '#include "qmkrip/rowwalker.h"\n', "core/mask/pub.cpp:1:",
             "no public header"),
            ("examples/raw.cpp", '#include "core/tiles/tiles.h"\n', "examples/raw.cpp:1:",
             "public headers only"),
        ]
        for path, text, where, what in cases:
            with self.subTest(path=path):
                files = dict(GOOD_TREE)
                files[path] = text
                code, out = run_on(files)
                self.assertEqual(code, 1, out)
                lines = [l for l in out.splitlines() if l.startswith(where)]
                self.assertEqual(len(lines), 1, out)
                self.assertIn(what, lines[0])

    def test_real_tree_passes(self):
        result = subprocess.run([sys.executable, SCRIPT, "--root", ROOT], capture_output=True,
                                text=True)
        self.assertEqual(result.returncode, 0, result.stdout)


if __name__ == "__main__":
    unittest.main()
