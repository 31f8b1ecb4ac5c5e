#!/usr/bin/env python3
"""Prints every include of a source file that the file does not use.

    scripts/check_includes.py [--jobs N] [--file-timeout S] BUILD [ROOT]

Reads the tree as it is: every .cc file under ROOT (default: the checkout
this script lies in), leaving out hidden folders and build folders (those
holding a CMakeCache.txt). Each file is opened in clangd, with the compile
commands of BUILD (compile_commands.json) and clangd's include cleaner set
to strict, and every include that clangd reports unused is printed as
FILE:LINE: TEXT. A file that clangd cannot parse is printed too, since its
includes went unchecked. Exits 1 when it printed anything, 2 when clangd is
missing or stops answering (no file waits longer than --file-timeout
seconds), 0 otherwise.

Only .cc files are read: a header may include what its includers need
(engine/core/limits.h through compute.h, say), which clangd cannot tell from
an unused include. A .cc keeps what it uses itself.
"""
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time


def sources(root):
    found = []
    for dirpath, dirnames, files in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if not d.startswith(".")
                             and not os.path.exists(os.path.join(dirpath, d, "CMakeCache.txt")))
        found.extend(os.path.join(dirpath, f) for f in sorted(files) if f.endswith(".cc"))
    return found


class Clangd:
    """One clangd process spoken to over its standard input and output."""

    def __init__(self, build, root, config_home):
        env = dict(os.environ, XDG_CONFIG_HOME=config_home)
        self.proc = subprocess.Popen(
            ["clangd", "--compile-commands-dir=" + build, "--background-index=false", "-j=1",
             "--log=error", "--pch-storage=memory"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, cwd=root)
        self.messages = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.send({"id": 0, "method": "initialize",
                   "params": {"processId": os.getpid(), "rootUri": "file://" + root, "capabilities": {}}})

    def _read(self):
        out = self.proc.stdout
        try:
            while True:
                length = None
                while True:
                    line = out.readline()
                    if not line:
                        self.messages.put(None)
                        return
                    if line in (b"\r\n", b"\n"):
                        break
                    name, _, value = line.decode().partition(":")
                    if name.strip().lower() == "content-length":
                        length = int(value)
                self.messages.put(json.loads(out.read(length)))
        except (OSError, ValueError):
            self.messages.put(None)

    def send(self, message):
        body = json.dumps(dict(message, jsonrpc="2.0")).encode()
        self.proc.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.proc.stdin.flush()

    def wait_for(self, test, seconds):
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            try:
                message = self.messages.get(timeout=left)
            except queue.Empty:
                return None
            if message is None:
                return None
            if test(message):
                return message

    def diagnostics(self, path, seconds):
        uri = "file://" + path
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        self.send({"method": "textDocument/didOpen",
                   "params": {"textDocument": {"uri": uri, "languageId": "cpp", "version": 1, "text": text}}})
        found = self.wait_for(lambda m: m.get("method") == "textDocument/publishDiagnostics"
                              and m["params"]["uri"] == uri, seconds)
        self.send({"method": "textDocument/didClose", "params": {"textDocument": {"uri": uri}}})
        return None if found is None else found["params"]["diagnostics"]

    def close(self):
        try:
            self.send({"id": 1, "method": "shutdown"})
            self.wait_for(lambda m: m.get("id") == 1, 10)
            self.send({"method": "exit"})
            self.proc.wait(timeout=10)
        except (OSError, subprocess.TimeoutExpired):
            pass
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def check(files, build, root, config_home, seconds, report, failures):
    server = Clangd(build, root, config_home)
    try:
        if server.wait_for(lambda m: m.get("id") == 0, seconds) is None:
            failures.append("clangd did not start")
            return
        server.send({"method": "initialized", "params": {}})
        for path in files:
            found = server.diagnostics(path, seconds)
            name = os.path.relpath(path, root)
            if found is None:
                failures.append(name + ": clangd gave no answer")
                return
            for d in found:
                line = d["range"]["start"]["line"] + 1
                if d.get("code") == "unused-includes":
                    report.append("%s:%d: %s" % (name, line, d["message"]))
                elif d.get("severity") == 1:
                    report.append("%s:%d: not checked, clangd cannot parse it: %s" % (name, line, d["message"]))
    finally:
        server.close()


def main(argv):
    jobs, seconds = 2, 300
    args = []
    i = 0
    while i < len(argv):
        if argv[i] == "--jobs":
            jobs = int(argv[i + 1])
            i += 2
        elif argv[i] == "--file-timeout":
            seconds = int(argv[i + 1])
            i += 2
        else:
            args.append(argv[i])
            i += 1
    if not args or len(args) > 2:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    build = os.path.abspath(args[0])
    root = os.path.abspath(args[1] if len(args) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    if shutil.which("clangd") is None:
        print("check_includes: no clangd (scripts/install-deps.sh installs it)", file=sys.stderr)
        return 2
    if not os.path.exists(os.path.join(build, "compile_commands.json")):
        print("check_includes: no compile_commands.json in " + build, file=sys.stderr)
        return 2
    files = sources(root)
    report, failures = [], []
    with tempfile.TemporaryDirectory() as config_home:
        os.makedirs(os.path.join(config_home, "clangd"))
        with open(os.path.join(config_home, "clangd", "config.yaml"), "w") as f:
            f.write("Diagnostics:\n  UnusedIncludes: Strict\n")
        slices = [files[k::jobs] for k in range(jobs)]
        threads = [threading.Thread(target=check, args=(s, build, root, config_home, seconds, report, failures))
                   for s in slices if s]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    for line in sorted(report):
        print(line)
    for line in failures:
        print("check_includes: " + line, file=sys.stderr)
    if failures:
        return 2
    return 1 if report else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
