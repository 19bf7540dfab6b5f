#!/usr/bin/python3
"""The whole print road on this one machine, under one folder (`make run`): a fresh clone prints.

    scripts/local_road.py --var var --bin build/release/bin      # what `make run` runs; Ctrl-C stops it

It starts, in this order, and stops in the reverse order:
- a private cupsd (the service's queues, made anew by the app's synchronisation at each start; its logs in
  var/logs/cups/, its spool in a temporary folder, since its filters run as the lp user, whom a home folder
  often keeps out);
- an IPP Everywhere printer (ippeveprinter), which keeps what it prints in a folder of the run's own,
  var/printed/<start time>/ (its job numbers start again at 1 on each run);
- a local organisation: the print server's double of the end-to-end tests (its REST API and its channel, with
  a certificate authority of its own in var/organisation/), scripted as acme.example with the user ann, the
  input port "Lab" whose output port is that printer, and the rules that store a job and print it on the input
  port's output port;
- a stand-in for the desktop session's logind (python3-dbusmock's, on a bus of its own), which names the app's
  user the console user to the app and the service, at a desktop, over ssh or in a container alike;
- `vortad run` on var/vortad.toml, registered with the organisation on the first run by `vortad register`
  (which makes the session key pair), its data in var/data/;
- with a display, the desktop's D-Bus session bus for the app where the display has one (its tray's
  StatusNotifierWatcher and notification service are there), else a session bus of the road's own, so that the
  session helpers the app's toolkit starts on it (at-spi, dconf) end with the road;
- `vortaclient` as the user who ran it (the one sudo names, else root), its home in var/home/ (made that user's
  own), signed in as ann by her password: headless without a display, with the tray and dialogs on one (the
  first sign-in then runs headless, and the app with the dialogs finds the remembered session).
Each peer that listens is checked to listen, as a process of the road's own, before the road goes on; a port
taken by another program is named with what holds it. Then it prints three lines (the queue, the `lp` command
that prints a file to it, where this run's printed files land) and waits. A later run reuses var/. Each step
is written to var/logs/road.log.

Ctrl-C or SIGTERM stops the peers in the reverse order of their start; further signals meanwhile do not cut
the stop short, and whatever is left in a peer's session at the end is killed.

It needs root, as the service does (the app trusts only a service running as root): run as another user it
starts itself again through sudo. The peers are the system tests' own (tests/cups, tests/printers,
tests/fakeserver, tests/e2e/organisation.py, tests/platform/fake_logind.py).
"""

import argparse
import json
import os
import pwd
import re
import signal
import subprocess
import sys
import threading
import time
import uuid
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[1]
TESTS = SOURCE / "tests"
for folder in ("", "cups", "e2e", "platform", "printers"):
    sys.path.insert(0, str(TESTS / folder))

from fakeserver import FakeChannel, FakeServer  # noqa: E402
from fakeserver.tls import TestCA  # noqa: E402
from fake_logind import FakeLogind, add_session  # noqa: E402
from ipp_everywhere import IppEverywhere  # noqa: E402
from organisation import DOMAIN, Organisation  # noqa: E402
from private_cupsd import PrivateCupsd  # noqa: E402

USER, PASSWORD = Organisation.USER, "acme-print"
CHANNEL_PORT = 2560  # the print server's, as the service's configuration names it by default
KEYSTORE_PASSWORD = "local road"
CA_DAYS = 3650  # var/ is kept between runs, and its certificates with it
# The organisation's settings for its apps (the service hands them over): a password sign-in, asked for at once,
# and remembered.
CLIENT_CONFIG = {"auth_type": 2, "prompt_type": 2, "remember_login": True}
READY_WITHIN = 180  # seconds from the app's start to the user's queue
LISTENING_WITHIN = 60  # seconds from a peer's start to its listening port
LEFT_OVER_GRACE = 2  # seconds for what a stopped peer leaves in its session to end, then for each signal
FILE = "FILE"
# The ports the road is given: whose each is, and how to give another.
PORTS = {"web": ("the service's web port", "WEB_PORT", "--web-port"),
         "cups": ("cupsd's port", "CUPS_PORT", "--cups-port"),
         "printer": ("the printer's port", "PRINTER_PORT", "--printer-port")}
