"""A loopback stand-in HTTP server for the windowed checks.

json_stub.py PORT_FILE REQUESTS_FILE BODIES_FILE ROUTES

ROUTES is a JSON object from "METHOD /path" to [status, body text]; any other
request answers 404 "{}". Each request's "METHOD /path" line is appended to
REQUESTS_FILE and its body (one line) to BODIES_FILE. The chosen port is
written to PORT_FILE once the server listens.
"""
import http.server
import json
import os
import sys

port_file, requests_file, bodies_file = sys.argv[1:4]
routes = json.loads(sys.argv[4])


class Handler(http.server.BaseHTTPRequestHandler):
    def serve(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length > 0 else b""
        with open(requests_file, "a") as f:
            f.write(f"{self.command} {self.path}\n")
        if body:
            with open(bodies_file, "a") as f:
                f.write(body.decode(errors="replace").replace("\n", " ") + "\n")
        status, text = routes.get(f"{self.command} {self.path}", [404, "{}"])
        data = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_GET = do_POST = do_PUT = do_DELETE = serve

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
