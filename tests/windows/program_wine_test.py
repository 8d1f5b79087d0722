#!/usr/bin/env python3
"""The whole Windows program under wine, as a user meets it.

CTest starts it with the test display (Xvfb + openbox), the virtual microphone, the test speech
model and a prepared wine prefix (tests/windows/CMakeLists.txt). The program is the test launcher
(brenvale_e2e.exe: update check against a local HTTPS server with a test CA, "OPEN <address>"
instead of a browser).
- A first run: terms that are not UTF-8 (in the system's code page) end the start with the
  "TOS Read Error" box and status 1; with the shipped terms, the terms dialog, accepted with the
  keyboard; one update request over HTTPS with the program's version and variant, and the update
  window it answers; the main window, closed by its frame; the settings file in its Windows form
  (CR LF line ends).
- Listening: the Windows window of another program brought to the front makes the profile its
  window rule names active (by the program's .exe name, told by the foreground watcher); "jump"
  of that profile spoken into the microphone and the key a, sent with scan codes, then the right
  and the fourth mouse button and a wheel notch, at that window (a screenshot is kept); closed by
  the frame while listening.
Run one with its name: program_wine_test.py ARGS... ProgramUnderWine.test_...
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

ARGS = None


def poll(condition, timeout, interval=0.05):
    """True once condition() is true, False when `timeout` seconds pass first."""
    deadline = time.monotonic() + timeout
    while True:
        if condition():
            return True
        if time.monotonic() > deadline:
            return False
        time.sleep(interval)


def windows_path(path):
    """The path as a program under wine sees it (wine maps the Unix root to drive Z:)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Child:
    """A child process whose standard output and error are collected as they come."""

    def __init__(self, args, cwd=None, env=None):
        self.process = subprocess.Popen(args, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self._out = []
        self._err = []
        self._lock = threading.Lock()
        self._readers = [
            threading.Thread(target=self._read, args=(self.process.stdout, self._out), daemon=True),
            threading.Thread(target=self._read, args=(self.process.stderr, self._err), daemon=True),
        ]
        for reader in self._readers:
            reader.start()

    def _read(self, stream, into):
        # Windows programs end their lines with CR LF in text mode.
        for line in iter(stream.readline, b""):
            with self._lock:
                into.append(line.decode("utf-8", "replace").replace("\r\n", "\n"))

    def output(self):
        with self._lock:
            return "".join(self._out)

    def errors(self):
        with self._lock:
            return "".join(self._err)

    def ended(self):
        """True once the process has ended and all its output is read."""
        return self.process.poll() is not None and not any(r.is_alive() for r in self._readers)

    def wait_for_output(self, text, timeout):
        """True once `text` is in the output; False when `timeout` seconds pass first or the
        process has ended without writing it."""
        poll(lambda: text in self.output() or self.ended(), timeout)
        return text in self.output()

    def wait(self, timeout):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def run(args):
    return subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, text=True)


def window_named(title):
    """The id of a visible window titled exactly `title`, or None."""
    found = run(["xdotool", "search", "--onlyvisible", "--name", "^" + re.escape(title) + "$"])
    for window in found.stdout.split():
        name = run(["xdotool", "getwindowname", window])
        if name.returncode == 0 and name.stdout == title + "\n":
            return window
    return None


def wait_for_window(title, timeout=90, program=None):
    """The window titled `title` once it is visible; None when `timeout` seconds pass first or
    `program` (the Child whose window it is) has ended."""
    ids = []
    poll(lambda: ids.append(window_named(title)) or ids[-1] is not None or
         (program is not None and program.ended()), timeout, 0.1)
    return ids[-1] if ids else None


def press_keys(window, *keys):
    """Focuses `window` (trying again until it takes the focus) and presses `keys` in turn."""
    if not poll(lambda: run(["xdotool", "windowfocus", "--sync", window]).returncode == 0, 20, 0.1):
        return False
    return all(run(["xdotool", "key", "--clearmodifiers", key]).returncode == 0 for key in keys)


