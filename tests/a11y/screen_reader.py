#!/usr/bin/python3
"""The installer as a screen reader's user meets it on Linux.

Each case runs the real installer (the test build) on a display of its own, inside the private
session bus that dbus-run-session gave this process, and reads and drives the window through
pyatspi, the client library Linux screen readers use. Run as:

  /usr/bin/python3 screen_reader.py CASE --build DIR --material DIR

which runs itself again inside dbus-run-session with a runtime folder of its own (the desktop's
accessibility bus keeps its socket there, so that cases running side by side never share one).
The case "without-bus" instead checks that, with no accessibility bus around, the installer
starts no bus of its own and prints nothing.
"""
import argparse
import html
import http.server
import os
import re
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unicodedata

APP_NAME = "Velmarion 安装器"
PATIENCE = 60.0  # seconds for anything that should happen soon
# A build with a sanitizer runs several times slower: the paced download lasts longer there, so
# that its frames still show the bar moving, and the close is not timed.
SLOWER = 1
PADDING_MB = 8


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


# ---- a display of its own -----------------------------------------------------------------

def start_xvfb():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["/usr/bin/Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
         "-nolisten", "tcp", "-noreset"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb") as reader:
        while not number.endswith(b"\n"):
            chunk = reader.read(1)
            if not chunk:
                break
            number += chunk
    check(number.strip(), "Xvfb did not report a display")
    return xvfb, ":" + number.decode().strip()


def xdotool(display, *arguments):
    return subprocess.run(["/usr/bin/xdotool", *arguments], env={**os.environ, "DISPLAY": display},
                          capture_output=True, text=True, timeout=PATIENCE)


def press_keys(display, *keys):
    window = wait_for(None, "the installer's window on the display", lambda: xdotool(
        display, "search", "--onlyvisible", "--name", "^Velmarion").stdout.split()[:1])[0]
    done = xdotool(display, "windowfocus", "--sync", window, "key", "--delay", "100", *keys)
    check(done.returncode == 0, "xdotool failed: " + done.stderr)


# ---- release services on loopback ---------------------------------------------------------

class Service:
    """A release service on 127.0.0.1 that counts the requests it sees."""

    def __init__(self, routes, tls=None):
        self.requests = []
        self.lock = threading.Lock()
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *arguments):
                pass

            def do_GET(self):
                with service.lock:
                    service.requests.append(self.path)
                route = routes.get(self.path.split("?")[0])
                if route is None:
                    body = b"not here\n"
                    self.send_response(404)
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                    return
                route(self)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        if tls is not None:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*tls)
            self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.scheme = "https" if tls else "http"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path):
        return "%s://127.0.0.1:%d%s" % (self.scheme, self.server.server_address[1], path)

    def count(self, prefix):
        with self.lock:
            return sum(1 for path in self.requests if path.startswith(prefix))

    def stop(self):
        self.server.shutdown()


def send_bytes(data, paced=0, pause=0.0):
    """Sends `data`; its first `paced` bytes slowly, with `pause` after each 64 KiB."""
    def route(handler):
        handler.send_response(200)
        handler.send_header("Content-Length", str(len(data)))
        handler.end_headers()
        step = 64 * 1024
        for start in range(0, len(data), step):
            handler.wfile.write(data[start:start + step])
            if start < paced:
                handler.wfile.flush()
                time.sleep(pause)
        handler.wfile.flush()
    return route


# The bundle and its package come from the shell library that scripts/demo and
# scripts/screenshots use. The display and the release service stay this file's own: each case
# owns its Xvfb as a process for its whole run (the library's start_xvfb leaves it a job of the
# shell that sourced it, and hands back DISPLAY as that shell's variable), and the service here
# paces the package, answers 404 and counts requests, which the library's service
# (velmarion-release serve, a folder served as it is) does not. The C++ fixtures of
# tests/support serve the C++ tests in their process.
SHELL_LIBRARY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                             "lib", "loopback-run.sh")