# The app's single-instance lock: the platform's socket directory, one file per user.
APP_LOCK = "/var/tmp/zepclient-{uid}.pid"
# A record of the app's log file: [LEVEL] date time {thread} target - message.
APP_RECORD = re.compile(r"^\[([A-Z]+)\] ? \S+ \S+ \{[^}]*\} (\S+) +- (.*)$")
CAUSES_SHOWN = 5  # the app's last error and warning records on the terminal when it ends


class RoadError(Exception):
    pass


class Road:
    def __init__(self, var, bin_dir, web_port, cups_port, printer_port):
        self.var = Path(var).resolve()
        self.bin = Path(bin_dir).resolve()
        self.web_port, self.cups_port, self.printer_port = web_port, cups_port, printer_port
        self.logs = self.var / "logs"
        self.data = self.var / "data"
        self.config = self.var / "vortad.toml"
        self.socket = self.var / "run" / "vortad.local"
        self.home = self.var / "home"
        self.app_dir = self.home / "Library" / "Application Support" / "vortaclient"
        self.printed = self._run_folder(self.var / "printed")
        self.display = bool(os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY"))
        self.uid = int(os.environ.get("SUDO_UID", os.getuid()))
        self.gid = int(os.environ.get("SUDO_GID", os.getgid()))
        self.user_name = pwd.getpwuid(self.uid).pw_name
        self._stops = []  # (what, stop), in the order started
        self._sessions = {}  # the session of each peer (each is started in one of its own): its leader's name
        self._log = None
        self.cupsd = self.printer = self.service = self.app = None
        self.bus_address = self.session_bus_address = None
        self.app_since = {}  # where this app's log and standard error began, by file
        self.ready = False

    # --- the run's own record ---

    def note(self, text):
        if self._log is None:
            return
        self._log.write(f"{time.strftime('%Y-%m-%d %H:%M:%S')} {text}\n")
        self._log.flush()

    @staticmethod
    def _run_folder(top):
        """A folder of this run's own under top, named by the run's start time."""
        name = time.strftime("%Y-%m-%d_%H-%M-%S")
        folder, n = top / name, 1
        while folder.exists():
            n += 1
            folder = top / f"{name}-{n}"
        return folder

    def started(self, what, stop):
        self._stops.append((what, stop))
        self.note(f"started {what}")

    def watch_sessions(self):
        """Notes the sessions of the road's children, so that the end finds what they leave behind even once
        their leader is gone."""
        own = os.getsid(0)
        below = descendants(os.getpid())
        for process in below.values():
            if process.sid != own and process.sid not in self._sessions:
                leader = below.get(process.sid)
                self._sessions[process.sid] = leader.name if leader else "a peer"

    def stop(self):
        self.watch_sessions()
        while self._stops:
            what, stop = self._stops.pop()
            try:
                stop()
            except Exception as error:  # the others are stopped all the same
                self.note(f"stopping {what} failed: {error}")
                continue
            self.note(f"stopped {what}")
        for sid, leader in sorted(self._sessions.items()):
            for process in end_session(sid, grace=LEFT_OVER_GRACE):
                self.note(f"ended {process.name} ({process.pid}), left over in the session of {leader} ({sid})")
        self._sessions.clear()

    # --- start ---

    def prepare(self):
        for folder in (self.var, self.logs, self.var / "run", self.home):
            folder.mkdir(parents=True, exist_ok=True)
        self.var.chmod(0o755)  # the app's user goes through it to its home and the service's socket
        (self.var / "run").chmod(0o755)
        os.chown(self.var, self.uid, self.gid)
        self.app_dir.mkdir(parents=True, exist_ok=True)
        # The home is the app's user's, whoever ran the road before: a log an earlier run as root made would
        # otherwise keep this user's app from logging at all.
        for folder, _, files in os.walk(self.home):
            for path in (folder, *(os.path.join(folder, name) for name in files)):
                os.lchown(path, self.uid, self.gid)
        self._log = open(self.logs / "road.log", "a")
        self.note(f"make run in {self.var}")

    def check_ports_free(self):
        """Each port the road is given, before anything starts: another program's listener there is named."""
        for key, port in (("cups", self.cups_port), ("printer", self.printer_port), ("web", self.web_port)):
            holders = listeners(port)
            if holders:
                raise RoadError(taken(key, port, holders))

    def check_listening(self, key, port, peer, within=LISTENING_WITHIN):
        """Waits until the peer (a Popen, None for the road itself) listens on its port, as a process of the
        road's own; a listener of another program there, or the peer's end, is an error naming the port."""
        deadline = time.monotonic() + within
        while True:
            holders = listeners(port)
            ours = descendants(os.getpid())
            foreign = [h for h in holders if h.pid is None or (h.pid != os.getpid() and h.pid not in ours)]
            if foreign:
                raise RoadError(taken(key, port, foreign))
            if holders:
                return
            if peer is not None and peer.poll() is not None:
                raise RoadError(f"{PORTS[key][0]} {port} has no listener: its program ended with {peer.returncode}")
            if time.monotonic() > deadline:
                raise RoadError(f"nothing listens on {PORTS[key][0]} {port} within {within} s")
            time.sleep(0.2)

    def start_cupsd(self):
        self.cupsd = PrivateCupsd(port=self.cups_port, log_dir=self.logs / "cups", zepportmon=self.bin / "zepportmon",
                                  backend_env={"VORTA_DATA_LOCATION": self.data})
        self.started("cupsd", self.cupsd.stop)
        try:
            self.cupsd.start()
        except OSError as error:
            holders = listeners(self.cups_port)
            raise RoadError(taken("cups", self.cups_port, holders) if holders else
                            f"cupsd cannot listen on 127.0.0.1:{self.cups_port}: {error}") from error
        self.check_listening("cups", self.cups_port, None)

    def start_printer(self):
        self.printer = IppEverywhere(name="Lab printer", port=self.printer_port, spool=self.printed,
                                     log_dir=self.logs / "printer")

        def stop():
            self.printer.stop()
            if not self.ready and self.printed.is_dir() and not any(self.printed.iterdir()):
                self.printed.rmdir()  # a run that never got to print leaves no empty folder behind

        self.started("the printer", stop)
        reason = IppEverywhere.available()
        if reason:
            raise RoadError(f"the printer cannot run: {reason}")
        try:
            self.printer.start()
        except AssertionError as error:
            holders = listeners(self.printer_port)
            raise RoadError(taken("printer", self.printer_port, holders) if holders else str(error)) from error
        # ippeveprinter goes on when another program holds its port on one of its addresses (it says "Address
        # already in use" in its log alone), and a connection there reaches that program.
        self.check_listening("printer", self.printer_port, None)

    def start_organisation(self):
        folder = self.var / "organisation"
        ca = TestCA(folder / "ca", days=CA_DAYS, reuse=True)
        self.ca_file = ca.cert
        address = folder / "address"
        host = address.read_text().strip() if address.exists() else None
        rest, channel = self._organisation_listeners(folder, ca, host)
        self.started("the organisation", lambda: (channel.close(), rest.close()))
        address.write_text(rest.host + "\n")
        self.rest, self.channel = rest, channel
        Organisation(self.printer.uri, password=PASSWORD).script(channel)

    def _organisation_listeners(self, folder, ca, host):
        """The REST API on port 7300 and the channel on 2560 of one loopback address: the one of the first run,
        else a free one."""
        for _ in range(1 if host else 100):
            try:
                rest = FakeServer(folder / "rest", host=host, ca=ca)
            except OSError as error:
                raise RoadError(f"the organisation's address {host}:7300 is taken: {error}") from error
            try:
                channel = FakeChannel(folder / "channel", ca=ca, require_client_cert=True, host=rest.host,
                                      port=CHANNEL_PORT)
                return rest, channel
            except OSError as error:
                rest.close()
                if host:
                    raise RoadError(f"the organisation's address {host}:{CHANNEL_PORT} is taken: {error}") from error
        raise RoadError("no free loopback address for the organisation")

    def register(self):
        """`vortad register` with the organisation, once: the configuration, the TLS identity and the session key
        pair. A run that finds them registered goes on with them."""
        if self.config.exists() and (self.data / "uuid").exists():
            return
        client = str(uuid.uuid4())
        keystore = self.data / "identity.p12"
        issued = self.rest.ca.keystore("vortad-client", KEYSTORE_PASSWORD)
        self.rest.answer("PUT", "/api/v1/server", json={"errorCode": 0, "message": "registered"})
        self.rest.answer("GET", f"/api/v1/server/{client}/keystore", body=issued.read_bytes(),
                         headers={"Content-Type": "application/octet-stream"})
        command = [str(self.bin / "vortad"), "register", "-c", str(self.config), "-d", str(self.data),
                   "-r", self.rest.host, "-a", DOMAIN, "-u", client, "-k", str(keystore), "-w", KEYSTORE_PASSWORD,
                   "-p", "ipp"]
        with open(self.logs / "register.log", "a") as log:
            done = subprocess.run(command, stdout=log, stderr=subprocess.STDOUT, env=self._service_env(),
                                  stdin=subprocess.DEVNULL, timeout=300)
        if done.returncode != 0:
            raise RoadError(f"vortad register failed ({done.returncode}): see {self.logs / 'register.log'}")
        (self.data / "client_config.json").write_text(json.dumps(CLIENT_CONFIG) + "\n")
        self.note(f"registered as {client} with the organisation at {self.rest.host}")

    def start_console(self):
        bus = FakeLogind(log=self.logs / "logind.log")
        self.started("the desktop session's stand-in", bus.stop)
        bus.start()
        add_session(bus.address, self.uid, "x11", "user")
        self.bus_address = bus.address

    def _service_env(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("SUDO_", "VORTA_"))}
        env.update(SSL_CERT_FILE=str(self.ca_file), CUPS_SERVER=self.cupsd.server, LANG="C", LC_ALL="C")
        if self.bus_address:
            env["DBUS_SYSTEM_BUS_ADDRESS"] = self.bus_address
        return env

    def start_service(self):
        command = [str(self.bin / "vortad"), "run", "-c", str(self.config), "--web-port", str(self.web_port),
                   "--ipc-path", str(self.socket)]
        self.socket.unlink(missing_ok=True)  # a run that was killed leaves it; it would pass for the new service's
        out = open(self.logs / "vortad.out", "a")
        # A session of its own, as every peer here: the terminal's Ctrl-C is ours, and we stop each in turn.
        self.service = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                        env=self._service_env(), start_new_session=True)
        self.started("the service", lambda: stop_process(self.service, signal.SIGINT))
        deadline = time.monotonic() + LISTENING_WITHIN
        while not self.socket.exists():
            if self.service.poll() is not None:
                holders = listeners(self.web_port)
                raise RoadError(f"vortad ended with {self.service.returncode}"
                                + (f": {taken('web', self.web_port, holders)}" if holders else "")
                                + f"; see {self.logs / 'vortad.out'} and {self.data / 'logs' / 'vortad.log'}")
            if time.monotonic() > deadline:
                raise RoadError(f"vortad did not open its IPC socket within {LISTENING_WITHIN} s")
            time.sleep(0.1)
        try:
            self.check_listening("web", self.web_port, self.service)
        except RoadError as error:
            raise RoadError(f"{error}; see {self.logs / 'vortad.out'}") from error

    # --- the app ---

    def _desktop_env(self):
        """The app user's environment, with the display's variables."""
        env = {"HOME": str(self.home), "USER": self.user_name, "LOGNAME": self.user_name,
               "PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": os.environ.get("LANG", "C.UTF-8")}
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR"):
            if os.environ.get(name):
                env[name] = os.environ[name]
        runtime = Path(f"/run/user/{self.uid}")
        if "XDG_RUNTIME_DIR" not in env and runtime.is_dir():
            env["XDG_RUNTIME_DIR"] = str(runtime)
        return env

    def _app_env(self, headless):
        env = self._desktop_env()
        if headless:
            env = {name: env[name] for name in ("HOME", "USER", "LOGNAME", "PATH", "LANG")}
        else:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.session_bus_address
        env.update(IPC_PATH=str(self.socket), VORTA_SESSION_SIGNING_KEY_FILE=str(self.data / "session-signing.key"))
        if self.bus_address:
            env["DBUS_SYSTEM_BUS_ADDRESS"] = self.bus_address
        return env

    def _as_app_user(self, *command):
        if self.uid == os.getuid():
            return list(command)
        return ["setpriv", f"--reuid={self.uid}", f"--regid={self.gid}", "--init-groups", "--", *command]

    def start_session_bus(self):
        """The app's session bus. A desktop's own, where the display has one: the tray that shows the app's
        icon and the notification service are on it, and what runs on it is the desktop's. Else one of the
        road's, the user's own uid's: what the app's toolkit would start for itself on a bus of its own making
        (dbus-launch, the accessibility bus, dconf) runs in its session instead, and ends with it."""
        user_bus = Path(f"/run/user/{self.uid}/bus")
        desktop_bus = os.environ.get("DBUS_SESSION_BUS_ADDRESS") or (
            f"unix:path={user_bus}" if user_bus.is_socket() else None)
        if desktop_bus:
            self.session_bus_address = desktop_bus
            return
        bus = subprocess.Popen(self._as_app_user("dbus-daemon", "--session", "--nofork", "--print-address=1"),
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True,
                               stderr=open(self.logs / "session-bus.log", "a"), env=self._desktop_env(),
                               cwd=self.home, start_new_session=True)

        def stop():
            stop_process(bus, signal.SIGTERM, timeout=10)
            end_session(bus.pid, grace=5)
            bus.stdout.close()

        self.started("the app's session bus", stop)
        address = bus.stdout.readline().strip()
        if not address:
            raise RoadError(f"the app's session bus did not start: see {self.logs / 'session-bus.log'}")
        self.session_bus_address = address

    def start_app(self, headless):
        command = self._as_app_user(str(self.bin / "vortaclient"), "--log=debug")
        pipe = subprocess.PIPE if headless else subprocess.DEVNULL
        out = pipe if headless else open(self.logs / "vortaclient.out", "a")
        err = self.logs / "vortaclient.err"
        self.app_since = {path: path.stat().st_size if path.exists() else 0 for path in (self.app_log_path(), err)}
        app = subprocess.Popen(command, stdin=pipe, stdout=out, stderr=open(err, "a"),
                               env=self._app_env(headless), cwd=self.home, text=True, start_new_session=True)
        what = "the app" if not headless or not self.display else "the app, headless, for the first sign-in"
        self.app = app
        self.started(what, lambda: stop_process(app, signal.SIGTERM))
        self.app_error = None
        if headless:
            threading.Thread(target=self._answer_app, args=(app,), daemon=True).start()
        return app

    def _answer_app(self, app):
        """The headless app's UI: the sign-in dialog gets ann's password; what it would notify goes to standard
        error."""
        for line in app.stdout:
            try:
                request = json.loads(line)
            except ValueError:
                continue
            if not isinstance(request, dict):
                continue
            params = request.get("params") or {}
            if request.get("name") == "dialog" and params.get("name") == "login":
                model = dict(params.get("model") or {}, user_name=USER, password=PASSWORD, remember_login=True)
                app.stdin.write(json.dumps({"name": "dialog", "params": {"name": "login", "model": model}}) + "\n")
                app.stdin.flush()
                self.note(f"signed in as {USER}")
            elif request.get("name") == "notify" and params.get("flags", 0) & 512:  # an error
                self.app_error = params.get("message")
                print(f"vortaclient: {self.app_error}", file=sys.stderr, flush=True)

    def app_log_path(self):
        return self.app_dir / "logs" / "vortaclient.log"

    def app_log(self):
        path = self.app_log_path()
        return path.read_text(errors="replace") if path.exists() else ""

    def _since_app_start(self, path):
        """What the running app wrote to the file (the whole file when it has rolled over since)."""
        try:
            with open(path, "rb") as file:
                start = self.app_since.get(path, 0)
                file.seek(start if file.seek(0, os.SEEK_END) >= start else 0)
                return file.read().decode(errors="replace")
        except OSError:
            return ""

    def app_cause(self):
        """Why the app ended, as it says: its last error and warning records of this run, else the end of its
        standard error; with the holder of its lock when another instance holds it."""
        said = []
        for line in self._since_app_start(self.app_log_path()).splitlines():
            match = APP_RECORD.match(line)
            if match and match[1] in ("ERROR", "WARN"):
                said.append(f"[{match[1]}] {match[2]} - {match[3]}")
        said = said[-CAUSES_SHOWN:]
        source = self.app_log_path()
        if not said:
            source = self.logs / "vortaclient.err"
            said = self._since_app_start(source).splitlines()[-CAUSES_SHOWN:]
        if not said:
            return f"it said nothing in {self.app_log_path()} or {source}"
        text = f"it said (in {source}):\n" + "\n".join(f"  {line}" for line in said)
        lock = APP_LOCK.format(uid=self.uid)
        if any("Another client instance is running" in line for line in said):
            holders = lock_holders(lock)
            text += f"\n  its lock {lock} is held by {', '.join(holders) if holders else 'another process'}"
        return text

    def session_stored(self):
        return (self.app_dir / "session").exists()

    def queue(self):
        """The queue the service made for the user: it prints to the service's own endpoint."""
        done = self.cupsd.run("lpstat", "-v", check=False)
        prefix = f"http://127.0.0.1:{self.web_port}/ipp/"
        for line in done.stdout.splitlines():
            if line.startswith("device for ") and ": " in line:
                name, uri = line[len("device for "):].split(": ", 1)
                if uri.startswith(prefix):
                    return name
        return None

    def wait_for(self, condition, what):
        deadline = time.monotonic() + READY_WITHIN
        while True:
            found = condition()
            if found:
                return found
            for name, process in (("vortad", self.service), ("vortaclient", self.app)):
                if process.poll() is not None:
                    cause = f"; {self.app_cause()}" if process is self.app else ""
                    raise RoadError(f"{name} ended with {process.returncode} before {what}{cause}\nThe logs are in "
                                    f"{self.logs}, {self.data / 'logs'} and {self.app_dir / 'logs'}")
            if self.app_error:
                raise RoadError(f"no {what}: the app said: {self.app_error}")
            if time.monotonic() > deadline:
                raise RoadError(f"no {what} within {READY_WITHIN} s; the app's log ends:\n"
                                + "\n".join(self.app_log().splitlines()[-20:]))
            time.sleep(0.2)

    def sign_in(self):
        if self.display:
            self.start_session_bus()
        if self.display and not self.session_stored():
            first = self.start_app(headless=True)
            self.wait_for(self.session_stored, "remembered sign-in")
            what, stop = self._stops.pop()
            stop()
            self.note(f"stopped {what}")
            if first.returncode not in (0, -signal.SIGTERM):
                raise RoadError(f"the headless app ended with {first.returncode}")
        self.start_app(headless=not self.display)
        return self.wait_for(self.queue, "queue for the signed-in user")

    def run(self):
        self.prepare()
        self.check_ports_free()
        for step in (self.start_cupsd, self.start_printer, self.start_organisation, self.register,
                     self.start_console, self.start_service):
            step()
            self.watch_sessions()
        queue = self.sign_in()
        self.watch_sessions()
        self.note(f"ready: queue {queue}")
        self.ready = True
        print(f"Queue: {queue}")
        print(f"Print: lp -h {self.cupsd.server} -d {queue} {FILE}")
        print(f"Printed: {self.printed}/")
        sys.stdout.flush()
        while True:
            for name, process in (("vortad", self.service), ("vortaclient", self.app)):
                if process.poll() is not None:
                    cause = f"; {self.app_cause()}" if process is self.app else ""
                    raise RoadError(f"{name} ended with {process.returncode}{cause}")
            time.sleep(0.5)


