#!/usr/bin/env python3
"""One upgrade turn of the real host with the shipped plugin installed.

The host's CLI (an npm install of @anthropic-ai/claude-code) installs the KVR
plugin from a marketplace tree as a user does (`claude plugin marketplace add`,
`claude plugin install`), then answers one prompt with `claude -p` against a
mock of the model API on 127.0.0.1 that this script serves. KVR_HOME holds a
perch for the turn's session and a sentinel of the release before the
plugin's. After the turn: the host exited 0 and printed the mock's reply and
nothing else, exactly one version-change row is queued in the perch's spool,
the sentinel records the plugin's version, and neither the host's output nor
its debug log shows a hook error, a word from vesk or a notice that a hook ran
in PowerShell.

Python's standard library only, so that the same file runs here, on the
hosted macOS runners and on Windows with Git Bash out of reach, where no sh
is left to run a script. Exit status 0 when every check holds, 1 otherwise.

Usage: host-turn.py --self-test   (the output checks on lines the hosts write)
       host-turn.py --host NPM_DIR --market TREE --work DIR [--root-name NAME]
                  [--expect announce|hook-fails|hook-fails-unreported|hook-blocks]
                  [--windows-shell git-bash|powershell]
"""

import argparse
import http.server
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading

SESSION = "4a84538e-1f0c-4d3e-9a7b-2c5d6e7f8091"
REPLY = "Done."
# A host that hangs fails its case, not the whole run; no check is timed.
HOST_TIMEOUT_S = 240
# Model requests one turn may make (the reply, and side requests such as a
# title); beyond, the mock answers with an error: a turn that loops for
# another reason ends too.
MAX_REQUESTS = 12


class Mock(http.server.ThreadingHTTPServer):
    """The model API as far as one short turn needs it: every message request
    gets the reply REPLY, streamed (SSE) when the request asks for a stream.
    Anything sent through it as a proxy (the host's traffic to any other
    address) is refused and recorded."""

    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), MockHandler)
        self.requests = []
        self.escapes = []
        # Whether the host told the model that a Stop hook blocked (exit 2:
        # the turn goes on with the hook's standard error as feedback).
        self.blocked = False
        self.lock = threading.Lock()

    def turns_left(self):
        with self.lock:
            return sum(r == "POST /v1/messages" for r in self.requests) <= MAX_REQUESTS

    @property
    def url(self):
        return "http://127.0.0.1:%d" % self.server_address[1]


class MockHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_one_request(self):
        # A host that drops its connection at exit is no fault of the turn.
        try:
            super().handle_one_request()
        except (ConnectionError, TimeoutError):
            self.close_connection = True

    def reply(self, status, body, content_type="application/json"):
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def local_path(self):
        """The path of a request to us; None for a request meant elsewhere."""
        path = self.path
        if path.startswith("http://") or path.startswith("https://"):
            prefix = self.server.url
            if not path.startswith(prefix + "/"):
                return None
            path = path[len(prefix):]
        return path.split("?", 1)[0]

    def do_CONNECT(self):
        with self.server.lock:
            self.server.escapes.append("CONNECT " + self.path)
        self.reply(403, '{"error":"the test allows no traffic but to its mock"}')

    def do_GET(self):
        self.answer(None)

    def do_HEAD(self):
        self.answer(None)

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        text = raw.decode("utf-8", "replace")
        if "Stop hook feedback" in text:
            with self.server.lock:
                self.server.blocked = True
        try:
            body = json.loads(text) if raw else {}
        except ValueError:
            body = {}
        self.answer(body)

    def answer(self, body):
        path = self.local_path()
        with self.server.lock:
            if path is None:
                self.server.escapes.append(self.command + " " + self.path)
            else:
                self.server.requests.append(self.command + " " + path)
        if path is None:
            self.reply(403, '{"error":"the test allows no traffic but to its mock"}')
        elif self.command == "POST" and path == "/v1/messages/count_tokens":
            self.reply(200, '{"input_tokens":12}')
        elif self.command == "POST" and path == "/v1/messages" and self.server.turns_left():
            self.message(body or {})
        elif self.command == "POST" and path == "/v1/messages":
            # A turn that a blocking Stop hook keeps going ends here.
            self.reply(400, '{"type":"error","error":{"type":"invalid_request_error",'
                       '"message":"mock: too many model requests for one short turn"}}')
        else:
            self.reply(404, '{"type":"error","error":{"type":"not_found_error","message":"mock"}}')

    def message(self, body):
        model = body.get("model", "claude-mock")
        usage = {"input_tokens": 12, "output_tokens": 2,
                 "cache_creation_input_tokens": 0, "cache_read_input_tokens": 0}
        message = {"id": "msg_mock", "type": "message", "role": "assistant", "model": model,
                   "content": [], "stop_reason": None, "stop_sequence": None, "usage": usage}
        if not body.get("stream"):
            message["content"] = [{"type": "text", "text": REPLY}]
            message["stop_reason"] = "end_turn"
            self.reply(200, json.dumps(message))
            return
        events = [
            ("message_start", {"type": "message_start", "message": message}),
            ("content_block_start", {"type": "content_block_start", "index": 0,
                                     "content_block": {"type": "text", "text": ""}}),
            ("content_block_delta", {"type": "content_block_delta", "index": 0,
                                     "delta": {"type": "text_delta", "text": REPLY}}),
            ("content_block_stop", {"type": "content_block_stop", "index": 0}),
            ("message_delta", {"type": "message_delta",
                               "delta": {"stop_reason": "end_turn", "stop_sequence": None},
                               "usage": {"output_tokens": 2}}),
            ("message_stop", {"type": "message_stop"}),
        ]
        text = "".join("event: %s\ndata: %s\n\n" % (name, json.dumps(data)) for name, data in events)
        self.reply(200, text, "text/event-stream")


