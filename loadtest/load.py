#!/usr/bin/env python3
"""The load run: an installed system in a temporary folder, clients over
TCP with a mixed workload, faults while they work, then the service stopped
and the database checked with isql-fb against what every client was told.

Usage: load.py --build DIR [--clients N] [--seconds S] [--faults all|none]
                [--keep] [--host auto|service|standin]

Prints throughput, p50/p99 per call, the host's RSS, errors by kind, what
each fault showed, and last the RATIO lines. Exit status 0 when nothing was
lost, no unexpected error came and every fault behaved; 1 otherwise.
"""
import argparse
import collections
import os
import pwd
import shutil
import signal
import subprocess
import sys
import socket
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
STOP_LIMIT = 15.0  # seconds a stop may take before it counts as stalled


def free_port(kind):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("", 0))
        return s.getsockname()[1]


def now():
    return time.monotonic_ns()  # CLOCK_MONOTONIC, as the clients' stamps


class Run:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build)
        self.top = tempfile.mkdtemp(prefix="quarv-load-")
        self.app = os.path.join(self.top, "app")
        self.db = os.path.join(self.app, "DB", "DB.FDB")
        self.port_file = os.path.join(self.top, "port")
        self.log = os.path.join(self.top, "clients.log")
        self.env = dict(os.environ, QUARV_REGISTRY=os.path.join(self.top, "registry.reg"))
        # The processes that run Firebird's engine (the service, the tools
        # that make and register the database): under ThreadSanitizer, the
        # engine's nested locking overflows the lock-order detector (a
        # CHECK in its recursive-lock table ends the process), so that
        # detector alone is off there; races stay reported. The clients
        # keep every check.
        tsan = os.environ.get("TSAN_OPTIONS", "")
        self.engine_env = dict(self.env, TSAN_OPTIONS=(tsan + ":" if tsan else "") + "detect_deadlocks=0")
        # The engine's processes run as a user that file permissions bind,
        # as a service does: root ignores them, and the unwritable-database
        # fault needs them to count. They share lock files of the run's own,
        # which that user owns.
        self.runas = []
        self.uid, self.gid = os.geteuid(), os.getegid()
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            self.uid, self.gid = nobody.pw_uid, nobody.pw_gid
            self.runas = ["setpriv", f"--reuid={self.uid}", f"--regid={self.gid}", "--clear-groups"]
        self.fblock = os.path.join(self.top, "fblock")
        self.engine_env["FIREBIRD_LOCK"] = self.fblock
        if self.runas:
            self.own_sanitizer_files()
        self.host = None
        self.events = []  # (name, t0, t1)
        self.problems = []  # what a fault showed that it must not
        self.notes = []
        self.lock = threading.Lock()
        self.tmpfs = False
        self.service = False
        self.server_port = self.cert_port = 0
        self.rss_first_stop = None  # the first service process's RSS before its stop

    def own_sanitizer_files(self):
        """The files the sanitizers' options name (suppressions), copied into
        the run's folder: the checkout may lie in a folder that the engine's
        user cannot enter, and a sanitizer that cannot read its file ends
        the process."""
        folder = os.path.join(self.top, "sanitizer")
        for var in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"):
            value = self.engine_env.get(var)
            if not value:
                continue
            items = value.split(":")
            for i, item in enumerate(items):
                key, sep, path = item.partition("=")
                if key != "suppressions" or not sep or not path:
                    continue
                os.makedirs(folder, exist_ok=True)
                copy = os.path.join(folder, var.lower() + "-" + os.path.basename(path))
                shutil.copyfile(path, copy)
                items[i] = "suppressions=" + copy
            self.engine_env[var] = ":".join(items)

    def tool(self, *parts):
        return os.path.join(self.build, *parts)

    # -- the installed system ------------------------------------------------
    def install(self):
        """cmake --install of the build into the run's folder, or, for a build
        without the service program, Pellsrv.so beside the stand-in host."""
        prefix = os.path.join(self.top, "inst")
        r = subprocess.run(["cmake", "--install", self.build, "--prefix", prefix], capture_output=True, text=True)
        found = [os.path.join(d, "QuarvService") for d, _, files in os.walk(prefix) if "QuarvService" in files]
        if r.returncode == 0 and found and self.args.host != "standin":
            self.service = True
            self.app = os.path.dirname(found[0])
        else:
            if self.args.host == "service":
                raise SystemExit("no installed QuarvService: " + r.stderr.strip())
            self.service = False
            self.app = os.path.join(self.top, "app")
            os.makedirs(self.app)
            shutil.copy(self.tool("server", "Pellsrv.so"), self.app)
        self.db = os.path.join(self.app, "DB", "DB.FDB")
        os.makedirs(os.path.join(self.app, "DB"), exist_ok=True)
        # The database on a small disk of its own, which the disk-full
        # fault fills (needs the right to mount; without it the fault is
        # left out and says so).
        if self.args.faults == "all" and os.geteuid() == 0:
            r = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size=160m,mode=0755,uid={self.uid},gid={self.gid}",
                                "quarv-load", os.path.join(self.app, "DB")],
                               capture_output=True, text=True)
            self.tmpfs = r.returncode == 0
            if not self.tmpfs:
                self.notes.append("disk full: not run, no tmpfs: " + r.stderr.strip())
        os.makedirs(self.fblock)
        if self.runas:
            subprocess.run(["chown", "-R", f"{self.uid}:{self.gid}", self.top], check=True)
        demo = os.path.join(self.app, "pellsrv-demo-db") if self.service else self.tool("server", "pellsrv-demo-db")
        reg = os.path.join(self.app, "quarvreg") if self.service else self.tool("platform", "com", "quarvreg")
        subprocess.run(self.runas + [demo, self.app], check=True, env=self.engine_env, stdout=subprocess.DEVNULL,
                       timeout=120, cwd=self.top)
        out = self.isql(open(os.path.join(HERE, "load-schema.sql")).read())
        if "Statement failed" in out or "error" in out.lower():
            raise SystemExit("load schema failed:\n" + out)
        subprocess.run(self.runas + [reg, os.path.join(self.app, "Pellsrv.so")], check=True, env=self.engine_env,
                       timeout=60, stdout=subprocess.DEVNULL, cwd=self.top)
        if self.service:
            self.server_port, self.cert_port = free_port(socket.SOCK_STREAM), free_port(socket.SOCK_DGRAM)
            with open(os.path.join(self.app, "Quarv_Service.ini"), "w") as f:
                f.write(f"[QuarvService]\nServerPort={self.server_port}\nCertPort={self.cert_port}\n")

    def isql(self, script):
        path = os.path.join(self.top, "script.sql")
        with open(path, "w") as f:
            f.write(script)
        env = dict(self.engine_env, FIREBIRD=os.path.dirname(self.db))
        r = subprocess.run(self.runas + ["isql-fb", "-q", "-u", "SYSDBA", "-p", "masterkey", "-i", path, self.db],
                           env=env, capture_output=True, text=True, timeout=300, cwd=self.top)
        return r.stdout + r.stderr

    def start_host(self):
        if not self.service:
            if os.path.exists(self.port_file):
                os.remove(self.port_file)
            self.host = subprocess.Popen(self.runas + [self.tool("loadtest", "quarv-load-host"), self.port_file],
                                         env=self.engine_env, cwd=self.top)
            deadline = time.time() + 30
            while not os.path.exists(self.port_file):
                if self.host.poll() is not None or time.time() > deadline:
                    raise SystemExit("the service host did not start")
                time.sleep(0.05)
            return
        with open(self.port_file, "w") as f:
            f.write(f"{self.server_port}\n")
        self.host = subprocess.Popen(self.runas + [os.path.join(self.app, "QuarvService")], env=self.engine_env,
                                     stdout=subprocess.DEVNULL, cwd=self.top)
        # Ready once the gate takes connections.
        deadline = time.time() + 30
        while True:
            if self.host.poll() is not None or time.time() > deadline:
                raise SystemExit("QuarvService did not start")
            try:
                socket.create_connection(("127.0.0.1", self.server_port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.1)

    def stop_host(self):
        if self.rss_first_stop is None:
            self.rss_first_stop = self.rss_kb()
        t0 = time.time()
        self.host.send_signal(signal.SIGTERM)
        try:
            status = self.host.wait(timeout=STOP_LIMIT * 2)
        except subprocess.TimeoutExpired:
            if shutil.which("gdb"):  # where it hangs, for the report
                subprocess.run(["gdb", "-p", str(self.host.pid), "-batch", "-ex", "thread apply all bt 30"],
                               stdout=open(os.path.join(self.top, "stalled-stop.txt"), "w"),
                               stderr=subprocess.STDOUT, timeout=120)
            self.host.kill()
            self.host.wait()
            status = "killed"
        took = time.time() - t0
        if took > STOP_LIMIT or status != 0:
            self.problems.append(f"stop took {took:.1f} s, status {status}")
        return took

    def rss_kb(self):
        try:
            for line in open(f"/proc/{self.host.pid}/status"):
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        except OSError:
            pass
        return 0

    def client(self, mode, *extra, **kw):
        cmd = [self.tool("loadtest", "quarv-load-client"), "--port-file", self.port_file, "--log", self.log,
               "--mode", mode] + [str(x) for x in extra]
        if self.service:
            cmd += ["--udp-port", str(self.cert_port)]
        return subprocess.Popen(cmd, env=self.env, stdout=subprocess.PIPE, text=True, **kw)

    def probe(self, user=300):
        p = self.client("probe", "--first-user", user)
        try:
            out, _ = p.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            p.kill()
            p.communicate()
            return None
        return out if p.returncode == 0 else None

    # -- faults --------------------------------------------------------------
    def wait_ready(self, p, timeout=60):
        # Whether the client gets where the fault needs it, not how fast: on
        # a busy machine its connect, login and first calls queue behind the
        # others' at the library's one lock.
        line = []

        def read():
            # Byte by byte from the descriptor: a buffered readline would
            # keep what follows the line (a peer's ENDED) where a later
            # communicate(), which reads the descriptor, never looks.
            got = b""
            while not got.endswith(b"\n"):
                b = os.read(p.stdout.fileno(), 1)
                if not b:
                    break
                got += b
            line.append(got.decode())

        t = threading.Thread(target=read, daemon=True)
        t.start()
        t.join(timeout)
        return bool(line) and line[0].startswith("READY")

    def released(self, user, timeout=15):
        """The host lets go of a killed client's module: its name leaves the online list."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            out = self.probe()
            if out is not None and f"load{user}" not in out.split("ONLINE", 1)[1].split("\n")[0].split(","):
                return True
            time.sleep(0.3)
        return False

    def fault_kill(self, mode, user):
        p = self.client(mode, "--first-user", user)
        if not self.wait_ready(p):
            p.kill()
            p.wait()
            self.problems.append(f"{mode}: the client never got ready")
            return
        time.sleep(0.3 if mode == "kill-in-execds" else 0.1)
        t0 = now()
        p.kill()  # SIGKILL
        p.wait()
        ok = self.released(user)
        self.events.append((mode, t0, now()))
        if not ok:
            self.problems.append(f"{mode}: the killed client's module was not released")
        self.notes.append(f"{mode}: killed; module released: {ok}")

    def fault_stalled_peers(self):
        peers = [self.client(m) for m in ("silent", "half-block")]
        ready = all(self.wait_ready(p) for p in peers)
        t0 = time.time()
        alive = self.probe() is not None
        took = time.time() - t0
        if not ready:
            self.problems.append("stalled peers: a peer could not connect")
        if not alive:
            self.problems.append("stalled peers: a new client could not work beside them")
        self.notes.append(f"silent and half-block peers held; a new client's session took {took:.2f} s")
        return peers

    def fault_hostile(self):
        p = self.client("hostile")
        out, _ = p.communicate(timeout=120)
        if p.returncode != 0:
            self.problems.append("hostile blocks: " + out.strip())
        if self.probe() is None:
            self.problems.append("hostile blocks: the service stopped serving")
        self.notes.append("hostile blocks: " + out.strip())

    def fault_disk_full(self):
        if not self.tmpfs:
            return
        filler = os.path.join(self.app, "DB", "filler")
        t0 = now()
        with open(filler, "wb") as f:
            chunk = b"\0" * (1 << 20)
            try:
                while True:
                    f.write(chunk)
                    f.flush()
            except OSError:
                pass
        fill = self.client("fill", "--first-user", 292)
        out, _ = fill.communicate(timeout=300)
        alive = self.probe() is not None
        os.remove(filler)
        time.sleep(1)
        after = self.client("fill", "--first-user", 292)
        out_after, _ = after.communicate(timeout=300)
        resumed = self.probe() is not None and "FILL ok" in out_after
        # Every client's statements may fail while the disk is full.
        self.events.append(("disk-full", t0, now() + 2 * 10**9))
        first = out.strip().splitlines()[0] if out.strip() else "no output"
        if "FILL error" not in out:
            self.problems.append("disk full: the growing statement did not fail: " + first)
        if not alive:
            self.problems.append("disk full: the service stopped serving")
        if not resumed:
            self.problems.append("disk full: work did not resume after space came back: " + out_after.strip())
        self.notes.append(f"disk full: {first[:160]}; serving while full: {alive}; resumed after: {resumed}")

    def once(self, mode, user):
        """A short client's first line of output, its error included."""
        p = self.client(mode, "--first-user", user, stderr=subprocess.STDOUT)
        try:
            out, _ = p.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            p.kill()
            out, _ = p.communicate()
            out = "timed out " + out
        return (out.strip().splitlines() or ["no output"])[0]

    def fault_unwritable(self):
        """The database file's write permission taken away from the service's
        user, first while the service has it open, then when it opens it
        again (a restart), then given back."""
        mode = os.stat(self.db).st_mode & 0o7777
        holder = self.client("hold", "--first-user", 293, stdin=subprocess.PIPE)
        if not self.wait_ready(holder):
            holder.kill()
            holder.communicate()
            self.problems.append("unwritable: the holding client never got ready")
            return
        t0 = now()
        os.chmod(self.db, mode & ~0o222)
        try:
            # The open attachment writes through the descriptor it has.
            while_open = self.once("write", 294)
            holder.communicate(timeout=30)  # its standard input ends: it leaves
            # Opened again: the engine finds it cannot write.
            t_stop = now()
            self.stop_host()
            self.start_host()
            self.events.append(("restart", t_stop, now() + 3 * 10**9))
            alive_ro = self.host.poll() is None
            refused = self.once("write", 294)
            alive_ro = alive_ro and self.host.poll() is None
        finally:
            os.chmod(self.db, mode)
        after = self.once("write", 294)
        resumed = after == "WRITE ok" and self.probe() is not None
        # Every client's calls fail from the restart until the file is
        # writable again.
        self.events.append(("unwritable", t0, now() + 2 * 10**9))
        if while_open != "WRITE ok":
            self.problems.append("unwritable: a write failed while the service had the file open: " + while_open)
        if not refused.startswith("WRITE error") or "read-write access" not in refused:
            self.problems.append("unwritable: reopened without write permission, no clear error: " + refused)
        if not alive_ro:
            self.problems.append("unwritable: the service did not keep running")
        if not resumed:
            self.problems.append("unwritable: work did not resume once the file was writable: " + after)
        self.notes.append(f"unwritable: while open: {while_open}; after a restart: {refused[:140]}; "
                          f"writable again, without a restart: {after}")

    def fault_restart(self, peers):
        t0 = now()
        took = self.stop_host()
        for p in peers:
            try:
                # Whether the peer saw its connection end, not how fast: a
                # sanitized peer on a busy machine takes its time to exit.
                out, _ = p.communicate(timeout=60)
                if "ENDED" not in out:
                    self.problems.append("restart: a stalled peer's connection did not end")
            except subprocess.TimeoutExpired:
                p.kill()
                p.communicate()
                self.problems.append("restart: a stalled peer's connection did not end")
        self.start_host()
        ok = self.probe() is not None
        # Calls in flight while the host was down fail; so do reconnections
        # until the clients read the new port.
        self.events.append(("restart", t0, now() + 3 * 10**9))
        if not ok:
            self.problems.append("restart: no client could work after the start")
        self.notes.append(f"restart with clients connected: stop took {took:.2f} s; work after the start: {ok}")

    def faults(self, seconds, stop_event):
        start = time.time()

        def at(fraction):
            # Each fault runs once, late if an earlier one took long.
            delay = start + seconds * fraction - time.time()
            if delay > 0:
                stop_event.wait(delay)
            return True

        peers = []
        try:
            if at(0.15):
                self.fault_kill("kill-in-execds", 290)
            if at(0.30):
                self.fault_kill("kill-in-tran", 291)
            if at(0.45):
                peers = self.fault_stalled_peers()
            if at(0.55):
                self.fault_hostile()
            if at(0.62):
                self.fault_disk_full()
            if at(0.70):
                self.fault_restart(peers)
                peers = []
            if at(0.80):
                self.fault_unwritable()
        except Exception as e:  # a fault that cannot be run is a failed run
            self.problems.append(f"fault harness: {e!r}")
        for p in peers:
            p.kill()
            p.communicate()

    # -- the run -------------------------------------------------------------
    def run(self):
        a = self.args
        self.install()
        self.start_host()
        rss_start = self.rss_kb()
        stop_event = threading.Event()
        work = self.client("work", "--clients", a.clients, "--seconds", a.seconds)
        faults = None
        if a.faults == "all":
            faults = threading.Thread(target=self.faults, args=(a.seconds, stop_event))
            faults.start()
        # RSS after the warm-up: the clients have connected and every call
        # kind has run a few times.
        warm = min(max(a.seconds * 0.1, 1.0), a.seconds / 2)
        time.sleep(warm)
        rss_warm = self.rss_kb()
        try:
            out, _ = work.communicate(timeout=a.seconds + 600)
        except subprocess.TimeoutExpired:
            work.kill()
            out, _ = work.communicate()
            self.problems.append("the clients did not finish")
        stop_event.set()
        if faults:
            faults.join()
        if work.returncode != 0:
            self.problems.append(f"the load clients exited with {work.returncode}")
        if self.probe() is None:
            self.problems.append("the service did not serve after the load")
        rss_end = self.rss_kb()
        stop_took = self.stop_host()
        result = verify(self)
        print(out, end="")
        print(f"service RSS: start {rss_start} kB, after warm-up {rss_warm} kB, "
              f"before the first process's stop {self.rss_first_stop} kB, end {rss_end} kB")
        print("host:", "QuarvService (installed)" if self.service else "quarv-load-host (stand-in)")
        print(f"final stop took {stop_took:.2f} s")
        for n in self.notes:
            print("fault:", n)
        for p in self.problems:
            print("PROBLEM:", p)
        for line in result["report"]:
            print(line)
        # The growth of the first service process, from the warm-up to its
        # stop: the faults restart the service, and a later process has run
        # only part of the load.
        growth = self.rss_first_stop / rss_warm if rss_warm and self.rss_first_stop else 0.0
        print(f"RATIO lost-rows {result['lost']}")
        print(f"RATIO lost-password-changes {result['lost_pwd']}")
        print(f"RATIO unexpected-errors {result['unexpected'] + len(self.problems)}")
        print(f"RATIO rss-growth {growth:.3f}")
        if self.tmpfs:
            subprocess.run(["umount", os.path.join(self.app, "DB")])
            self.tmpfs = False
        self.service = False
        self.server_port = self.cert_port = 0
        failed = result["lost"] or result["lost_pwd"] or result["unexpected"] or self.problems
        if not a.keep and not failed:
            shutil.rmtree(self.top, ignore_errors=True)
        else:
            print(f"run folder kept: {self.top}")
        return 1 if failed else 0


def verify(run):
    """What the clients were told against what the database holds."""
    out = run.isql("set heading off;\n"
                   "select 'ROW', client, seq, tx from load_rows;\n"
                   "select 'COMMIT', tx from load_commits;\n"
                   "select 'ITEM', id from load_items;\n"
                   "select 'PWD', substring(uid from 2), pwd from bempl where uid starting with 'L';\n")
    rows, commits, items, stored_pwd = {}, set(), set(), {}
    for line in out.splitlines():
        f = line.split()
        if not f:
            continue
        if f[0] == "ROW":
            rows[(int(f[1]), int(f[2]))] = f[3]
        elif f[0] == "COMMIT":
            commits.add(f[1])
        elif f[0] == "ITEM":
            items.add(f[1])
        elif f[0] == "PWD" and len(f) == 3 and f[1].isdigit():
            stored_pwd[int(f[1])] = f[2]
    if not commits and not rows:
        raise SystemExit("the verifier read nothing:\n" + out)

    records, item_records, errors, events = [], [], [], list(run.events)
    seen_shared = set()  # another client's open transaction, seen by an insert outside its own
    gate_refusals = 0
    # Per user, in the order its one client logged them: password changes
    # ("W") and the logins or changes that found the other password ("P").
    pwd_log = collections.defaultdict(list)
    for line in open(run.log) if os.path.exists(run.log) else []:
        f = line.rstrip("\n").split(" ")
        if f[0] == "W":
            # W user t0 t1 done|unknown password tx [s]
            pwd_log[int(f[1])].append(("change", int(f[2]), int(f[3]), f[4], f[5], f[6], len(f) > 7))
        elif f[0] == "P":
            pwd_log[int(f[2])].append(("other", int(f[1])))
        elif f[0] == "R":
            records.append((int(f[1]), int(f[2]), int(f[3]), int(f[4]), f[5], f[6], f[7]))
        elif f[0] == "I":
            item_records.append((f[1], int(f[2]), int(f[3]), f[4]))
        elif f[0] == "E":
            # E time user call kind text; a call's name may have blanks
            # ("ExecDS small"), a kind has none.
            k = next((i for i in range(4, len(f)) if f[i] in ("connection", "server")), 4)
            errors.append((int(f[1]), " ".join(f[3:k]), f[k] if k < len(f) else "", " ".join(f[k + 1:])))
        elif f[0] == "G":
            gate_refusals += 1
        elif f[0] == "B":
            events.append(("rollback", int(f[3]) if len(f) > 3 else int(f[1]), int(f[1])))
        elif f[0] == "S":
            seen_shared.add(f[1])

    faults_after = lambda t: any(n != "rollback" and t1 >= t for n, _, t1 in events)
    undone_after = lambda t: any(t1 >= t for _, _, t1 in events)
    in_window = lambda t, names: any(n in names and t0 <= t <= t1 for n, t0, t1 in events)
    shared = {r[5] for r in records if r[6] == "t" and r[5] != "-"} | seen_shared

    lost, phantom, kinds = [], [], collections.Counter()
    for key, tx in rows.items():
        if tx not in commits:
            phantom.append(f"row {key} of transaction {tx}, which never committed")
    for client, seq, t0, t1, outcome, tx, own in records:
        present = (client, seq) in rows
        told_ok = outcome in ("ok", "committed")
        kinds["rows " + outcome] += 1
        if outcome in ("fail", "vanished"):
            if present:
                phantom.append(f"row {(client, seq)} whose insert was refused")
            continue
        if tx != "-" and present != (tx in commits):
            lost.append(f"row {(client, seq)} of transaction {tx}: present {present}, committed {tx in commits}")
            continue
        if told_ok and not present:
            if tx != "-" and (tx in shared or own == "t"):
                kinds["rows undone with the shared transaction they ran in"] += 1
            elif faults_after(t0) or in_window(t1, ("restart", "unwritable")):
                kinds["rows undone by a fault"] += 1
            else:
                lost.append(f"row {(client, seq)} told committed ({outcome}, tx {tx}) is missing")
    for item, t0, t1, outcome in item_records:
        if outcome == "ok" and item not in items:
            if undone_after(t0):
                kinds["items undone with a shared transaction"] += 1
            else:
                lost.append(f"item {item} told applied is missing")
    for i in range(1, 301):
        if f"R{i}" not in items:
            lost.append(f"referenced item R{i}, whose deletions were refused, is missing")

    # The stored password is the one of the last change whose transaction
    # committed; a change whose transaction is unknown leaves it open. A
    # change that ran in its own transaction was committed before the call
    # returned, so only a shared transaction or a fault may undo it.
    undone_between = lambda t0, t1: any(e0 <= t1 and e1 >= t0 for _, e0, e1 in events)
    lost_pwd, pwd_errors = [], []
    for user, entries in sorted(pwd_log.items()):
        changes = [e for e in entries if e[0] == "change"]
        kinds["password changes"] += len(changes)
        expected = "p0"
        for _, t0, t1, outcome, pwd, tx, shared_tx in reversed(changes):
            if outcome != "done" or tx == "?":
                kinds["password changes left open (connection lost or read-back failed)"] += 1
                expected = None
                break
            if tx in commits:
                expected = pwd
                break
            # Not committed, or not there at the read-back: it ran in a
            # shared transaction, or a rollback or a stop came between the
            # change and the read-back.
            if shared_tx or undone_between(t0, t1):
                kinds["password changes undone with the shared transaction they ran in"] += 1
            else:
                lost_pwd.append(f"user load{user}: change to {pwd} told done " +
                                (f"in transaction {tx}, which never committed" if tx != "-"
                                 else "is not there at its read-back"))
                expected = None
                break
        if expected is not None and stored_pwd.get(user) != expected:
            lost_pwd.append(f"user load{user}: stored password {stored_pwd.get(user)}, "
                            f"the last change that committed set {expected}")
        # The other password right after a change that committed: that
        # change is lost, unless a fault was under way.
        last = None
        for e in entries:
            if e[0] == "change":
                last = e
                continue
            kinds["logins or changes that found the other password"] += 1
            if last is not None and (last[3] != "done" or last[5] == "?" or last[5] not in commits and
                                     (last[6] or undone_between(last[1], last[2]))):
                continue
            if in_window(e[1], ("restart", "unwritable", "disk-full")):
                continue
            pwd_errors.append((e[1], f"user load{user}: the other password after a change to "
                                     f"{last[4] if last else 'p1'} told done"))

    unexpected = []
    by_kind = collections.Counter()
    for t, text in pwd_errors:
        by_kind["UNEXPECTED other password: " + text[:90]] += 1
        unexpected.append(text)
    for t, call, kind, text in errors:
        label = f"{call} {kind}: {text[:90]}"
        if in_window(t, ("unwritable",)) and (kind == "connection" or "read-write access" in text):
            by_kind["while the database was unwritable: " + label] += 1
        elif in_window(t, ("restart",)):
            by_kind["during a restart: " + label] += 1
        elif kind == "server" and in_window(t, ("disk-full",)):
            by_kind["while the disk was full: " + label] += 1
        else:
            by_kind["UNEXPECTED " + label] += 1
            unexpected.append(label)

    report = [f"rows: {len(rows)} in the database, {len(commits)} committed transactions logged"]
    report += [f"  {k}: {v}" for k, v in sorted(kinds.items())]
    report.append(f"connections closed by the gate before the announcement came through (then announced again): "
                  f"{gate_refusals}")
    report.append("errors by kind:" if by_kind else "errors by kind: none")
    report += [f"  {v:6d}  {k}" for k, v in by_kind.most_common()]
    for text in (lost + phantom + lost_pwd)[:20]:
        report.append("LOST: " + text)
    return {"lost": len(lost) + len(phantom), "lost_pwd": len(lost_pwd), "unexpected": len(unexpected),
            "report": report}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--clients", type=int, default=64)
    ap.add_argument("--seconds", type=float, default=600)
    ap.add_argument("--faults", choices=("all", "none"), default="all")
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("--host", choices=("auto", "service", "standin"), default="auto",
                    help="the installed QuarvService, or the broker's test server as a stand-in")
    args = ap.parse_args()
    if args.clients < 1 or args.clients > 280:
        raise SystemExit("--clients: 1 to 280 (the load users the schema makes)")
    run = Run(args)
    try:
        return run.run()
    finally:
        if run.host and run.host.poll() is None:
            run.host.kill()
            run.host.wait()
        if run.tmpfs:
            subprocess.run(["umount", os.path.join(run.app, "DB")], stderr=subprocess.DEVNULL)


if __name__ == "__main__":
    sys.exit(main())
