#!/usr/bin/env python3
"""Deterministic fake OpenCode corpus for throughput measurements.

Writes the storage tree OpenCode 1.1 keeps under HOME/.local/share/opencode/storage/, one
pretty-printed JSON document a file: project/<project id>.json with the worktree,
session/<project id>/<ses_…>.json, message/<ses_…>/<msg_…>.json (user and assistant messages
with path, tokens and cost) and part/<msg_…>/<prt_…>.json (text, reasoning, step-start and
step-finish with tokens, tool parts of bash, read, edit, write, grep and todowrite with inputs
and outputs of 40 B to 200 KB), plus session_diff/, todo/ and the migration marker. Creates the
worktrees.

Same seed and arguments give byte-identical files.

  opencode_corpus.py --home WORK/home               # ~1 GB in 1,000 sessions
  opencode_corpus.py --home WORK/tiny --sessions 20 --mb 20
"""
import hashlib
import json
import os

from corpus_text import Gen, working_folder, corpus_args

B62 = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
TOOLS = ["bash", "read", "edit", "write", "grep", "todowrite"]
MODELS = [("anthropic", "claude-sonnet-4-5"), ("openai", "gpt-5"), ("opencode", "grok-code")]


def write_json(path, value):
    data = json.dumps(value, ensure_ascii=False, indent=2).encode("utf-8")
    with open(path, "wb") as out:
        out.write(data)
    return len(data)


