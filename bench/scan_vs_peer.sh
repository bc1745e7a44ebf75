#!/usr/bin/env bash
# Side by side in one run, on the same generated Claude Code corpus (~1 GB, 1,000 files):
#   ours   = the given binary in browser mode, scan_historical_sessions for claude-code on a fresh
#            data folder (convert, write every canonical copy, save every row), timed round trip;
#   peer   = ccusage 20.0.24 `session --json --offline` (reads and sums only, writes nothing).
# Alternates ROUNDS times; prints medians, the ratio peer/ours and peak RSS of each.
# Usage: scan_vs_peer.sh BINARY [WORK_DIR]     (ccusage is installed into WORK_DIR from npm when missing)
set -euo pipefail
BIN=$(readlink -f "$1"); W=${2:-${TMPDIR:-/tmp}/perf-side}; ROUNDS=${ROUNDS:-3}
HERE=$(cd "$(dirname "$(readlink -f "$0")")" && pwd); GEN=${CLAUDE_CORPUS:-$HERE/../../shared/bench/claude_corpus.py}
mkdir -p "$W"; cd "$W"
[ -f home/.claude/projects/.done ] || { rm -rf home; python3 "$GEN" --home "$W/home" >/dev/null; touch home/.claude/projects/.done; }
# the corpus's working folders, so that sessions find their projects
python3 - "$W/home" <<'PY'
import glob, json, os, sys
seen = set()
for f in glob.glob(sys.argv[1] + "/.claude/projects/*/*.jsonl"):
    with open(f) as h:
        for line in h:
            c = json.loads(line).get("cwd")
            if c: seen.add(c); break
for c in seen: os.makedirs(c, exist_ok=True)
PY
[ -x node_modules/.bin/ccusage ] || npm install --no-audit --no-fund --prefix "$W" ccusage@20.0.24 >/dev/null 2>&1
CCU="$W/node_modules/.bin/ccusage"
BYTES=$(find home/.claude/projects -name '*.jsonl' -printf '%s\n' | awk '{s+=$1} END {print s}')
ours() {   # prints "seconds rss_kb sessions"
  # the previous round's copies are removed and synced first, so that the scan's own sync does
  # not wait for that removal
  local s=$W/run-ours; rm -rf "$s"; sync; mkdir -p "$s/data" "$s/.sessalink/providers"
  ln -s "$W/home/.claude" "$s/.claude"
  echo '{"enabled":true,"homeDirectory":"~/.claude","projectSelection":"ALL","selectedProjects":[],"lastScanned":null,"syncMode":"Nothing"}' > "$s/.sessalink/providers/claude-code.json"
  local port; port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  local tok=perf0123456789abcdef0123456789abcdef
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$s" XDG_DATA_HOME="$s/data" XDG_CONFIG_HOME="$s/cfg" SESSALINK_SHELL=browser \
    SESSALINK_BRIDGE_PORT=$port SESSALINK_BRIDGE_TOKEN=$tok NO_COLOR=1 /usr/bin/time -f '%M' -o "$s/rss" "$BIN" >"$s/out" 2>"$s/err" &
  local pid=$!
  for _ in $(seq 1 100); do grep -q "running at" "$s/out" 2>/dev/null && break; sleep 0.1; done
  local t0 t1; t0=$(date +%s.%N)
  curl -s -m 600 -H "Authorization: Bearer $tok" --data '{"cmd":"scan_historical_sessions","args":{"providerId":"claude-code"}}' "http://127.0.0.1:$port/ipc" > "$s/reply"
  t1=$(date +%s.%N)
  kill -INT $(pgrep -P $pid) 2>/dev/null || true; wait $pid 2>/dev/null || true
  local n; n=$(python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); print(len(r["value"]) if r.get("ok") else "ERR:"+r.get("error","")[:80])' "$s/reply")
  echo "$(echo "$t1 - $t0" | bc) $(cat "$s/rss" 2>/dev/null || echo 0) $n"
}
peer() {
  /usr/bin/time -f '%e %M' -o "$W/peer.time" env -i PATH=/usr/bin:/bin HOME="$W/home" USERPROFILE="$W/home" TZ=UTC "$CCU" session --json --offline > "$W/peer.json"
  echo "$(cat "$W/peer.time") $(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["session"]))' "$W/peer.json")"
}
# both programs read the corpus from the page cache, the first round included
find home/.claude/projects -name '*.jsonl' -exec cat {} + > /dev/null
: > "$W/results"
for r in $(seq 1 "$ROUNDS"); do
  echo "ours $(ours)" | tee -a "$W/results"; echo "peer $(peer)" | tee -a "$W/results"
done
python3 - "$W/results" "$BYTES" <<'PY'
import statistics, sys
rows = [l.split() for l in open(sys.argv[1])]; mb = int(sys.argv[2]) / 1e6
o = [float(r[1]) for r in rows if r[0] == "ours"]; p = [float(r[1]) for r in rows if r[0] == "peer"]
orss = max(int(r[2]) for r in rows if r[0] == "ours") / 1024; prss = max(int(r[2]) for r in rows if r[0] == "peer") / 1024
mo, mp = statistics.median(o), statistics.median(p)
print(f"corpus {mb:.0f} MB; ours median {mo:.2f} s ({mb/mo:.0f} MB/s, peak {orss:.0f} MB); ccusage median {mp:.2f} s ({mb/mp:.0f} MB/s, peak {prss:.0f} MB); peer/ours {mp/mo:.2f}")
PY
