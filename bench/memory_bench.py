#!/usr/bin/env python3
"""Memory given back: the whole process's idle memory (VmRSS, 2 s after the work) and its peak
(VmHWM) after a historical scan of the ~1 GB Claude Code corpus, after ten reconversions of a
50 MB Codex session by its watcher, and while converting a session of one 200 MB line. Each
case runs in a process of its own on a temporary HOME.

  bench/memory_bench.py BINARY [--work DIR] [--codex-mb 50] [--line-mb 200] [--changes 10]
                        [--cases scan,codex,line]

The single-line case also times the scan, in seconds and in CPU seconds, against the same text as
1,000 lines.

DIR keeps the generated Claude Code corpus between runs (default: a temporary folder).
"""
import argparse
import contextlib
import glob
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from sessalink_app import App, enable_claude  # noqa: E402

CLAUDE_CORPUS = os.environ.get("CLAUDE_CORPUS", os.path.join(HERE, "..", "..", "shared", "bench", "claude_corpus.py"))
CODEX_CORPUS = os.path.join(HERE, "codex_corpus.py")
SETTLE_SECONDS = 2


def enable(home, provider, directory):
    os.makedirs(os.path.join(home, ".sessalink", "providers"), exist_ok=True)
    settings = {"enabled": True, "homeDirectory": directory, "projectSelection": "ALL", "selectedProjects": [],
                "lastScanned": None, "syncMode": "Nothing"}
    with open(os.path.join(home, ".sessalink", "providers", provider + ".json"), "w") as f:
        json.dump(settings, f)


def make_working_folders(sessions):
    """Every Claude Code session's working folder, so that it finds its project."""
    for file in sessions:
        with open(file) as f:
            for line in f:
                cwd = json.loads(line).get("cwd")
                if cwd:
                    os.makedirs(cwd, exist_ok=True)
                    break


def megabytes(kb):
    return kb / 1024


def figures(app):
    time.sleep(SETTLE_SECONDS)
    return megabytes(app.memory_kb("VmRSS")), megabytes(app.memory_kb("VmHWM"))


@contextlib.contextmanager
def running(binary, home):
    app = App(binary, home).start()
    try:
        yield app
    finally:
        app.stop()


def scan_figures(binary, home, timed=False):
    """A Claude Code scan in a fresh process: sessions found, memory before, idle and peak (and,
    when `timed`, the seconds the scan took and the CPU seconds the process spent on it)."""
    with running(binary, home) as app:
        app.first_answer("get_claude_watcher_status")
        before = megabytes(app.memory_kb())
        cpu_before = app.cpu_seconds()
        started = time.perf_counter()
        found = len(app.call("scan_historical_sessions", {"providerId": "claude-code"}))
        seconds = time.perf_counter() - started
        cpu = app.cpu_seconds() - cpu_before
        result = (found, before) + figures(app)
        return result + (seconds, cpu) if timed else result


def fresh_home(work, name):
    home = os.path.join(work, name)
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(home)
    return home


def claude_scan(binary, work):
    corpus = os.path.join(work, "claude-corpus")
    done = os.path.join(corpus, ".claude", "projects", ".done")
    if not os.path.exists(done):
        shutil.rmtree(corpus, ignore_errors=True)
        subprocess.run([sys.executable, CLAUDE_CORPUS, "--home", corpus], check=True, stdout=subprocess.DEVNULL)
        open(done, "w").close()
    sessions = glob.glob(os.path.join(corpus, ".claude", "projects", "*", "*.jsonl"))
    make_working_folders(sessions)
    home = fresh_home(work, "claude-home")
    os.symlink(os.path.join(corpus, ".claude"), os.path.join(home, ".claude"))
    enable_claude(home)
    found, before, idle, peak = scan_figures(binary, home)
    size = sum(os.path.getsize(f) for f in sessions) / 1e6
    print("Claude Code scan of %d files (%.0f MB), %d sessions: idle %.1f MB (%.1f MB before), peak %.1f MB"
          % (len(sessions), size, found, idle, before, peak))


def session_updates(app, session_id):
    updates = queue.Queue()

    def listen():
        for event, payload in app.events():
            if event == "session-updated" and payload == session_id:
                updates.put(True)
    threading.Thread(target=listen, daemon=True).start()
    return updates


def codex_session(home, size_mb):
    """One rollout of about `size_mb`: the generator draws one file's size around the size asked
    for, the same way for the same seed, so a second run with the size scaled meets it."""
    asked = size_mb
    for _ in range(2):
        shutil.rmtree(os.path.join(home, ".codex"), ignore_errors=True)
        subprocess.run([sys.executable, CODEX_CORPUS, "--home", home, "--files", "1", "--mb", str(round(asked))],
                       check=True, stdout=subprocess.DEVNULL)
        rollout = glob.glob(os.path.join(home, ".codex", "sessions", "*", "*", "*", "*.jsonl"))[0]
        asked *= size_mb * 1e6 / os.path.getsize(rollout)
    return rollout