class Failed(Exception):
    pass


def last_lines(text, count=60):
    """The end of a long output, for a failure's message (turn.log has all)."""
    lines = text.splitlines()
    if len(lines) <= count:
        return text
    return "[%d lines before]\n" % (len(lines) - count) + "\n".join(lines[-count:])


def check(condition, message):
    if not condition:
        raise Failed(message)


def host_command(npm_dir):
    """The host's CLI as npm installed it: its bin entry, through node when it
    is a script (the 2.0 and early 2.1 hosts), else the native program."""
    package_dir = os.path.join(os.path.abspath(npm_dir), "node_modules", "@anthropic-ai", "claude-code")
    with open(os.path.join(package_dir, "package.json"), encoding="utf-8") as f:
        package = json.load(f)
    bin_entry = package["bin"]
    if isinstance(bin_entry, dict):
        bin_entry = bin_entry["claude"]
    program = os.path.join(package_dir, bin_entry)
    check(os.path.isfile(program), "the host's CLI is not installed: no " + program)
    if program.endswith((".js", ".cjs", ".mjs")):
        node = shutil.which("node")
        check(node is not None, "the host's CLI %s needs node, and PATH has none" % program)
        return package["version"], [node, program]
    return package["version"], [program]


def host_environment(mock, home, kvr_home):
    """The inherited environment without the variables of any host, product or
    proxy around us, and with the host's updates, telemetry and other traffic
    off, its settings in the sandbox and its API at the mock. A proxy at the
    mock catches what would go elsewhere."""
    drop = re.compile(r"^(CLAUDE|ANTHROPIC|KVR_|VESK_|OTEL_|AWS_|GOOGLE_|VERTEX|MCP_|DISABLE_)"
                      r"|^(HTTPS?_PROXY|ALL_PROXY|NO_PROXY|NODE_OPTIONS)$", re.IGNORECASE)
    env = {k: v for k, v in os.environ.items() if not drop.match(k)}
    env.update({
        "HOME": home,
        "USERPROFILE": home,
        "CLAUDE_CONFIG_DIR": os.path.join(home, ".claude"),
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "ANTHROPIC_BASE_URL": mock.url,
        "ANTHROPIC_API_KEY": "sk-ant-api03-host-turn-dummy-key",
        "DISABLE_AUTOUPDATER": "1",
        "DISABLE_TELEMETRY": "1",
        "DISABLE_ERROR_REPORTING": "1",
        "DISABLE_BUG_COMMAND": "1",
        "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC": "1",
        "CLAUDE_CODE_DISABLE_TERMINAL_TITLE": "1",
        "HTTP_PROXY": mock.url,
        "HTTPS_PROXY": mock.url,
        "NO_PROXY": "127.0.0.1,localhost",
        "KVR_HOME": kvr_home,
    })
    return env


