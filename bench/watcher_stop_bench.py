#!/usr/bin/env python3
"""A stop that waits for a conversion: a Claude Code session of 300 MB grows by one line, and while
its watcher converts it the watcher is stopped; meanwhile 12 status calls (of every provider) and
one load_config_command are timed, each from the moment it is sent.

  bench/watcher_stop_bench.py BINARY [--size-mb 300] [--rounds 3] [--delay-ms 200]
"""
import argparse
import json
import os
import statistics
import sys
import tempfile
import threading
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from sessalink_app import App, one_claude_session  # noqa: E402

STATUS_CALLS = ["get_claude_watcher_status", "get_codex_watcher_status", "get_copilot_watcher_status",
                "get_cursor_watcher_status", "get_gemini_watcher_status", "get_opencode_watcher_status"] * 2


def timed(app, cmd, args, into, key):
    started = time.perf_counter()
    app.call(cmd, args)
    into[key] = (time.perf_counter() - started) * 1000


def one_round(app, session, template, delay):
    template["uuid"] = str(uuid.uuid4())
    with open(session, "a") as f:
        f.write(json.dumps(template, separators=(",", ":")) + "\n")
    time.sleep(delay)  # the watcher is converting by now
    results = {}
    stop = threading.Thread(target=timed, args=(app, "stop_claude_watcher", None, results, "stop"))
    stop.start()
    time.sleep(0.01)  # the stop is waiting for the conversion
    calls = [threading.Thread(target=timed, args=(app, cmd, None, results, "%s#%d" % (cmd, i)))
             for i, cmd in enumerate(STATUS_CALLS)]
    calls.append(threading.Thread(target=timed, args=(app, "load_config_command", None, results, "config")))
    for call in calls:
        call.start()
    for call in calls + [stop]:
        call.join()
    app.call("start_claude_watcher", {"projects": []})
    return results


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--size-mb", type=float, default=300)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--delay-ms", type=float, default=200, help="from the write to the stop")
    a = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="sessalink-stop-") as home:
        session, template = one_claude_session(home, a.size_mb)

        app = App(os.path.abspath(a.binary), home).start()
        app.first_answer("get_claude_watcher_status")
        time.sleep(1)
        for _ in range(a.rounds):
            results = one_round(app, session, template, a.delay_ms / 1000)
            status = [ms for key, ms in results.items() if key.startswith("get_")]
            print("stop %.0f ms; 12 status calls median %.1f ms, max %.1f ms; load_config_command %.1f ms"
                  % (results["stop"], statistics.median(status), max(status), results["config"]))
            time.sleep(2)
        app.stop()


if __name__ == "__main__":
    main()
