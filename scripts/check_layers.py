#!/usr/bin/env python3
"""make check-layers: every #include "..." of the product against the layers table.

The table is the one in docs/architecture.md under "The layers and their arrows": a row per
layer (a folder of the tree) and the layers it may include. A file of a layer may include its
own layer's headers, those of the layers its row names, and the headers the build generates
(no folder). Anything else fails: an include of a layer the row does not name, of a folder that
is no layer (tools/, tests/), a folder of the product that has no row.

    scripts/check_layers.py [--root DIR]   status 0 when every include is allowed, 1 otherwise
"""

import argparse
import re
import sys
from pathlib import Path

TABLE_HEADING = "## The layers and their arrows"
SOURCE_SUFFIXES = {".cpp", ".hpp", ".c", ".h"}
# Folders of the tree that are never the product.
NOT_PRODUCT = {"tools", "tests", "fuzz", "bench", "build", "node_modules", "scripts", "cmake",
               "data", "docs", "dist", "man", "web"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def read_table(doc: Path) -> dict[str, set[str]]:
    """The layers table: layer -> the layers it may include."""
    text = doc.read_text(encoding="utf-8")
    start = text.find(TABLE_HEADING)
    if start < 0:
        sys.exit(f"check-layers: {doc}: no section '{TABLE_HEADING}'")
    table: dict[str, set[str]] = {}
    in_table = False
    for line in text[start:].splitlines()[1:]:
        if line.startswith("## "):
            break
        if not line.startswith("|"):
            if in_table:
                break
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) < 2 or set(cells[0]) <= {"-", " "}:
            continue
        if cells[0].lower() == "layer":
            in_table = True
            continue
        layer = cells[0].strip("`/ ")
        allowed = set(re.findall(r"`([a-z_]+)/?`", cells[1]))
        table[layer] = allowed
    if not table:
        sys.exit(f"check-layers: {doc}: the layers table is empty")
    for layer, allowed in table.items():
        for other in allowed - table.keys():
            sys.exit(f"check-layers: {doc}: {layer} may include {other}, which has no row")
    return table


def check(root: Path) -> list[str]:
    doc = root / "docs" / "architecture.md"
    table = read_table(doc)
    folders = {p.name for p in root.iterdir() if p.is_dir() and not p.name.startswith(".")}
    problems = []
    for folder in sorted(folders - NOT_PRODUCT - table.keys()):
        if any(p.suffix in SOURCE_SUFFIXES for p in (root / folder).rglob("*")):
            problems.append(f"{folder}/: a folder of the product without a row in {doc.name}'s"
                            " layers table")
    for layer in sorted(table):
        for source in sorted((root / layer).rglob("*")):
            if source.suffix not in SOURCE_SUFFIXES:
                continue
            lines = source.read_text(encoding="utf-8", errors="replace").splitlines()
            for number, line in enumerate(lines, 1):
                m = INCLUDE.match(line)
                if not m or "/" not in m.group(1):
                    continue  # a header the build generates
                target = m.group(1).split("/", 1)[0]
                if target == layer or target in table[layer]:
                    continue
                where = f"{source.relative_to(root)}:{number}"
                if target in table:
                    allowed = ", ".join(sorted(table[layer])) or "no other layer"
                    problems.append(f"{where}: {layer} includes {m.group(1)}; {layer} may "
                                    f"include {allowed}")
                else:
                    problems.append(f"{where}: {layer} includes {m.group(1)}, which is not of "
                                    "the product")
    return problems


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", type=Path, default=Path(__file__).resolve().parent.parent)
    args = parser.parse_args()
    problems = check(args.root)
    for p in problems:
        print(f"check-layers: {p}", file=sys.stderr)
    if problems:
        print(f"check-layers: {len(problems)} include(s) against docs/architecture.md's layers",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