def make_release(arguments, scratch):
    """A release of a small Velmarion.app whose program leaves a mark in HOME, signed with the
    minisign tool."""
    stage = os.path.join(scratch, "stage")
    package = os.path.join(scratch, "Velmarion.app.tar.gz")
    subprocess.run(["/bin/bash", "-c", '. "$0" && make_bundle "$1" 2.4.1 "$2" && '
                    'pack_bundle "$1" "$3"', SHELL_LIBRARY, stage, str(PADDING_MB), package],
                   check=True)
    subprocess.run(["/usr/bin/minisign", "-S", "-s",
                    os.path.join(arguments.material, "test-release.key"), "-m", package,
                    "-x", package + ".minisig"], check=True, capture_output=True)
    return package


def serve_release(arguments, scratch, package, send_package):
    """An HTTPS release service on loopback for `package`, sent by `send_package`: its manifest
    under /channel, written by velmarion-release."""
    routes = {"/files/Velmarion.app.tar.gz": send_package}
    service = Service(routes, tls=(os.path.join(arguments.material, "loopback.pem"),
                                   os.path.join(arguments.material, "loopback-key.pem")))
    manifest = os.path.join(scratch, "darwin-x86_64.json")
    subprocess.run([os.path.join(arguments.build, "velmarion-release"), "manifest",
                    "--package", package, "--signature", package + ".minisig",
                    "--url", service.url("/files/Velmarion.app.tar.gz"), "--version", "2.4.1",
                    "-o", manifest], check=True, capture_output=True)
    with open(manifest, "rb") as data:
        routes["/channel/darwin-x86_64.json"] = send_bytes(data.read())
    return service


# ---- the installer and its accessible application ----------------------------------------

def release_environment(service):
    """What points the installer at the release service `service`."""
    return {"VELMARION_INSTALLER_CHANNEL_URL": service.url("/channel"),
            "VELMARION_INSTALLER_API_URL": service.url("/api")}


class Installer:
    def __init__(self, arguments, display, scratch, extra_environment, pass_fds=()):
        self.home = os.path.join(scratch, "home")
        os.makedirs(self.home)
        tmp = os.path.join(scratch, "tmp")
        os.makedirs(tmp)
        environment = {key: value for key, value in os.environ.items()
                       if not key.startswith("VELMARION_")}
        environment.update({"DISPLAY": display, "HOME": self.home, "TMPDIR": tmp,
                            "no_proxy": "*", "NO_PROXY": "*"})
        environment.update(extra_environment)
        self.stderr_path = os.path.join(scratch, "installer.err")
        self.stderr = open(self.stderr_path, "w")
        self.process = subprocess.Popen(
            [os.path.join(arguments.build, "velmarion-installer-test")], env=environment,
            stdout=subprocess.DEVNULL, stderr=self.stderr, pass_fds=pass_fds)

    def errors(self):
        if not self.stderr.closed:
            self.stderr.flush()
        with open(self.stderr_path, encoding="utf-8", errors="replace") as text:
            return text.read()

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.stderr.close()


def pump(pyatspi_module, seconds=0.05):
    from gi.repository import GLib
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        while context.pending():
            context.iteration(False)
        time.sleep(0.01)


def wait_for(pyatspi_module, what, predicate, timeout=PATIENCE):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            value = predicate()
        except Exception:  # the tree may change under a read
            value = None
        if value:
            return value
        pump(pyatspi_module)
    raise Failure("timed out waiting for " + what)


