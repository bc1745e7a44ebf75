#!/usr/bin/env python3
"""CPU per change against the size of the session changed, for one provider.

For each size, a temporary HOME holds one generated session of that size (the corpus generators
of this folder; Claude Code's from CLAUDE_CORPUS) with only that provider enabled, and the
release binary runs on it in browser mode. The session then changes as its assistant changes
it, one change a round, and each round waits for the "session-updated" event:

  claude-code, codex, github-copilot   a line appended
  gemini-code                          the chat document rewritten with two more messages
  opencode                             a user and an assistant message with their part files,
                                       and the session file rewritten
  cursor                               one more commit of two blobs and a new root to store.db

The process's CPU time (user and system, /proc/<pid>/stat) over the rounds, divided by their
number, is the CPU per change; the delay from the write to the event is given too.

With --others N, N more sessions of about 100 KB each (another seed) lie beside the one that
changes, to see whether anything grows with the number of sessions.

  bench/provider_change_bench.py BINARY --provider opencode [--sizes 1,10,100] [--rounds 10] [--others 1000]
"""
import argparse
import datetime as dt
import glob
import hashlib
import json
import os
import queue
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from sessalink_app import App, one_claude_session  # noqa: E402

HOME_FOLDERS = {"claude-code": ".claude", "codex": ".codex", "github-copilot": ".copilot",
                "cursor": ".cursor", "gemini-code": ".gemini", "opencode": ".local/share/opencode"}
STATUS_COMMANDS = {"claude-code": "get_claude_watcher_status", "codex": "get_codex_watcher_status",
                   "github-copilot": "get_copilot_watcher_status", "cursor": "get_cursor_watcher_status",
                   "gemini-code": "get_gemini_watcher_status", "opencode": "get_opencode_watcher_status"}
GENERATOR_ROOT = "/home/dev/work"  # the working folders Codex's generator names


