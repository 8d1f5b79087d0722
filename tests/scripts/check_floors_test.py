#!/usr/bin/env python3
"""The floors check on small made-up trees: what it must let pass and what it must report."""
import pathlib
import subprocess
import sys
import tempfile

SCRIPT = pathlib.Path(sys.argv[1]) / "scripts" / "check_floors.py"
FLOORS = ["platform", "core", "ini", "macro", "listener", "profiles", "profile_check",
          "terms_updates", "ui", "app"]


def map_text(order, namespaces=None):
    namespaces = namespaces or {}
    rows = [f"| {i + 1} | `{f}/` | `{namespaces.get(f, f)}` | what | uses |" for i, f in enumerate(order)]
    return "# Architecture\n\n| # | Folder | Namespace | What | Uses |\n|---|---|---|---|---|\n" + \
        "\n".join(rows) + "\n"


# name, files (path -> text), the map's order, the map's namespaces, faults expected (substrings;
# empty: the tree passes)
CASES = [
    ("own namespace and a nested one", {
        "core/a.h": "namespace core {\nnamespace json {\nint f();\n}\n}  // namespace core\n"},
     FLOORS, {}, []),
    ("a lower floor's namespace to declare a type, and std", {
        "profiles/a.h": '#include "core/b.h"\nnamespace platform {\nstruct FileChange;\n}\n'
                        "namespace std {\ntemplate <> struct hash<int>;\n}\nnamespace profiles {}\n"},
     FLOORS, {}, []),
    ("anonymous namespaces, aliases, comments and strings", {
        "ini/a.cpp": "namespace ini {\nnamespace {\nnamespace fs = std::filesystem;\n}\n"
                     '// namespace app {\nconst char* s = "namespace ui {";\n'
                     'const char* r = R"x(namespace ui { )x";\n}\n'},
     FLOORS, {}, []),
    ("a higher floor's namespace", {"core/a.h": "namespace app {\nint f();\n}\n"},
     FLOORS, {}, ["core/a.h:1: opens namespace app in core/"]),
    ("a namespace after no floor", {"ui/a.cpp": "namespace widgets {\n}\n"},
     FLOORS, {}, ["ui/a.cpp:1: opens namespace widgets in ui/"]),
    ("an include from above", {"macro/a.cpp": '#include "listener/b.h"\n'},
     FLOORS, {}, ["macro/a.cpp:1: includes listener/"]),
    ("a map in another order", {"core/a.h": "namespace core {}\n"},
     ["core", "platform"] + FLOORS[2:], {}, ["the table of floors names"]),
    ("a map with another namespace", {"core/a.h": "namespace core {}\n"},
     FLOORS, {"ini": "profiles"}, ["floor 3 (ini/) has namespace profiles"]),
]


def run_case(files, order, namespaces):
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        (root / "docs").mkdir()
        (root / "docs" / "architecture.md").write_text(map_text(order, namespaces))
        for name, text in files.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(text)
        done = subprocess.run([sys.executable, str(SCRIPT), str(root)], capture_output=True,
                              text=True)
        return done.returncode, done.stdout


def main() -> int:
    failed = 0
    for name, files, order, namespaces, expected in CASES:
        status, output = run_case(files, order, namespaces)
        ok = status == (1 if expected else 0) and all(e in output for e in expected)
        if expected:
            ok = ok and f"{len(expected)} faults" in output
        print(("ok     " if ok else "FAILED ") + name)
        if not ok:
            failed += 1
            print(f"  status {status}, output:\n{output}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
