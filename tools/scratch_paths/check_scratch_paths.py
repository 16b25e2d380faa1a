#!/usr/bin/env python3
"""Finds paths of the build tree that two tests both write.

usage: check_scratch_paths.py [--build BUILD] [--filter REGEX] [--keep-logs DIR]

Runs every ctest test of BUILD (default build/) alone, one after another,
under `strace -f`, after emptying every `scratch` folder below BUILD/tests, so
that each test starts from nothing and makes for itself whatever it needs
(a file some earlier test left behind hides nothing). For each test it lists
the paths inside BUILD that the test or any process it starts creates, opens
for writing, truncates, links, renames or removes, and then reports every such
path that belongs to more than one test. Those tests can meet when ctest runs
them at the same time.

Shared on purpose, and left out: the Wine prefix (Wine's own state, and the
drive links the tests make there under one lock per letter), lock files
(NAME.lock), and files made under a lock of their own (NAME, NAME.partial,
NAME.partial.data beside NAME.lock), which the first test to need them
builds and every other one reads.

Fixture tests (e2e.wine_prefix) run first. Then a Wine server is started
for the prefix outside the trace and kept until the end: a test's own server
lingers 30 s after its last program (and its services with it), and strace
would wait for them after every Windows case. The run takes a while (every
test of both programs, each process traced); it is a check to run by hand
after adding tests that write files, not a test itself. Exits 1 when a path
is shared."""

import argparse
import collections
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

TRACED = ",".join([
    "open", "openat", "openat2", "creat", "truncate", "mknod", "mknodat",
    "link", "linkat", "symlink", "symlinkat",
    "rename", "renameat", "renameat2", "unlink", "unlinkat", "rmdir",
])
WRITE_FLAGS = ("O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC")
STRING = r'"((?:[^"\\]|\\.)*)"'
AT_PATH = re.compile(r'(?:AT_FDCWD|-?\d+)<([^>]*)>, ' + STRING)
PLAIN_PATH = re.compile(STRING)
LINE = re.compile(r'^(\d+) +(.*)$')
CALL = re.compile(r'^(\w+)\((.*)$')


def unescape(text):
    return text.encode("latin-1", "backslashreplace").decode("unicode_escape").encode(
        "latin-1").decode("utf-8", "replace")


def joined(lines):
    """The trace's calls, one (pid, text) each, with every call that another
    thread interrupted put back together."""
    pending = {}
    for raw in lines:
        match = LINE.match(raw.rstrip("\n"))
        if not match:
            continue
        pid, text = match.groups()
        if text.endswith("<unfinished ...>"):
            pending[pid] = text[:-len("<unfinished ...>")].rstrip()
            continue
        if text.startswith("<..."):
            resumed = text.find("resumed>")
            if resumed < 0 or pid not in pending:
                continue
            text = pending.pop(pid) + text[resumed + len("resumed>"):]
        yield pid, text


AT_CALLS = {"openat", "openat2", "mknodat", "linkat", "symlinkat", "renameat", "renameat2",
            "unlinkat"}


def touched_paths(lines, cwd):
    """Paths that the traced calls change, absolute and normalised. A path
    relative to the working directory in a call without a directory argument
    is taken from the one that process last showed (strace -y decodes it)."""
    found = set()
    last_cwd = {}

    def absolute(directory, path):
        path = unescape(path)
        return os.path.normpath(path if path.startswith("/") else os.path.join(directory, path))

    for pid, text in joined(lines):
        call = CALL.match(text)
        if not call:
            continue
        name, args = call.groups()
        if args.startswith("AT_FDCWD<"):
            last_cwd[pid] = args[len("AT_FDCWD<"):args.index(">")]
        if name in AT_CALLS:
            # symlinkat(TARGET, DIRFD, LINK): the target has no directory, so
            # only the link is matched.
            paths = [absolute(d, p) for d, p in AT_PATH.findall(args)]
        else:
            strings = PLAIN_PATH.findall(args)
            if name == "symlink":
                strings = strings[1:]
            paths = [absolute(last_cwd.get(pid, cwd), p) for p in strings]
        if name in ("open", "openat", "openat2"):
            # The flags follow the path; a read-only open changes nothing.
            if not any(flag in args for flag in WRITE_FLAGS):
                continue
            paths = paths[:1]
        elif name in ("link", "linkat"):
            paths = paths[1:]
        elif name not in ("rename", "renameat", "renameat2"):
            paths = paths[:1]
        found.update(paths)
    return found


