"""A loopback HTTP proxy that logs every request it passes on.

request_log_proxy.py PORT_FILE LOG_FILE TARGET

Each request is forwarded to TARGET (http://host:port) and its answer sent
back; before that its request line, every header and its body are appended
to LOG_FILE, so a check can tell what a client sent that server. The chosen
port is written to PORT_FILE once the proxy listens.
"""
import http.client
import http.server
import os
import sys
import threading
import urllib.parse

port_file, log_file, target = sys.argv[1:4]
upstream = urllib.parse.urlsplit(target)
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def relay(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length > 0 else b""
        with lock, open(log_file, "a") as f:
            f.write(f"{self.command} {self.path}\n")
            for name, value in self.headers.items():
                f.write(f"  {name}: {value}\n")
            if body:
                f.write("  body: " + body.decode(errors="replace").replace("\n", " ") + "\n")
        headers = {k: v for k, v in self.headers.items() if k.lower() not in ("host", "connection")}
        conn = http.client.HTTPConnection(upstream.hostname, upstream.port, timeout=10)
        try:
            conn.request(self.command, self.path, body=body or None, headers=headers)
            answer = conn.getresponse()
            data = answer.read()
            status = answer.status
            answer_headers = [(k, v) for k, v in answer.getheaders()
                              if k.lower() not in ("transfer-encoding", "connection", "content-length")]
        except OSError as e:
            status, data, answer_headers = 502, str(e).encode(), []
        finally:
            conn.close()
        self.send_response(status)
        for k, v in answer_headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = relay

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
