#!/usr/bin/env python3
"""Deterministic fake Copilot CLI corpus for throughput measurements.

Writes HOME/.copilot/session-state/<session uuid>/events.jsonl in the shape Copilot CLI 1.0
writes (one compact JSON event a line: type, data, id, timestamp, parentId): session.start with
the working folder in data.context, user.message, the long system.message, per turn
assistant.turn_start, session.usage_record, assistant.message with toolRequests,
tool.execution_start / tool.execution_complete pairs (bash, view, edit, create, grep; results
of 40 B to 200 KB), assistant.turn_end, and session.shutdown. Beside each events file:
workspace.yaml, checkpoints/index.md, rewind-file-snapshots/tracking.json and the lock files.
Creates the working folders.

Same seed and arguments give byte-identical files.

  copilot_corpus.py --home WORK/home                # ~1 GB in 1,000 sessions
  copilot_corpus.py --home WORK/tiny --sessions 20 --mb 20
"""
import json
import os

from corpus_text import Gen, working_folder, corpus_args

TOOLS = [("bash", "Running command"), ("view", "Viewing file"), ("edit", "Editing file"),
         ("create", "Creating file"), ("grep", "Searching")]
MODELS = ["claude-sonnet-4.5", "gpt-5", "gpt-5-mini"]
VERSION = "1.0.102"


