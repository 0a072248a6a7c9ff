#!/usr/bin/env python3
"""A stand-in for the model hub on 127.0.0.1, for tests.

Usage: hub_test_server.py ROOT LOG

Serves ROOT/<owner>/<name>/<path> as /<owner>/<name>/resolve/<revision>/<path>
the way the hub does: small files (.json, .txt) answer HEAD with ETag and
X-Repo-Commit; other files answer with a 302 to /cdn/<sha256> and
X-Linked-Etag. Missing files get 404 with X-Error-Message. Every request line
is appended to LOG. Prints the port on stdout once listening.
"""
import hashlib
import http.server
import os
import sys
import urllib.parse

COMMIT = "0123456789abcdef0123456789abcdef01234567"
ROOT, LOG = sys.argv[1], sys.argv[2]


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, with_body):
        with open(LOG, "a") as log:
            log.write(f"{self.command} {self.path}\n")
        path = urllib.parse.unquote(self.path)
        if path.startswith("/cdn/"):
            digest = path[len("/cdn/"):]
            for folder, _, files in os.walk(ROOT):
                for name in files:
                    data = open(os.path.join(folder, name), "rb").read()
                    if hashlib.sha256(data).hexdigest() == digest:
                        return self.send(200, {}, data, with_body)
            return self.send(404, {"X-Error-Message": "Blob not found"}, b"", with_body)
        parts = path.lstrip("/").split("/", 4)
        if len(parts) < 5 or parts[2] != "resolve":
            return self.send(400, {"X-Error-Message": "Bad request"}, b"", with_body)
        owner, name, _, revision, file = parts
        local = os.path.join(ROOT, owner, name, file)
        if not os.path.isfile(local):
            return self.send(404, {"X-Error-Code": "EntryNotFound", "X-Error-Message": "Entry not found"}, b"", with_body)
        data = open(local, "rb").read()
        if file.endswith((".json", ".txt")):
            blob_sha1 = hashlib.sha1(b"blob %d\0" % len(data) + data).hexdigest()
            return self.send(200, {"ETag": f'"{blob_sha1}"', "X-Repo-Commit": COMMIT}, data, with_body)
        digest = hashlib.sha256(data).hexdigest()
        headers = {"Location": f"/cdn/{digest}", "X-Linked-Etag": f'"{digest}"', "X-Linked-Size": str(len(data)),
                   "X-Repo-Commit": COMMIT}
        return self.send(302, headers, b"", with_body)

    def send(self, status, headers, data, with_body):
        self.send_response(status)
        for key, value in headers.items():
            self.send_header(key, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if with_body:
            self.wfile.write(data)

    def do_HEAD(self):
        self.answer(False)

    def do_GET(self):
        self.answer(True)


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
