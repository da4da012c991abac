#!/usr/bin/python3
"""Whole-process measurements of velun-app next to the minimal GTK + WebKitGTK program.

Run by bench/run inside Xvfb and a session bus. Both programs get the same environment: the same
rendering variables, a clean HOME (so that the login shell velun runs does not read the user's
dotfiles), and, for velun, the stand-in command-line tool and server from tools/stand-in.

  measure.py --app PATH --baseline PATH --stand-in PATH --work FOLDER --json OUT --markdown OUT

Figures:
  start     process start to the window mapped (first paint of the start page: X window viewable)
            and process start to the server's home page reporting from its first script
            (the stand-in server already running); median of RUNS runs, the two programs alternated
  memory    proportional set size (Pss of /proc/PID/smaps_rollup) summed over the process and all
            its descendants (WebKit's web and network processes) after load, and per extra tab
            view (velun: tab_view_show from a page) or extra web view (baseline: related, i.e.
            sharing the first view's web process, and unrelated)
  bridge    page-command round trips run by the stand-in's /test/loop page (cross-origin
            isolated, so its clock steps in 20 us): 100 warm-up calls, then 2,000 sequential calls
            each timed; update_state (large reply) and set_attention (small reply, the count
            changing with every call), next to two floors, both answering velun's own reply bytes
            (the JSON text after the "1" mark of velun's answer) with nothing else: evaluate (the
            page posts a message, the native side evaluates a script with the reply) and reply
            (the page posts its call as a string to a with-reply handler, the native side returns
            the reply as a string, the page parses it with JSON.parse); velun and the two floors
            take turns
  control   control-socket round trips of {"update":"state"} and {"info":true}, 1 and 16 clients
            (each on a connection of its own), each request in repeated lines and in lines that
            differ from the one before (every other line with a leading space), 100 warm-up then
            2,000 timed requests each, against
            the running velun-app and against a bare C server (bench/control_socket/bare_server.c)
            answering velun's own reply bytes; with --compare-app another build of velun-app and
            its own floor take turns in the same rounds
Every figure alternates velun and its floor in one run; ratios are the median of the per-round
(paired) ratios.
"""

import argparse
import itertools
import json
import os
import signal
import statistics
import subprocess
import sys
import time
import urllib.parse
import urllib.request

RUNS = int(os.environ.get("BENCH_RUNS", "9"))
MEMORY_RUNS = int(os.environ.get("BENCH_MEMORY_RUNS", "5"))
LOOP_RUNS = int(os.environ.get("BENCH_LOOP_RUNS", "5"))
LOOP_CALLS = int(os.environ.get("BENCH_LOOP_CALLS", "2000"))
LOOP_WARMUP = int(os.environ.get("BENCH_LOOP_WARMUP", "100"))
CONTROL_RUNS = int(os.environ.get("BENCH_CONTROL_RUNS", "9"))
SETTLE = float(os.environ.get("BENCH_SETTLE", "3.0"))
# The delay before a test page calls tab_view_show: long enough to measure the window before.
TAB_DELAY_MS = int((SETTLE + 4.0) * 1000)
WAIT = 60.0


class BenchError(Exception):
    pass


# ---- processes --------------------------------------------------------------------------------

