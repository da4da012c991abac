#!/usr/bin/python3
"""Another site that makes downloads: HTTP on 127.0.0.2 at a free port.

  download_site.py PORT_FILE     serves until killed; writes its port to PORT_FILE once up

  /attachment?name=N&body=B      B as an attachment named N (Content-Disposition)
  /page?how=H&href=U[&name=N]    once loaded, H = anchor: clicks a link to U with the download
                                 attribute N from its script; iframe: holds an iframe at U;
                                 flood: clicks a link to a data: address ("flood-K") every
                                 20 ms
"""

import http.server
import json
import os
import sys
import urllib.parse

PAGE = r"""<!doctype html><html><head><meta charset="utf-8"><title>another site</title></head>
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


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, format, *args):
        pass

    def send(self, kind, body, headers=()):
        data = body.encode()
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        if url.path == "/attachment":
            name = query.get("name", ["download.txt"])[0]
            return self.send("application/octet-stream", query.get("body", [""])[0],
                             [("Content-Disposition", "attachment; filename=%s" % json.dumps(name))])
        if url.path == "/page":
            return self.send("text/html", PAGE)
        self.send_response(404)
        self.send_header("Content-Length", "0")
        self.end_headers()


def main():
    httpd = http.server.ThreadingHTTPServer(("127.0.0.2", 0), Handler)
    with open(sys.argv[1] + ".tmp", "w") as f:
        f.write(str(httpd.server_address[1]))
    os.rename(sys.argv[1] + ".tmp", sys.argv[1])
    httpd.serve_forever()


if __name__ == "__main__":
    main()
