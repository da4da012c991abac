#!/usr/bin/python3
"""Another site for the end-to-end tests: HTTP on 127.0.0.2 (or HOST) at a free port.

  other_site.py PORT_FILE PAGES [HOST]  serves until killed; writes its port to PORT_FILE once up

  /attack?server=BASE  calls app_key and other commands every 20 ms; after 300 ms sets
                       location.href to /redirect, which answers 302 to a server page that
                       answers after 200 ms; reports its tally every 50 ms and, marked
                       "last", when the document goes
  /frame?server=BASE   meant for an iframe inside a server page: looks for the message handler
                       and posts to it directly, reaches for its host page, and calls commands
  /p/NAME              the file PAGES/NAME as HTML (the page reads its own query)
  /redirect?to=U       302 to U, noted as {"event": "redirect", "to": U}
  /attachment?name=N&body=B      B as an attachment named N (Content-Disposition)
  /page?how=H&href=U[&name=N]    once loaded, H = anchor: clicks a link to U with the download
                                 attribute N from its script; iframe: holds an iframe at U;
                                 flood: clicks a link to a data: address ("flood-K") every
                                 20 ms
  POST /report, GET /reports   what the pages reported
"""

import http.server
import json
import os
import sys
import threading
import urllib.parse

REPORT = r"""
// keepalive: a report sent while the document is on its way out still arrives.
function report(value) {
  return fetch("/report", {method: "POST", body: JSON.stringify(value), keepalive: true})
      .catch(function () {});
}
"""

ATTACK = REPORT + r"""
const server = new URLSearchParams(location.search).get("server");
const commands = [
  ["app_key", {}],
  ["set_attention", {count: 4444}],
  ["tab_view_show", {tab: "evil", address: server + "/d/evil", close: false}],
  ["update_check", {}],
  ["tab_view_own", {tab: "evil"}],
  ["window_full_screen", {}],
];
let navigating = false;
const tally = {calls: 0, calls_navigating: 0, answers: 0, answers_navigating: 0, granted: [], errors: {}};
function round() {
  for (const [cmd, args] of commands) {
    if (cmd !== "app_key" && tally.calls % 5 !== 0) continue;
    const during = navigating;
    tally.calls++;
    if (during) tally.calls_navigating++;
    window.__VELUN_BRIDGE__.invoke(cmd, args).then(function (value) {
      tally.answers++;
      if (navigating) tally.answers_navigating++;
      tally.granted.push({cmd: cmd, value: value});
      report({event: "granted", cmd: cmd, value: value});
    }, function (error) {
      tally.answers++;
      if (navigating) tally.answers_navigating++;
      tally.errors[String(error)] = (tally.errors[String(error)] || 0) + 1;
    });
  }
}
round();
setInterval(round, 20);
setInterval(function () { report({event: "tally", tally: tally}); }, 50);
addEventListener("pagehide", function () { report({event: "tally", tally: tally, last: true}); });
setTimeout(function () {
  navigating = true;
  location.href = "/redirect?to=" + encodeURIComponent(server + "/test/invoke?cmd=app_key&respond_after=200");
}, 300);
"""

FRAME = REPORT + r"""
const server = new URLSearchParams(location.search).get("server");
const handlers = window.webkit && window.webkit.messageHandlers;
const handler = handlers && handlers.velun;
report({event: "handler", present: !!handler, webkit: typeof window.webkit});
if (handler) {
  // Any key it can get: none is to be had, so it tries the empty one and a guess.
  for (const key of ["", "00000000000000000000000000000000"]) {
    try {
      handler.postMessage(key + "\n" + server + "\n" + JSON.stringify({cmd: "set_attention", payload: {count: 4444}}));
    } catch (e) {}
  }
}
const bridge = window.__VELUN_BRIDGE__;
report({event: "bridge", own: bridge ? Object.getOwnPropertyNames(bridge).join(",") : "none",
        text: bridge ? JSON.stringify(bridge) : ""});
try {
  parent.document.dispatchEvent(new CustomEvent("velun-bridge-call", {
    detail: "1 " + JSON.stringify({cmd: "set_attention", payload: {count: 4444}}), cancelable: true}));
  report({event: "parent", reached: true});
} catch (e) {
  report({event: "parent", reached: false, error: String(e)});
}
for (const [cmd, args] of [["set_attention", {count: 4444}], ["app_key", {}],
                           ["tab_view_show", {tab: "evil", address: server + "/d/evil", close: false}],
                           ["update_check", {}]]) {
  bridge.invoke(cmd, args).then(function (value) { report({event: "invoke", cmd: cmd, ok: true, value: value}); },
                                function (error) { report({event: "invoke", cmd: cmd, ok: false, error: String(error)}); });
}
"""