class Store:
    def __init__(self, home):
        self.root = os.path.join(home, ".local", "share", "opencode", "storage")
        self.projects = {}
        self.size = 0
        self.counter = 0

    def write(self, relative, value):
        path = os.path.join(self.root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        self.size += write_json(path, value)

    def ascending_id(self, g, prefix):
        """OpenCode's ids: the time and a counter in 12 hex digits, then 14 random base-62 characters."""
        self.counter = (self.counter + 1) % 0x1000
        return "%s_%012x%s" % (prefix, g.ms() * 0x1000 + self.counter,
                               "".join(g.r.choice(B62) for _ in range(14)))

    def project(self, g, cwd):
        if cwd not in self.projects:
            pid = hashlib.sha1(cwd.encode()).hexdigest()
            self.projects[cwd] = pid
            self.write(os.path.join("project", pid + ".json"),
                       {"id": pid, "worktree": cwd, "vcs": "git", "sandboxes": [],
                        "time": {"created": g.ms(), "updated": g.ms()}})
        return self.projects[cwd]


class Session:
    def __init__(self, g, store, target, big_p):
        self.g, self.store, self.target, self.big_p = g, store, target, big_p
        self.cwd = working_folder(g)
        self.pid = store.project(g, self.cwd)
        # Session ids count down, so that the newest lists first.
        self.sid = "ses_%012x%s" % (0xFFFFFFFFFFFF - g.ms() * 0x1000 % 0x1000000000000,
                                   "".join(g.r.choice(B62) for _ in range(14)))
        self.provider, self.model = g.r.choice(MODELS)
        self.snapshot = g.hexid(40)
        self.start = self.store.size

    def part(self, mid, kind, **fields):
        prt = self.store.ascending_id(self.g, "prt")
        value = {"id": prt, "sessionID": self.sid, "messageID": mid, "type": kind}
        value.update(fields)
        self.store.write(os.path.join("part", mid, prt + ".json"), value)

    def message(self, value):
        self.store.write(os.path.join("message", self.sid, value["id"] + ".json"), value)

    def tokens(self):
        r = self.g.r
        t = {"input": r.randint(2000, 90000), "output": r.randint(10, 4000), "reasoning": r.randint(0, 2000),
             "cache": {"read": r.randint(0, 60000), "write": r.randint(0, 5000)}}
        return {"total": t["input"] + t["output"] + t["reasoning"] + t["cache"]["read"], **t}

    def tool(self, mid):
        g = self.g
        name = g.r.choice(TOOLS)
        file_path = "%s/src/%s.ts" % (self.cwd, g.hexid(6))
        output = g.text(20_000, 200_000) if g.r.random() < self.big_p else g.text(40, 4000)
        inputs = {"bash": {"command": g.text(10, 200), "description": g.text(10, 80)},
                  "read": {"filePath": file_path},
                  "edit": {"filePath": file_path, "oldString": g.text(20, 2000), "newString": g.text(20, 2000)},
                  "write": {"filePath": file_path, "content": g.text(200, 6000)},
                  "grep": {"pattern": g.text(3, 30), "path": self.cwd},
                  "todowrite": {"todos": [{"content": g.text(10, 80), "status": "pending", "priority": "medium",
                                           "id": str(i)} for i in range(1, g.r.randint(2, 6))]}}
        start = g.ms()
        g.tick(5, 3000)
        self.part(mid, "tool", callID="call_" + g.hexid(16), tool=name,
                  state={"status": "completed" if g.r.random() < 0.95 else "error", "input": inputs[name],
                         "output": output, "title": g.text(5, 60),
                         "metadata": {"output": output[:2000], "exit": 0, "truncated": False},
                         "time": {"start": start, "end": g.ms()}})

    def assistant(self, parent, last):
        g = self.g
        g.tick()
        mid = self.store.ascending_id(g, "msg")
        created = g.ms()
        self.part(mid, "step-start", snapshot=self.snapshot)
        if g.r.random() < 0.5:
            start = g.ms()
            g.tick(5, 2000)
            self.part(mid, "reasoning", text=g.text(50, 1200), time={"start": start, "end": g.ms()})
        if g.r.random() < 0.7 or last:
            self.part(mid, "text", text=g.text(20, 3000), time={"start": g.ms(), "end": g.ms()})
        if not last:
            for _ in range(g.r.choice([1, 1, 2, 3])):
                self.tool(mid)
        tokens = self.tokens()
        cost = round(g.r.random() * 0.05, 6)
        self.part(mid, "step-finish", reason="stop" if last else "tool-calls", snapshot=self.snapshot, cost=cost,
                  tokens=tokens)
        self.message({"id": mid, "sessionID": self.sid, "role": "assistant",
                      "time": {"created": created, "completed": g.ms()}, "parentID": parent,
                      "modelID": self.model, "providerID": self.provider, "mode": "build", "agent": "build",
                      "path": {"cwd": self.cwd, "root": self.cwd}, "cost": cost, "tokens": tokens,
                      "finish": "stop" if last else "tool-calls"})

    def turn(self):
        g = self.g
        g.tick()
        mid = self.store.ascending_id(g, "msg")
        self.message({"id": mid, "sessionID": self.sid, "role": "user", "time": {"created": g.ms()},
                      "summary": {"title": g.text(10, 60), "diffs": []}, "agent": "build",
                      "model": {"providerID": self.provider, "modelID": self.model}})
        self.part(mid, "text", text=g.text(20, 1500))
        steps = g.r.randint(0, 5)
        for step in range(steps + 1):
            self.assistant(mid, step == steps)

    def write(self):
        g = self.g
        created = g.ms()
        title = g.text(10, 60)
        while self.store.size - self.start < self.target:
            self.turn()
        self.store.write(os.path.join("session", self.pid, self.sid + ".json"),
                         {"id": self.sid, "slug": "-".join(g.text(4, 8).split()[:2]) or "quiet-harbor",
                          "version": "1.1.65", "projectID": self.pid, "directory": self.cwd, "title": title,
                          "time": {"created": created, "updated": g.ms()},
                          "summary": {"additions": g.r.randint(0, 200), "deletions": g.r.randint(0, 200),
                                      "files": g.r.randint(0, 12)}})
        self.store.write(os.path.join("session_diff", self.sid + ".json"), [])
        if g.r.random() < 0.3:
            self.store.write(os.path.join("todo", self.sid + ".json"),
                             [{"content": g.text(10, 80), "status": "pending", "priority": "high", "id": "1"}])


def main():
    a = corpus_args(__doc__)
    g = Gen(a.seed)
    store = Store(a.home)
    os.makedirs(store.root, exist_ok=True)
    with open(os.path.join(store.root, "migration"), "w") as out:
        out.write("2")
    for target in g.sizes(a.sessions, a.mb):
        Session(g, store, target, big_p=0.08).write()
        g.next_session()
    print("wrote %d sessions, %.1f MB under %s" % (a.sessions, store.size / 1e6, a.home))


if __name__ == "__main__":
    main()
