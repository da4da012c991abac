"""A small HTTPS file server on 127.0.0.1 for the updater tests and benchmark.

Usage: https_server.py CERT KEY ROOT PORT_FILE  (CERT and KEY "-": plain HTTP)
Serves files under ROOT. "/status/N" answers status N with an empty body; "/redirect?to=ADDRESS"
answers 302 with that Location (percent-decoded), "/loop" redirects to itself; "/chunked/NAME" serves
ROOT/NAME with chunked transfer coding (no Content-Length). Every request is appended to
ROOT/requests.log as "path<TAB>User-Agent<TAB>Accept". The chosen port is written to PORT_FILE.
"""
import http.server
import os
import ssl
import sys
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        with open(os.path.join(self.root, "requests.log"), "a") as log:
            log.write("%s\t%s\t%s\n" % (self.path, self.headers.get("User-Agent", ""),
                                         self.headers.get("Accept", "")))
        if self.path.startswith("/status/"):
            self.send_response(int(self.path[len("/status/"):]))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.path == "/loop":
            self.send_response(302)
            self.send_header("Location", "/loop")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.path.startswith("/redirect?to="):
            self.send_response(302)
            self.send_header("Location", urllib.parse.unquote(self.path[len("/redirect?to="):]))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        chunked = self.path.startswith("/chunked/")
        name = self.path[len("/chunked/"):] if chunked else self.path.lstrip("/")
        path = os.path.join(self.root, name)
        if not os.path.isfile(path):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(os.path.getsize(path)))
        self.end_headers()
        with open(path, "rb") as source:
            while True:
                block = source.read(1 << 20)
                if not block:
                    break
                if chunked:
                    self.wfile.write(b"%x\r\n" % len(block) + block + b"\r\n")
                else:
                    self.wfile.write(block)
        if chunked:
            self.wfile.write(b"0\r\n\r\n")


def main():
    cert, key, root, port_file = sys.argv[1:5]
    Handler.root = root
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    if cert != "-":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(port_file + ".part", "w") as out:
        out.write(str(server.server_address[1]))
    os.rename(port_file + ".part", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