class Window:
    """The installer's window as pyatspi shows it."""

    def __init__(self, pyatspi_module, installer):
        self.pyatspi = pyatspi_module

        def find_application():
            check(installer.process.poll() is None,
                  "the installer ended: " + installer.errors())
            desktop = pyatspi_module.Registry.getDesktop(0)
            for application in desktop:
                if application is not None and application.name == APP_NAME:
                    return application
            return None

        def listed():
            try:
                return [application.name for application in pyatspi_module.Registry.getDesktop(0)]
            except Exception as error:  # the desktop itself may be what fails
                return repr(error)

        try:
            self.application = wait_for(pyatspi_module, "the application " + APP_NAME,
                                        find_application)
        except Failure as failure:
            raise Failure("%s; the desktop lists %r; installer: %r" % (
                failure, listed(), installer.errors()))
        self.frame = wait_for(pyatspi_module, "its window",
                              lambda: self.application.childCount > 0 and self.application[0])
        check(self.frame.name == APP_NAME, "the window is named %r" % self.frame.name)
        check(self.frame.getRole() == pyatspi_module.ROLE_FRAME, "the window is no frame")

    def nodes(self):
        return [self.frame[i] for i in range(self.frame.childCount)]

    def labels(self):
        return [node for node in self.nodes() if node.getRole() == self.pyatspi.ROLE_LABEL]

    def title(self):
        return self.labels()[2].name  # after the product name and the tagline

    def explanation(self):
        return self.labels()[3].name

    def bar(self):
        for node in self.nodes():
            if node.getRole() == self.pyatspi.ROLE_PROGRESS_BAR:
                return node
        return None

    def button(self, name):
        for node in self.nodes():
            if node.getRole() == self.pyatspi.ROLE_PUSH_BUTTON and node.name == name:
                return node
        return None

    def wait_for_title(self, title):
        return wait_for(self.pyatspi, "the stage " + title, lambda: self.title() == title)


class Events:
    """What a listening screen reader hears."""

    def __init__(self, pyatspi_module, *kinds):
        self.heard = []
        self.pyatspi = pyatspi_module
        pyatspi_module.Registry.registerEventListener(self.on_event, *kinds)

    def on_event(self, event):
        try:
            name = event.source.name
            role = event.source.getRole()
        except Exception:
            name = role = None
        self.heard.append((event.type, name, event.detail1, event.any_data, role))

    def of(self, kind):
        return [entry for entry in self.heard if entry[0].startswith(kind)]


def accessibility_client(display):
    os.environ["DISPLAY"] = display
    import pyatspi  # starts the desktop's accessibility bus on this session bus, for this display
    pyatspi.Registry.getDesktop(0).childCount
    return pyatspi


# ---- the cases ----------------------------------------------------------------------------

def case_preview(arguments, display, scratch):
    pyatspi = accessibility_client(display)
    installer = Installer(arguments, display, scratch, {"VELMARION_INSTALLER_PREVIEW": "1"})
    try:
        window = Window(pyatspi, installer)
        window.wait_for_title("正在下载 Velmarion")
        check(window.explanation() == "下载完成后将自动校验并安装（50%）",
              "explanation: %r" % window.explanation())
        bar = window.bar()
        check(bar is not None, "no progress bar")
        value = bar.queryValue()
        check(abs(value.currentValue - 50.0) < 1e-6, "bar value %r" % value.currentValue)
        check(value.minimumValue == 0.0 and value.maximumValue == 100.0,
              "range %r..%r" % (value.minimumValue, value.maximumValue))
        check("52.0 MB / 104.0 MB" in bar.description, "bar description %r" % bar.description)
        check(bar.name == "正在下载 Velmarion", "the bar is named %r, not after the stage" % bar.name)
        check(bar.getState().contains(pyatspi.STATE_BUSY), "the bar is not busy while animated")
        names = [node.name for node in window.labels()]
        check(names[:2] == ["Velmarion", "智能媒体生产工作台"], "header %r" % names)
        check(names[-1] == "可继续使用电脑，完成后会自动打开 Velmarion", "hint %r" % names[-1])
        images = [node for node in window.nodes() if node.getRole() == pyatspi.ROLE_IMAGE]
        check([image.name for image in images] == ["Velmarion"], "logo %r" % images)
        # where the nodes are: inside the window, the bar across the content width
        extents = bar.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
        check((extents.x, extents.width, extents.height) == (42, 436, 8),
              "bar at %r" % ((extents.x, extents.y, extents.width, extents.height),))
        check(window.frame.getState().contains(pyatspi.STATE_ACTIVE), "the window is not active")
    finally:
        installer.stop()
    check("ThreadSanitizer" not in installer.errors(), installer.errors())


