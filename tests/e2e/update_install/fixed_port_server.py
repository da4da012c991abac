"""The updater tests' HTTPS file server on a fixed port of 127.0.0.1.

Usage: fixed_port_server.py SERVER_SCRIPT CERT KEY ROOT PORT READY_FILE
The program under test has its update address compiled in, so the port cannot be a free one
chosen at start. SERVER_SCRIPT is https_server.py, whose request handler serves ROOT. READY_FILE
is written once the port is bound.
"""
import http.server
import importlib.util
import os
import ssl
import sys


def main():
    script, cert, key, root, port, ready = sys.argv[1:7]
    spec = importlib.util.spec_from_file_location("https_server", script)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    module.Handler.root = root
    server = http.server.ThreadingHTTPServer(("127.0.0.1", int(port)), module.Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(ready + ".part", "w") as out:
        out.write(port)
    os.rename(ready + ".part", ready)
    server.serve_forever()


if __name__ == "__main__":
    main()