def shared_on_purpose(path, paths, wine_prefix):
    if path == wine_prefix or path.startswith(wine_prefix + "/"):
        return True
    if path.endswith(".lock"):
        return True
    # Made under a lock: NAME.lock beside NAME, NAME.partial, NAME.partial.data...
    folder, name = os.path.split(path)
    return any(os.path.join(folder, name[:at]) + ".lock" in paths
               for at in range(1, len(name) + 1) if at == len(name) or name[at] == ".")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--filter", default="", help="only the tests whose name matches")
    parser.add_argument("--keep-logs", default="",
                        help="keep each test's trace in this folder (NNNN.trace, in run order)")
    options = parser.parse_args()
    if not shutil.which("strace"):
        sys.exit("strace is needed (scripts/setup installs it)")
    build = os.path.realpath(options.build)
    listing = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                             check=True, capture_output=True, text=True).stdout
    tests = json.loads(listing)["tests"]
    if options.filter:
        tests = [t for t in tests if re.search(options.filter, t["name"])]

    def property_of(test, name, default=None):
        for entry in test.get("properties", []):
            if entry["name"] == name:
                return entry["value"]
        return default

    tests.sort(key=lambda t: property_of(t, "FIXTURES_SETUP") is None)
    scratch = [os.path.join(root, d) for root, dirs, _ in os.walk(os.path.join(build, "tests"))
               for d in dirs if d == "scratch"]
    wine_prefix = os.path.join(build, "wine-prefix")
    logs = options.keep_logs or tempfile.mkdtemp(prefix="scratch-paths-")
    os.makedirs(logs, exist_ok=True)

    owners = collections.defaultdict(list)
    failed = []
    started = time.monotonic()
    wine_env = dict(os.environ, WINEPREFIX=wine_prefix, WINEDEBUG="-all", LC_ALL="C.UTF-8",
                    WINEDLLOVERRIDES="mscoree,mshtml=")
    server = None
    for number, test in enumerate(tests, 1):
        if (server is None and property_of(test, "FIXTURES_SETUP") is None
                and os.path.isdir(wine_prefix) and shutil.which("wineserver")):
            server = subprocess.Popen(["wineserver", "-f", "-p"], env=wine_env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            subprocess.run(["wine", "cmd.exe", "/c", "exit"], env=wine_env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        for folder in scratch:
            shutil.rmtree(folder, ignore_errors=True)
        log = os.path.join(logs, f"{number:04d}.trace")
        env = dict(os.environ)
        for entry in property_of(test, "ENVIRONMENT", []):
            key, _, value = entry.partition("=")
            env[key] = value
        cwd = property_of(test, "WORKING_DIRECTORY", build)
        run = subprocess.run(["strace", "-f", "-qq", "-y", "--seccomp-bpf", "-e", "signal=none",
                              "-e", "trace=" + TRACED, "-o", log] + test["command"],
                             cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, timeout=float(property_of(test, "TIMEOUT", 1500)))
        if run.returncode != 0:
            failed.append(test["name"])
        with open(log, errors="replace") as trace:
            paths = touched_paths(trace, cwd)
        if not options.keep_logs:
            os.remove(log)
        inside = {p for p in paths if p.startswith(build + "/")}
        for path in inside:
            if not shared_on_purpose(path, inside, wine_prefix):
                owners[path].append(test["name"])
        if number % 25 == 0 or number == len(tests):
            print(f"{number}/{len(tests)} tests traced, {time.monotonic() - started:.0f} s",
                  file=sys.stderr)
    if server is not None:
        subprocess.run(["wineserver", "-k"], env=wine_env)
        server.wait()
    if not options.keep_logs:
        shutil.rmtree(logs, ignore_errors=True)

    shared = {path: names for path, names in owners.items() if len(names) > 1}
    print(f"{len(tests)} tests run alone under strace in {time.monotonic() - started:.0f} s; "
          f"{len(owners)} paths of {build} written, {len(shared)} of them by more than one test")
    for path in sorted(shared):
        print(f"{os.path.relpath(path, build)}: {len(shared[path])} tests")
        for name in shared[path]:
            print(f"  {name}")
    if failed:
        print(f"{len(failed)} tests failed under strace (their paths are counted all the same):")
        for name in failed:
            print(f"  {name}")
    return 1 if shared else 0


if __name__ == "__main__":
    sys.exit(main())