def case_download(arguments, display, scratch):
    pyatspi = accessibility_client(display)
    package = make_release(arguments, scratch)
    with open(package, "rb") as data:
        package_bytes = data.read()
    # the first half slowly, over about three seconds: the bar is seen moving through many percents
    service = serve_release(arguments, scratch, package, send_bytes(
        package_bytes, paced=len(package_bytes) // 2, pause=0.04 * SLOWER))
    events = Events(pyatspi, "object:announcement", "object:property-change:accessible-value",
                    "object:property-change:accessible-name")
    installer = Installer(arguments, display, scratch, release_environment(service))
    try:
        window = Window(pyatspi, installer)
        window.wait_for_title("正在下载 Velmarion")
        # the objects stay the same from frame to frame: read only their values while it runs
        bar = window.bar().queryValue()
        title = window.labels()[2]
        values = []

        def finished_reading():
            if title.name == "正在下载 Velmarion":
                current = bar.currentValue
                if not values or values[-1] != current:
                    values.append(current)
                return None
            return window.button("完成")

        finish = wait_for(pyatspi, "the finish button", finished_reading)
        rising = [value for value in values if 0 < value < 100]
        check(len(rising) >= 2 and rising == sorted(rising),
              "the bar's value did not rise: %r" % values)
        pump(pyatspi, 0.3)
        # each stage a frame showed is said once, in order (a stage shorter than a frame, such
        # as verifying this small package, is neither drawn nor said)
        said = [entry[3] for entry in events.of("object:announcement")]
        stages = ["正在准备安装", "正在下载 Velmarion", "正在验证安装包", "正在安装 Velmarion",
                  "安装即将完成", "安装完成"]
        check(all(text in stages for text in said), "heard %r" % said)
        check([stages.index(text) for text in said] == sorted(stages.index(text) for text in said)
              and len(set(said)) == len(said), "heard out of order: %r" % said)
        # (the first stages may pass before the client's subscription reaches the installer)
        check(said and said[-1] == "安装完成", "heard %r" % said)
        check(events.of("object:property-change:accessible-value"), "no value events")
        # the bar takes each new stage's title as its name, and a listener hears it
        renamed = [entry[1] for entry in events.of("object:property-change:accessible-name")
                   if entry[4] == pyatspi.ROLE_PROGRESS_BAR]
        check(renamed and renamed[-1] == "安装完成", "the bar was heard renamed to %r" % renamed)
        check(os.path.exists(os.path.join(installer.home, "velmarion-launched")),
              "the installed application did not start")
        pressed = time.monotonic()
        check(finish.queryAction().getName(0) == "press", "action %r" % finish.queryAction().getName(0))
        finish.queryAction().doAction(0)
        status = installer.process.wait(timeout=PATIENCE)
        # the window would close by itself 1.5 s after Finished: the press closed it sooner
        print("closed %.3f s after the press" % (time.monotonic() - pressed))
        check(SLOWER > 1 or time.monotonic() - pressed < 1.0, "the window did not close at the press (%.2f s)" % (time.monotonic() - pressed))
        check(status == 0, "exit status %r: %s" % (status, installer.errors()))
    finally:
        installer.stop()
        service.stop()
    check(installer.errors() == "", "stderr: %r" % installer.errors())


def case_failure(arguments, display, scratch):
    pyatspi = accessibility_client(display)
    service = Service({})  # answers every request with 404
    long_path = "/channel/" + "/".join(["releases-of-the-velmarion-desktop-application"] * 4)
    events = Events(pyatspi, "object:announcement", "object:state-changed:focused")
    installer = Installer(arguments, display, scratch, {
        "VELMARION_INSTALLER_CHANNEL_URL": service.url(long_path),
        "VELMARION_INSTALLER_API_URL": service.url("/api")})
    try:
        window = Window(pyatspi, installer)
        window.wait_for_title("安装未完成")
        first_line = installer_first_line(installer)
        check(window.explanation() == first_line + "。请检查网络后重试，或联系管理员。",
              "explanation %r, first line %r" % (window.explanation(), first_line))
        check(long_path in window.explanation(), "the long address is not read whole")

        # focus: Tab moves the ring, and a listener hears it
        press_keys(display, "Tab")
        wait_for(pyatspi, "focus on retry", lambda: any(
            entry[1] == "重新尝试" and entry[2] == 1
            for entry in events.of("object:state-changed:focused")))
        check(window.button("重新尝试").getState().contains(pyatspi.STATE_FOCUSED),
              "retry is not focused")
        press_keys(display, "Tab")
        try:
            wait_for(pyatspi, "focus on quit", lambda: any(
                entry[1] == "退出" and entry[2] == 1
                for entry in events.of("object:state-changed:focused")))
        except Failure as failure:
            # Seen once under the thread sanitizer on a loaded machine: say whether the key or
            # only its event went missing, for whoever meets it next.
            raise Failure("%s: heard %r; quit focused in the tree: %r" % (
                failure, events.of("object:state-changed:focused"),
                window.button("退出").getState().contains(pyatspi.STATE_FOCUSED)))

        # retry, pressed by assistive technology: the service sees a second attempt
        lookups = service.count("/channel")
        check(lookups == 1, "lookups before retry: %d" % lookups)
        heard_before = len(events.of("object:announcement"))
        check(window.button("重新尝试").queryAction().doAction(0), "the press was refused")
        wait_for(pyatspi, "a second attempt", lambda: service.count("/channel") == 2)
        # The second failure is heard by its first line (the first may come before the client's
        # subscription has reached the installer's bridge, which sends only what is listened
        # to). Once it is heard, the buttons read are those of the new failure: a press made
        # against the failure before the retry would rightly do nothing.
        try:
            wait_for(pyatspi, "the failure announced", lambda: first_line in [
                entry[3] for entry in events.of("object:announcement")[heard_before:]])
        except Failure as failure:
            raise Failure("%s: heard %r" % (failure, events.heard))
        window.wait_for_title("安装未完成")

        # quit, pressed: the process ends well
        quit_button = wait_for(pyatspi, "the quit button", lambda: window.button("退出"))
        quit_button.queryAction().doAction(0)
        status = installer.process.wait(timeout=PATIENCE)
        check(status == 0, "exit status %r: %s" % (status, installer.errors()))
    finally:
        installer.stop()
        service.stop()
    check("ThreadSanitizer" not in installer.errors(), installer.errors())


class Orca:
    """Orca, the desktop's screen reader, on `display`. Its speech goes to speech-dispatcher's
    dummy output module (into libao's null device: there is no sound card), and what reached
    that module is read from speech-dispatcher's log, which is written as it goes (Orca's own
    debug log, kept beside it for a reader of a failure, is written in blocks)."""

    def __init__(self, display, scratch):
        home = os.path.join(scratch, "orca-home")
        speechd = os.path.join(home, ".config", "speech-dispatcher")
        os.makedirs(speechd)
        self.speech_log = os.path.join(scratch, "speechd-log", "speech-dispatcher.log")
        os.makedirs(os.path.dirname(self.speech_log))
        with open(os.path.join(speechd, "speechd.conf"), "w") as conf:
            conf.write('AddModule "dummy" "sd_dummy" ""\nDefaultModule dummy\n'
                       'AudioOutputMethod "libao"\nLogLevel 5\nLogDir "%s"\n'
                       % os.path.dirname(self.speech_log))
        with open(os.path.join(home, ".libao"), "w") as libao:
            libao.write("default_driver=null\n")
        environment = {**os.environ, "DISPLAY": display, "HOME": home,
                       "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                       "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
                       "XDG_CACHE_HOME": os.path.join(home, ".cache")}
        self.output = open(os.path.join(scratch, "orca.out"), "w")
        self.process = subprocess.Popen(
            ["/usr/bin/orca", "--replace", "-u", os.path.join(home, "orca"),
             "--debug-file", os.path.join(scratch, "orca-debug.log")],
            env=environment, stdout=self.output, stderr=subprocess.STDOUT,
            start_new_session=True)
        # the first thing it says is that it is on
        wait_for(None, "Orca to start", lambda: self.process.poll() is None and self.spoken())

    def spoken(self):
        """Everything Orca said so far, in order, without its speech markup."""
        try:
            with open(self.speech_log, encoding="utf-8", errors="replace") as text:
                log = text.read()
        except OSError:
            return []
        return [html.unescape(re.sub(r"<[^>]*>", "", match.group(1))) for match in re.finditer(
            r"Command sent to output module: \|(.*)\| \(", log)]

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, 15)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, 9)
                self.process.wait()
        self.output.close()


