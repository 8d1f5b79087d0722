#!/usr/bin/env python3
"""Fails when a source file includes a header from a folder above its own floor.

The floors, lowest first, are the order of FLOORS below (docs/architecture.md draws the same map).
A folder may include its own headers and those of any lower floor; tests/ and bench/ sit outside
the product and may include anything.
"""
import pathlib
import re
import sys

FLOORS = ["platform", "core", "ini", "macro", "listener", "profiles", "profile_check", "terms_updates",
          "ui", "app"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/', re.MULTILINE)


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    rank = {name: i for i, name in enumerate(FLOORS)}
    faults = []
    checked = 0
    for folder in FLOORS:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".cpp", ".h", ".c"):
                continue
            checked += 1
            text = path.read_text(encoding="utf-8", errors="replace")
            for match in INCLUDE.finditer(text):
                target = match.group(1)
                if target in rank and rank[target] > rank[folder]:
                    line = text.count("\n", 0, match.start()) + 1
                    faults.append(f"{path.relative_to(root)}:{line}: includes {target}/, "
                                  f"a floor above {folder}/")
    for fault in faults:
        print(fault)
    if not checked:
        print("no source files found under", root)
        return 1
    print(f"floors: {checked} files checked, {len(faults)} includes above their floor")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