class Session:
    def __init__(self, g, home, target, big_p):
        self.g, self.target, self.big_p = g, target, big_p
        self.sid = g.uid()
        self.cwd = working_folder(g)
        self.model = g.r.choice(MODELS)
        state = os.path.join(home, ".copilot", "session-state")
        self.folder = os.path.join(state, self.sid)
        os.makedirs(os.path.join(self.folder, "checkpoints"), exist_ok=True)
        os.makedirs(os.path.join(self.folder, "rewind-file-snapshots"), exist_ok=True)
        os.makedirs(os.path.join(state, ".session-operation-locks"), exist_ok=True)
        open(os.path.join(state, ".session-operation-locks", self.sid + ".lock"), "wb").close()
        self.size = 0
        self.out = None
        self.last = None
        self.turn = 0
        self.tokens = {"inputTokens": 0, "outputTokens": 0, "cacheReadTokens": 0}

    def emit(self, typ, data, lo=1, hi=3000):
        g = self.g
        g.tick(lo, hi)
        event_id = g.uid()
        o = {"type": typ, "data": data, "id": event_id, "timestamp": g.iso(), "parentId": self.last}
        b = (json.dumps(o, ensure_ascii=False, separators=(",", ":")) + "\n").encode("utf-8")
        self.out.write(b)
        self.size += len(b)
        self.last = event_id

    def usage(self, initiator, calls):
        r = self.g.r
        usage = {"model": self.model, "modelDisplayName": self.model, "inputTokens": r.randint(2000, 90000),
                 "outputTokens": r.randint(10, 4000), "cacheReadTokens": r.randint(0, 60000), "cacheWriteTokens": 0,
                 "reasoningTokens": r.randint(0, 2000), "cost": 0.0, "duration": r.randint(200, 20000),
                 "initiator": initiator, "interactionType": "conversation-agent", "maxPromptTokens": 128000,
                 "apiCallId": "chatcmpl-" + self.g.hexid(16), "numToolCalls": calls,
                 "finishReason": "tool_calls" if calls else "stop"}
        for k in self.tokens:
            self.tokens[k] += usage[k]
        self.emit("session.usage_record", {"usage": usage})

    def request(self):
        g = self.g
        name, title = g.r.choice(TOOLS)
        path = "%s/src/%s.ts" % (self.cwd, g.hexid(6))
        args = {"bash": {"command": g.text(10, 200), "description": g.text(10, 80)},
                "view": {"path": path},
                "edit": {"path": path, "old_str": g.text(20, 2000), "new_str": g.text(20, 2000)},
                "create": {"path": path, "file_text": g.text(200, 6000)},
                "grep": {"pattern": g.text(3, 30), "path": self.cwd}}[name]
        return {"toolCallId": "call_" + g.hexid(16), "name": name, "arguments": args, "type": "function",
                "intentionSummary": g.text(10, 120), "toolTitle": title}

    def run(self, request, turn_id, interaction):
        g = self.g
        self.emit("tool.execution_start", {"toolCallId": request["toolCallId"], "toolName": request["name"],
                                           "arguments": request["arguments"], "turnId": turn_id,
                                           "model": self.model, "toolTitle": request["toolTitle"]})
        content = g.text(20_000, 200_000) if g.r.random() < self.big_p else g.text(40, 4000)
        result = {"content": content}
        if request["name"] in ("edit", "create") and g.r.random() < 0.7:
            result["detailedContent"] = "\ndiff --git a%s b%s\n%s" % (request["arguments"]["path"],
                                                                     request["arguments"]["path"], g.text(100, 3000))
        self.emit("tool.execution_complete", {"toolCallId": request["toolCallId"], "model": self.model,
                                              "interactionId": interaction, "turnId": turn_id, "rte": False,
                                              "success": g.r.random() < 0.95, "result": result,
                                              "toolTelemetry": {"properties": {"command": request["name"]},
                                                                "metrics": {"resultLength": len(content)}}},
                  lo=20, hi=20_000)

    def exchange(self, first):
        g = self.g
        interaction = g.uid()
        message_id = g.uid()
        prompt = g.text(20, 1500)
        self.emit("user.message", {"content": prompt, "transformedContent": "<current_datetime>%s</current_datetime>"
                                   "\n\n%s" % (g.iso(), prompt), "messageId": message_id, "delivery": "idle",
                                   "interactionId": interaction, "turnId": str(self.turn)})
        if first:
            self.emit("system.message", {"role": "system", "content": g.text(15_000, 25_000)
                                         + "\n* Current working directory: %s\n" % self.cwd}, lo=1, hi=5)
        steps = g.r.randint(0, 5)
        for step in range(steps + 1):
            turn_id = str(self.turn)
            self.turn += 1
            self.emit("assistant.turn_start", {"turnId": turn_id, "interactionId": interaction})
            requests = [] if step == steps else [self.request() for _ in range(g.r.choice([1, 1, 1, 2]))]
            self.usage("user" if step == 0 else "agent", len(requests))
            self.emit("assistant.message", {"messageId": g.uid(), "originatingMessageId": message_id,
                                            "model": self.model,
                                            "content": g.text(20, 3000) if not requests or g.r.random() < 0.4 else "",
                                            "toolRequests": requests, "interactionId": interaction,
                                            "turnId": turn_id, "rte": False,
                                            "apiCallId": "chatcmpl-" + g.hexid(16)})
            for request in requests:
                self.run(request, turn_id, interaction)
            self.emit("assistant.turn_end", {"turnId": turn_id}, lo=1, hi=50)

    def write_files(self, name, created):
        g = self.g
        with open(os.path.join(self.folder, "workspace.yaml"), "w", encoding="utf-8") as out:
            out.write("id: %s\ncwd: %s\ngit_root: %s\nbranch: main\nclient_name: github/cli\nname: %s\n"
                      "user_named: false\nsummary_count: 0\nfork_count: 0\ncreated_at: %s\nupdated_at: %s\n"
                      % (self.sid, self.cwd, self.cwd, json.dumps(name, ensure_ascii=False), created, g.iso()))
        with open(os.path.join(self.folder, "checkpoints", "index.md"), "w") as out:
            out.write("# Checkpoint History\n\nCheckpoints are listed in chronological order. Checkpoint 1 is "
                      "the oldest, higher numbers are more recent.\n\n| # | Title | File |\n|---|-------|------|\n")
        with open(os.path.join(self.folder, "rewind-file-snapshots", "tracking.json"), "w") as out:
            out.write('{"schema":1,"tracking":true}')
        open(os.path.join(self.folder, ".workspace-fork.lock"), "wb").close()

    def write(self):
        g = self.g
        created = g.iso()
        with open(os.path.join(self.folder, "events.jsonl"), "wb") as self.out:
            self.emit("session.start", {"sessionId": self.sid, "version": 1, "producer": "copilot-agent",
                                        "copilotVersion": VERSION, "startTime": created,
                                        "selectedModel": self.model, "contextTier": None,
                                        "context": {"cwd": self.cwd, "gitRoot": self.cwd, "branch": "main",
                                                    "headCommit": g.hexid(40)},
                                        "alreadyInUse": False, "remoteSteerable": False}, lo=1, hi=50)
            first = True
            while self.size < self.target:
                self.exchange(first)
                first = False
            self.emit("session.shutdown", {"shutdownType": "routine", "totalPremiumRequests": 0,
                                           "sessionStartTime": created, "eventsFileSizeBytes": self.size,
                                           "modelMetrics": {self.model: {"usage": dict(self.tokens)}},
                                           "currentModel": self.model})
        self.write_files(g.text(10, 60), created)
        return self.size


def main():
    a = corpus_args(__doc__)
    g = Gen(a.seed)
    total = 0
    for target in g.sizes(a.sessions, a.mb):
        total += Session(g, a.home, target, big_p=0.08).write()
        g.next_session()
    print("wrote %d sessions, %.1f MB under %s" % (a.sessions, total / 1e6, a.home))


if __name__ == "__main__":
    main()
