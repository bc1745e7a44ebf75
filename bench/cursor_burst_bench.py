#!/usr/bin/env python3
"""New Cursor chats written in one burst: each chat's store.db is made and filled right after its
folder appears, as Cursor CLI makes a chat, and its writer keeps the connection open. One chat a
second; every other chat in a workspace folder of its own; the journal in WAL or rollback mode,
the rows in one transaction or in autocommit, by turns. Gives, per chat, the seconds from its last
write to its row in the application's database, and how many had their row within --within
seconds of it.

  bench/cursor_burst_bench.py BINARY [--chats 20] [--within 6] [--runs 3]
"""
import argparse
import hashlib
import json
import os
import sqlite3
import sys
import tempfile
import threading
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from sessalink_app import App  # noqa: E402

CURSOR_SETTINGS = {"enabled": True, "homeDirectory": "~/.cursor", "projectSelection": "ALL",
                   "selectedProjects": [], "lastScanned": None, "syncMode": "Nothing"}


def compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode("utf-8")


def enable_cursor(home):
    os.makedirs(os.path.join(home, ".sessalink", "providers"), exist_ok=True)
    with open(os.path.join(home, ".sessalink", "providers", "cursor.json"), "w") as f:
        json.dump(CURSOR_SETTINGS, f)


def workspace(home, name):
    """A workspace folder and the projects entry that names it (no dash in its path)."""
    cwd = os.path.join(home, "work", name)
    os.makedirs(cwd, exist_ok=True)
    os.makedirs(os.path.join(home, ".cursor", "projects", cwd.lstrip("/").replace("/", "-")), exist_ok=True)
    return cwd


def write_chat(home, cwd, wal, one_transaction):
    """Makes the chat's folder and fills its store at once; gives the open writer and the id."""
    chat_id = str(uuid.uuid4())
    folder = os.path.join(home, ".cursor", "chats", hashlib.md5(cwd.encode()).hexdigest(), chat_id)
    os.makedirs(folder)
    db = sqlite3.connect(os.path.join(folder, "store.db"), isolation_level=None)
    if wal:
        db.execute("PRAGMA journal_mode=WAL")
    if one_transaction:
        db.execute("BEGIN")
    db.execute("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT)")
    db.execute("CREATE TABLE blobs (id TEXT PRIMARY KEY, data BLOB)")
    ids = []
    for value in ({"role": "system", "content": "You are a helpful assistant. " * 40},
                  {"role": "user", "content": [{"type": "text", "text": "Workspace Path: %s\n\nhello" % cwd}]},
                  {"id": uuid.uuid4().hex[:8], "role": "assistant", "content": [{"type": "text", "text": "hi"}]}):
        data = compact(value)
        ids.append(hashlib.sha256(data).hexdigest())
        db.execute("INSERT OR IGNORE INTO blobs (id, data) VALUES (?, ?)", (ids[-1], data))
    meta = {"agentId": chat_id, "latestRootBlobId": ids[-1], "name": "burst chat", "mode": "default",
            "createdAt": int(time.time() * 1000), "lastUsedModel": "claude-4.5-sonnet"}
    db.execute("INSERT OR REPLACE INTO meta (key, value) VALUES ('0', ?)", (compact(meta).hex(),))
    if one_transaction:
        db.execute("COMMIT")
    return db, chat_id


def saved_chats(app):
    rows = app.call("execute_sql", {"sql": "SELECT session_id FROM agent_sessions WHERE provider = 'cursor'", "params": []})
    return {row["session_id"] for row in rows}


def run(binary, chats, within, wait):
    with tempfile.TemporaryDirectory(prefix="cursorburst", dir="/tmp") as home:
        shared = workspace(home, "shared")
        os.makedirs(os.path.join(home, ".cursor", "chats"))
        enable_cursor(home)
        app = App(binary, home).start()
        writers = []
        try:
            while not app.first_answer("get_cursor_watcher_status")[0].get("is_running"):
                time.sleep(0.1)
            written, seen = {}, {}
            done = threading.Event()

            def watch_rows():
                while not done.is_set():
                    now = time.perf_counter()
                    for chat_id in saved_chats(app) - set(seen):
                        seen[chat_id] = now
                    time.sleep(0.05)
            watcher = threading.Thread(target=watch_rows)
            watcher.start()
            start = time.perf_counter()
            for i in range(chats):
                time.sleep(max(0.0, start + i - time.perf_counter()))
                cwd = shared if i % 2 == 0 else workspace(home, "own%d" % i)
                db, chat_id = write_chat(home, cwd, wal=i % 4 < 2, one_transaction=i % 3 != 2)
                written[chat_id] = time.perf_counter()
                writers.append(db)
            last_write = max(written.values())
            while len(seen) < chats and time.perf_counter() < last_write + wait:
                time.sleep(0.05)
            done.set()
            watcher.join()
        finally:
            app.stop()
            for db in writers:
                db.close()
    delays = sorted(seen[c] - written[c] for c in seen)
    in_time = sum(1 for delay in delays if delay <= within)
    print("%d chats, one a second: %d with a row within %.0f s of their write, %d missing %.0f s after the last; "
          "write to row median %.2f s, max %.2f s"
          % (chats, in_time, within, chats - len(seen), wait, delays[len(delays) // 2] if delays else float("nan"),
             delays[-1] if delays else float("nan")), flush=True)
    return in_time == chats


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("binary")
    parser.add_argument("--chats", type=int, default=20)
    parser.add_argument("--within", type=float, default=6, help="seconds after the last write")
    parser.add_argument("--wait", type=float, default=15, help="seconds to watch for rows after the last write")
    parser.add_argument("--runs", type=int, default=3)
    a = parser.parse_args()
    passed = sum(run(os.path.abspath(a.binary), a.chats, a.within, a.wait) for _ in range(a.runs))
    print("%d of %d runs had every row in time" % (passed, a.runs))


if __name__ == "__main__":
    main()