def stop_process(process, sig, timeout=60):
    if process.poll() is None:
        process.send_signal(sig)
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Process:
    def __init__(self, pid, name, ppid, sid):
        self.pid, self.name, self.ppid, self.sid = pid, name, ppid, sid


def processes():
    """Every process now, by pid."""
    found = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue  # it has just ended
        fields = stat[stat.rindex(")") + 2:].split()
        found[int(entry.name)] = Process(int(entry.name), stat[stat.index("(") + 1:stat.rindex(")")],
                                         int(fields[1]), int(fields[3]))
    return found


def descendants(pid):
    """The processes below pid, by pid."""
    every = processes()
    children = {}
    for process in every.values():
        children.setdefault(process.ppid, []).append(process)
    found, todo = {}, [pid]
    while todo:
        for child in children.get(todo.pop(), ()):
            if child.pid not in found:
                found[child.pid] = child
                todo.append(child.pid)
    return found


def end_session(sid, grace):
    """Ends what is left in the session: `grace` seconds to end by itself (a service its bus started ends when
    the bus is gone), as long again after SIGTERM, then SIGKILL. The processes it had to signal."""
    def left_over(among=None):
        every = processes()
        return [p for p in (every.values() if among is None else among)
                if p.pid in every and every[p.pid].sid == sid and p.pid != os.getpid()]

    left = left_over()
    deadline = time.monotonic() + grace
    while left and time.monotonic() < deadline:
        time.sleep(0.1)
        left = left_over(left)
    signalled = list(left)
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for process in left:
            signal_quietly(process.pid, sig)
        deadline = time.monotonic() + grace
        while left and time.monotonic() < deadline:
            time.sleep(0.1)
            left = left_over(left)
    return signalled