def case_orca(arguments, display, scratch):
    """A screen reader that misses the failure's announcement (Orca ignores announcements) still
    learns that the installation stopped and why: landing on the retry button speaks the title
    and the reason."""
    if not os.access("/usr/bin/orca", os.X_OK):
        print("skipped: Orca is not installed here (scripts/setup installs it)")
        return SKIPPED
    pyatspi = accessibility_client(display)
    orca = Orca(display, scratch)
    service = Service({})  # answers every request with 404
    installer = Installer(arguments, display, scratch, release_environment(service))
    try:
        window = Window(pyatspi, installer)
        window.wait_for_title("安装未完成")
        first_line = installer_first_line(installer)
        before = len(orca.spoken())
        press_keys(display, "Tab")

        # speech compares full-width punctuation as the plain forms it is spoken as
        reason = unicodedata.normalize("NFKC", "安装未完成：" + first_line)

        def after_retry():
            said = orca.spoken()[before:]
            at = [i for i, text in enumerate(said) if text.startswith("重新尝试")]
            return unicodedata.normalize("NFKC", " ".join(said[at[0]:])) if at else ""

        try:
            wait_for(pyatspi, "Orca to say that and why it failed, on the retry button",
                     lambda: reason in after_retry())
        except Failure as failure:
            raise Failure("%s; Orca said %r" % (failure, orca.spoken()))
        print("Orca said: %r" % orca.spoken()[before:])
    finally:
        installer.stop()
        service.stop()
        orca.stop()
    check("ThreadSanitizer" not in installer.errors(), installer.errors())


