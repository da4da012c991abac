#!/usr/bin/python3
"""A hostile web site on 127.0.0.2 at a free port, serving pages that a test writes.

  hostile_site.py PORT_FILE PAGES      serves until killed; writes its port to PORT_FILE once up

  /p/NAME              the file PAGES/NAME as HTML (the page reads its own query)
  /redirect?to=U       302 to U, noted as {"event": "redirect", "to": U}
  POST /report, GET /reports   what the pages reported
"""

import http.server
import json
import os
import sys
import threading
import urllib.parse


def make_handler(pages, lock, reports):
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
            if url.path.startswith("/p/"):
                name = os.path.basename(url.path[3:])
                try:
                    with open(os.path.join(pages, name), "rb") as f:
                        return self.send(200, "text/html; charset=utf-8", f.read())
                except OSError:
                    return self.send(404, "text/plain", b"no such page\n")
            if url.path == "/redirect":
                target = urllib.parse.parse_qs(url.query).get("to", ["/"])[0]
                with lock:
                    reports.append({"event": "redirect", "to": target})
                return self.send(302, "text/plain", b"", [("Location", target)])
            if url.path == "/reports":
                with lock:
                    return self.send(200, "application/json", json.dumps(reports).encode())
            return self.send(404, "text/plain", b"not found\n")

        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            try:
                report = json.loads(self.rfile.read(length))
            except ValueError:
                return self.send(400, "text/plain", b"not JSON\n")
            with lock:
                reports.append(report)
            return self.send(200, "application/json", b"{}")

    return Handler


def main():
    lock = threading.Lock()
    reports = []
    httpd = http.server.ThreadingHTTPServer(("127.0.0.2", 0),
                                            make_handler(sys.argv[2], lock, reports))
    with open(sys.argv[1] + ".tmp", "w") as f:
        f.write(str(httpd.server_address[1]))
    os.rename(sys.argv[1] + ".tmp", sys.argv[1])
    httpd.serve_forever()


if __name__ == "__main__":
    main()
