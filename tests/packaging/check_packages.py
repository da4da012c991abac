#!/usr/bin/env python3
"""Checks velun's packages: the desktop file and the AppStream metainfo validate, cpack makes a
.deb and a .tar.gz holding the install folder and the desktop integration, the update archive
holds the install folder's contents, and the program unpacked from the .deb (dpkg -x into a
temporary root, never installed on the machine) starts from the desktop file's Exec line and maps
a window under Xvfb.

  check_packages.py --build BUILD --source SOURCE --cpack CPACK --version VERSION
"""

import argparse
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
from xml.etree import ElementTree

ARGS = None
INSTALL_DIR = "opt/velun"
# The program's compiled-in identifier, which names its desktop files, icon and window class:
# --app-id, from the build. Read before the rest of the arguments, for the names below.
APP_ID = sys.argv[sys.argv.index("--app-id") + 1] if "--app-id" in sys.argv[:-1] else ""
DESKTOP_FILE = "usr/share/applications/%s.desktop" % APP_ID
METAINFO_FILE = "usr/share/metainfo/%s.metainfo.xml" % APP_ID
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256, 512)
# Every file both packages must hold, relative to the root they install into.
EXPECTED_FILES = (
    [INSTALL_DIR + "/velun-app",
     INSTALL_DIR + "/icons/velun.svg",
     DESKTOP_FILE,
     METAINFO_FILE,
     "usr/share/icons/hicolor/scalable/apps/%s.svg" % APP_ID]
    + ["usr/share/icons/hicolor/%dx%d/apps/%s.png" % (size, size, APP_ID) for size in ICON_SIZES])
# Where the packages may put files at all: the install folder and the desktop integration.
ALLOWED_PREFIXES = (INSTALL_DIR + "/", "usr/share/applications/", "usr/share/metainfo/",
                    "usr/share/icons/hicolor/")
TOOLS = ("desktop-file-validate", "appstreamcli", "dpkg-deb", "xvfb-run", "xdotool")


def run(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, **kwargs)


def files_only(names):
    """Package member names without "./" and without folders."""
    return {name[2:] if name.startswith("./") else name for name in names}


def desktop_key(path, key):
    with open(path, encoding="utf-8") as f:
        in_entry = False
        for line in f:
            line = line.strip()
            if line.startswith("["):
                in_entry = line == "[Desktop Entry]"
            elif in_entry and line.startswith(key + "="):
                return line[len(key) + 1:]
    return None


