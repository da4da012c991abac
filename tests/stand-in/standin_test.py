#!/usr/bin/env python3
"""Checks the stand-in tool and server with real processes, sockets and HTTP.

Usage: standin_test.py PATH-TO-STAND-IN-TOOL. Prints one line per failed check and a closing
line "N passed, M failed"; exits 1 when anything failed.
"""

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

TOOL = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else None
KEY_REQUEST = b'{"id":"key","method":"app.key","params":{}}\n'
STANDIN_VARIABLES = [name for name in os.environ if name.startswith("VELUN_")]

passed = 0
failed = 0
homes = []


def check(name, condition, detail=""):
    global passed, failed
    if condition:
        passed += 1
    else:
        failed += 1
        print("FAILED: %s %s" % (name, detail))


def clean_env(**changes):
    env = {k: v for k, v in os.environ.items() if k not in STANDIN_VARIABLES}
    env.update(changes)
    return env


def new_home(prefix="velun-standin-"):
    home = tempfile.mkdtemp(prefix=prefix)
    homes.append(home)
    return home


def run(args, env, timeout=30, cwd=None):
    return subprocess.run([TOOL] + args, env=env, capture_output=True, timeout=timeout, cwd=cwd)


def status(env):
    result = run(["--json", "status"], env)
    if result.returncode != 0:
        raise AssertionError("status failed: %r" % result.stderr)
    return json.loads(result.stdout)


def key_exchange(path, request=KEY_REQUEST, timeout=5.0):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
        client.settimeout(timeout)
        client.connect(path)
        client.sendall(request)
        return json.loads(client.makefile("rb").readline())


def pid_gone(pid, wait=10.0):
    deadline = time.monotonic() + wait
    while time.monotonic() < deadline:
        # The ended server is reparented; a zombie waiting for its new parent counts as gone.
        try:
            with open("/proc/%d/stat" % pid) as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return True
        except OSError:
            return True
        time.sleep(0.05)
    return False


def http(method, url, body=None):
    request = urllib.request.Request(url, data=body, method=method)
    try:
        with urllib.request.urlopen(request, timeout=5) as reply:
            return reply.status, reply.read().decode()
    except urllib.error.HTTPError as error:
        return error.code, error.read().decode()


