#!/usr/bin/env python3
"""Checks the portable Windows zip: check_zip.py brenvale-<version>-x64.zip

The zip holds one folder, brenvale-<version>-x64, with the program, the checker, the key
guardian, the speech model check, the DLLs they
load, the Qt plugins and the resource folder as shipped, each once and nothing else."""
import sys
import zipfile

EXPECTED = {
    "brenvale.exe", "brenvale-check.exe", "brenvale-guardian.exe", "brenvale-model-check.exe",
    "Qt6Core.dll", "Qt6Gui.dll", "Qt6Widgets.dll",
    "platforms/qwindows.dll", "styles/qwindowsvistastyle.dll",
    "libstdc++-6.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll",
    "libportaudio.dll", "libcurl.dll", "libvosk.dll",
    "config/profiles.ini", "config/model.ini", "model/README.txt",
    "assets/icon.png", "addons/notify/init.ini", "addons/notify/notify.sh",
    "tos_versions/TOS_v1.0.4.txt",
}


def main(path):
    top = path.rsplit("/", 1)[-1].removesuffix(".zip") + "/"
    with zipfile.ZipFile(path) as archive:
        names = [n for n in archive.namelist() if not n.endswith("/")]
    outside = [n for n in names if not n.startswith(top)]
    files = sorted(n[len(top):] for n in names if n.startswith(top))
    problems = []
    if outside:
        problems.append(f"outside {top}: {outside}")
    if len(files) != len(set(files)):
        problems.append("a file is in the zip twice")
    if set(files) != EXPECTED:
        problems.append(f"missing: {sorted(EXPECTED - set(files))}")
        problems.append(f"unexpected: {sorted(set(files) - EXPECTED)}")
    if problems:
        print(f"{path}:\n  " + "\n  ".join(problems), file=sys.stderr)
        return 1
    print(f"{path}: {len(files)} files as shipped")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
