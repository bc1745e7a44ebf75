#!/usr/bin/env python3
"""Deterministic fake Cursor CLI corpus for throughput measurements.

Writes HOME/.cursor/chats/<md5 of the workspace>/<chat uuid>/store.db, the SQLite chat store of
Cursor CLI: a `meta` table whose row '0' is the hex of the chat's JSON metadata (agentId,
latestRootBlobId, name, mode, createdAt, lastUsedModel) and a `blobs` table of content-addressed
rows (id = SHA-256 of the data): JSON messages (system, user, assistant with text, reasoning and
tool-call blocks), protocol-buffer messages (a text wrapper and a uuid; tool results as JSON in
field 4, 40 B to 200 KB) and one tree blob that lists the others. HOME/.cursor/projects/ holds
the workspace entries (the path without its leading "/", every "/" written as "-") through which
a chat finds its folder. Creates the working folders.

Same seed and arguments give byte-identical files.

  cursor_corpus.py --home WORK/home                 # ~1 GB in 1,000 chats
  cursor_corpus.py --home WORK/tiny --sessions 20 --mb 20
"""
import hashlib
import json
import os
import sqlite3

from corpus_text import Gen, working_folder, corpus_args

TOOLS = ["run_terminal_cmd", "read_file", "edit_file", "grep_search", "list_dir"]
MODELS = ["claude-4.5-sonnet", "gpt-5", "composer-1"]


def varint(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def field(number, value):
    """A length-delimited protocol-buffer field."""
    return varint(number << 3 | 2) + varint(len(value)) + value


def compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode("utf-8")


class Chat:
    def __init__(self, g, home, target, big_p):
        self.g, self.target, self.big_p = g, target, big_p
        self.cid = g.uid()
        self.cwd = working_folder(g)
        os.makedirs(os.path.join(home, ".cursor", "projects", self.cwd.lstrip("/").replace("/", "-")), exist_ok=True)
        folder = os.path.join(home, ".cursor", "chats", hashlib.md5(self.cwd.encode()).hexdigest(), self.cid)
        os.makedirs(folder, exist_ok=True)
        self.path = os.path.join(folder, "store.db")
        self.model = g.r.choice(MODELS)
        self.blobs = []
        self.size = 0

    def blob(self, data):
        blob_id = hashlib.sha256(data).hexdigest()
        self.blobs.append((blob_id, data))
        self.size += len(data)
        return blob_id

    def tool_call(self):
        g = self.g
        name = g.r.choice(TOOLS)
        path = "%s/src/%s.ts" % (self.cwd, g.hexid(6))
        args = {"run_terminal_cmd": {"command": g.text(10, 200), "is_background": False},
                "read_file": {"target_file": path},
                "edit_file": {"target_file": path, "instructions": g.text(10, 200), "code_edit": g.text(20, 4000)},
                "grep_search": {"query": g.text(3, 30), "include_pattern": "*.ts"},
                "list_dir": {"relative_workspace_path": "src"}}[name]
        return {"type": "tool-call", "toolCallId": "toolu_" + g.hexid(24), "toolName": name, "args": args}

    def tool_result(self, call):
        g = self.g
        output = g.text(20_000, 200_000) if g.r.random() < self.big_p else g.text(40, 4000)
        complex_data = {"id": g.uid(), "role": "tool",
                        "content": [{"type": "tool-result", "toolCallId": call["toolCallId"],
                                     "toolName": call["toolName"], "output": output,
                                     "is_error": g.r.random() < 0.05}]}
        self.blob(field(2, g.uid().encode()) + field(4, compact(complex_data)))

    def turn(self, first):
        g = self.g
        text = g.text(20, 1500)
        if first:
            text = "<user_info>\nOS Version: linux 6.8.0\nShell: bash\nWorkspace Path: %s\n</user_info>\n\n%s" % (
                self.cwd, text)
        self.blob(compact({"role": "user", "content": [{"type": "text", "text": text}]}))
        for _ in range(g.r.randint(0, 5)):
            content = []
            if g.r.random() < 0.5:
                content.append({"type": "reasoning", "text": g.text(50, 1200)})
            if g.r.random() < 0.4:
                content.append({"type": "text", "text": g.text(20, 800)})
            calls = [self.tool_call() for _ in range(g.r.choice([1, 1, 1, 2]))]
            self.blob(compact({"id": g.hexid(8), "role": "assistant", "content": content + calls}))
            for call in calls:
                self.tool_result(call)
        answer = g.text(20, 3000).encode("utf-8")
        if g.r.random() < 0.5:
            self.blob(field(1, field(1, answer)) + field(2, g.uid().encode()))
        else:
            self.blob(compact({"id": g.hexid(8), "role": "assistant", "content": [{"type": "text",
                                                                                    "text": answer.decode()}]}))

    def write(self):
        g = self.g
        created = g.ms()
        self.blob(compact({"role": "system", "content": g.text(8000, 20000)}))
        first = True
        while self.size < self.target * 0.8:  # the store's pages add about a quarter
            self.turn(first)
            first = False
            g.tick(10_000, 600_000)
        root = self.blob(b"".join(field(1, bytes.fromhex(blob_id)) for blob_id, _ in self.blobs))
        meta = {"agentId": self.cid, "latestRootBlobId": root, "name": g.text(10, 60).strip() or "New Agent",
                "mode": "default", "createdAt": created, "lastUsedModel": self.model}
        db = sqlite3.connect(self.path)
        db.execute("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT)")
        db.execute("CREATE TABLE blobs (id TEXT PRIMARY KEY, data BLOB)")
        db.execute("INSERT INTO meta (key, value) VALUES ('0', ?)", (compact(meta).hex(),))
        db.executemany("INSERT OR IGNORE INTO blobs (id, data) VALUES (?, ?)", self.blobs)
        db.commit()
        db.close()
        return os.path.getsize(self.path)


def main():
    a = corpus_args(__doc__)
    g = Gen(a.seed)
    total = 0
    for target in g.sizes(a.sessions, a.mb):
        total += Chat(g, a.home, target, big_p=0.08).write()
        g.next_session()
    print("wrote %d chats, %.1f MB under %s" % (a.sessions, total / 1e6, a.home))


if __name__ == "__main__":
    main()
