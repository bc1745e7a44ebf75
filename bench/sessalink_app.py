"""The application in browser mode on a temporary HOME, for the whole-program benchmarks."""
import glob
import http.client
import json
import os
import socket
import subprocess
import sys
import time

TOKEN = "bench0123456789abcdef0123456789abcdef"
CLAUDE_SETTINGS = {"enabled": True, "homeDirectory": "~/.claude", "projectSelection": "ALL",
                   "selectedProjects": [], "lastScanned": None, "syncMode": "Nothing"}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


CLAUDE_CORPUS = os.environ.get(
    "CLAUDE_CORPUS", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "bench", "claude_corpus.py"))


def one_claude_session(home, size_mb):
    """Writes one Claude Code session of about size_mb into home, with its working folder, and enables
    the provider; gives the session file and the last user line as a template for appended lines."""
    subprocess.run([sys.executable, CLAUDE_CORPUS, "--home", home, "--small", "0", "--large", "0",
                    "--huge-mb", str(size_mb)], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    session = glob.glob(os.path.join(home, ".claude", "projects", "*", "*.jsonl"))[0]
    with open(session) as f:
        lines = f.read().splitlines()
    cwd = next(json.loads(line)["cwd"] for line in lines if "cwd" in json.loads(line))
    os.makedirs(cwd, exist_ok=True)  # so that the session finds its project
    template = json.loads(next(line for line in reversed(lines) if json.loads(line).get("type") == "user"))
    enable_claude(home)
    return session, template


def enable_claude(home):
    os.makedirs(os.path.join(home, ".sessalink", "providers"), exist_ok=True)
    with open(os.path.join(home, ".sessalink", "providers", "claude-code.json"), "w") as f:
        json.dump(CLAUDE_SETTINGS, f)


def database_path(home):
    return os.path.join(home, "data", "com.sessalink.desktop", "sessalink.db")


class App:
    def __init__(self, binary, home):
        self.binary, self.home, self.port = binary, home, free_port()

    def start(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(HOME=self.home, XDG_DATA_HOME=os.path.join(self.home, "data"),
                   XDG_CONFIG_HOME=os.path.join(self.home, "cfg"), SESSALINK_SHELL="browser",
                   SESSALINK_BRIDGE_PORT=str(self.port), SESSALINK_BRIDGE_TOKEN=TOKEN, NO_COLOR="1")
        self.started = time.perf_counter()
        self.process = subprocess.Popen([self.binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return self

    def call(self, cmd, args=None, timeout=600):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            connection.request("POST", "/ipc", json.dumps({"cmd": cmd, "args": args or {}}),
                               {"Authorization": "Bearer " + TOKEN, "Content-Type": "application/json"})
            reply = json.loads(connection.getresponse().read())
        finally:
            connection.close()
        if not reply.get("ok"):
            raise RuntimeError("%s failed: %s" % (cmd, reply.get("error")))
        return reply["value"]

    def first_answer(self, cmd, args=None, limit=30):
        """Calls until the bridge answers; gives the value and the seconds since exec."""
        while True:
            try:
                value = self.call(cmd, args)
                return value, time.perf_counter() - self.started
            except (ConnectionError, OSError):
                if time.perf_counter() - self.started > limit:
                    raise
                time.sleep(0.002)

    def events(self):
        """The server-sent event stream, one (event, payload) at a time."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        connection.request("GET", "/events?token=" + TOKEN)
        stream = connection.getresponse()
        for raw in stream:
            line = raw.decode().strip()
            if line.startswith("data: "):
                message = json.loads(line[6:])
                yield message["event"], message["payload"]

    def memory_kb(self, field="VmRSS"):
        with open("/proc/%d/status" % self.process.pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        return 0

    def cpu_seconds(self):
        """User and system CPU time of the process so far."""
        with open("/proc/%d/stat" % self.process.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def stop(self):
        self.process.send_signal(2)
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