def fnv1a64(data):
    h = 0xCBF29CE484222325
    for byte in data:
        h = ((h ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def test_version():
    env = clean_env(VELUN_HOME=new_home())
    cases = [
        ({}, '{"committed":100,"version":"0.7.1"}'),
        ({"VELUN_STANDIN_COMMITTED": "none"}, '{"version":"0.7.1"}'),
        ({"VELUN_STANDIN_COMMITTED": "3.0"}, '{"committed":3.0,"version":"0.7.1"}'),
        ({"VELUN_STANDIN_COMMITTED": "7", "VELUN_STANDIN_VERSION": "0.6.0"},
         '{"committed":7,"version":"0.6.0"}'),
    ]
    for changes, expected in cases:
        result = run(["version"], dict(env, **changes))
        check("version %r" % changes, result.returncode == 0 and result.stdout.decode().strip() == expected,
              repr(result.stdout))


def test_paths():
    tmp = new_home("velun-tmp-")
    check("fnv vectors", fnv1a64(b"") == 0xCBF29CE484222325 and fnv1a64(b"a") == 0xAF63DC4C8601EC8C
          and fnv1a64(b"foobar") == 0x85944171F73967E8)

    def paths(env):
        result = run(["paths"], env)
        return json.loads(result.stdout)

    base = clean_env()
    for name in ("VELUN_HOME", "HOME", "USERPROFILE", "TMPDIR"):
        base.pop(name, None)
    home85 = "/" + "h" * 84
    home86 = "/" + "h" * 85
    hashed86 = "%016x" % fnv1a64(home86.encode())
    cases = [
        ("VELUN_HOME wins", {"VELUN_HOME": "/x/y", "HOME": "/u"}, "/x/y", "/x/y/velun.sock", "/x/y/app.sock"),
        ("empty VELUN_HOME", {"VELUN_HOME": ""}, "", "velun.sock", "app.sock"),
        ("HOME with slash", {"HOME": "/u/"}, "/u/.config/velun", "/u/.config/velun/velun.sock",
         "/u/.config/velun/app.sock"),
        ("empty HOME", {"HOME": "", "USERPROFILE": "/p"}, ".config/velun", ".config/velun/velun.sock",
         ".config/velun/app.sock"),
        ("USERPROFILE", {"USERPROFILE": "/p"}, "/p/.config/velun", "/p/.config/velun/velun.sock",
         "/p/.config/velun/app.sock"),
        ("96 bytes stay", {"VELUN_HOME": home85}, home85, home85 + "/velun.sock", home85 + "/app.sock"),
        ("97 bytes move", {"VELUN_HOME": home86, "TMPDIR": tmp}, home86,
         tmp + "/velun-" + hashed86 + ".sock", home86 + "/app.sock"),
        ("empty TMPDIR", {"VELUN_HOME": home86, "TMPDIR": ""}, home86,
         "velun-" + hashed86 + ".sock", home86 + "/app.sock"),
        ("no TMPDIR", {"VELUN_HOME": home86}, home86, "/tmp/velun-" + hashed86 + ".sock",
         home86 + "/app.sock"),
    ]
    for name, changes, home, server, control in cases:
        got = paths(dict(base, **changes))
        check("paths: " + name, got == {"home": home, "server_socket": server, "control_socket": control},
              repr(got))
    check("paths: no home", paths(base) == {"home": None, "server_socket": None, "control_socket": None})
    absent = os.path.join(new_home(), "absent")
    run(["paths"], dict(base, VELUN_HOME=absent))
    check("paths creates no home", not os.path.exists(absent))

    # Homes that differ only in invalid bytes hash alike: each invalid byte becomes U+FFFD.
    long_a = b"/" + b"i" * 90 + b"\xff"
    long_b = b"/" + b"i" * 90 + b"\xfe"
    out = []
    for home in (long_a, long_b):
        env = dict((k.encode(), v.encode()) for k, v in base.items())
        env[b"VELUN_HOME"] = home
        env[b"TMPDIR"] = b"/t"
        out.append(json.loads(subprocess.run([TOOL, "paths"], env=env, capture_output=True).stdout))
    expected = "/t/velun-%016x.sock" % fnv1a64(b"/" + b"i" * 90 + "\ufffd".encode())
    check("paths: invalid UTF-8 hashed lossily", out[0]["server_socket"] == expected == out[1]["server_socket"],
          repr(out))


def test_server_life():
    home = new_home()
    env = clean_env(VELUN_HOME=home, VELUN_STANDIN_KEY="key-123", VELUN_STANDIN_SERVER_COMMITTED="42")

    # Two callers at once get one server.
    callers = [subprocess.Popen([TOOL, "--json", "status"], env=env, stdout=subprocess.PIPE) for _ in range(2)]
    results = [json.loads(c.communicate(timeout=30)[0]) for c in callers]
    first = results[0]
    check("concurrent status: one server", results[0]["pid"] == results[1]["pid"], repr(results))
    check("status members", first["version"] == "0.7.1" and first["committed"] == 42
          and first["local_url"].startswith("http://127.0.0.1:")
          and first["url"] == first["local_url"].replace("127.0.0.1", "localhost"), repr(first))

    # The server keeps what it was started with: a later caller's version does not change it.
    again = status(dict(env, VELUN_STANDIN_VERSION="0.6.0"))
    check("status twice: same pid", again["pid"] == first["pid"])
    check("server keeps its own version", again["version"] == "0.7.1", repr(again))
    overridden = status(dict(env, VELUN_STANDIN_LOCAL_URL="", VELUN_STANDIN_URL="none"))
    check("address overrides", overridden.get("local_url") == "" and "url" not in overridden, repr(overridden))

    sock = os.path.join(home, "velun.sock")
    check("key over the socket", key_exchange(sock) == {"id": "key", "result": {"key": "key-123"}})
    check("unknown request refused", "error" in key_exchange(sock, b'{"id":7,"method":"other"}\n'))

    base = first["local_url"]
    code, page = http("GET", base + "/welcome")
    check("welcome page", code == 200 and "window.velunMenu" in page and "window.velunFullScreen" in page)
    code, page = http("GET", base + "/d/abc")
    check("conversation page", code == 200 and "Conversation abc" in page)
    for path in ("/", "/settings", "/update.html", "/test/invoke?cmd=app_key&args=%7B%7D",
                 "/test/open?url=x", "/beacon"):
        check("page " + path, http("GET", base + path)[0] == 200)
    check("missing page", http("GET", base + "/nothing")[0] == 404)

    http("GET", base + "/beacon?run=1")
    http("POST", base + "/report", json.dumps({"page": "p", "event": "e", "detail": [1]}).encode())
    reports = json.loads(http("GET", base + "/reports")[1])
    check("reports kept in order", [(r["page"], r["event"]) for r in reports][-2:]
          == [("beacon", "beacon-request"), ("p", "e")] and reports[-1]["detail"] == [1], repr(reports))
    http("DELETE", base + "/reports")
    check("reports cleared", json.loads(http("GET", base + "/reports")[1]) == [])

    stop = run(["server", "stop"], env)
    check("stop exits 0", stop.returncode == 0, repr(stop.stderr))
    check("stop ends the server", pid_gone(first["pid"]))
    check("stop removes the socket", not os.path.exists(sock))
    check("stop removes the state", not os.path.exists(os.path.join(home, "standin-server.json")))
    check("stop with no server", run(["server", "stop"], env).returncode == 0)

    calls = [json.loads(line)["argv"] for line in open(os.path.join(home, "standin-calls.jsonl"))]
    check("calls logged", ["server", "stop"] in calls and ["--json", "status"] in calls)


def test_failures():
    env = clean_env(VELUN_HOME=new_home())
    result = run(["--json", "status"], dict(env, VELUN_STANDIN_FAIL="boom"))
    check("fail: exit 1", result.returncode == 1)
    check("fail: message", json.loads(result.stderr) == {"error": {"message": "boom"}}, repr(result.stderr))

    hanging = subprocess.Popen([TOOL, "version"], env=dict(env, VELUN_STANDIN_HANG="version"),
                               stdout=subprocess.DEVNULL)
    try:
        hanging.wait(timeout=1.0)
        check("hang: still running", False)
    except subprocess.TimeoutExpired:
        check("hang: still running", True)
    hanging.kill()
    hanging.wait()

    check("usage", run(["nonsense"], env).returncode == 2)


def test_relative_paths_write_nothing():
    # A relative home or socket path would put files in the caller's folder.
    cwd = new_home("velun-cwd-")
    home = new_home()
    long_home = os.path.join(home, "l" * max(1, 100 - len(home)))
    base = clean_env()
    for name in ("VELUN_HOME", "HOME", "USERPROFILE", "TMPDIR"):
        base.pop(name, None)
    # name, environment, what `server stop` returns (a relative home is refused; an absolute one
    # with no server is fine)
    for name, changes, stop in (("empty VELUN_HOME", {"VELUN_HOME": ""}, 1),
                                ("empty HOME", {"HOME": ""}, 1),
                                ("empty TMPDIR", {"VELUN_HOME": long_home, "TMPDIR": ""}, 0)):
        env = dict(base, **changes)
        run(["paths"], env, cwd=cwd)
        result = run(["--json", "status"], env, cwd=cwd)
        check("relative: status fails with " + name, result.returncode == 1
              and "not absolute" in json.loads(result.stderr)["error"]["message"], repr(result.stderr))
        check("relative: stop with " + name, run(["server", "stop"], env, cwd=cwd).returncode == stop)
        check("relative: nothing written with " + name, os.listdir(cwd) == [], repr(os.listdir(cwd)))


def test_key_behaviours():
    # A long home folder also puts the server's socket in the temporary folder.
    tmp = new_home("velun-tmp-")
    home = new_home()
    long_home = os.path.join(home, "l" * max(1, 100 - len(home)))
    os.makedirs(long_home)
    for changes, expect in (({"VELUN_STANDIN_NO_KEY": "1"}, "no key"),
                            ({"VELUN_STANDIN_KEY_SILENT": "1"}, "silent")):
        env = clean_env(VELUN_HOME=long_home, TMPDIR=tmp, **changes)
        server = status(env)
        sock = os.path.join(tmp, "velun-%016x.sock" % fnv1a64(long_home.encode()))
        try:
            if expect == "no key":
                reply = key_exchange(sock)
                check("no key", reply == {"id": "key", "error": {"message": "no key for you"}}, repr(reply))
            else:
                try:
                    key_exchange(sock, timeout=0.5)
                    check("silent key", False)
                except socket.timeout:
                    check("silent key", True)
        finally:
            run(["server", "stop"], env)
        check("stopped after " + expect, pid_gone(server["pid"]))


def test_control():
    home = new_home()
    env = clean_env(VELUN_HOME=home)
    path = os.path.join(home, "app.sock")
    result = run(["control", "{}"], env)
    check("control without program", result.returncode == 1 and path in result.stderr.decode(), repr(result.stderr))

    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(1)
    tool = subprocess.Popen([TOOL, "control", '{"raise":true}', '{"info":true}'], env=env,
                            stdout=subprocess.PIPE)
    connection, _ = listener.accept()
    lines = connection.makefile("rb")
    seen = []
    for reply in (b'{"ok":true}\n', b'{"cli":"x","ok":true}\n'):
        seen.append(lines.readline())
        connection.sendall(reply)
    out = tool.communicate(timeout=10)[0]
    connection.close()
    listener.close()
    check("control sends lines", seen == [b'{"raise":true}\n', b'{"info":true}\n'], repr(seen))
    check("control prints replies", out == b'{"ok":true}\n{"cli":"x","ok":true}\n', repr(out))


def server_of(home):
    """The pid of a stand-in server serving `home`, or None."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                if b"__serve" not in f.read().split(b"\0"):
                    continue
            with open("/proc/%s/environ" % entry, "rb") as f:
                if b"VELUN_HOME=" + home.encode() in f.read().split(b"\0"):
                    return int(entry)
        except OSError:
            continue
    return None


def waits_for_a_lock(pid):
    with open("/proc/locks") as f:
        return any(len(fields) > 5 and fields[1] == "->" and fields[5] == str(pid)
                   for fields in (line.split() for line in f))


def test_stop_waits_for_an_abandoned_start():
    # The program ends its tool calls with it: a status call killed while its server was still
    # coming up must not leave that server beyond a stop.
    home = new_home()
    env = clean_env(VELUN_HOME=home)
    caller = subprocess.Popen([TOOL, "--json", "status"], env=env, stdout=subprocess.DEVNULL)
    deadline = time.monotonic() + 15
    pid = None
    while pid is None and time.monotonic() < deadline and caller.poll() is None:
        pid = server_of(home)
    if pid is None:
        caller.kill()
        caller.wait()
        check("abandoned start: a server was started", False)
        return
    # Held before it is up, for as long as the stop needs to show what it does.
    os.kill(pid, signal.SIGSTOP)
    try:
        caller.kill()
        caller.wait()
        stop = subprocess.Popen([TOOL, "server", "stop"], env=env)
        deadline = time.monotonic() + 15
        while stop.poll() is None and not waits_for_a_lock(stop.pid) and time.monotonic() < deadline:
            time.sleep(0.01)
    finally:
        os.kill(pid, signal.SIGCONT)
    check("abandoned start: stop exits 0", stop.wait(timeout=30) == 0)
    check("abandoned start: stop ends the server", pid_gone(pid))


def stop_leftovers():
    for home in homes:
        for root, _, files in os.walk(home):
            if "standin-server.json" in files:
                try:
                    state = json.load(open(os.path.join(root, "standin-server.json")))
                    os.kill(state["pid"], signal.SIGTERM)
                except (OSError, ValueError, KeyError):
                    pass
        shutil.rmtree(home, ignore_errors=True)


def main():
    if not TOOL or not os.access(TOOL, os.X_OK):
        print("usage: standin_test.py PATH-TO-STAND-IN-TOOL")
        return 2
    try:
        for test in (test_version, test_paths, test_server_life, test_failures,
                     test_relative_paths_write_nothing, test_key_behaviours, test_control,
                     test_stop_waits_for_an_abandoned_start):
            try:
                test()
            except Exception as error:  # one broken step must not hide the other checks
                check(test.__name__, False, "raised %r" % (error,))
    finally:
        stop_leftovers()
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