def installer_first_line(installer):
    """The first line of the failure the installer reported on standard error."""
    prefix = "Velmarion installation failed: "
    text = wait_for(None, "the failure on standard error",
                    lambda: prefix in installer.errors() and installer.errors())
    line = text[text.index(prefix) + len(prefix):]
    return line.split("\n", 1)[0].rstrip("\r")


def case_without_bus(arguments, display, scratch):
    """No accessibility bus: a whole installation, which closes its window by itself, makes no
    adapter, starts no bus and prints nothing."""
    marker = "velmarion-bus-probe-%d" % os.getpid()
    for name in ("DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"):
        os.environ.pop(name, None)
    package = make_release(arguments, scratch)
    with open(package, "rb") as data:
        service = serve_release(arguments, scratch, package, send_bytes(data.read()))
    installer = Installer(arguments, display, scratch,
                          {**release_environment(service), "VELMARION_BUS_PROBE": marker})
    try:
        status = installer.process.wait(timeout=PATIENCE * SLOWER)
        check(status == 0, "exit status %r: %s" % (status, installer.errors()))
        check(os.path.exists(os.path.join(installer.home, "velmarion-launched")),
              "the installed application did not start")
    finally:
        installer.stop()
        service.stop()
    time.sleep(0.5)  # the started application, which carries the marker too, has ended by now
    started = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            with open("/proc/%s/environ" % pid, "rb") as environ:
                if marker.encode() in environ.read():
                    with open("/proc/%s/cmdline" % pid, "rb") as cmdline:
                        command = cmdline.read().replace(b"\0", b" ").decode()
                    if "dorvanek-desktop-shell" not in command:
                        started.append(command)
        except OSError:
            pass
    check(not started, "started by the installer and still running: %r" % started)
    check(installer.errors() == "", "stderr: %r" % installer.errors())


