#!/usr/bin/python3
"""The whole print road on this one machine, under one folder (`make run`): a fresh clone prints.

    scripts/local_road.py --var var --bin build/release/bin      # what `make run` runs; Ctrl-C stops it

It starts, in this order, and stops in the reverse order:
- a private cupsd (the service's queues, made anew by the app's synchronisation at each start; its logs in
  var/logs/cups/, its spool in a temporary folder, since its filters run as the lp user, whom a home folder
  often keeps out);
- an IPP Everywhere printer (ippeveprinter), which keeps what it prints in var/printed/;
- a local organisation: the print server's double of the end-to-end tests (its REST API and its channel, with
  a certificate authority of its own in var/organisation/), scripted as acme.example with the user ann, the
  input port "Lab" whose output port is that printer, and the rules that store a job and print it on the input
  port's output port;
- a stand-in for the desktop session's logind (python3-dbusmock's, on a bus of its own), which names the app's
  user the console user to the app and the service, at a desktop, over ssh or in a container alike;
- `vortad run` on var/vortad.toml, registered with the organisation on the first run by `vortad register`
  (which makes the session key pair), its data in var/data/;
- `vortaclient` as the user who ran it (the one sudo names, else root), its home in var/home/, signed in as ann
  by her password: headless without a display, with the tray and dialogs on one (the first sign-in then runs
  headless, and the app with the dialogs finds the remembered session).
Then it prints three lines (the queue, the `lp` command that prints a file to it, where the printed file
lands) and waits. A later run reuses var/. Each step is written to var/logs/road.log.

It needs root, as the service does (the app trusts only a service running as root): run as another user it
starts itself again through sudo. The peers are the system tests' own (tests/cups, tests/printers,
tests/fakeserver, tests/e2e/organisation.py, tests/platform/fake_logind.py).
"""

