#!/usr/bin/env python3
"""Start-up with 10,000 sessions in the database: seconds from exec to the first answered command
(a one-row query), then to the answer of the page's session list (every row), the process's
idle memory 2 s after that, and the stop: seconds from SIGINT to the process's end, with an event
stream open as the page keeps one. With --codex-mb, Codex is enabled on a history of that many MB made by
codex_corpus.py (1,000 rollouts): the start must not wait on reading it.

  bench/startup_bench.py BINARY [--sessions 10000] [--rounds 5] [--codex-mb 1000]
"""
import argparse
import http.client
import json
import os
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sessalink_app import TOKEN, App, database_path  # noqa: E402

CODEX_CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "codex_corpus.py")

# the Sessions page's list statement (ui/src/views/sessionList/sessionList.ts)
LIST_COLUMNS = ("session_id", "provider", "file_path", "session_start_time", "session_end_time", "file_size",
                "duration_ms", "processing_status", "assessment_status", "ai_model_summary", "ai_model_quality_score",
                "synced_to_server", "sync_failed_reason", "cwd", "git_branch", "first_commit_hash",
                "latest_commit_hash")
LIST_SQL = ("SELECT " + ", ".join("s." + c for c in LIST_COLUMNS) +
            ", COALESCE(p.name, s.project_name) as project_name, a.rating as assessment_rating "
            "FROM agent_sessions s LEFT JOIN session_assessments a ON s.session_id = a.session_id "
            "LEFT JOIN projects p ON s.project_id = p.id ORDER BY s.session_end_time DESC NULLS LAST")


def seed(home, sessions):
    app = App(BINARY, home).start()  # creates and migrates the database
    app.first_answer("execute_sql", {"sql": "SELECT 1", "params": []})
    app.stop()
    db = sqlite3.connect(database_path(home))
    now = int(time.time() * 1000)
    projects = [("p%d" % i, "project-%d" % i, "/home/dev/work/project-%d" % i, "node", now, now) for i in range(1, 51)]
    db.executemany("INSERT INTO projects (id, name, cwd, type, created_at, updated_at) VALUES (?,?,?,?,?,?)", projects)
    rows = []
    for i in range(sessions):
        sid = str(uuid.UUID(int=i))
        start = now - (sessions - i) * 600_000
        rows.append((sid, "claude-code", "project-%d" % (i % 50 + 1), sid, sid + ".jsonl",
                     "%s/.sessalink/sessions/claude-code/p/%s.jsonl" % (home, sid), 100_000 + i, start,
                     start + 300_000, 300_000, "/home/dev/work/project-%d" % (i % 50 + 1), "p%d" % (i % 50 + 1), now, now))
    db.executemany("INSERT INTO agent_sessions (id, provider, project_name, session_id, file_name, file_path, "
                   "file_size, session_start_time, session_end_time, duration_ms, cwd, project_id, processing_status, "
                   "synced_to_server, created_at, uploaded_at) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,'pending',0,?,?)", rows)
    db.commit()
    db.close()


def open_event_stream(app):
    """An event stream, open by the time this returns, read on a thread of its own until it ends."""
    connection = http.client.HTTPConnection("127.0.0.1", app.port, timeout=30)
    connection.request("GET", "/events?token=" + TOKEN)
    stream = connection.getresponse()
    threading.Thread(target=lambda: sum(1 for _ in stream), daemon=True).start()


def enable_codex(home, megabytes):
    subprocess.run([sys.executable, CODEX_CORPUS, "--home", home, "--mb", str(megabytes)], check=True,
                   stdout=subprocess.DEVNULL)
    os.makedirs(os.path.join(home, ".sessalink", "providers"), exist_ok=True)
    with open(os.path.join(home, ".sessalink", "providers", "codex.json"), "w") as f:
        json.dump({"enabled": True, "homeDirectory": "~/.codex", "projectSelection": "ALL", "selectedProjects": [],
                   "lastScanned": None, "syncMode": "Nothing"}, f)


def main():
    global BINARY
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--sessions", type=int, default=10_000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--codex-mb", type=int, default=0, help="enable Codex on a history of this size")
    a = parser.parse_args()
    BINARY = os.path.abspath(a.binary)
    with tempfile.TemporaryDirectory(prefix="sessalink-startup-") as home:
        seed(home, a.sessions)
        if a.codex_mb:
            enable_codex(home, a.codex_mb)
        starts, lists, idle, stops = [], [], [], []
        for _ in range(a.rounds):
            app = App(BINARY, home).start()
            _, seconds = app.first_answer("execute_sql", {"sql": "SELECT COUNT(*) AS n FROM agent_sessions",
                                                          "params": []})
            rows = app.call("execute_sql", {"sql": LIST_SQL, "params": []})
            listed = time.perf_counter() - app.started
            assert len(rows) == a.sessions, len(rows)
            time.sleep(2)
            idle.append(app.memory_kb() / 1024)
            open_event_stream(app)
            stopped = time.perf_counter()
            app.stop()
            stops.append(time.perf_counter() - stopped)
            starts.append(seconds)
            lists.append(listed)
            print("first answer %.3f s, session list %.3f s, idle %.1f MB, stop %.3f s"
                  % (seconds, listed, idle[-1], stops[-1]))
        history = " and %d MB of Codex history" % a.codex_mb if a.codex_mb else ""
        print("%d sessions%s: exec to first answer median %.3f s (max %.3f); to the session list median %.3f s "
              "(max %.3f); idle memory median %.1f MB; stop median %.3f s (max %.3f)"
              % (a.sessions, history, statistics.median(starts), max(starts), statistics.median(lists), max(lists),
                 statistics.median(idle), statistics.median(stops), max(stops)))


if __name__ == "__main__":
    main()
