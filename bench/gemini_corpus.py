#!/usr/bin/env python3
"""Deterministic fake Gemini CLI corpus for throughput measurements.

Writes HOME/.gemini/tmp/<sha256 of the working folder>/chats/session-<YYYY-MM-DDTHH-MM>-<id8>.json
in the shape Gemini CLI 0.20 writes: one pretty-printed JSON document a session (sessionId,
projectHash, startTime, lastUpdated, messages), user and gemini messages, the gemini ones with
thoughts, token counts, the model and tool calls (read_file, run_shell_command, replace,
write_file, glob) whose arguments name files below the working folder, so that the project
resolves, and whose functionResponse outputs are 40 B to 200 KB. Creates the working folders.

Same seed and arguments give byte-identical files.

  gemini_corpus.py --home WORK/home                 # ~1 GB in 1,000 sessions
  gemini_corpus.py --home WORK/tiny --sessions 20 --mb 20
"""
import hashlib
import json
import os

from corpus_text import Gen, working_folder, corpus_args

TOOLS = [("read_file", "ReadFile"), ("run_shell_command", "Shell"), ("replace", "Edit"),
         ("write_file", "WriteFile"), ("glob", "FindFiles")]
MODELS = ["gemini-2.5-pro", "gemini-2.5-flash", "gemini-3-pro-preview"]


class Chat:
    def __init__(self, g, home, target, big_p):
        self.g, self.target, self.big_p = g, target, big_p
        self.sid = g.uid()
        self.cwd = working_folder(g)
        self.hash = hashlib.sha256(self.cwd.encode()).hexdigest()
        self.model = g.r.choice(MODELS)
        folder = os.path.join(home, ".gemini", "tmp", self.hash, "chats")
        os.makedirs(folder, exist_ok=True)
        self.path = os.path.join(folder, "session-%s-%s.json" % (g.t.strftime("%Y-%m-%dT%H-%M"), self.sid[:8]))
        self.messages = []
        self.size = 0

    def add(self, message):
        # Indented as it stands in the document, two levels down.
        text = json.dumps(message, ensure_ascii=False, indent=2).replace("\n", "\n    ")
        self.messages.append(("    " + text).encode("utf-8"))
        self.size += len(self.messages[-1]) + 2

    def tokens(self):
        r = self.g.r
        t = {"input": r.randint(2000, 90000), "output": r.randint(10, 4000), "cached": r.randint(0, 60000),
             "thoughts": r.randint(0, 2000), "tool": r.randint(0, 300)}
        t["total"] = t["input"] + t["output"] + t["thoughts"] + t["tool"]
        return t

    def tool_call(self):
        g = self.g
        name, display = g.r.choice(TOOLS)
        file_path = "%s/src/%s.ts" % (self.cwd, g.hexid(6))
        args = {"read_file": {"file_path": file_path},
                "run_shell_command": {"command": g.text(10, 200), "description": g.text(10, 80),
                                      "dir_path": self.cwd},
                "replace": {"file_path": file_path, "old_string": g.text(20, 2000), "new_string": g.text(20, 2000)},
                "write_file": {"file_path": file_path, "content": g.text(200, 6000)},
                "glob": {"pattern": "**/*.ts", "dir_path": self.cwd}}[name]
        r = g.r.random()
        output = g.text(20_000, 200_000) if r < self.big_p else g.text(40, 4000)
        call_id = "%s-%d-%s" % (name, g.ms(), g.hexid(13))
        g.tick(50, 3000)
        return {"id": call_id, "name": name, "args": args,
                "result": [{"functionResponse": {"id": call_id, "name": name, "response": {"output": output}}}],
                "status": "success" if g.r.random() < 0.95 else "error", "timestamp": g.iso(),
                "resultDisplay": g.text(0, 300), "displayName": display, "description": g.text(80, 400),
                "renderOutputAsMarkdown": name != "run_shell_command"}

    def gemini(self, content, calls):
        g = self.g
        g.tick()
        thoughts = [{"subject": g.text(5, 40), "description": g.text(40, 1200), "timestamp": g.iso()}
                    for _ in range(g.r.choice([0, 0, 1, 2]))]
        message = {"id": g.uid(), "timestamp": g.iso(), "type": "gemini", "content": content}
        if calls:
            message["toolCalls"] = calls
        message.update({"thoughts": thoughts, "model": self.model, "tokens": self.tokens()})
        self.add(message)

    def turn(self):
        g = self.g
        g.tick()
        self.add({"id": g.uid(), "timestamp": g.iso(), "type": "user", "content": g.text(20, 1500)})
        for _ in range(g.r.randint(0, 5)):
            self.gemini("", [self.tool_call() for _ in range(g.r.choice([1, 1, 1, 2]))])
        self.gemini(g.text(20, 3000), [])

    def write(self):
        g = self.g
        start = g.iso()
        g.tick()
        self.add({"id": g.uid(), "timestamp": g.iso(), "type": "user", "content": g.text(20, 1500)})
        self.gemini("", [self.tool_call()])  # the first call names a file of the project
        while self.size < self.target:
            self.turn()
        head = json.dumps({"sessionId": self.sid, "projectHash": self.hash, "startTime": start,
                           "lastUpdated": g.iso()}, indent=2)
        data = (head[:-2] + ',\n  "messages": [\n').encode() + b",\n".join(self.messages) + b"\n  ]\n}"
        with open(self.path, "wb") as out:
            out.write(data)
        return len(data)


def main():
    a = corpus_args(__doc__)
    g = Gen(a.seed)
    total = 0
    for target in g.sizes(a.sessions, a.mb):
        total += Chat(g, a.home, target, big_p=0.08).write()
        g.next_session()
    print("wrote %d sessions, %.1f MB under %s" % (a.sessions, total / 1e6, a.home))


if __name__ == "__main__":
    main()