class Packages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        missing = [tool for tool in TOOLS if shutil.which(tool) is None]
        if missing:
            raise RuntimeError("missing tools (scripts/setup installs them): " + ", ".join(missing))
        cls.work = tempfile.mkdtemp(prefix="velun-packaging-")
        out = run([ARGS.cpack, "-G", "DEB;TGZ", "--config", os.path.join(ARGS.build, "CPackConfig.cmake"),
                   "-B", cls.work], timeout=400)
        if out.returncode != 0:
            raise AssertionError("cpack failed:\n" + out.stdout[-3000:] + out.stderr[-3000:])
        cls.deb = os.path.join(cls.work, "velun_%s_amd64.deb" % ARGS.version)
        cls.tgz = os.path.join(cls.work, "velun-%s-Linux.tar.gz" % ARGS.version)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_desktop_file_and_metainfo_validate(self):
        source = os.path.join(ARGS.source, "packaging")
        desktop = os.path.join(source, os.path.basename(DESKTOP_FILE))
        metainfo = os.path.join(source, os.path.basename(METAINFO_FILE))
        for argv in (["desktop-file-validate", desktop],
                     ["appstreamcli", "validate", "--no-net", "--pedantic", metainfo]):
            with self.subTest(tool=argv[0]):
                out = run(argv, timeout=60)
                self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        # Docks tie windows, launcher entries and software-centre entries together by one id.
        self.assertEqual(desktop_key(desktop, "Icon"), APP_ID)
        self.assertEqual(desktop_key(desktop, "StartupWMClass"), APP_ID)
        component = ElementTree.parse(metainfo).getroot()
        self.assertEqual(component.findtext("id"), APP_ID)
        self.assertEqual(component.findtext("launchable[@type='desktop-id']"), APP_ID + ".desktop")
        # Software centres show the newest release entry as the package's version.
        releases = component.findall("releases/release")
        self.assertTrue(releases, "no release entry in the metainfo")
        self.assertEqual(releases[0].get("version"), ARGS.version)

    def deb_members(self):
        self.assertTrue(os.path.isfile(self.deb), "no " + os.path.basename(self.deb))
        out = run(["dpkg-deb", "-c", self.deb], timeout=60)
        self.assertEqual(out.returncode, 0, out.stderr)
        members = {}
        for line in out.stdout.splitlines():
            fields = line.split(None, 5)
            members[fields[5].split(" -> ")[0]] = fields[0]
        return members

    def check_file_list(self, modes):
        names = files_only(name for name, mode in modes.items() if not mode.startswith("d"))
        for expected in EXPECTED_FILES:
            with self.subTest(file=expected):
                self.assertIn(expected, names)
        self.assertEqual([name for name in names if not name.startswith(ALLOWED_PREFIXES)], [])
        program = next(mode for name, mode in modes.items() if files_only([name]) == {INSTALL_DIR + "/velun-app"})
        self.assertEqual(program[3], "x", "velun-app is not executable: " + program)

    def test_deb_holds_the_install_folder_and_desktop_files(self):
        self.check_file_list(self.deb_members())
        fields = run(["dpkg-deb", "-f", self.deb, "Package", "Version", "Depends"], timeout=60).stdout
        self.assertIn("Package: velun\n", fields)
        self.assertIn("Version: %s\n" % ARGS.version, fields)
        # The shared-library dependencies were worked out, so apt pulls in WebKitGTK.
        self.assertIn("libwebkit2gtk-4.1", fields)

    def test_tarball_holds_the_same_files(self):
        self.assertTrue(os.path.isfile(self.tgz), "no " + os.path.basename(self.tgz))
        top = "velun-%s-Linux/" % ARGS.version
        with tarfile.open(self.tgz) as archive:
            members = archive.getmembers()
        outside = [m.name for m in members if not (m.name + "/").startswith(top)]
        self.assertEqual(outside, [])
        modes = {m.name[len(top):]: ("d" if m.isdir() else "-") + ("rwx" if m.mode & 0o100 else "rw-")
                 for m in members if m.name != top.rstrip("/")}
        self.check_file_list(modes)

    def test_update_archive_holds_the_install_folder_contents(self):
        out = run(["cmake", "--build", ARGS.build, "--target", "update-archive"], timeout=400)
        self.assertEqual(out.returncode, 0, out.stdout[-3000:] + out.stderr[-3000:])
        path = os.path.join(ARGS.build, "velun-%s-linux-x86_64.tar.gz" % ARGS.version)
        with tarfile.open(path, "r:gz") as archive:
            names = {name[2:] if name.startswith("./") else name for name in archive.getnames()}
            program = archive.getmember(next(n for n in archive.getnames() if n.endswith("velun-app")))
        self.assertIn("velun-app", names)
        self.assertIn("icons/velun.svg", names)
        self.assertTrue(program.mode & 0o100, "velun-app is not executable in the update archive")
        self.assertEqual([n for n in names if n.startswith(("opt", "usr", "/", ".."))], [])

    def test_program_from_the_deb_starts_from_the_desktop_exec_line(self):
        root = os.path.join(self.work, "root")
        out = run(["dpkg-deb", "-x", self.deb, root], timeout=120)
        self.assertEqual(out.returncode, 0, out.stderr)
        desktop = os.path.join(root, DESKTOP_FILE)
        command = desktop_key(desktop, "Exec")
        self.assertIsNotNone(command, "no Exec line")
        # Launchers tie the window to the desktop file through this name.
        wm_class = desktop_key(desktop, "StartupWMClass")
        self.assertEqual(wm_class, APP_ID)
        argv = [arg for arg in shlex.split(command) if not (len(arg) == 2 and arg.startswith("%"))]
        self.assertTrue(argv[0].startswith("/" + INSTALL_DIR + "/"), command)
        argv[0] = root + argv[0]
        home = os.path.join(self.work, "home")
        os.makedirs(home)
        env = dict(os.environ, VELUN_HOME=home, HOME=home, NO_AT_BRIDGE="1")
        for name in ("VELUN_APP_BEHIND", "VELUN_TAB_VIEWS", "VELUN_APP_OTHER_CLI", "DISPLAY",
                     "WAYLAND_DISPLAY"):
            env.pop(name, None)
        out = run(["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", sys.executable, os.path.abspath(__file__),
                   "--launch", root, wm_class] + argv, env=env, timeout=200)
        self.assertEqual(out.returncode, 0, out.stdout[-3000:] + out.stderr[-3000:])
        self.assertIn("window mapped", out.stdout)


def window_with_class(wm_class):
    """Whether a visible window's WM_CLASS instance or class is the name (xdotool matches a
    regular expression without case)."""
    pattern = "^" + "".join("\\" + c if not c.isalnum() else c for c in wm_class) + "$"
    return any(subprocess.run(["xdotool", "search", "--onlyvisible", option, pattern],
                              capture_output=True).returncode == 0
               for option in ("--classname", "--class"))


def launch(root, wm_class, argv):
    """Inside Xvfb: starts the program, waits for its window, checks where it runs from and its
    window class, ends it."""
    log = tempfile.TemporaryFile()
    program = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    try:
        found = subprocess.run(["timeout", "90", "xdotool", "search", "--sync", "--onlyvisible", "--name", "velun"],
                               capture_output=True, text=True)
        exe = os.path.realpath("/proc/%d/exe" % program.pid)
        class_found = found.returncode == 0 and window_with_class(wm_class)
        alive = program.poll() is None
    finally:
        if program.poll() is None:
            program.send_signal(signal.SIGTERM)
            try:
                program.wait(15)
            except subprocess.TimeoutExpired:
                program.kill()
                program.wait()
    log.seek(0)
    output = log.read().decode("utf-8", "replace")
    if found.returncode != 0 or not alive:
        print("no velun window (xdotool status %d, program %s)\n%s" % (
            found.returncode, "running" if alive else "ended with %s" % program.returncode, output[-3000:]))
        return 1
    if not exe.startswith(os.path.realpath(root) + "/"):
        print("the program runs from %s, not from the unpacked package" % exe)
        return 1
    if not class_found:
        print("no window of class %s (the desktop file's StartupWMClass)" % wm_class)
        return 1
    print("window mapped: %s" % exe)
    return 0


def main():
    global ARGS
    if len(sys.argv) > 4 and sys.argv[1] == "--launch":
        return launch(sys.argv[2], sys.argv[3], sys.argv[4:])
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--cpack", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--app-id", required=True)
    ARGS, rest = parser.parse_known_args()
    result = unittest.main(argv=[sys.argv[0], "-v"] + rest, exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