def run(argv, env, cwd, what, give_up=lambda: False):
    """The host's exit status, standard output and error. A host for which
    give_up() turns true is ended there (a turn that a blocking hook keeps
    going would otherwise run on); its status is then None."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        host = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                                stdout=out, stderr=err)
        status = None
        for _ in range(HOST_TIMEOUT_S * 10):
            try:
                status = host.wait(timeout=0.1)
                break
            except subprocess.TimeoutExpired:
                if give_up():
                    break
        else:
            host.kill()
            host.wait()
            raise Failed("%s: the host did not finish within %d s" % (what, HOST_TIMEOUT_S))
        if status is None:
            host.kill()
            host.wait()
        out.seek(0)
        err.seek(0)
        return (status, out.read().decode("utf-8", "replace"),
                err.read().decode("utf-8", "replace"))


def run_ok(argv, env, cwd, what):
    status, out, err = run(argv, env, cwd, what)
    check(status == 0, "%s: the host exited %d\nstdout:\n%s\nstderr:\n%s" % (what, status, out, err))


def installed_root(config_dir):
    """The plugin root the host installed kvr into, from its own record."""
    record_path = os.path.join(config_dir, "plugins", "installed_plugins.json")
    check(os.path.isfile(record_path), "the host recorded no installed plugin: no " + record_path)
    with open(record_path, encoding="utf-8") as f:
        record = json.load(f)
    plugins = record.get("plugins", record)
    entries = plugins.get("kvr@vesk")
    check(entries, "the host did not install kvr@vesk: " + json.dumps(record))
    entry = entries[0] if isinstance(entries, list) else entries
    root = entry.get("installPath")
    check(root and os.path.isfile(os.path.join(root, "hooks", "hooks.json")),
          "the host's record names no plugin root with hooks/hooks.json: " + json.dumps(entry))
    return root


def events_of(out):
    events = []
    for line in out.splitlines():
        line = line.strip()
        if line.startswith("{"):
            try:
                events.append(json.loads(line))
            except ValueError:
                pass
    return events


def spool_rows(perch):
    path = os.path.join(perch, "spool.db")
    if not os.path.isfile(path):
        return 0
    connection = sqlite3.connect(path)
    try:
        (count,) = connection.execute(
            "SELECT COUNT(*) FROM messages WHERE from_id = 'version-change'").fetchone()
        return count
    finally:
        connection.close()


def debug_logs(config_dir):
    """The host's debug log files of this sandbox (newer hosts write them
    beside their settings; older ones write the log to standard error)."""
    texts = []
    debug_dir = os.path.join(config_dir, "debug")
    if os.path.isdir(debug_dir):
        for name in sorted(os.listdir(debug_dir)):
            path = os.path.join(debug_dir, name)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, encoding="utf-8", errors="replace") as f:
                    texts.append(f.read())
    return "\n".join(texts)


# What must not appear in the turn's output or debug log: the host's report
# of a failing hook, its notice that a hook ran in PowerShell, and any line
# of vesk's or of its launcher's.
FORBIDDEN = [
    ("a hook error", re.compile(r"hook error|hook failed|non-blocking status|"
                                r"hook \S+ \(\S+\) error|finished with status [1-9]", re.IGNORECASE)),
    # Not the host's word that its own tools, or hooks in general, use
    # PowerShell: one about the Stop hook or this plugin.
    ("a PowerShell notice", re.compile(r"^(?=.*powershell)(?=.*(\bstop\b|kvr)).*$",
                                       re.IGNORECASE | re.MULTILINE)),
    # vesk's and its launcher's lines start with "kvr: " or "vesk: "; the
    # host's own "plugin kvr: " is no such line.
    ("a word from vesk", re.compile(r"(^|[\s\[\"'])(?<!plugin )(kvr|vesk): ", re.MULTILINE)),
]


# Lines as the hosts write them, and what the checks must make of each: the
# checks of the hosted Windows job (the PowerShell notice) cannot be run here.
PATTERN_CASES = [
    ('[ERROR] "Hook Stop (Stop) error: status code 1\nstderr:\nkvr: no vesk-linux-x86_64',
     {"a hook error", "a word from vesk"}),
    ('{"type":"system","subtype":"notification","text":"Stop hook error occurred"}',
     {"a hook error"}),
    ("Hooks: Stop [/r/libexec/vesk hook-idle] (plugin kvr@vesk) finished with status 1 (3ms)",
     {"a hook error"}),
    ("Hooks: Stop [/r/libexec/vesk hook-idle] (plugin kvr@vesk) finished with status 0 (3ms)",
     set()),
    ("A Stop hook ran in PowerShell; install Git for Windows", {"a PowerShell notice"}),
    ("[DEBUG] Shell: PowerShell for the Bash tool (no Git Bash)", set()),
    ("[DEBUG] Checking plugin kvr: skillsPath=none", set()),
    ("vesk: no command given", {"a word from vesk"}),
]


def self_test():
    wrong = []
    for line, expected in PATTERN_CASES:
        got = {what for what, _ in forbidden_in(line)}
        if got != expected:
            wrong.append("%r: %s, not %s" % (line, sorted(got), sorted(expected)))
    return wrong


def forbidden_in(text):
    return [(what, m.group(0)) for what, pattern in FORBIDDEN for m in [pattern.search(text)] if m]


def git_bash_in_reach():
    """What could still give the host a Git Bash on Windows: git or bash on
    PATH, or Git's usual folders."""
    found = []
    for name in ("git", "bash", "sh"):
        path = shutil.which(name)
        if path and "\\system32\\" not in path.lower():
            found.append(path)
    for base in (os.environ.get("ProgramFiles"), os.environ.get("ProgramFiles(x86)"),
                 os.environ.get("LOCALAPPDATA") and os.path.join(os.environ["LOCALAPPDATA"], "Programs")):
        if base and os.path.exists(os.path.join(base, "Git", "bin", "bash.exe")):
            found.append(os.path.join(base, "Git", "bin", "bash.exe"))
    return found