def case_read(arguments, display, scratch):
    """Not a test: prints the window as a screen reader reads it, in the preview and after a
    failure, and what a listener hears on the way."""
    pyatspi = accessibility_client(display)
    service = Service({})
    events = Events(pyatspi, "object:announcement", "object:state-changed:focused")

    def show(window):
        print("%s %r" % (window.frame.getRoleName(), window.frame.name))
        for node in window.nodes():
            line = "  %-13s %r" % (node.getRoleName(), node.name)
            if node.description:
                line += "  description %r" % node.description
            if node.getRole() == pyatspi.ROLE_PROGRESS_BAR:
                line += "  value %.1f of 0–100" % node.queryValue().currentValue
            if node.getState().contains(pyatspi.STATE_BUSY):
                line += "  busy"
            if node.getRole() == pyatspi.ROLE_PUSH_BUTTON:
                line += "  action %r" % node.queryAction().getName(0)
            print(line)

    for title, environment in (
            ("正在下载 Velmarion", {"VELMARION_INSTALLER_PREVIEW": "1"}),
            ("安装未完成", release_environment(service))):
        installer = Installer(arguments, display, os.path.join(scratch, str(len(title))),
                              environment)
        try:
            window = Window(pyatspi, installer)
            window.wait_for_title(title)
            show(window)
            if title == "安装未完成":
                press_keys(display, "Tab")
                pump(pyatspi, 0.5)
        finally:
            installer.stop()
    service.stop()
    print("heard:")
    for kind, name, detail, text in events.heard:
        print("  %s %r" % (kind, text if kind.startswith("object:announcement") else name))


CASES = {"preview": case_preview, "read": case_read, "download": case_download, "failure": case_failure,
         "orca": case_orca, "without-bus": case_without_bus}
SKIPPED = 77  # a case that cannot run here says why and ends with this status


SESSION_MARK = "VELMARION_A11Y_PRIVATE_SESSION"


def in_private_session():
    """Runs this program again inside a session bus and a runtime folder of its own; returns its
    exit status, or None when this already is that run."""
    if os.environ.get(SESSION_MARK) == "1":
        return None
    runtime = tempfile.mkdtemp(prefix="velmarion-a11y-runtime-")
    try:
        environment = {**os.environ, "XDG_RUNTIME_DIR": runtime, SESSION_MARK: "1"}
        return subprocess.run(["/usr/bin/dbus-run-session", "--", sys.executable,
                               os.path.abspath(sys.argv[0]), *sys.argv[1:]],
                              env=environment).returncode
    finally:
        shutil.rmtree(runtime, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--build", required=True)
    parser.add_argument("--sanitized", action="store_true",
                        help="the installer was built with a sanitizer")
    parser.add_argument("--material", default=os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "material"))
    arguments = parser.parse_args()
    global SLOWER
    SLOWER = 4 if arguments.sanitized else 1
    if arguments.case != "without-bus":
        status = in_private_session()
        if status is not None:
            return status
    scratch = tempfile.mkdtemp(prefix="velmarion-a11y-")
    xvfb, display = start_xvfb()
    try:
        if CASES[arguments.case](arguments, display, scratch) == SKIPPED:
            return SKIPPED
    except Failure as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        return 1
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(scratch, ignore_errors=True)
    print("passed: %s" % arguments.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
