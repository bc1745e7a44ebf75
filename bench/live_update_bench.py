#!/usr/bin/env python3
"""Live update: a Claude Code session of 10 MB grows by one line; seconds from the write to the
"session-updated" event of that session (emitted once its row is committed), with the row's new
size checked after each event, and the process's CPU time per appended line.

With --burst N, N lines are then written within 2 s, and the delay from the last write to the
last event (once the events have been quiet for a while), with the count of events, is given.

  bench/live_update_bench.py BINARY [--size-mb 10] [--rounds 10] [--burst 20]
"""
import argparse
import json
import os
import queue
import statistics
import sys
import tempfile
import threading
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from sessalink_app import App, one_claude_session  # noqa: E402



def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--size-mb", type=float, default=10)
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--burst", type=int, default=0, help="lines written within 2 s after the rounds")
    a = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="sessalink-live-") as home:
        session, template = one_claude_session(home, a.size_mb)
        session_id = os.path.basename(session)[:-len(".jsonl")]

        app = App(os.path.abspath(a.binary), home).start()
        app.first_answer("get_claude_watcher_status")
        updates = queue.Queue()

        def listen():
            for event, payload in app.events():
                if event == "session-updated" and payload == session_id:
                    updates.put(time.perf_counter())
        threading.Thread(target=listen, daemon=True).start()
        time.sleep(1)  # the watcher and the event stream are up

        def grow():
            template["uuid"] = str(uuid.uuid4())
            with open(session, "a") as f:
                f.write(json.dumps(template, separators=(",", ":")) + "\n")
                f.flush()
                written = time.perf_counter()
            return updates.get(timeout=30) - written

        grow()  # the first change makes the copy and the row
        seconds = []
        cpu_before = app.cpu_seconds()
        for _ in range(a.rounds):
            time.sleep(0.3)
            while not updates.empty():
                updates.get()
            seconds.append(grow())
            size = app.call("execute_sql", {"sql": "SELECT file_size FROM agent_sessions WHERE session_id = ?",
                                            "params": [session_id]})[0]["file_size"]
            print("write to session-updated %.1f ms (row file_size %d)" % (seconds[-1] * 1000, size))
        cpu_per_line = (app.cpu_seconds() - cpu_before) / max(a.rounds, 1)
        print("%.0f MB session, one line: write to session-updated median %.1f ms (min %.1f, max %.1f); "
              "CPU %.1f ms per line"
              % (os.path.getsize(session) / 1e6, statistics.median(seconds) * 1000, min(seconds) * 1000,
                 max(seconds) * 1000, cpu_per_line * 1000))
        if a.burst:
            burst(app, updates, a.burst, grow_quietly(session, template))
        app.stop()


def grow_quietly(session, template):
    def write():
        template["uuid"] = str(uuid.uuid4())
        with open(session, "a") as f:
            f.write(json.dumps(template, separators=(",", ":")) + "\n")
        return time.perf_counter()
    return write


QUIET_SECONDS = 5


def burst(app, updates, lines, write):
    time.sleep(1)
    while not updates.empty():
        updates.get()
    cpu_before = app.cpu_seconds()
    last_write = 0
    for i in range(lines):
        last_write = write()
        if i + 1 < lines:
            time.sleep(2 / lines)
    events = []
    while True:
        try:
            events.append(updates.get(timeout=QUIET_SECONDS))
        except queue.Empty:
            break
    cpu = app.cpu_seconds() - cpu_before
    last = (events[-1] - last_write) * 1000 if events else float("nan")
    print("burst of %d lines in 2 s: %d session-updated events, the last %.0f ms after the last write; "
          "CPU %.1f ms per line" % (lines, len(events), last, cpu * 1000 / lines))


if __name__ == "__main__":
    main()
