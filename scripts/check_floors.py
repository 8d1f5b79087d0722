#!/usr/bin/env python3
"""Fails when a source file breaks the rules of the floors.

The floors, lowest first, are the order of FLOORS below; docs/architecture.md draws the same map,
and its table of floors must name them in this order, each with its folder's namespace.
- A folder may include its own headers and those of any lower floor.
- A folder's names live in the namespace of its folder's name. At file level a file may open
  only that namespace, one of a lower floor (to declare a type it only points to), or std (to
  specialise its templates).
tests/ and bench/ sit outside the product and may include anything.
"""
import pathlib
import re
import sys

FLOORS = ["platform", "core", "ini", "macro", "listener", "profiles", "profile_check", "terms_updates",
          "ui", "app"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/', re.MULTILINE)
# Comments, string and character literals (raw strings first), and preprocessor lines: none of
# them opens a namespace or a brace.
NOT_CODE = re.compile(r'R"([^(\s]*)\(.*?\)\1"|//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|'
                      r"'(?:\\.|[^'\\\n])*'|^[ \t]*#[^\n]*", re.DOTALL | re.MULTILINE)
TOKEN = re.compile(r"\bnamespace\s+([A-Za-z_]\w*)(?:::\w+)*\s*\{|[{}]")
MAP_ROW = re.compile(r"^\|\s*(\d+)\s*\|\s*`([a-z_]+)/`\s*\|\s*`([a-z_:]+)`\s*\|", re.MULTILINE)


def file_namespaces(text: str):
    """The named namespaces a file opens at file level, with the line of each."""
    code = NOT_CODE.sub(lambda m: "\n" * m.group(0).count("\n"), text)
    depth = 0
    found = []
    for match in TOKEN.finditer(code):
        token = match.group(0)
        if match.group(1):
            if depth == 0:
                found.append((match.group(1), code.count("\n", 0, match.start()) + 1))
            depth += 1
        elif token == "{":
            depth += 1
        else:
            depth = max(depth - 1, 0)
    return found


def map_faults(root: pathlib.Path):
    doc = root / "docs" / "architecture.md"
    if not doc.exists():
        return [f"{doc.relative_to(root)}: missing"]
    rows = MAP_ROW.findall(doc.read_text(encoding="utf-8"))
    drawn = [folder for _, folder, _ in rows]
    faults = []
    if drawn != FLOORS:
        faults.append(f"docs/architecture.md: the table of floors names {drawn}, "
                      f"the floors are {FLOORS}")
    for number, folder, namespace in rows:
        if namespace != folder:
            faults.append(f"docs/architecture.md: floor {number} ({folder}/) has namespace "
                          f"{namespace}")
    return faults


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
            shown = path.relative_to(root)
            for match in INCLUDE.finditer(text):
                target = match.group(1)
                if target in rank and rank[target] > rank[folder]:
                    line = text.count("\n", 0, match.start()) + 1
                    faults.append(f"{shown}:{line}: includes {target}/, a floor above {folder}/")
            for namespace, line in file_namespaces(text):
                if namespace == "std" or rank.get(namespace, len(FLOORS)) <= rank[folder]:
                    continue
                faults.append(f"{shown}:{line}: opens namespace {namespace} in {folder}/, "
                              f"whose namespace is {folder}")
    faults += map_faults(root)
    for fault in faults:
        print(fault)
    if not checked:
        print("no source files found under", root)
        return 1
    print(f"floors: {checked} files checked, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