def signal_quietly(pid, sig):
    try:
        os.kill(pid, sig)
    except OSError:
        pass  # it has ended meanwhile


class Holder:
    """A process listening on a port: its name and pid, None for a socket whose process `ss` does not show."""

    def __init__(self, name, pid):
        self.name, self.pid = name, pid

    def __str__(self):
        return f"{self.name} (pid {self.pid})" if self.pid else self.name


def listeners(port):
    """Who listens on the TCP port, on any address, as `ss -ltnp` shows it; empty when nobody does or ss cannot
    run."""
    try:
        done = subprocess.run(["ss", "-Hltnp"], capture_output=True, text=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        return []
    found = []
    for line in done.stdout.splitlines():
        fields = line.split()
        if len(fields) < 4 or not fields[3].endswith(f":{port}"):
            continue
        users = re.findall(r'\("([^"]*)",pid=(\d+),', line)
        found.extend(Holder(program_name(int(pid)) or name, int(pid)) for name, pid in users)
        if not users:
            found.append(Holder("a process of another namespace", None))
    return found


def taken(key, port, holders):
    what, variable, option = PORTS[key]
    return (f"{what} {port} is taken by {', '.join(map(str, holders))} (see `ss -ltnp`): stop it, or give "
            f"another port ({variable}=... to make run, {option} here)")


def lock_holders(path):
    """The processes holding a lock on the file, from /proc/locks, as "name (pid N)"."""
    try:
        status = os.stat(path)
        lines = Path("/proc/locks").read_text().splitlines()
    except OSError:
        return []
    inode = f"{os.major(status.st_dev):02x}:{os.minor(status.st_dev):02x}:{status.st_ino}"
    found = []
    for line in lines:
        fields = line.split()
        if inode in fields and fields[4].isdigit():
            pid = int(fields[4])
            found.append(f"{program_name(pid) or 'a process'} (pid {pid})")
    return found


def program_name(pid):
    """The program a process runs, as its command line names it (its thread's name may be another, "main"
    say); None once it has ended."""
    try:
        command = Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")[0].decode(errors="replace")
        return os.path.basename(command) or Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return None


_stopping = False


def interrupt(signum, frame):
    """The first Ctrl-C or SIGTERM stops the road; those that follow (make passes its SIGTERM on to the road,
    which has one of its own already) find the stop under way."""
    global _stopping
    if _stopping:
        return
    _stopping = True
    raise KeyboardInterrupt


def main(argv):
    parser = argparse.ArgumentParser(description="The whole print road on this machine, under one folder.")
    parser.add_argument("--var", default="var", help="the folder of everything it keeps [var]")
    parser.add_argument("--bin", default=str(SOURCE / "build" / "release" / "bin"),
                        help="where vortad and vortaclient are [build/release/bin]")
    parser.add_argument("--web-port", type=int, default=7311, help="the service's web port [7311]")
    parser.add_argument("--cups-port", type=int, default=7631, help="the private cupsd's port [7631]")
    parser.add_argument("--printer-port", type=int, default=7632, help="the printer's port [7632]")
    args = parser.parse_args(argv)
    global _stopping
    if os.geteuid() != 0:
        # The service runs as root; DISPLAY and XAUTHORITY pass through sudo as they are.
        try:
            os.execvp("sudo", ["sudo", "--", sys.executable, str(Path(__file__).resolve()), *argv])
        except OSError as error:
            print(f"make run: the service runs as root, and sudo cannot be started ({error}): run it as root",
                  file=sys.stderr)
            return 1
    road = Road(args.var, args.bin, args.web_port, args.cups_port, args.printer_port)
    for number in (signal.SIGINT, signal.SIGTERM):
        signal.signal(number, interrupt)
    code = 0
    try:
        try:
            road.run()
        except RoadError as error:
            print(f"make run: {error}", file=sys.stderr, flush=True)
            code = 1
    except KeyboardInterrupt:
        pass
    finally:
        _stopping = True
        # A signal may still raise its one interrupt before the line above: the stop then starts again, and
        # no further signal interrupts it. Each peer gets its time, then is killed.
        while True:
            try:
                road.stop()
                break
            except KeyboardInterrupt:
                continue
    if road.ready:
        print(f"This run's printed files are in {road.printed}/", flush=True)
    return code


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