def turn(args):
    version_of_host, claude = host_command(args.host)
    base = os.path.join(os.path.abspath(args.work), args.root_name)
    if os.path.exists(base):
        shutil.rmtree(base)
    home = os.path.join(base, "home")
    kvr_home = os.path.join(base, "kvr home" if " " in args.root_name else "kvr-home")
    project = os.path.join(base, "project")
    market = os.path.join(base, "market")
    for d in (home, kvr_home, project):
        os.makedirs(d)
    shutil.copytree(os.path.abspath(args.market), market, symlinks=True)
    config_dir = os.path.join(home, ".claude")
    if args.windows_shell:
        # The host's shell for a shell-form hook is the one named, or the
        # turn proves nothing about it.
        check(os.name == "nt", "--windows-shell is for Windows")
        found = git_bash_in_reach()
        if args.windows_shell == "git-bash":
            check(found, "no Git Bash in reach of the host")
        else:
            check(not found, "Git Bash is still in reach of the host: " + ", ".join(found))

    mock = Mock()
    server = threading.Thread(target=mock.serve_forever, daemon=True)
    server.start()
    try:
        env = host_environment(mock, home, kvr_home)
        run_ok(claude + ["plugin", "marketplace", "add", market], env, project, "marketplace add")
        run_ok(claude + ["plugin", "install", "kvr@vesk"], env, project, "plugin install")
        installed = installed_root(config_dir)
        with open(os.path.join(installed, ".claude-plugin", "plugin.json"), encoding="utf-8") as f:
            version = json.load(f)["version"]
        # A prerelease of the plugin's version is older than it, whatever
        # the changelog holds.
        older = version + "-rc.1"

        perch = os.path.join(kvr_home, "veskery", "host-turn")
        os.makedirs(perch)
        open(os.path.join(perch, "ready"), "w").close()
        with open(os.path.join(perch, "info.json"), "w", encoding="utf-8") as f:
            json.dump({"session_id": SESSION, "mode": "listen"}, f)
        sentinel = os.path.join(kvr_home, "last-seen-version.json")
        with open(sentinel, "w", encoding="utf-8") as f:
            f.write('{"version":"%s"}' % older)

        # The events of the turn on standard output, the host's
        # notifications among them ("Stop hook error occurred").
        status, out, err = run(claude + ["-p", "Say done.", "--session-id", SESSION, "--debug",
                                 "--output-format", "stream-json", "--verbose"],
                       env, project, "the turn", give_up=lambda: mock.blocked)
        log = debug_logs(config_dir)
        with open(os.path.join(base, "turn.log"), "w", encoding="utf-8") as f:
            f.write(out + "\n--- stderr\n" + err + "\n--- debug log\n" + log)
        rows = spool_rows(perch)
        with open(sentinel, encoding="utf-8") as f:
            recorded = json.load(f).get("version")
    finally:
        mock.shutdown()
        mock.server_close()

    # The root the host read the plugin's hooks from: its cache, or a local
    # marketplace's folder itself.
    roots = re.findall(r"hooks[^\n]*? for plugin kvr[^\n:]*: (.+)[/\\]hooks[/\\]hooks\.json$", log + "\n" + err,
                       re.MULTILINE)
    check(roots, "host %s: its debug log names no hooks.json of kvr\n%s"
          % (version_of_host, last_lines(log + err)))
    root = roots[-1]
    def norm(path):
        return os.path.normcase(os.path.normpath(path.replace("/", os.sep)))
    check(norm(root).startswith(norm(base)), "host %s: kvr's hooks are read from %s, outside the sandbox %s"
          % (version_of_host, root, base))
    where = "host %s, plugin root %r" % (version_of_host, root)
    check(any(r.startswith("POST /v1/messages") for r in mock.requests),
          "%s: the host never asked the mock for a message: %s" % (where, mock.requests))
    if mock.escapes:
        # Refused here, so nothing left the machine; shown, since a host that
        # needs such a call for the turn would fail it.
        print("host-turn: note: host %s tried, through the proxy, and was refused: %s"
              % (version_of_host, ", ".join(sorted(set(mock.escapes)))))
    if args.expect == "hook-blocks":
        # The control of the check below: a hook that exits 2 is seen.
        check(mock.blocked, "%s: a Stop hook that exits 2, yet the host did not go on with its "
              "feedback\n%s" % (where, last_lines(err + log)))
        return "%s: the Stop hook exits 2 and keeps the turn going, as this case expects" % where
    check(not mock.blocked, "%s: a Stop hook blocked the turn (exit 2), and the host went on "
          "with its feedback\n%s" % (where, last_lines(err + log)))
    check(status == 0, "%s: the host exited %d\nstdout:\n%s\nstderr:\n%s" % (where, status, out, err))
    results = [e for e in events_of(out) if e.get("type") == "result"]
    check(len(results) == 1 and results[0].get("result") == REPLY and not results[0].get("is_error"),
          "%s: the turn's result is not the mock's reply alone: %s" % (where, results or out))
    found = forbidden_in(out + "\n" + err + "\n" + log)
    if args.expect == "announce":
        check(not found, "%s: the turn's output or debug log shows %s\nstderr:\n%s\ndebug log:\n%s"
              % (where, "; ".join("%s (%r)" % f for f in found), last_lines(err), last_lines(log)))
        check(rows == 1, "%s: %d version-change rows queued, not 1" % (where, rows))
        check(recorded == version, "%s: the sentinel records %s, not %s" % (where, recorded, version))
        # How the host ran the hook, where its debug log says (2.1.358 and
        # later name the command and its status): the record of the job.
        for line in re.findall(r"^.*Hooks: Stop .*$", log, re.MULTILINE):
            print("host-turn: the host's log: " + line)
        return "%s: one row %s -> %s, sentinel moved, quiet" % (where, older, version)
    # A hook the host cannot run: the turn ends as usual all the same (never
    # exit 2, which would keep it going), nothing is queued or recorded, and
    # the host reports the error where it reports any.
    reported = any(what == "a hook error" for what, _ in found)
    if args.expect == "hook-fails":
        check(reported, "%s: a hook that cannot run, yet no hook error in the turn's output or "
              "debug log\n%s" % (where, last_lines(out + err + log)))
    else:
        check(not reported, "%s: this host was taken to say nothing of a failing Stop hook, "
              "yet it reports one: %s" % (where, found))
    check(rows == 0, "%s: %d version-change rows queued by a hook that could not start" % (where, rows))
    check(recorded == older, "%s: the sentinel moved to %s without a row" % (where, recorded))
    said = "the host reports it" if reported else "the host says nothing of it"
    return "%s: the hook cannot run; %s, the turn ends, nothing queued" % (where, said)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--host", required=True, help="npm directory of the host's CLI")
    parser.add_argument("--market", required=True, help="the marketplace tree")
    parser.add_argument("--work", required=True, help="a scratch directory")
    parser.add_argument("--root-name", default="kvr-host",
                        help="the folder the host's home and plugin root sit in")
    parser.add_argument("--expect",
                        choices=("announce", "hook-fails", "hook-fails-unreported", "hook-blocks"),
                        default="announce",
                        help="announce: one row, quiet; hook-fails: the hook cannot run, and the "
                        "host reports it; hook-fails-unreported: the same, on a host that says "
                        "nothing of a failing Stop hook in print mode; hook-blocks: the hook "
                        "exits 2 (a control of the check that no hook does)")
    parser.add_argument("--windows-shell", choices=("git-bash", "powershell"),
                        help="Windows: first make sure that Git Bash is in the host's reach "
                        "(git-bash), or that nothing of it is (powershell)")
    if sys.argv[1:] == ["--self-test"]:
        wrong = self_test()
        for w in wrong:
            print("host-turn: self-test: " + w, file=sys.stderr)
        print("host-turn: self-test: %d of %d lines read as they should be"
              % (len(PATTERN_CASES) - len(wrong), len(PATTERN_CASES)))
        return 1 if wrong else 0
    args = parser.parse_args()
    try:
        print("host-turn: " + turn(args))
    except Failed as failure:
        print("host-turn: FAILED: %s" % failure, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