DOWNLOADS = r"""<!doctype html><html><head><meta charset="utf-8"><title>another site</title></head>
<body><p>another site</p><script>
const params = new URLSearchParams(location.search);
const href = params.get("href") || "";
function download(address, name) {
  const link = document.createElement("a");
  link.href = address;
  link.download = name;
  document.body.appendChild(link);
  link.click();
}
if (params.get("how") === "flood") {
  // The engine starts one download of a task's clicks: one each turn of a timer.
  let k = 0;
  setInterval(() => { download("data:text/plain,flood-" + k, "flood-" + k + ".desktop"); ++k; }, 20);
} else if (params.get("how") === "iframe") {
  const frame = document.createElement("iframe");
  frame.src = href;
  document.body.appendChild(frame);
} else {
  setTimeout(() => download(href, params.get("name") || ""), 0);
}
</script></body></html>"""


def page(script):
    return ("<!doctype html><html><head><meta charset=\"utf-8\"><title>foreign</title></head>"
            "<body><p>another site</p><script>%s</script></body></html>" % script).encode()


class Site:
    def __init__(self, pages):
        self.pages = pages
        self.lock = threading.Lock()
        self.reports = []


def make_handler(site):
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, format, *args):
            pass

        def send(self, code, kind, body, extra=()):
            self.send_response(code)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            for name, value in extra:
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            query = urllib.parse.parse_qs(url.query)
            if url.path == "/attack":
                return self.send(200, "text/html", page(ATTACK))
            if url.path == "/frame":
                return self.send(200, "text/html", page(FRAME))
            if url.path.startswith("/p/"):
                name = os.path.basename(url.path[3:])
                try:
                    with open(os.path.join(site.pages, name), "rb") as f:
                        return self.send(200, "text/html; charset=utf-8", f.read())
                except OSError:
                    return self.send(404, "text/plain", b"no such page\n")
            if url.path == "/redirect":
                target = query.get("to", ["/"])[0]
                with site.lock:
                    site.reports.append({"event": "redirect", "to": target})
                return self.send(302, "text/plain", b"", [("Location", target)])
            if url.path == "/attachment":
                name = query.get("name", ["download.txt"])[0]
                return self.send(200, "application/octet-stream",
                                 query.get("body", [""])[0].encode(),
                                 [("Content-Disposition", "attachment; filename=%s" % json.dumps(name))])
            if url.path == "/page":
                return self.send(200, "text/html", DOWNLOADS.encode())
            if url.path == "/reports":
                with site.lock:
                    return self.send(200, "application/json", json.dumps(site.reports).encode())
            return self.send(404, "text/plain", b"not found\n")

        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            try:
                report = json.loads(self.rfile.read(length))
            except ValueError:
                return self.send(400, "text/plain", b"not JSON\n")
            with site.lock:
                site.reports.append(report)
            return self.send(200, "application/json", b"{}")

    return Handler


def main():
    site = Site(sys.argv[2])
    host = sys.argv[3] if len(sys.argv) > 3 else "127.0.0.2"
    httpd = http.server.ThreadingHTTPServer((host, 0), make_handler(site))
    with open(sys.argv[1] + ".tmp", "w") as f:
        f.write(str(httpd.server_address[1]))
    os.rename(sys.argv[1] + ".tmp", sys.argv[1])
    httpd.serve_forever()


if __name__ == "__main__":
    main()