def now_iso():
    t = dt.datetime.now(dt.timezone.utc)
    return t.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (t.microsecond // 1000)


def now_ms():
    return int(time.time() * 1000)


def generate(generator, home, mb, extra=()):
    """Runs a generator for one session of exactly `mb` MB, its working folders below HOME/work."""
    work = os.path.join(home, "work")
    code = ("import sys, random; sys.path.insert(0, %r); import corpus_text, runpy;"
            "random.Random.lognormvariate = lambda self, mu, sigma: 1.377;"  # the mean size, exactly
            "o = corpus_text.working_folder; corpus_text.working_folder = lambda g, root=%r: o(g, root);"
            "sys.argv = %r; runpy.run_path(%r, run_name='__main__')") % (
        HERE, work, [generator, "--home", home, "--mb", str(mb)] + list(extra), generator)
    subprocess.run([sys.executable, "-c", code], check=True, stdout=subprocess.DEVNULL)


def append(path, text):
    with open(path, "a", encoding="utf-8") as f:
        f.write(text)


def compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def words(n):
    return " ".join(["the parser drops the trailing comma café → 日本語 ✓"] * n)


# ---------------------------------------------------------------- one session and its change per provider
def claude_session(home, mb):
    session, template = one_claude_session(home, mb)

    def change():
        template["uuid"] = str(uuid.uuid4())
        append(session, compact(template) + "\n")
    return session, change


def codex_session(home, mb):
    generate(os.path.join(HERE, "codex_corpus.py"), home, mb, ["--files", "1"])
    path = glob.glob(os.path.join(home, ".codex", "sessions", "*", "*", "*", "*.jsonl"))[0]
    with open(path, encoding="utf-8") as f:
        text = f.read().replace(GENERATOR_ROOT, os.path.join(home, "work"))
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    cwd = json.loads(text[:text.index("\n")])["payload"]["cwd"]
    os.makedirs(cwd, exist_ok=True)

    def change():
        message = "one more question " + uuid.uuid4().hex
        append(path, compact({"timestamp": now_iso(), "type": "response_item",
                              "payload": {"type": "message", "role": "user",
                                          "content": [{"type": "input_text", "text": message}]}}) + "\n" +
               compact({"timestamp": now_iso(), "type": "event_msg",
                        "payload": {"type": "user_message", "message": message, "images": []}}) + "\n")
    return path, change


def copilot_session(home, mb):
    generate(os.path.join(HERE, "copilot_corpus.py"), home, mb, ["--sessions", "1"])
    path = glob.glob(os.path.join(home, ".copilot", "session-state", "*", "events.jsonl"))[0]
    with open(path, encoding="utf-8") as f:
        last = [json.loads(line)["id"] for line in f][-1]
    state = {"last": last}

    def change():
        event_id = str(uuid.uuid4())
        append(path, compact({"type": "user.message", "data": {"content": "one more question " + event_id,
                                                               "transformedContent": "one more question",
                                                               "attachments": []},
                              "id": event_id, "timestamp": now_iso(), "parentId": state["last"]}) + "\n")
        state["last"] = event_id
    return path, change


def gemini_session(home, mb):
    generate(os.path.join(HERE, "gemini_corpus.py"), home, mb, ["--sessions", "1"])
    path = glob.glob(os.path.join(home, ".gemini", "tmp", "*", "chats", "*.json"))[0]
    with open(path, encoding="utf-8") as f:
        document = json.load(f)

    def change():
        document["messages"].append({"id": str(uuid.uuid4()), "timestamp": now_iso(), "type": "user",
                                     "content": "one more question"})
        document["messages"].append({"id": str(uuid.uuid4()), "timestamp": now_iso(), "type": "gemini",
                                     "content": words(8), "thoughts": [], "model": "gemini-2.5-pro",
                                     "tokens": {"input": 1000, "output": 100, "cached": 0, "thoughts": 0,
                                                "tool": 0, "total": 1100}})
        document["lastUpdated"] = now_iso()
        # as Gemini CLI does: the whole document written over the old one in place
        with open(path, "w", encoding="utf-8") as f:
            f.write(json.dumps(document, ensure_ascii=False, indent=2))
    return path, change


B62 = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"


def opencode_session(home, mb):
    generate(os.path.join(HERE, "opencode_corpus.py"), home, mb, ["--sessions", "1"])
    storage = os.path.join(home, ".local", "share", "opencode", "storage")
    session_file = glob.glob(os.path.join(storage, "session", "*", "*.json"))[0]
    with open(session_file, encoding="utf-8") as f:
        session = json.load(f)
    sid, cwd = session["id"], session["directory"]
    counter = [0]

    def ascending(prefix):
        counter[0] = (counter[0] + 1) % 0x1000
        return "%s_%012x%s" % (prefix, now_ms() * 0x1000 + counter[0], uuid.uuid4().hex[:14])

    def write(path, value):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(json.dumps(value, ensure_ascii=False, indent=2))

    def part(mid, kind, **fields):
        prt = ascending("prt")
        write(os.path.join(storage, "part", mid, prt + ".json"),
              dict({"id": prt, "sessionID": sid, "messageID": mid, "type": kind}, **fields))

    def change():
        mid = ascending("msg")
        write(os.path.join(storage, "message", sid, mid + ".json"),
              {"id": mid, "sessionID": sid, "role": "user", "time": {"created": now_ms()}, "agent": "build",
               "model": {"providerID": "anthropic", "modelID": "claude-sonnet-4-5"}})
        part(mid, "text", text="one more question")
        aid = ascending("msg")
        created = now_ms()
        part(aid, "step-start", snapshot="0" * 40)
        part(aid, "text", text=words(8), time={"start": created, "end": now_ms()})
        tokens = {"total": 1100, "input": 1000, "output": 100, "reasoning": 0, "cache": {"read": 0, "write": 0}}
        part(aid, "step-finish", reason="stop", snapshot="0" * 40, cost=0.001, tokens=tokens)
        write(os.path.join(storage, "message", sid, aid + ".json"),
              {"id": aid, "sessionID": sid, "role": "assistant", "time": {"created": created, "completed": now_ms()},
               "parentID": mid, "modelID": "claude-sonnet-4-5", "providerID": "anthropic", "mode": "build",
               "path": {"cwd": cwd, "root": cwd}, "cost": 0.001, "tokens": tokens, "finish": "stop"})
        session["time"]["updated"] = now_ms()
        write(session_file, session)
    return session_file, change


def pb_field(number, value):
    out, length = bytearray([number << 3 | 2]), len(value)
    while length > 0x7F:
        out.append(length & 0x7F | 0x80)
        length >>= 7
    out.append(length)
    return bytes(out) + value


def cursor_session(home, mb):
    generate(os.path.join(HERE, "cursor_corpus.py"), home, mb, ["--sessions", "1"])
    path = glob.glob(os.path.join(home, ".cursor", "chats", "*", "*", "store.db"))[0]

    def change():
        db = sqlite3.connect(path, isolation_level=None)
        try:
            db.execute("BEGIN IMMEDIATE")
            meta = json.loads(bytes.fromhex(db.execute("SELECT value FROM meta WHERE key = '0'").fetchone()[0]))
            root = db.execute("SELECT data FROM blobs WHERE id = ?", (meta["latestRootBlobId"],)).fetchone()[0]
            for value in ({"role": "user", "content": [{"type": "text", "text": "one more " + uuid.uuid4().hex}]},
                          {"id": uuid.uuid4().hex[:8], "role": "assistant",
                           "content": [{"type": "text", "text": words(8)}]}):
                data = compact(value).encode("utf-8")
                blob_id = hashlib.sha256(data).hexdigest()
                db.execute("INSERT OR IGNORE INTO blobs (id, data) VALUES (?, ?)", (blob_id, data))
                root += pb_field(1, bytes.fromhex(blob_id))
            meta["latestRootBlobId"] = hashlib.sha256(root).hexdigest()
            db.execute("INSERT OR IGNORE INTO blobs (id, data) VALUES (?, ?)", (meta["latestRootBlobId"], root))
            db.execute("INSERT OR REPLACE INTO meta (key, value) VALUES ('0', ?)", (compact(meta).encode().hex(),))
            db.execute("COMMIT")
        finally:
            db.close()
    return path, change


GENERATORS = {"codex": ("codex_corpus.py", "--files"), "github-copilot": ("copilot_corpus.py", "--sessions"),
              "gemini-code": ("gemini_corpus.py", "--sessions"), "opencode": ("opencode_corpus.py", "--sessions"),
              "cursor": ("cursor_corpus.py", "--sessions")}


def other_sessions(provider, home, count):
    if provider not in GENERATORS:
        sys.exit("--others is not available for %s" % provider)
    generator, flag = GENERATORS[provider]
    generate(os.path.join(HERE, generator), home, max(1, count // 10), [flag, str(count), "--seed", "11"])


SESSIONS = {"claude-code": claude_session, "codex": codex_session, "github-copilot": copilot_session,
            "gemini-code": gemini_session, "opencode": opencode_session, "cursor": cursor_session}


def enable(home, provider):
    folder = os.path.join(home, ".sessalink", "providers")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, provider + ".json"), "w") as f:
        json.dump({"enabled": True, "homeDirectory": "~/" + HOME_FOLDERS[provider], "projectSelection": "ALL",
                   "selectedProjects": [], "lastScanned": None, "syncMode": "Nothing"}, f)


def session_bytes(provider, home):
    """The size of the session as its assistant keeps it (for OpenCode, its message and part files)."""
    root = os.path.join(home, HOME_FOLDERS[provider])
    return sum(os.path.getsize(os.path.join(folder, name)) for folder, _, names in os.walk(root) for name in names)


def measure(binary, provider, mb, rounds, timeout, others):
    with tempfile.TemporaryDirectory(prefix="sessalink-change-") as home:
        _, change = SESSIONS[provider](home, mb)
        size = session_bytes(provider, home)
        if others:
            other_sessions(provider, home, others)
        enable(home, provider)
        app = App(binary, home).start()
        try:
            while not app.first_answer(STATUS_COMMANDS[provider])[0].get("is_running"):
                time.sleep(0.1)
            updates = queue.Queue()

            def listen():
                for event, _ in app.events():
                    if event == "session-updated":
                        updates.put(time.perf_counter())
            threading.Thread(target=listen, daemon=True).start()
            time.sleep(1)  # the event stream is up

            def one_change():
                while not updates.empty():
                    updates.get()
                change()
                written = time.perf_counter()
                return updates.get(timeout=timeout) - written

            one_change()  # the first change makes the copy and the row
            time.sleep(1)
            delays = []
            cpu_before = app.cpu_seconds()
            for _ in range(rounds):
                delays.append(one_change())
                time.sleep(0.3)
            cpu = (app.cpu_seconds() - cpu_before) / rounds
        finally:
            app.stop()
    print("%s %6.1f MB session%s: CPU %7.1f ms per change; write to session-updated median %.0f ms (max %.0f)"
          % (provider, size / 1e6, " among %d others" % others if others else "", cpu * 1000, statistics.median(delays) * 1000, max(delays) * 1000), flush=True)
    return cpu


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("binary")
    parser.add_argument("--provider", required=True, choices=sorted(SESSIONS))
    parser.add_argument("--sizes", default="1,10,100", help="session sizes in MB")
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--timeout", type=float, default=60, help="seconds to wait for one change's event")
    parser.add_argument("--others", type=int, default=0, help="sessions of about 100 KB beside the one that changes")
    a = parser.parse_args()
    sizes = [int(s) for s in a.sizes.split(",")]
    cpus = [measure(os.path.abspath(a.binary), a.provider, mb, a.rounds, a.timeout, a.others) for mb in sizes]
    if len(cpus) > 1 and cpus[0] > 0:
        print("%s: CPU per change at %d MB is %.1f× that at %d MB" % (a.provider, sizes[-1], cpus[-1] / cpus[0],
                                                                     sizes[0]))


if __name__ == "__main__":
    main()