def process_table():
    """pid -> (ppid, start time, command name) for every process."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        table[int(entry)] = (int(fields[1]), fields[19], name)
    return table


def descendants(root):
    """The process and its descendants: pid -> (start time, name)."""
    table = process_table()
    tree = {}
    if root in table:
        tree[root] = (table[root][1], table[root][2])
    grew = True
    while grew:
        grew = False
        for pid, (ppid, start, name) in table.items():
            if ppid in tree and pid not in tree:
                tree[pid] = (start, name)
                grew = True
    return tree


def pss_kib(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def tree_pss_mib(root):
    tree = descendants(root)
    total = sum(pss_kib(pid) for pid in tree)
    web = sum(1 for start, name in tree.values() if name.startswith("WebKitWebProces"))
    return total / 1024.0, web


class Program:
    """One started program; stop() ends it and every descendant it left, by pid."""

    def __init__(self, argv, env, log):
        self.log = open(log, "ab")
        self.started = time.time()
        self.process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=self.log,
                                        stderr=self.log)
        self.pid = self.process.pid
        self.seen = {}

    def remember_tree(self):
        self.seen.update(descendants(self.pid))

    def stop(self):
        self.remember_tree()
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        deadline = time.monotonic() + 5
        table = process_table()
        left = {pid for pid, (start, _) in self.seen.items()
                if pid != self.pid and pid in table and table[pid][1] == start}
        while left and time.monotonic() < deadline:
            time.sleep(0.05)
            table = process_table()
            left = {pid for pid in left if pid in table and table[pid][1] == self.seen[pid][0]}
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        self.log.close()


def main_thread_cpu_ms(pid):
    """CPU time of the process's main thread so far (the scheduler's count, in ns)."""
    try:
        with open("/proc/%d/task/%d/schedstat" % (pid, pid)) as f:
            return int(f.read().split()[0]) / 1e6
    except OSError:
        return float("nan")


def window_mapped(pid):
    result = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return result.returncode == 0


# ---- the stand-in server ----------------------------------------------------------------------

class StandIn:
    def __init__(self, tool, env):
        self.tool = tool
        self.env = env
        out = subprocess.run([tool, "--json", "status"], env=env, capture_output=True, text=True,
                             timeout=30)
        if out.returncode != 0:
            raise BenchError("the stand-in server did not start: " + out.stderr.strip())
        self.base = json.loads(out.stdout)["local_url"]

    def stop(self):
        subprocess.run([self.tool, "server", "stop"], env=self.env, timeout=30,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def reports(self):
        with urllib.request.urlopen(self.base + "/reports", timeout=10) as reply:
            return json.loads(reply.read())

    def clear(self):
        request = urllib.request.Request(self.base + "/reports", method="DELETE")
        urllib.request.urlopen(request, timeout=10).read()

    def wait_report(self, match, program=None, timeout=WAIT, every=0.02, what="the page"):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for report in self.reports():
                if match(report):
                    return report
            if program is not None and program.process.poll() is not None:
                raise BenchError("the program ended (status %s)" % program.process.returncode)
            time.sleep(every)
        seen = ["%s %s %s" % (r.get("page"), r.get("event"), json.dumps(r.get("detail"))[:200])
                for r in self.reports()[-4:]]
        raise BenchError("no report from %s within %d s; last reports: %s" % (what, timeout, "; ".join(seen)))

    def control_open(self, address):
        line = json.dumps({"open": address})
        out = subprocess.run([self.tool, "control", line], env=self.env, capture_output=True,
                             text=True, timeout=30)
        if out.returncode != 0 or '"ok":true' not in out.stdout.replace(" ", ""):
            raise BenchError("control open failed: " + (out.stdout + out.stderr).strip())


def same_address(a, b):
    """Equal path and query parameters: the page reports its address as the engine wrote it."""
    if a is None or b is None:
        return False
    x, y = urllib.parse.urlsplit(a), urllib.parse.urlsplit(b)
    return (x.netloc, x.path, urllib.parse.parse_qs(x.query)) == (y.netloc, y.path, urllib.parse.parse_qs(y.query))


def page_load(page, href=None):
    def match(report):
        return (report.get("event") == "load" and report.get("page") == page
                and (href is None or same_address(report.get("href"), href)))
    return match


# ---- the measurements -------------------------------------------------------------------------

class Bench:
    def __init__(self, args):
        self.args = args
        work = args.work
        user_home = os.path.join(work, "user-home")
        os.makedirs(user_home, exist_ok=True)
        self.velun_home = os.path.join(work, "velun-home")
        os.makedirs(self.velun_home, exist_ok=True)
        env = {k: v for k, v in os.environ.items()
               if k not in ("VELUN_APP_BEHIND", "VELUN_TAB_VIEWS", "WEBKIT_DISABLE_DMABUF_RENDERER",
                            "GDK_GL", "WEBKIT_DISABLE_COMPOSITING_MODE")}
        env["HOME"] = user_home
        env["SHELL"] = "/bin/bash"
        env["VELUN_HOME"] = self.velun_home
        env["VELUN_APP_OTHER_CLI"] = args.stand_in
        # velun applies these itself when the machine has no GPU render node; the baseline gets
        # the same values so that both render the same way.
        self.render_env = {}
        if not any(name.startswith("renderD") for name in _listdir("/dev/dri")):
            self.render_env = {"WEBKIT_DISABLE_DMABUF_RENDERER": "1", "GDK_GL": "disable"}
        env.update(self.render_env)
        self.env = env
        self.logs = os.path.join(work, "logs")
        os.makedirs(self.logs, exist_ok=True)
        self.replies = os.path.join(work, "replies")
        os.makedirs(self.replies, exist_ok=True)
        self.server = StandIn(args.stand_in, env)
        self.base = self.server.base
        self.home_href = self.base + "/"
        self.results = {"base": self.base, "render_env": self.render_env}
        # A first start, as a user's first: it writes "app-started" and "app-version", so that
        # every later start lands on the server's home page, as the baseline does (the first
        # lands on "/welcome"), with no What's new record in the update status.
        program = self.start("velun")
        try:
            self.server.wait_report(page_load("welcome"), program, what="the first start's welcome page")
            time.sleep(1)
        finally:
            program.stop()

    def start(self, which, address=None, extra=None, extra_address=None, answer=None):
        log = os.path.join(self.logs, which + ".log")
        if which == "velun":
            argv = [self.args.app]
        else:
            argv = [self.args.baseline, address or self.home_href, "--replies", self.replies]
            if answer:
                argv += ["--answer", answer]
            if extra:
                argv += ["--extra", extra]
            if extra_address:
                argv += ["--extra-address", extra_address]
        return Program(argv, self.env, log)

    # -- start --

    def start_once(self, which):
        self.server.clear()
        program = self.start(which)
        try:
            mapped = None
            loaded = None
            cpu = None
            deadline = time.monotonic() + WAIT
            while (mapped is None or loaded is None) and time.monotonic() < deadline:
                if mapped is None and window_mapped(program.pid):
                    mapped = time.time() - program.started
                if loaded is None:
                    for report in self.server.reports():
                        if page_load("home", self.home_href)(report):
                            loaded = report["time"] - program.started
                            cpu = main_thread_cpu_ms(program.pid)
                if program.process.poll() is not None:
                    raise BenchError("%s ended during start (status %s)" % (which, program.process.returncode))
                time.sleep(0.01)
            if mapped is None or loaded is None:
                raise BenchError("%s: no window or no page load within %d s" % (which, WAIT))
            return mapped * 1000.0, loaded * 1000.0, cpu
        finally:
            program.stop()

    def measure_start(self):
        # One untimed start of each warms the caches.
        for which in ("velun", "baseline"):
            program = self.start(which)
            try:
                self.server.wait_report(lambda r: r.get("event") == "load", program)
                time.sleep(1)
            finally:
                program.stop()
        runs = {"velun": [], "baseline": []}
        for run in range(RUNS):
            for which in (("velun", "baseline") if run % 2 == 0 else ("baseline", "velun")):
                runs[which].append(self.start_once(which))
        result = {}
        for which, values in runs.items():
            result[which] = {
                "mapped_ms": statistics.median(v[0] for v in values),
                "loaded_ms": statistics.median(v[1] for v in values),
                "main_cpu_ms": statistics.median(v[2] for v in values),
                "runs": values,
            }
        pairs = list(zip(runs["velun"], runs["baseline"]))
        result["paired_mapped"] = statistics.median(v[0] / b[0] for v, b in pairs)
        result["paired_loaded"] = statistics.median(v[1] / b[1] for v, b in pairs)
        result["paired_cpu"] = statistics.median(v[2] / b[2] for v, b in pairs)
        self.results["start"] = result

    # -- memory --

    def settle_pss(self, program):
        time.sleep(SETTLE)
        program.remember_tree()
        return tree_pss_mib(program.pid)

    def memory_velun_once(self):
        self.server.clear()
        program = self.start("velun")
        try:
            self.server.wait_report(page_load("home", self.home_href), program, what="the home page")
            one, web_one = self.settle_pss(program)
            # A second window whose page creates two tab views one after the other: tab t2's
            # page creates tab t3.
            def invoke_page(tab, address):
                args = json.dumps({"tab": tab, "address": address, "close": False}, separators=(",", ":"))
                return "%s/test/invoke?%s" % (self.base, urllib.parse.urlencode(
                    {"cmd": "tab_view_show", "args": args, "delay": str(TAB_DELAY_MS)}))
            t3 = self.base + "/d/3"
            t2 = invoke_page("t3", t3)
            w2 = invoke_page("t2", t2)
            self.server.control_open(w2)
            self.server.wait_report(page_load("test-invoke", w2), program, what="the second window")
            two, web_two = self.settle_pss(program)
            self.server.wait_report(page_load("test-invoke", t2), program, what="tab view t2")
            tab2, web_tab2 = self.settle_pss(program)
            self.server.wait_report(page_load("conversation", t3), program, what="tab view t3")
            tab3, web_tab3 = self.settle_pss(program)
            failed = [r for r in self.server.reports()
                      if r.get("event") == "invoke-result" and not r["detail"].get("ok")]
            if failed:
                raise BenchError("tab_view_show failed: %s" % failed[0]["detail"])
            return {"one": one, "window": two - one, "tab": [tab2 - two, tab3 - tab2],
                    "web_processes": [web_one, web_two, web_tab2, web_tab3]}
        finally:
            program.stop()

    def memory_baseline_once(self, extra):
        self.server.clear()
        d2, d3 = self.base + "/d/2", self.base + "/d/3"
        program = self.start("baseline", extra=extra, extra_address=d2)
        try:
            self.server.wait_report(page_load("home", self.home_href), program)
            one, web_one = self.settle_pss(program)
            os.kill(program.pid, signal.SIGUSR2)
            self.server.wait_report(page_load("conversation", d2), program)
            two, web_two = self.settle_pss(program)
            os.kill(program.pid, signal.SIGUSR2)
            deadline = time.monotonic() + WAIT
            while sum(1 for r in self.server.reports() if page_load("conversation", d2)(r)) < 2:
                if time.monotonic() > deadline:
                    raise BenchError("the third baseline view did not load")
                time.sleep(0.05)
            three, web_three = self.settle_pss(program)
            return {"one": one, "view": [two - one, three - two],
                    "web_processes": [web_one, web_two, web_three]}
        finally:
            program.stop()

    def measure_memory(self):
        velun, related, unrelated = [], [], []
        for _ in range(MEMORY_RUNS):
            velun.append(self.memory_velun_once())
            related.append(self.memory_baseline_once("related"))
            unrelated.append(self.memory_baseline_once("unrelated"))

        def med(values):
            return statistics.median(values)
        self.results["memory"] = {
            "velun": {"one_mib": med(r["one"] for r in velun),
                      "window_mib": med(r["window"] for r in velun),
                      "tab_mib": med(x for r in velun for x in r["tab"]),
                      "web_processes": velun[-1]["web_processes"], "runs": velun},
            "baseline_related": {"one_mib": med(r["one"] for r in related),
                                 "view_mib": med(x for r in related for x in r["view"]),
                                 "web_processes": related[-1]["web_processes"], "runs": related},
            "baseline_unrelated": {"one_mib": med(r["one"] for r in unrelated),
                                   "view_mib": med(x for r in unrelated for x in r["view"]),
                                   "web_processes": unrelated[-1]["web_processes"], "runs": unrelated},
        }

    # -- page-command round trips --

    def loop_address(self, cmd, args, vary):
        query = {"cmd": cmd, "args": json.dumps(args, separators=(",", ":")), "n": str(LOOP_CALLS),
                 "warmup": str(LOOP_WARMUP)}
        if vary:
            query["vary"] = vary
        return "%s/test/loop?%s" % (self.base, urllib.parse.urlencode(query))

    def loop_result(self, address, program):
        def done(report):
            return (report.get("page") == "test-loop" and same_address(report.get("href"), address)
                    and report.get("event") in ("loop-result", "loop-error"))
        # 2,100 calls with a 75 KB reply take minutes on a loaded machine.
        report = self.server.wait_report(done, program, timeout=1800, every=0.2)
        if report["event"] == "loop-error":
            raise BenchError("page-command loop failed: %s" % report["detail"])
        value = self.server.wait_report(
            lambda r: same_address(r.get("href"), address) and r.get("event") == "loop-value", program)
        return report["detail"], value["detail"]

    # (command, arguments, the argument that changes with every call)
    COMMANDS = (("set_attention", {"count": 1}, "count"), ("update_state", {}, None))
    # The page-call floors, by their way of answering (velun-bench-baseline --answer).
    FLOORS = ("evaluate", "reply")

    def bridge_velun(self, runs):
        self.server.clear()
        program = self.start("velun")
        try:
            self.server.wait_report(page_load("home", self.home_href), program)
            # The start's own work (login shell, version queries) is over before timing.
            time.sleep(SETTLE)
            for cmd, args, vary in self.COMMANDS:
                address = self.loop_address(cmd, args, vary)
                self.server.control_open(address)
                detail, value = self.loop_result(address, program)
                runs[("velun", cmd)].append(detail)
                text = value.get("text")
                if not isinstance(text, str) or json.loads(text) != value["value"]:
                    raise BenchError("the loop page did not see velun's answer text to %s" % cmd)
                if isinstance(value["value"], dict):
                    self.results.setdefault("reply_members", {})[cmd] = {
                        key: len(json.dumps(member, ensure_ascii=False, separators=(",", ":")))
                        for key, member in value["value"].items()}
                # The floors answer with the same bytes.
                self.replied[cmd] = value
                with open(os.path.join(self.replies, cmd + ".json"), "wb") as f:
                    f.write(text.encode("utf-8"))
        finally:
            program.stop()

    def bridge_floor(self, runs, answer):
        for cmd, args, vary in self.COMMANDS:
            self.server.clear()
            address = self.loop_address(cmd, args, vary)
            program = self.start("baseline", address=address, answer=answer)
            try:
                detail, value = self.loop_result(address, program)
                velun = self.replied[cmd]
                if value["value"] != velun["value"] or value["bytes"] != velun["bytes"]:
                    raise BenchError("the %s floor's answer to %s differs from velun's" % (answer, cmd))
                runs[(answer, cmd)].append(detail)
            finally:
                program.stop()

    def measure_bridge(self):
        programs = ("velun",) + self.FLOORS
        runs = {(which, cmd): [] for which in programs for cmd, _, _ in self.COMMANDS}
        # velun's latest first answer per command, which the floors are given and must give back.
        self.replied = {}
        # Each round turns the order one step; the floors need velun's reply bytes, so velun goes
        # first in the first round.
        for run in range(LOOP_RUNS):
            turn = run % len(programs)
            for which in programs[turn:] + programs[:turn]:
                if which == "velun":
                    self.bridge_velun(runs)
                else:
                    self.bridge_floor(runs, which)
        result = {}
        for cmd, _, _ in self.COMMANDS:
            entry = {"reply_bytes": len(self.replied[cmd]["text"].encode("utf-8")), "paired_rate": {}}
            for which in programs:
                details = runs[(which, cmd)]
                entry[which] = {
                    "median_ms": statistics.median(d["median_ms"] for d in details),
                    "p90_ms": statistics.median(d["p90_ms"] for d in details),
                    "calls_per_s": statistics.median(d["calls_per_s"] for d in details),
                    "clock_step_ms": max(d["clock_step_ms"] for d in details),
                    "isolated": all(d["isolated"] for d in details),
                    "bytes": details[-1]["bytes"], "runs": details}
            for floor in self.FLOORS:
                entry["paired_rate"][floor] = statistics.median(
                    v["calls_per_s"] / f["calls_per_s"] for v, f in zip(runs[("velun", cmd)], runs[(floor, cmd)]))
            result[cmd] = entry
        self.results["bridge"] = result

    # -- control socket --

    def control_socket(self):
        out = subprocess.run([self.args.stand_in, "paths"], env=self.env, capture_output=True, text=True,
                             timeout=30)
        return json.loads(out.stdout)["control_socket"]

    def control_client(self, path, request, *rest):
        out = subprocess.run([self.args.control_client, path, request, *rest], capture_output=True, text=True,
                             timeout=300)
        if out.returncode != 0:
            raise BenchError("control client on %s failed: %s" % (path, out.stderr.strip()))
        return json.loads(out.stdout) if out.stdout.strip() else None

    REQUESTS = (("state", '{"update":"state"}'), ("info", '{"info":true}'))
    CLIENTS = (1, 16)
    # Each request also in lines that differ from the one before (every other one with a leading
    # space): what a server that keeps the reading of a repeated line pays without it.
    LINES = (("", False), (" varied", True))

    def start_for_control(self, label, app):
        """A velun-app build serving its control socket, its floor with that build's reply bytes,
        and the two sockets."""
        self.server.clear()
        program = Program([app], self.env, os.path.join(self.logs, "control-%s.log" % label))
        self.server.wait_report(page_load("home", self.home_href), program)
        # The start-up update check has ended (the stand-in has no update server).
        time.sleep(SETTLE)
        velun_socket = self.control_socket()
        if self.args.compare_app:
            # Builds started after this one bind the same path: this one keeps its socket under
            # a name of its own.
            moved = os.path.join(self.args.work, "control-%s.sock" % label)
            os.rename(velun_socket, moved)
            velun_socket = moved
        files = {}
        for name, request in self.REQUESTS:
            files[name] = os.path.join(self.args.work, "control-%s-%s.reply" % (label, name))
            self.control_client(velun_socket, request, "--reply", files[name])
        floor_socket = os.path.join(self.args.work, "floor-%s.sock" % label)
        floor = Program([self.args.bare_server, floor_socket, files["info"], files["state"]], self.env,
                        os.path.join(self.logs, "floor-%s.log" % label))
        deadline = time.monotonic() + 10
        while not os.path.exists(floor_socket) and time.monotonic() < deadline:
            time.sleep(0.01)
        for name, request in self.REQUESTS:
            check = os.path.join(self.args.work, "floor-%s-%s.reply" % (label, name))
            self.control_client(floor_socket, request, "--reply", check)
            with open(check, "rb") as a, open(files[name], "rb") as b:
                if a.read() != b.read():
                    raise BenchError("the floor's %s reply differs from velun's (%s)" % (name, label))
        return program, floor, velun_socket, floor_socket

    def measure_control(self):
        builds = [("velun", self.args.app)]
        if self.args.compare_app:
            label, _, path = self.args.compare_app.partition("=")
            builds.append((label, path))
        started = []
        try:
            sockets = {}
            pids = {}
            for label, app in builds:
                program, floor, velun_socket, floor_socket = self.start_for_control(label, app)
                started += [program, floor]
                sockets[(label, "velun")] = velun_socket
                sockets[(label, "floor")] = floor_socket
                pids[(label, "velun")] = program.pid
                pids[(label, "floor")] = floor.pid
            # Every build and every floor take turns, the order turning by one each round.
            order = list(sockets)
            kinds = [(name + lines, request, vary) for name, request in self.REQUESTS
                     for lines, vary in self.LINES]
            runs = {(label, which, clients, name): [] for label, which in sockets
                    for clients in self.CLIENTS for name, _, _ in kinds}
            for run in range(CONTROL_RUNS):
                turn = order[run % len(order):] + order[:run % len(order)]
                for clients in self.CLIENTS:
                    for name, request, vary in kinds:
                        for label, which in turn:
                            # The server's CPU time over the run: a cost that a loaded machine
                            # changes less than the rate.
                            cpu_before = self.process_cpu_seconds(pids[(label, which)])
                            figures = self.control_client(
                                sockets[(label, which)], request, str(LOOP_CALLS), str(LOOP_WARMUP),
                                str(clients), *(["--vary"] if vary else []))
                            figures["cpu_s"] = self.process_cpu_seconds(pids[(label, which)]) - cpu_before
                            figures["requests"] = (LOOP_CALLS + LOOP_WARMUP) * clients
                            runs[(label, which, clients, name)].append(figures)
            cpu = self.process_cpu_seconds(started[0].pid)
        finally:
            for program in reversed(started):
                program.stop()
        result = {"velun_cpu_s": cpu, "builds": [label for label, _ in builds]}
        for label, _ in builds:
            for clients in self.CLIENTS:
                for name, _, _ in kinds:
                    entry = {}
                    for which in ("velun", "floor"):
                        details = runs[(label, which, clients, name)]
                        entry[which] = {"median_us": statistics.median(d["median_us"] for d in details),
                                        "calls_per_s": statistics.median(d["calls_per_s"] for d in details),
                                        "cpu_us_per_request": 1e6 * sum(d["cpu_s"] for d in details)
                                        / sum(d["requests"] for d in details),
                                        "bytes": details[-1]["bytes"], "runs": details}
                    entry["paired_rate"] = statistics.median(
                        v["calls_per_s"] / f["calls_per_s"]
                        for v, f in zip(runs[(label, "velun", clients, name)], runs[(label, "floor", clients, name)]))
                    result["%s %d %s" % (label, clients, name)] = entry
        self.results["control"] = result

    @staticmethod
    def process_cpu_seconds(pid):
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def _listdir(path):
    try:
        return os.listdir(path)
    except OSError:
        return []


# ---- the table --------------------------------------------------------------------------------

def verdict(ok):
    return "met" if ok else "NOT met"


def markdown(results):
    lines = ["| figure | velun | floor | ratio | target |", "|---|---:|---:|---:|---|"]
    notes = []
    start = results.get("start")
    if start:
        v, b = start["velun"], start["baseline"]
        lines.append("| start to window mapped (start page first paint), median ms | %.0f | %.0f | %.2f | - |"
                     % (v["mapped_ms"], b["mapped_ms"], start["paired_mapped"]))
        paired = start["paired_loaded"]
        lines.append("| start to server page loaded (stand-in running), median ms | %.0f | %.0f | %.2f "
                     "(medians %.2f) | <= 1.10: %s |" % (v["loaded_ms"], b["loaded_ms"], paired,
                                                         v["loaded_ms"] / b["loaded_ms"], verdict(paired <= 1.10)))
        lines.append("| main-thread CPU from start to server page loaded, median ms | %.0f | %.0f | %.2f | - |"
                     % (v["main_cpu_ms"], b["main_cpu_ms"], start["paired_cpu"]))
        for which in ("velun", "baseline"):
            runs = start[which]["runs"]
            notes.append("Start runs, %s (mapped/loaded/main-thread CPU ms): %s" % (
                which, ", ".join("%.0f/%.0f/%.0f" % (m, l, c) for m, l, c in runs)))
    memory = results.get("memory")
    if memory:
        v, r, u = memory["velun"], memory["baseline_related"], memory["baseline_unrelated"]
        lines.append("| PSS, one window after load, MiB | %.1f | %.1f | %.2f | - |"
                     % (v["one_mib"], r["one_mib"], v["one_mib"] / r["one_mib"]))
        # A tab view that added no web process is compared with a related view, else with an
        # unrelated one.
        procs = v["web_processes"]
        shares = procs[3] == procs[1]
        bare = r if shares else u
        kind = "related" if shares else "unrelated"
        limit = bare["view_mib"] * 1.05 if bare["view_mib"] > 0 else bare["view_mib"] + 1.0
        lines.append("| PSS per extra tab view (velun) / extra %s web view (baseline), MiB | %.1f | %.1f "
                     "| - | <= bare + 5%%: %s |" % (kind, v["tab_mib"], bare["view_mib"],
                                                    verdict(v["tab_mib"] <= limit)))
        other = u if shares else r
        lines.append("| PSS per extra %s web view (baseline), MiB | - | %.1f | - | - |"
                     % ("unrelated" if shares else "related", other["view_mib"]))
        lines.append("| PSS of a second window (velun, control-socket open), MiB | %.1f | - | - | - |"
                     % v["window_mib"])
        notes.append("Web processes, velun (one window, two windows, +tab, +tab): %s; baseline related "
                     "(one view, +view, +view): %s; unrelated: %s" % (v["web_processes"], r["web_processes"],
                                                                   u["web_processes"]))
        notes.append("PSS runs, MiB: velun tab views %s; baseline related views %s; unrelated views %s" % (
            ["%.1f" % x for run in v["runs"] for x in run["tab"]],
            ["%.1f" % x for run in r["runs"] for x in run["view"]],
            ["%.1f" % x for run in u["runs"] for x in run["view"]]))
    bridge = results.get("bridge")
    for cmd, members in results.get("reply_members", {}).items():
        notes.append("Reply of `%s`, bytes per member: %s" % (
            cmd, ", ".join("%s %d" % (key, size) for key, size in members.items())))
    if bridge:
        floors = (("evaluate", "evaluate floor"), ("reply", "reply floor"))
        for cmd, label in (("set_attention", "count changing"), ("update_state", None)):
            if cmd not in bridge:
                continue
            e = bridge[cmd]
            v = e["velun"]
            what = "%d-byte reply" % e["reply_bytes"]
            if label:
                what = label + ", " + what
            for floor, how in floors:
                f, ratio = e[floor], e["paired_rate"][floor]
                lines.append("| `%s` round trips (%s), calls/s; p50 ms; %s | %.0f; %.3f | %.0f; %.3f "
                             "| %.2f | >= 0.8: %s |" % (cmd, what, how, v["calls_per_s"], v["median_ms"],
                                                        f["calls_per_s"], f["median_ms"], ratio,
                                                        verdict(ratio >= 0.8)))
            notes.append("Answer to `%s`: %d bytes of UTF-8, the floors' the same bytes as velun's; its value "
                         "read back by the page: %d UTF-16 units of JSON, equal in velun and both floors" % (
                             cmd, e["reply_bytes"], v["bytes"]))
            notes.append("Page calls `%s`, calls/s per round, velun: %s; evaluate floor: %s; reply floor: %s; "
                         "page clock step %.3f ms, cross-origin isolated: %s" % (
                             cmd, ", ".join("%.0f" % d["calls_per_s"] for d in v["runs"]),
                             ", ".join("%.0f" % d["calls_per_s"] for d in e["evaluate"]["runs"]),
                             ", ".join("%.0f" % d["calls_per_s"] for d in e["reply"]["runs"]),
                             max(e[w]["clock_step_ms"] for w in ("velun",) + tuple(x for x, _ in floors)),
                             all(e[w]["isolated"] for w in ("velun",) + tuple(x for x, _ in floors))))
    control = results.get("control")
    if control:
        for label in control["builds"]:
            build = "" if label == "velun" else ", " + label
            for clients in Bench.CLIENTS:
                for (name, request, target), (lines_name, _) in itertools.product(
                        (("state", '{"update":"state"}', 0.5), ("info", '{"info":true}', 0.8)), Bench.LINES):
                    e = control.get("%s %d %s%s" % (label, clients, name, lines_name))
                    if e is None:
                        continue
                    v, f = e["velun"], e["floor"]
                    held = "-" if clients != 1 or build or lines_name else ">= %.1f: %s" % (
                        target, verdict(e["paired_rate"] >= target))
                    shown = request + ("` (lines varied" if lines_name else "` (")
                    shown += "%s%d-byte reply)" % (", " if lines_name else "", v["bytes"])
                    lines.append("| control socket `%s, %d client%s%s, req/s; p50 us | %.0f; %.1f "
                                 "| %.0f; %.1f | %.2f | %s |" % (
                                     shown, clients, "" if clients == 1 else "s", build,
                                     v["calls_per_s"], v["median_us"], f["calls_per_s"], f["median_us"],
                                     e["paired_rate"], held))
                    notes.append("Control socket `%s`%s, %d client%s%s, req/s per round, velun: %s; bare C server: %s; "
                                 "server CPU per request over all rounds, velun %.2f us, bare C server %.2f us" % (
                                     request, lines_name, clients, "" if clients == 1 else "s", build,
                                     ", ".join("%.0f" % d["calls_per_s"] for d in v["runs"]),
                                     ", ".join("%.0f" % d["calls_per_s"] for d in f["runs"]),
                                     v["cpu_us_per_request"], f["cpu_us_per_request"]))
    return "\n".join(lines) + "\n" + "".join("\n" + note + "\n" for note in notes)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--baseline", required=True)
    parser.add_argument("--stand-in", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--json", required=True)
    parser.add_argument("--markdown", required=True)
    parser.add_argument("--bare-server", required=True)
    parser.add_argument("--control-client", required=True)
    # Another build of velun-app, LABEL=PATH, measured in the same control-socket rounds.
    parser.add_argument("--compare-app")
    parser.add_argument("--only", default="start,memory,bridge,control")
    args = parser.parse_args()
    bench = Bench(args)
    status = 0
    try:
        for name in args.only.split(","):
            try:
                getattr(bench, "measure_" + name)()
            except BenchError as error:
                bench.results.setdefault("errors", []).append("%s: %s" % (name, error))
                sys.stderr.write("bench %s: %s\n" % (name, error))
                status = 1
    finally:
        bench.server.stop()
        with open(args.json, "w") as f:
            json.dump(bench.results, f, indent=1)
        with open(args.markdown, "w") as f:
            f.write(markdown(bench.results))
            for error in bench.results.get("errors", []):
                f.write("\nNot measured: %s\n" % error)
    return status


if __name__ == "__main__":
    sys.exit(main())