import argparse
import json
import os
import pwd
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
FILE = "FILE"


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
        self.printed = self.var / "printed"
        self.display = bool(os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY"))
        self.uid = int(os.environ.get("SUDO_UID", os.getuid()))
        self.gid = int(os.environ.get("SUDO_GID", os.getgid()))
        self.user_name = pwd.getpwuid(self.uid).pw_name
        self._stops = []  # (what, stop), in the order started
        self._log = None
        self.cupsd = self.printer = self.service = self.app = None
        self.bus_address = None

    # --- the run's own record ---

    def note(self, text):
        if self._log is None:
            return
        self._log.write(f"{time.strftime('%Y-%m-%d %H:%M:%S')} {text}\n")
        self._log.flush()

    def started(self, what, stop):
        self._stops.append((what, stop))
        self.note(f"started {what}")

    def stop(self):
        while self._stops:
            what, stop = self._stops.pop()
            try:
                stop()
            except Exception as error:  # the others are stopped all the same
                self.note(f"stopping {what} failed: {error}")
                continue
            self.note(f"stopped {what}")

    # --- start ---

    def prepare(self):
        for folder in (self.var, self.logs, self.var / "run", self.printed, self.home):
            folder.mkdir(parents=True, exist_ok=True)
        self.var.chmod(0o755)  # the app's user goes through it to its home and the service's socket
        (self.var / "run").chmod(0o755)
        os.chown(self.var, self.uid, self.gid)
        for folder in (self.home, *self._home_folders()):
            folder.mkdir(parents=True, exist_ok=True)
            os.chown(folder, self.uid, self.gid)
        self._log = open(self.logs / "road.log", "a")
        self.note(f"make run in {self.var}")

    def _home_folders(self):
        return (self.home / "Library", self.home / "Library" / "Application Support", self.app_dir)

    def start_cupsd(self):
        self.cupsd = PrivateCupsd(port=self.cups_port, log_dir=self.logs / "cups", zepportmon=self.bin / "zepportmon",
                                  backend_env={"VORTA_DATA_LOCATION": self.data})
        self.started("cupsd", self.cupsd.stop)
        try:
            self.cupsd.start()
        except OSError as error:
            raise RoadError(f"cupsd cannot listen on 127.0.0.1:{self.cups_port}: {error}") from error

    def start_printer(self):
        self.printer = IppEverywhere(name="Lab printer", port=self.printer_port, spool=self.printed,
                                     log_dir=self.logs / "printer")
        self.started("the printer", self.printer.stop)
        reason = IppEverywhere.available()
        if reason:
            raise RoadError(f"the printer cannot run: {reason}")
        try:
            self.printer.start()
        except AssertionError as error:
            raise RoadError(str(error)) from error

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
        deadline = time.monotonic() + 60
        while not self.socket.exists():
            if self.service.poll() is not None:
                raise RoadError(f"vortad ended with {self.service.returncode}: see {self.logs / 'vortad.out'} and "
                                f"{self.data / 'logs' / 'vortad.log'}")
            if time.monotonic() > deadline:
                raise RoadError("vortad did not open its IPC socket within 60 s")
            time.sleep(0.1)

    # --- the app ---

    def _app_env(self, headless):
        env = {"HOME": str(self.home), "USER": self.user_name, "LOGNAME": self.user_name,
               "PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": os.environ.get("LANG", "C.UTF-8"),
               "IPC_PATH": str(self.socket),
               "VORTA_SESSION_SIGNING_KEY_FILE": str(self.data / "session-signing.key")}
        if self.bus_address:
            env["DBUS_SYSTEM_BUS_ADDRESS"] = self.bus_address
        if not headless:
            for name in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"):
                if os.environ.get(name):
                    env[name] = os.environ[name]
            runtime = Path(f"/run/user/{self.uid}")
            if "XDG_RUNTIME_DIR" not in env and runtime.is_dir():
                env["XDG_RUNTIME_DIR"] = str(runtime)
            if "DBUS_SESSION_BUS_ADDRESS" not in env and (runtime / "bus").exists():
                env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={runtime / 'bus'}"
        return env

    def start_app(self, headless):
        command = ["setpriv", f"--reuid={self.uid}", f"--regid={self.gid}", "--init-groups", "--",
                   str(self.bin / "vortaclient"), "--log=debug"]
        if self.uid == os.getuid():
            command = command[command.index("--") + 1:]
        pipe = subprocess.PIPE if headless else subprocess.DEVNULL
        out = pipe if headless else open(self.logs / "vortaclient.out", "a")
        app = subprocess.Popen(command, stdin=pipe, stdout=out, stderr=open(self.logs / "vortaclient.err", "a"),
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

    def app_log(self):
        path = self.app_dir / "logs" / "vortaclient.log"
        return path.read_text(errors="replace") if path.exists() else ""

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
                    raise RoadError(f"{name} ended with {process.returncode} before {what}; see the logs in "
                                    f"{self.logs}, {self.data / 'logs'} and {self.app_dir / 'logs'}")
            if self.app_error:
                raise RoadError(f"no {what}: the app said: {self.app_error}")
            if time.monotonic() > deadline:
                raise RoadError(f"no {what} within {READY_WITHIN} s; the app's log ends:\n"
                                + "\n".join(self.app_log().splitlines()[-20:]))
            time.sleep(0.2)

    def sign_in(self):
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
        self.start_cupsd()
        self.start_printer()
        self.start_organisation()
        self.register()
        self.start_console()
        self.start_service()
        queue = self.sign_in()
        self.note(f"ready: queue {queue}")
        print(f"Queue: {queue}")
        print(f"Print: lp -h {self.cupsd.server} -d {queue} {FILE}")
        print(f"Printed: {self.printed}/")
        sys.stdout.flush()
        while True:
            for name, process in (("vortad", self.service), ("vortaclient", self.app)):
                if process.poll() is not None:
                    raise RoadError(f"{name} ended with {process.returncode}")
            time.sleep(0.5)


def stop_process(process, sig, timeout=60):
    if process.poll() is None:
        process.send_signal(sig)
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def interrupt(signum, frame):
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
    if os.geteuid() != 0:
        # The service runs as root; DISPLAY and XAUTHORITY pass through sudo as they are.
        try:
            os.execvp("sudo", ["sudo", "--", sys.executable, str(Path(__file__).resolve()), *argv])
        except OSError as error:
            print(f"make run: the service runs as root, and sudo cannot be started ({error}): run it as root",
                  file=sys.stderr)
            return 1
    road = Road(args.var, args.bin, args.web_port, args.cups_port, args.printer_port)
    signal.signal(signal.SIGTERM, interrupt)
    code = 0
    try:
        road.run()
    except KeyboardInterrupt:
        pass
    except RoadError as error:
        print(f"make run: {error}", file=sys.stderr)
        code = 1
    finally:
        # A second Ctrl-C does not cut the stop short: each peer gets its time, then is killed.
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        road.stop()
    return code


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
