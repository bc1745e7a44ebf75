#!/usr/bin/env python3
"""Deterministic fake Codex corpus for throughput measurements.

Writes HOME/.codex/sessions/YYYY/MM/DD/rollout-<time>-<uuid>.jsonl in the shape current Codex
releases write (one compact JSON object a line, UTF-8): a session_meta line with the base
instructions, developer and user messages with long context texts, turn_context and world_state
lines per turn, event_msg lines (task_started, item_completed, token_count, agent_message,
user_message, task_complete), token_usage_record lines, and per turn reasoning summaries,
function calls with JSON argument strings and their outputs (some 20-200 KB, a few empty).

Same seed and arguments give byte-identical files.

  codex_corpus.py --home WORK/home                  # ~1 GB in 1,000 files
  codex_corpus.py --home WORK/tiny --files 20 --mb 20
"""
import argparse
import datetime as dt
import json
import os
import random
import uuid

EXTRA = ["café", "naïve", "→", "✓", "日本語", "😀", "🚀", "Ω", "“quoted”", "\u00a0"]
TOOLS = ["exec_command", "shell", "apply_patch", "read_file", "update_plan"]


class Gen:
    def __init__(self, seed):
        self.r = random.Random(seed)
        r = self.r
        syl = ["ka", "to", "re", "mi", "sel", "an", "or", "ex", "pro", "tion", "ing", "de", "va",
               "lu", "per", "con", "st", "ar", "qu", "im", "ent", "ly", "ter", "ous"]
        words = ["".join(r.choice(syl) for _ in range(r.randint(1, 4))) for _ in range(3000)]
        words += ["the", "a", "of", "to", "and", "is", "in", "that", "for", "it"] * 60
        parts, n = [], 0
        while n < 3_000_000:
            k = r.random()
            if k < 0.80:
                w = r.choice(words)
            elif k < 0.87:
                w = r.choice([".\n", ",", ".", ":", ";", "\n\n", "\n"])
            elif k < 0.93:
                w = r.choice(['"x"', "'y'", "\\n", "C:\\\\tmp", "\t", "{", "}", "()", "=>",
                              "#include <vector>", "return 0;", "if (a && b)", "</div>"])
            else:
                w = r.choice(EXTRA)
            parts.append(w)
            n += len(w) + 1
        self.pool = " ".join(parts)
        self.t = dt.datetime(2026, 9, 1, tzinfo=dt.timezone.utc)

    def text(self, lo, hi):
        n = self.r.randint(lo, hi)
        o = self.r.randrange(0, len(self.pool) - n - 1)
        return self.pool[o:o + n]

    def uid(self):
        return str(uuid.UUID(int=self.r.getrandbits(128), version=4))

    def ts(self, same=False):
        if not same:
            self.t += dt.timedelta(milliseconds=self.r.randint(1, 20_000))
        return self.t.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (self.t.microsecond // 1000)


class Rollout:
    def __init__(self, g, home, target, big_p):
        self.g, self.target, self.big_p = g, target, big_p
        self.sid = g.uid()
        self.cwd = "/home/dev/work/%s" % g.r.choice(["api", "web", "cli", "engine", "docs"])
        start = g.t
        folder = os.path.join(home, ".codex", "sessions", start.strftime("%Y"), start.strftime("%m"),
                              start.strftime("%d"))
        os.makedirs(folder, exist_ok=True)
        self.path = os.path.join(folder, "rollout-%s-%s.jsonl" % (start.strftime("%Y-%m-%dT%H-%M-%S"), self.sid))
        self.size = 0
        self.out = None
        self.totals = {"input_tokens": 0, "cached_input_tokens": 0, "output_tokens": 0}

    def emit(self, typ, payload, same=False):
        o = {"timestamp": self.g.ts(same), "type": typ, "payload": payload}
        b = (json.dumps(o, ensure_ascii=False, separators=(",", ":")) + "\n").encode("utf-8")
        self.out.write(b)
        self.size += len(b)

    def message(self, role, text, kind):
        self.emit("response_item", {"type": "message", "id": "msg_" + self.g.uid(), "role": role,
                                    "content": [{"type": kind, "text": text}]})

    def tokens(self):
        g = self.g
        last = {"input_tokens": g.r.randint(2000, 90000), "cached_input_tokens": g.r.randint(0, 60000),
                "output_tokens": g.r.randint(10, 4000), "reasoning_output_tokens": g.r.randint(0, 2000)}
        for k in self.totals:
            self.totals[k] += last[k]
        self.emit("token_usage_record", {"thread_id": self.sid, "model": "gpt-5", "usage": last})
        self.emit("event_msg", {"type": "token_count", "info": {"total_token_usage": dict(self.totals),
                                                                 "last_token_usage": last,
                                                                 "model_context_window": 272000},
                                "rate_limits": {"primary": None, "secondary": None}}, same=True)

    def tool_call(self):
        g = self.g
        name = g.r.choice(TOOLS)
        call_id = "call_" + g.uid().replace("-", "")[:24]
        args = {"cmd": g.text(10, 200), "workdir": self.cwd}
        if name == "apply_patch":
            args = {"input": "*** Begin Patch\n" + g.text(200, 6000) + "\n*** End Patch"}
        self.emit("response_item", {"type": "function_call", "id": "fc_" + g.uid(), "name": name,
                                    "arguments": json.dumps(args, ensure_ascii=False), "call_id": call_id})
        r = g.r.random()
        if r < 0.03:
            output = ""
        elif r < 0.03 + self.big_p:
            output = g.text(20_000, 200_000)
        else:
            output = "Exit code: 0\nWall time: 0.1 seconds\nOutput:\n" + g.text(40, 4000)
        self.emit("event_msg", {"type": "item_completed", "thread_id": self.sid,
                                "item": {"type": "CommandExecution", "id": call_id, "command": args.get("cmd", ""),
                                         "exit_code": 0}})
        self.emit("response_item", {"type": "function_call_output", "call_id": call_id, "output": output})

    def turn(self):
        g = self.g
        turn_id = g.uid()
        self.emit("event_msg", {"type": "task_started", "turn_id": turn_id, "model_context_window": 272000})
        prompt = g.text(20, 1500)
        self.message("user", prompt, "input_text")
        self.emit("event_msg", {"type": "user_message", "message": prompt, "images": []}, same=True)
        self.emit("world_state", {"full": g.r.random() < 0.3,
                                  "state": {"environments": {"local": {"cwd": self.cwd, "status": "available"}},
                                            "agents_md": {"text": g.text(100, 3000)}}})
        self.emit("turn_context", {"turn_id": turn_id, "cwd": self.cwd, "approval_policy": "never",
                                   "sandbox_policy": {"mode": "workspace-write", "network_access": False},
                                   "model": "gpt-5", "effort": "medium", "summary": "auto",
                                   "user_instructions": g.text(100, 2000)}, same=True)
        for _ in range(g.r.randint(1, 6)):
            if g.r.random() < 0.6:
                summary = g.text(50, 1200)
                self.emit("response_item", {"type": "reasoning", "id": "rs_" + g.uid(),
                                            "summary": [{"type": "summary_text", "text": summary}],
                                            "encrypted_content": g.text(200, 1500)})
                self.emit("event_msg", {"type": "agent_reasoning", "text": summary}, same=True)
            self.tool_call()
            self.tokens()
        answer = g.text(20, 3000)
        self.emit("event_msg", {"type": "agent_message", "message": answer})
        self.message("assistant", answer, "output_text")
        self.tokens()
        self.emit("event_msg", {"type": "task_complete", "turn_id": turn_id, "last_agent_message": answer[:200]})

    def write(self):
        g = self.g
        with open(self.path, "wb") as self.out:
            self.emit("session_meta", {"id": self.sid, "timestamp": g.ts(True), "cwd": self.cwd,
                                       "originator": "codex_cli_rs", "cli_version": "0.177.3",
                                       "source": "cli", "model_provider": "openai",
                                       "base_instructions": {"text": g.text(8000, 20000)},
                                       "git": {"commit_hash": g.uid().replace("-", "") + "abcdefgh",
                                               "branch": g.r.choice(["main", "feature/x", "fix/y"]),
                                               "repository_url": "git@example.com:dev/repo.git"}})
            self.message("developer", g.text(2000, 12000), "input_text")
            self.message("user", "<environment_context>\n  <cwd>%s</cwd>\n</environment_context>" % self.cwd,
                         "input_text")
            while self.size < self.target:
                self.turn()
        return self.size


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--home", required=True)
    p.add_argument("--files", type=int, default=1000)
    p.add_argument("--mb", type=int, default=1000, help="total size in MB")
    p.add_argument("--seed", type=int, default=7)
    a = p.parse_args()
    g = Gen(a.seed)
    mean = a.mb * 1_000_000 // a.files
    total = 0
    for _ in range(a.files):
        target = int(mean * g.r.lognormvariate(0, 0.8) / 1.377)  # log-normal sizes around the mean
        total += Rollout(g, a.home, max(target, 2000), big_p=0.08).write()
        g.t += dt.timedelta(hours=g.r.randint(1, 30))
    print("wrote %d files, %.1f MB under %s" % (a.files, total / 1e6, a.home))


if __name__ == "__main__":
    main()
