"""Shared pieces of the corpus generators: a seeded text pool, ids, a clock and session sizes.

Text is prose with some code, escapes and non-ASCII, cut from one pool so that generating
a gigabyte stays fast; every draw comes from one random.Random, so a seed fixes the corpus.
"""
import argparse
import datetime as dt
import os
import random
import uuid

EXTRA = ["café", "naïve", "→", "✓", "日本語", "😀", "🚀", "Ω", "“quoted”", "\u00a0"]
PROJECTS = ["api", "web", "cli", "engine", "docs", "infra", "mobile", "data"]


class Gen:
    def __init__(self, seed, start=dt.datetime(2026, 9, 1, tzinfo=dt.timezone.utc)):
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
        self.t = start

    def text(self, lo, hi):
        n = self.r.randint(lo, hi)
        o = self.r.randrange(0, len(self.pool) - n - 1)
        return self.pool[o:o + n]

    def uid(self):
        return str(uuid.UUID(int=self.r.getrandbits(128), version=4))

    def hexid(self, n):
        return "%0*x" % (n, self.r.getrandbits(4 * n))

    def tick(self, lo=1, hi=20_000):
        self.t += dt.timedelta(milliseconds=self.r.randint(lo, hi))
        return self.t

    def ms(self):
        """The clock in milliseconds since the epoch."""
        return int(self.t.timestamp() * 1000)

    def iso(self):
        return self.t.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (self.t.microsecond // 1000)

    def next_session(self):
        self.t += dt.timedelta(hours=self.r.randint(1, 30))

    def sizes(self, count, mb):
        """Log-normal session sizes around the mean: many small sessions, a few large ones."""
        mean = mb * 1_000_000 // count
        return [max(int(mean * self.r.lognormvariate(0, 0.8) / 1.377), 2000) for _ in range(count)]


def working_folder(g, root="/home/dev/work"):
    """One of a few project folders, created so that sessions find their project."""
    cwd = "%s/%s" % (root, g.r.choice(PROJECTS))
    os.makedirs(cwd, exist_ok=True)
    return cwd


def corpus_args(description):
    """The arguments every generator takes: --home, --sessions, --mb and --seed."""
    p = argparse.ArgumentParser(description=description, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--home", required=True)
    p.add_argument("--sessions", type=int, default=1000)
    p.add_argument("--mb", type=int, default=1000, help="total size in MB")
    p.add_argument("--seed", type=int, default=7)
    return p.parse_args()