def click(window, dx, dy):
    """Raises `window` and clicks at (dx, dy) from the top left corner of its client area; dx
    counts from the right edge when negative. (xwininfo, not xdotool, tells where the client
    area of a wine window is.)"""
    info = run(["xwininfo", "-id", window]).stdout
    x = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1))
    y = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1))
    width = int(re.search(r"Width:\s+(\d+)", info).group(1))
    run(["xdotool", "windowraise", window])
    at_x = x + width + dx if dx < 0 else x + dx
    return run(["xdotool", "mousemove", str(at_x), str(y + dy), "click", "1"]).returncode == 0


def click_close_button(window):
    """Clicks the close button of the window manager's frame of `window` (top right, above the
    client area), as a user closes a window."""
    return click(window, -8, -10)


def key_events(recorder_output):
    """["press a scan 0x1e", ...] as the Windows key recorder printed them (keys only)."""
    return [line for line in recorder_output.splitlines() if line.startswith(("press ", "release "))]


class ProgramUnderWine(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="brenvale-wine-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.children = []

    def tearDown(self):
        for child in self.children:
            child.stop()

    def start(self, args, **kwargs):
        child = Child(args, **kwargs)
        self.children.append(child)
        return child

    def lay_out_program_folder(self):
        """The built program folder, with the test model and a profiles file whose first profile,
        "Space Trader", binds "jump" to the key a, then two mouse buttons and the wheel; no
        settings file (a first run)."""
        app = os.path.join(self.dir, "app")
        shutil.copytree(ARGS.bin, app, symlinks=True,
                        ignore=shutil.ignore_patterns("settings.json", "model"))
        os.makedirs(os.path.join(app, "model"))
        os.symlink(ARGS.model, os.path.join(app, "model", "test-model"))
        with open(os.path.join(app, "config", "model.ini"), "w") as f:
            f.write("model = test-model\n")
        with open(os.path.join(app, "config", "profiles.ini"), "w") as f:
            f.write("[General]\nstop listening = <stop>\n\n"
                    "[Space Trader]\njump = a, mouseright, mouse4, wheeldown\n\n"
                    "[Text Editor]\nfind = ctrl+f\n")
        return app

    def start_update_server(self, control_json=None, certificates="trusted"):
        """The local HTTPS server, answering the update check with a download address unless
        `control_json` says otherwise; the URL to ask and the test CA's file."""
        subprocess.run([ARGS.make_ca, ARGS.ca_dir], check=True, stdout=subprocess.DEVNULL)
        certs = os.path.join(ARGS.ca_dir, certificates)
        control = os.path.join(self.dir, "control.json")
        with open(control, "w") as f:
            json.dump(control_json or
                      {"paths": {"/update-check": {"json": {"url": "https://example.test/download"}}}},
                      f)
        self.requests = os.path.join(self.dir, "requests.jsonl")
        server = self.start([sys.executable, ARGS.https_server,
                             "--cert", os.path.join(certs, "server.pem"),
                             "--key", os.path.join(certs, "server.key"),
                             "--control", control, "--log", self.requests])
        self.assertTrue(server.wait_for_output("LISTENING ", 30), server.errors())
        port = re.search(r"LISTENING (\d+)", server.output()).group(1)
        # By name: libcurl's Schannel back end (7.88) matches only DNS names against the
        # certificate, so an address given as 127.0.0.1 fails its host check (error 60).
        trusted_ca = os.path.join(ARGS.ca_dir, "trusted", "ca.pem")
        return "https://localhost:%s/update-check" % port, trusted_ca

    def logged_requests(self):
        if not os.path.exists(self.requests):
            return []
        with open(self.requests) as f:
            return [json.loads(line) for line in f]

    def close_and_read_settings(self, program, window, app):
        """Closes `window` by its frame; the program must end with status 0. The settings file."""
        self.assertTrue(click_close_button(window))
        self.assertEqual(program.wait(60), 0, program.output() + program.errors())
        self.assertNotIn("FATAL ERROR", program.output())
        with open(os.path.join(app, "config", "settings.json"), "rb") as f:
            return f.read().decode("ascii")

    def test_first_run_terms_update_and_settings(self):
        app = self.lay_out_program_folder()
        url, ca = self.start_update_server()
        env = dict(os.environ, BRENVALE_TEST_UPDATE_URL=url, BRENVALE_TEST_CA_FILE=windows_path(ca))

        # Terms in the system's code page (Windows-1252) instead of UTF-8 are unreadable, as
        # on every system: the "TOS Read Error" box, status 1, no update check, nothing saved.
        terms_path = os.path.join(app, "tos_versions", "TOS_v1.0.4.txt")
        with open(terms_path, "rb") as f:
            terms = f.read()
        with open(terms_path, "wb") as f:
            f.write("Caf\u00e9 terms\r\n".encode("cp1252"))
        program = self.start(["wine", "brenvale_e2e.exe"], cwd=app, env=env)
        self.assertTrue(poll(lambda: window_named("TOS Read Error") is not None or
                             window_named("Terms of Service - Version 1.0.4") is not None or
                             program.ended(), 120, 0.1),
                        program.output() + program.errors())
        box = window_named("TOS Read Error")
        self.assertIsNotNone(box, program.output() + program.errors())
        self.assertTrue(press_keys(box, "Return"))
        self.assertEqual(program.wait(60), 1, program.output() + program.errors())
        self.assertIn("FATAL ERROR: Failed to read TOS file " + windows_path(terms_path) +
                      ": the text is not valid UTF-8 (byte 3). Exiting.\n", program.output())
        self.assertEqual(self.logged_requests(), [])
        self.assertFalse(os.path.exists(os.path.join(app, "config", "settings.json")))
        with open(terms_path, "wb") as f:
            f.write(terms)

        program = self.start(["wine", "brenvale_e2e.exe"], cwd=app, env=env)
        settings_path = windows_path(os.path.join(app, "config", "settings.json"))
        self.assertTrue(program.wait_for_output(
            "Warning: Could not load settings from " + settings_path +
            " (Reason: FileNotFoundError). Using defaults.\n", 120), program.output() + program.errors())

        # The terms: the text has the keyboard focus; Tab to the checkbox, tick it, Tab past
        # "Deny & Exit" to "Accept Terms" and press it.
        terms = wait_for_window("Terms of Service - Version 1.0.4", program=program)
        self.assertIsNotNone(terms, program.output() + program.errors())
        self.assertTrue(press_keys(terms, "Tab", "space", "Tab", "Tab", "space"))
        self.assertTrue(program.wait_for_output("TOS accepted and version 1.0.4 saved.\n", 60),
                        program.output() + program.errors())

        # One update request over HTTPS (the server's certificate checked against the test CA),
        # and the update window its answer opens, closed with its last button, "Close", once
        # the main window, which opens right after it, is up too (a click while it comes up can
        # land on it, blocked behind the update window).
        update = wait_for_window("Brenvale - Update", program=program)
        self.assertIsNotNone(update, program.output() + program.errors())
        window = wait_for_window("Brenvale", program=program)
        self.assertIsNotNone(window, program.output() + program.errors())
        requests = self.logged_requests()
        self.assertEqual(len(requests), 1)
        self.assertEqual(requests[0]["method"], "POST")
        self.assertEqual(requests[0]["path"], "/update-check")
        self.assertEqual(requests[0]["body"], '{"version": "1.0.4", "app_variant": "x64"}')
        self.assertIn("1.0.4 x64\n", program.output())
        info = run(["xwininfo", "-id", update]).stdout
        width = int(re.search(r"Width:\s+(\d+)", info).group(1))
        height = int(re.search(r"Height:\s+(\d+)", info).group(1))
        self.assertTrue(click(update, width // 2, height - 17))  # 5 pixels of padding below it
        self.assertTrue(poll(lambda: window_named("Brenvale - Update") is None, 30, 0.1),
                        program.output() + program.errors())

        # The main window; closing it saves the settings in their Windows form.
        mic = re.search(r"Default Microphone set: (.*) \(Index: (\d+)\)", program.output())
        self.assertIsNotNone(mic, program.output())
        settings = self.close_and_read_settings(program, window, app)
        # "Close" postpones nothing: the check stays due for the next start.
        self.assertEqual(settings, '{\r\n'
                                   '    "mic_index": %s,\r\n'
                                   '    "buffer_size": 4096,\r\n'
                                   '    "debounce_time": 1.0,\r\n'
                                   '    "active_profile": "Space Trader",\r\n'
                                   '    "tos_accepted_version": "1.0.4",\r\n'
                                   '    "update_postponed": 0\r\n'
                                   '}' % mic.group(2))

    def test_update_check_without_an_answer_opens_the_main_window(self):
        # The same limits as on Linux: a server whose certificate the test CA did not sign is
        # refused, and each wait (TLS handshake, answer, body) is given up after 5 s without data.
        # Every failure means "no update": the main window opens and the check counts as done.
        path = "/update-check"
        offer = {"json": {"url": "https://example.test/download"}}
        cases = [
            ("untrusted certificate", "untrusted", {"paths": {path: offer}}, 0),
            ("stall in the TLS handshake", "trusted", {"handshake_delay": 600, "paths": {path: offer}}, 0),
            ("stall before answering", "trusted", {"paths": {path: dict(offer, delay=600)}}, 1),
            ("stall in the body", "trusted",
             {"paths": {path: dict(offer, stall_after=5, stall=600)}}, 1),
        ]
        for name, certificates, control, requests in cases:
            with self.subTest(name):
                self.dir = tempfile.mkdtemp(prefix="brenvale-wine-")
                self.addCleanup(shutil.rmtree, self.dir, True)
                app = self.lay_out_program_folder()
                with open(os.path.join(app, "config", "settings.json"), "wb") as f:
                    f.write(b'{\r\n    "tos_accepted_version": "1.0.4"\r\n}')
                url, ca = self.start_update_server(control, certificates)
                env = dict(os.environ, BRENVALE_TEST_UPDATE_URL=url,
                           BRENVALE_TEST_CA_FILE=windows_path(ca))
                before = int(time.time())
                program = self.start(["wine", "brenvale_e2e.exe"], cwd=app, env=env)
                # Without the limits the server would hold the program for 10 minutes.
                window = wait_for_window("Brenvale", 120, program)
                self.assertIsNotNone(window, program.output() + program.errors())
                self.assertIn("1.0.4 x64\n", program.output())
                self.assertIsNone(window_named("Brenvale - Update"))
                self.assertEqual(len(self.logged_requests()), requests)
                settings = self.close_and_read_settings(program, window, app)
                postponed = re.search(r'"update_postponed": (\d+)\r\n}$', settings)
                self.assertIsNotNone(postponed, repr(settings))
                self.assertGreaterEqual(int(postponed.group(1)), before)
                self.assertLessEqual(int(postponed.group(1)), int(time.time()))
                for child in self.children:
                    child.stop()
                self.children = []

    def test_spoken_keyword_presses_its_key_in_another_window(self):
        app = self.lay_out_program_folder()
        # Terms accepted and the update check not due: the main window opens at once, with the
        # profile "Text Editor". The window rule makes "Space Trader" follow the key recorder,
        # by its program's file name.
        settings = ('{\r\n    "mic_index": null,\r\n    "buffer_size": 4096,\r\n'
                    '    "debounce_time": 1.0,\r\n    "active_profile": "Text Editor",\r\n'
                    '    "tos_accepted_version": "1.0.4",\r\n'
                    '    "update_postponed": %d\r\n}' % int(time.time()))
        with open(os.path.join(app, "config", "settings.json"), "wb") as f:
            f.write(settings.encode("ascii"))
        recorder_program = os.path.basename(ARGS.recorder)
        with open(os.path.join(app, "config", "options.json"), "w") as f:
            json.dump({"window_profiles": [{"match": recorder_program.upper(),
                                            "profile": "Space Trader"}]}, f)
        # A window of another Windows program, as a game would be; there before the program, so
        # that it first comes to the front while the program listens.
        recorder = self.start(["wine", ARGS.recorder, "300"], cwd=self.dir)
        self.assertTrue(recorder.wait_for_output("ready\n", 60), recorder.errors())
        recorder_window = wait_for_window("Brenvale key recorder")
        self.assertIsNotNone(recorder_window)

        program = self.start(["wine", "brenvale_e2e.exe"], cwd=app)
        window = wait_for_window("Brenvale", program=program)
        self.assertIsNotNone(window, program.output() + program.errors())

        # "Start Listening", the button in the middle of the window's top.
        width = int(re.search(r"Width:\s+(\d+)", run(["xwininfo", "-id", window]).stdout).group(1))
        self.assertTrue(click(window, width // 2, 64))
        self.assertTrue(program.wait_for_output("Listening for: 'stop listening', 'find'\n", 60),
                        program.output() + program.errors())
        if ARGS.screenshot:
            run(["import", "-window", "root", ARGS.screenshot])

        # The key recorder comes to the front by a click into it: its rule's profile becomes
        # active, and the listener hears its keywords without a restart. Then "jump" is spoken.
        self.assertTrue(click(recorder_window, 100, 80))
        self.assertTrue(recorder.wait_for_output("focus\n", 30), recorder.output())
        self.assertTrue(program.wait_for_output(
            " matches the window rule '%s'\nProfile updated to: Space Trader (2 commands)\n"
            % recorder_program.upper(), 30), program.output() + program.errors())
        self.assertIn("Window in front: 'Brenvale key recorder' (program %s, class "
                      % recorder_program, program.output())
        self.assertTrue(program.wait_for_output("Listening for: 'stop listening', 'jump'\n", 30),
                        program.output() + program.errors())
        self.assertNotIn("Stop signal sent", program.output())
        with open(os.path.join(app, "config", "settings.json"), "rb") as f:
            self.assertIn(b'"active_profile": "Space Trader"', f.read())
        speech = self.start(["bash", ARGS.speak, "--mic", ARGS.rig, "--lead", "0.3", "--trail", "0.5",
                             "jump"])
        self.assertEqual(speech.wait(90), 0, speech.errors())
        self.assertTrue(program.wait_for_output("Detected: 'jump'\n", 60),
                        program.output() + program.errors())
        self.assertTrue(program.wait_for_output(" Command complete.\n", 30), program.output())
        # The key went down and came up again, with the scan code of A (0x1e): SendInput with
        # scan codes, as the Windows keyboard backend sends every key.
        self.assertTrue(poll(lambda: "release a scan 0x1e" in key_events(recorder.output()), 30),
                        recorder.output() + program.output())
        events = key_events(recorder.output())
        self.assertEqual(events.count("press a scan 0x1e"), events.count("release a scan 0x1e"),
                         recorder.output())
        for event in events:
            if event.startswith("press "):
                self.assertEqual(events.count(event), events.count("release " + event[6:]),
                                 recorder.output())
        # The buttons went down and up at the window under the pointer (the click put it there):
        # SendInput mouse input, XBUTTON1 for mouse4; the wheel turned one notch towards the user.
        self.assertTrue(poll(lambda: "wheel -120\n" in recorder.output(), 30), recorder.output())
        buttons = [line for line in recorder.output().splitlines()
                   if line.startswith(("buttonpress ", "buttonrelease ", "wheel "))]
        # (The click into the window comes first.)
        self.assertEqual(buttons[-5:], ["buttonpress right", "buttonrelease right",
                                        "buttonpress x1", "buttonrelease x1", "wheel -120"],
                         recorder.output())
        self.assertNotIn("key guardian", program.output())

        # Closed by its frame while listening.
        self.close_and_read_settings(program, window, app)
        recorder.stop()


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("bin", "recorder", "model", "rig", "speak", "https-server", "make-ca", "ca-dir"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--screenshot", default="")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
