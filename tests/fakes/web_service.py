#!/usr/bin/env python3
"""A loopback stand-in for the Sessalink web service, for tests.

It prints "PORT <n>" on its first line once it listens. Every request is recorded; the control
paths under /__fake/ let a test read the records and script the next answers:

  GET  /__fake/requests           the recorded requests as a JSON array
  POST /__fake/reset              forget records, scripts, known hashes and the account
  POST /__fake/script             {"path": "/api/...", "replies": [reply, ...]}: the next requests
                                  to that path get these replies in order, then the default again
  POST /__fake/known-hash         {"hash": "..."}: check-hash answers needsUpload false for it
  POST /__fake/release            answer every request held in silence (with 504)
  POST /__fake/account            {"key": "...", "tenant_id": "...", "tenant_name": "..."}: the account
                                  the sign-in routes hand out and accept (none until set)

A reply is {"status": 200, "body": "...", "delay_ms": 0, "headers": {...}} or {"action": "drop"} (the connection is
closed without a reply) or {"action": "silence"} (no reply until /__fake/release or shutdown).
A reply with "gate": n is held until n requests to its path are in flight at once (at most 30 s).
Each record has "in_flight": the requests to its path not yet answered when it arrived, itself
included.
New paths go in ROUTES; a route gives a status, a body and optionally extra headers.
"""

import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlencode, urlsplit

lock = threading.Lock()
in_flight_changed = threading.Condition(lock)
released = threading.Event()
state = {"requests": [], "scripts": {}, "known_hashes": set(), "sequence": 0, "account": None, "in_flight": {}}


def check_hash(query, _headers, _body):
    file_hash = query.get("fileHash", [""])[0]
    return 200, json.dumps({"needsUpload": file_hash not in state["known_hashes"]})


def upload_v2(_query, _headers, body):
    try:
        document = json.loads(body)
        if "content" in document and "fileHash" in document:
            with lock:
                state["known_hashes"].add(document["fileHash"])
    except ValueError:
        return 400, "invalid input: body is not JSON"
    return 200, json.dumps({"success": True})


def accepted(_query, _headers, _body):
    return 200, json.dumps({"success": True})


def auth_desktop(query, _headers, _body):
    account = state["account"]
    if account is None:
        return 404, "no account set"
    target = query.get("redirect_uri", [""])[0]
    target += "&" if "?" in target else "?"
    target += urlencode({"key": account["key"], "tenant_id": account["tenant_id"],
                         "tenant_name": account["tenant_name"]})
    return 302, "", {"Location": target}


def auth_session(_query, headers, _body):
    account = state["account"]
    if account is None or headers.get("Authorization") != "Bearer " + account["key"]:
        return 401, "invalid"
    return 200, json.dumps({"user": {"username": "u", "name": "U"}})


ROUTES = {
    ("GET", "/api/agent-sessions/check-hash"): check_hash,
    ("POST", "/api/agent-sessions/upload-v2"): upload_v2,
    ("POST", "/api/agent-sessions/upload"): accepted,
    ("POST", "/api/session-metrics/upload"): accepted,
    ("GET", "/auth/desktop"): auth_desktop,
    ("GET", "/auth/session"): auth_session,
}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *_args):
        pass

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length).decode("utf-8", "replace") if length else ""

    def answer(self, status, body, content_type="application/json", headers=None):
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def handle_any(self, method):
        url = urlsplit(self.path)
        body = self.read_body()
        if url.path.startswith("/__fake/"):
            return self.control(method, url.path, body)
        try:
            self.handle_recorded(method, url, body)
        finally:
            with lock:
                state["in_flight"][url.path] -= 1
                in_flight_changed.notify_all()

    def handle_recorded(self, method, url, body):
        with lock:
            in_flight = state["in_flight"]
            in_flight[url.path] = in_flight.get(url.path, 0) + 1
            in_flight_changed.notify_all()
            state["sequence"] += 1
            state["requests"].append({
                "sequence": state["sequence"],
                "method": method,
                "path": url.path,
                "query": url.query,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "body": body,
                "started": time.monotonic(),
                "in_flight": in_flight[url.path],
            })
            script = state["scripts"].get(url.path)
            reply = script.pop(0) if script else None
        if reply is not None:
            return self.scripted(url.path, reply)
        route = ROUTES.get((method, url.path))
        if route is None:
            return self.answer(404, "Not Found", "text/plain")
        status, text, *headers = route(parse_qs(url.query), self.headers, body)
        self.answer(status, text, headers=headers[0] if headers else None)

    def scripted(self, path, reply):
        action = reply.get("action")
        if action == "drop":
            self.close_connection = True
            self.connection.close()
            return
        if action == "silence":
            released.wait()
            self.close_connection = True
            return
        if "gate" in reply:
            with lock:
                in_flight_changed.wait_for(lambda: state["in_flight"][path] >= reply["gate"], timeout=30)
        time.sleep(reply.get("delay_ms", 0) / 1000.0)
        self.answer(reply.get("status", 200), reply.get("body", ""), reply.get("content_type", "text/plain"),
                    reply.get("headers"))

    def control(self, method, path, body):
        with lock:
            if path == "/__fake/requests":
                return self.answer(200, json.dumps(state["requests"]))
            if path == "/__fake/reset":
                state["requests"].clear()
                state["scripts"].clear()
                state["known_hashes"].clear()
                state["account"] = None
            elif path == "/__fake/script":
                document = json.loads(body)
                state["scripts"].setdefault(document["path"], []).extend(document["replies"])
            elif path == "/__fake/known-hash":
                state["known_hashes"].add(json.loads(body)["hash"])
            elif path == "/__fake/release":
                released.set()
            elif path == "/__fake/account":
                state["account"] = json.loads(body)
            else:
                return self.answer(404, "unknown control path", "text/plain")
        self.answer(200, "{}")


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(f"PORT {server.server_address[1]}", flush=True)
    # Ends with the test that started it: a closed standard input stops the server.
    threading.Thread(target=lambda: (sys.stdin.read(), released.set(), server.shutdown()), daemon=True).start()
    server.serve_forever(poll_interval=0.02)


if __name__ == "__main__":
    main()