def codex_reconversions(binary, work, size_mb, changes):
    home = fresh_home(work, "codex-home")
    rollout = codex_session(home, size_mb)
    with open(rollout) as f:
        text = f.read()
    # the generator's working folders, moved into this HOME so that they can exist
    text = text.replace('"/home/dev/work/', '"%s/work/' % home)
    with open(rollout, "w") as f:
        f.write(text)
    meta = json.loads(text[:text.index("\n")])
    os.makedirs(meta["payload"]["cwd"], exist_ok=True)
    session_id = meta["payload"]["id"]
    line = json.dumps({"timestamp": meta["timestamp"], "type": "response_item",
                       "payload": {"type": "message", "role": "user", "content": [
                           {"type": "input_text", "text": "one more line"}]}}, separators=(",", ":")) + "\n"
    enable(home, "codex", "~/.codex")

    with running(binary, home) as app:
        app.first_answer("start_codex_watcher", {"projects": []})
        before = megabytes(app.memory_kb())
        updates = session_updates(app, session_id)
        time.sleep(1)  # the event stream is up
        for _ in range(changes):
            with open(rollout, "a") as f:
                f.write(line)
            updates.get(timeout=60)
        idle, peak = figures(app)
    print("Codex session of %.0f MB converted %d times by its watcher: idle %.1f MB (%.1f MB before), peak %.1f MB"
          % (os.path.getsize(rollout) / 1e6, changes, idle, before, peak))


def line_session(home, content, lines):
    """A Claude Code session whose user text `content` is split over `lines` lines."""
    cwd = os.path.join(home, "work", "big")
    os.makedirs(cwd)
    folder = os.path.join(home, ".claude", "projects", "-work-big")
    os.makedirs(folder)
    session_id = "0b1c2d3e-0000-4000-8000-000000000200"
    file = os.path.join(folder, session_id + ".jsonl")
    piece = -(-len(content) // lines)
    with open(file, "w") as f:
        for i in range(lines):
            record = {"type": "user", "uuid": "u-%d" % i, "timestamp": "2026-12-01T10:00:00Z", "sessionId": session_id,
                      "cwd": cwd, "message": {"role": "user", "content": content[i * piece:(i + 1) * piece]}}
            f.write(json.dumps(record, ensure_ascii=False) + "\n")
    enable_claude(home)
    return home, file


def single_line(binary, work, line_mb):
    words = "a line of text with \"quotes\", a tab\t, an é and a ✓ " * 16
    content = words * (line_mb * 1_000_000 // len(words.encode()))
    home, file = line_session(fresh_home(work, "line-home"), content, 1)
    found, before, idle, peak, seconds, cpu = scan_figures(binary, home, timed=True)
    size = os.path.getsize(file) / 1e6
    print("one line of %.0f MB (%d session): peak %.1f MB, %.1f times the line above the %.1f MB before; idle %.1f MB; "
          "scan %.2f s, %.2f s CPU" % (size, found, peak, (peak - before) / size, before, idle, seconds, cpu))
    home, _ = line_session(fresh_home(work, "lines-home"), content, 1000)
    del content
    _, _, _, many_peak, many_seconds, many_cpu = scan_figures(binary, home, timed=True)
    print("the same text as 1,000 lines: peak %.1f MB, scan %.2f s, %.2f s CPU; the one line takes %.1f times as long "
          "(%.1f times the CPU)" % (many_peak, many_seconds, many_cpu, seconds / many_seconds, cpu / many_cpu))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--work")
    parser.add_argument("--codex-mb", type=int, default=50)
    parser.add_argument("--line-mb", type=int, default=200)
    parser.add_argument("--changes", type=int, default=10)
    parser.add_argument("--cases", default="scan,codex,line", help="which of scan, codex and line to run")
    a = parser.parse_args()
    binary = os.path.abspath(a.binary)
    with tempfile.TemporaryDirectory(prefix="sessalink-memory-") as scratch:
        work = os.path.abspath(a.work) if a.work else scratch
        os.makedirs(work, exist_ok=True)
        cases = a.cases.split(",")
        if "scan" in cases:
            claude_scan(binary, work)
        if "codex" in cases:
            codex_reconversions(binary, work, a.codex_mb, a.changes)
        if "line" in cases:
            single_line(binary, work, a.line_mb)


if __name__ == "__main__":
    main()
