#!/usr/bin/python3
"""Frame time of the installer while a download runs, with and without a screen reader listening.

  /usr/bin/python3 bench/accessibility_frame_bench.py --build build [--rounds 3]

(it runs itself inside a session bus of its own, as the screen-reader tests do)

Three ways, alternating round by round, each a whole installation from a loopback release
service whose package arrives over about four seconds:
  no bus      no accessibility bus on the display: the installer makes no adapter
  adapter     the accessibility bus is up, nobody subscribed to events
  listener    a pyatspi client subscribed to every object event, its main loop running
A frame's time is from the loop's return from its wait for events to the end of the buffer swap
(a preloaded probe, bench/support/frame_times_probe.cpp, reports each one). Only the frames
presented while the package is being sent count. Prints p50 and p95 of each way.
"""
import argparse
import math
import os
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "a11y"))
import screen_reader  # noqa: E402  (the test's display, release service and installer)

PACKAGE_SECONDS = 4.0


def percentile(values, share):
    ordered = sorted(values)
    return ordered[max(0, math.ceil(share * len(ordered)) - 1)]


def one_run(arguments, display, pyatspi, listen, bus):
    scratch = tempfile.mkdtemp(prefix="velmarion-frame-bench-")
    package = screen_reader.make_release(arguments, scratch)
    with open(package, "rb") as data:
        package_bytes = data.read()
    sent = {}
    paced = screen_reader.send_bytes(package_bytes, paced=len(package_bytes),
                                     pause=PACKAGE_SECONDS / (len(package_bytes) / 65536))

    def package_route(handler):
        sent["start"] = time.monotonic_ns()
        paced(handler)
        sent["end"] = time.monotonic_ns()

    routes = {"/files/Velmarion.app.tar.gz": package_route}
    service = screen_reader.Service(routes, tls=(
        os.path.join(arguments.material, "loopback.pem"),
        os.path.join(arguments.material, "loopback-key.pem")))
    manifest = os.path.join(scratch, "manifest.json")
    subprocess.run([os.path.join(arguments.build, "velmarion-release"), "manifest",
                    "--package", package, "--signature", package + ".minisig",
                    "--url", service.url("/files/Velmarion.app.tar.gz"), "--version", "2.4.1",
                    "-o", manifest], check=True, capture_output=True)
    with open(manifest, "rb") as data:
        routes["/channel/darwin-x86_64.json"] = screen_reader.send_bytes(data.read())

    heard = [0]

    def on_event(event):
        heard[0] += 1

    if listen:
        pyatspi.Registry.registerEventListener(on_event, "object:")
    read_end, write_end = os.pipe()
    environment = {"VELMARION_INSTALLER_CHANNEL_URL": service.url("/channel"),
                   "VELMARION_INSTALLER_API_URL": service.url("/api"),
                   "LD_PRELOAD": os.path.join(arguments.build, "libvelmarion-frame-times-probe.so"),
                   "VELMARION_FRAME_TIMES_FD": str(write_end)}
    saved_bus = os.environ.pop("DBUS_SESSION_BUS_ADDRESS", None) if not bus else None
    lines = []
    reader = threading.Thread(target=lambda: lines.extend(os.fdopen(read_end).read().split("\n")))
    reader.start()
    installer = screen_reader.Installer(arguments, display, scratch, environment,
                                        pass_fds=(write_end,))
    os.close(write_end)
    if saved_bus is not None:
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = saved_bus
    try:
        end = time.monotonic() + screen_reader.PATIENCE
        while installer.process.poll() is None and time.monotonic() < end:
            screen_reader.pump(pyatspi, 0.05) if pyatspi else time.sleep(0.05)
        status = installer.process.poll()
    finally:
        installer.stop()
        service.stop()
        if listen:
            pyatspi.Registry.deregisterEventListener(on_event, "object:")
    reader.join()
    if status != 0 or "start" not in sent:
        raise SystemExit("a run did not install: status %r, %s" % (status, installer.errors()))
    frames = []
    for line in lines:
        if line.strip():
            end_ns, duration = (int(field) for field in line.split())
            if sent["start"] <= end_ns <= sent["end"]:
                frames.append(duration / 1e6)
    return frames, heard[0]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--material", default=os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "tests", "material"))
    parser.add_argument("--rounds", type=int, default=3)
    arguments = parser.parse_args()
    status = screen_reader.in_private_session()
    if status is not None:
        sys.exit(status)
    quiet_server, quiet_display = screen_reader.start_xvfb()  # never sees an accessibility bus
    server, display = screen_reader.start_xvfb()
    pyatspi = screen_reader.accessibility_client(display)
    ways = {"no bus": [], "adapter": [], "listener": []}
    events = 0
    try:
        for _ in range(arguments.rounds):
            ways["no bus"] += one_run(arguments, quiet_display, None, False, False)[0]
            ways["adapter"] += one_run(arguments, display, pyatspi, False, True)[0]
            frames, heard = one_run(arguments, display, pyatspi, True, True)
            ways["listener"] += frames
            events += heard
    finally:
        for xvfb in (quiet_server, server):
            xvfb.terminate()
            xvfb.wait()
    print("frame time while downloading, %d rounds (ms, from waking to the swap's end):"
          % arguments.rounds)
    for way, frames in ways.items():
        print("  %-9s frames %4d   p50 %6.2f   p95 %6.2f" % (
            way, len(frames), percentile(frames, 0.5), percentile(frames, 0.95)))
    print("events the listener received: %d" % events)


if __name__ == "__main__":
    main()
