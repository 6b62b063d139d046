"""The phone's side of the guest checks, on Debian's python3 with nothing but its standard library.

Every check prints one line, "PASS: <name>" or "FAIL: <name>: <why>", which the host script counts.
"""
import os
import re
import signal
import socket
import subprocess
import sys
import threading
import time

import x11

PC_ADDRESS = "00:AA:01:00:00:00"
CONNECTOR_PHONE = 2
CONNECTOR_CHANNEL = 5
DISPLAY = ":7"
SCREEN = (1024, 768)
# The server's window, drawn at twice its size at the screen's top-left (there is no window
# manager). Only this area is read: over the whole screen, tesseract's page layout dropped the
# big status row once the window grew a row.
WINDOW_AREA = (760, 600)
OUT = os.environ.get("btvm_out", "/tmp")


def report(name, ok, why=""):
    print(f"PASS: {name}" if ok else f"FAIL: {name}: {why}", flush=True)
    return ok


def adapter_address(index):
    out = subprocess.run(["btmgmt", "--index", str(index), "info"], capture_output=True, text=True).stdout
    match = re.search(r"addr ([0-9A-F:]{17})", out)
    return match.group(1) if match else None


def rfcomm_socket(local_address, timeout=10.0):
    sock = socket.socket(socket.AF_BLUETOOTH, socket.SOCK_STREAM, socket.BTPROTO_RFCOMM)
    sock.settimeout(timeout)
    # Channel 0 on bind only picks the adapter: the phone must leave from hci1, never hci0.
    sock.bind((local_address, 0))
    return sock


def read_exactly(sock, count, deadline=10.0):
    data = b""
    end = time.monotonic() + deadline
    while len(data) < count and time.monotonic() < end:
        sock.settimeout(max(0.01, end - time.monotonic()))
        try:
            chunk = sock.recv(count - len(data))
        except OSError:
            break
        if not chunk:
            break
        data += chunk
    return data


def plumbing():
    pc, phone = adapter_address(0), adapter_address(1)
    report("hci0 has the expected address", pc == PC_ADDRESS, f"got {pc}")
    if not phone:
        return report("hci1 has an address", False, "btmgmt --index 1 info gave none")

    listener = socket.socket(socket.AF_BLUETOOTH, socket.SOCK_STREAM, socket.BTPROTO_RFCOMM)
    listener.bind((PC_ADDRESS, 1))
    listener.listen(1)
    listener.settimeout(20)
    heard = []

    def serve():
        conn, _ = listener.accept()
        heard.append(conn.recv(64))
        conn.sendall(b"SERVER_READY\n")
        conn.close()

    server = threading.Thread(target=serve)
    server.start()
    with rfcomm_socket(phone, 20) as sock:
        sock.connect((PC_ADDRESS, 1))
        sock.sendall(b"CLIENT_HELLO\n")
        reply = read_exactly(sock, 13)
    server.join(20)
    report("RFCOMM from hci1 reaches a listener on hci0", heard == [b"CLIENT_HELLO\n"], f"heard {heard}")
    return report("listener on hci0 answers over RFCOMM", reply == b"SERVER_READY\n", f"got {reply!r}")


def find_serial_port_service(phone):
    """Asks the PC's SDP server, from the phone's adapter, for records of the Serial Port class."""
    out = subprocess.run(["sdptool", "-i", "hci1", "search", "--bdaddr", PC_ADDRESS, "SP"],
                         capture_output=True, text=True, timeout=30).stdout
    records = [r for r in out.split("Service Name:")[1:] if '"Serial Port" (0x1101)' in r.split("Protocol")[0]]
    if not records:
        return None, None, out
    name = records[0].splitlines()[0].strip()
    channel = re.search(r"Channel: (\d+)", records[0])
    return name, int(channel.group(1)) if channel else None, out


def start_x_server():
    xvfb = subprocess.Popen(["Xvfb", DISPLAY, "-screen", "0", "%dx%dx24" % SCREEN, "-noreset", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=open("/tmp/xvfb.log", "w"))
    end = time.monotonic() + 30
    while time.monotonic() < end:
        try:
            return xvfb, x11.Display(DISPLAY)
        except RuntimeError:
            time.sleep(0.2)
    raise RuntimeError("Xvfb did not start")


def wait_for_log(path, pattern, deadline):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        with open(path, errors="replace") as log:
            match = re.search(pattern, log.read())
        if match:
            return match
        time.sleep(0.2)
    return None


RED = bytes((0xE5, 0x39, 0x35))
GREEN = bytes((0x2E, 0x7D, 0x32))


def shows_color(ppm, color):
    start = ppm.index(b"\n") + 1
    at = ppm.find(color, start)
    while at != -1 and (at - start) % 3:
        at = ppm.find(color, at + 1)
    return at != -1


def screenshot_when(display, name, color, deadline=20):
    """Saves a screenshot once the status row shows its colour: the repaint follows the state."""
    end = time.monotonic() + deadline
    while True:
        shot = display.screenshot(*WINDOW_AREA)
        if shows_color(shot, color) or time.monotonic() > end:
            break
        time.sleep(0.2)
    with open(os.path.join(OUT, name), "wb") as out:
        out.write(shot)


def is_closed(sock, deadline=5.0):
    """True once the peer has closed the link: the end of stream or a reset, never mere silence."""
    sock.settimeout(deadline)
    try:
        return sock.recv(64) == b""
    except socket.timeout:
        return False
    except OSError:
        return True


def hello(sock):
    sock.sendall(b"CLIENT_HELLO\n")
    reply = read_exactly(sock, 13)
    sock.settimeout(0.5)
    try:
        reply += sock.recv(64)
    except socket.timeout:
        pass
    return reply


def server(build):
    """Drives the built server on hci0 as the phone on hci1 would."""
    phone = adapter_address(1)
    xvfb, display = start_x_server()
    # Drawn twice as large, the window's small labels read back reliably from a screenshot.
    env = dict(os.environ, DISPLAY=DISPLAY, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR="/tmp/runtime",
               QT_SCALE_FACTOR="2")
    os.makedirs("/tmp/runtime", mode=0o700, exist_ok=True)
    log_path = os.path.join(OUT, "server.log")
    app = subprocess.Popen([os.path.join(build, "src/app/KelvoRemoteServer")], env=env,
                           stdout=open(log_path, "w"), stderr=subprocess.STDOUT)
    try:
        return drive_server(build, app, display, log_path, phone)
    finally:
        if app.poll() is None:
            app.kill()
        xvfb.terminate()


def client_tool(build, display, phone, channel, server_log):
    """The project's own client tool as a second kind of phone: it finds the service by its
    Serial Port class on the PC, connects from hci1 to the record's channel and moves the
    pointer."""
    display.warp(500, 400)
    disconnects = open(server_log, errors="replace").read().count("Client disconnected.")
    try:
        run = subprocess.run([os.path.join(build, "tools/remote-client/remote-client"), "--bluetooth", PC_ADDRESS,
                              "--bluetooth-adapter", phone, "--connect-timeout", "60000",
                              "--handshake-timeout", "20000", "--linger", "1500", "MOUSE:10,-4"],
                             capture_output=True, text=True, timeout=120)
        out, code = run.stdout + run.stderr, run.returncode
    except subprocess.TimeoutExpired as expired:
        out, code = str(expired.stdout), "a hang"
    with open(os.path.join(OUT, "remote-client.log"), "w") as log:
        log.write(out)
    report("remote-client finds the service record by its Serial Port class",
           f"service: Qt PC Bluetooth Server on RFCOMM channel {channel}" in out, out)
    report("remote-client over Bluetooth gets SERVER_READY to its CLIENT_HELLO",
           "handshake: SERVER_READY" in out and code == 0, f"ended with {code}")
    end = time.monotonic() + 5
    while display.pointer() == (500, 400) and time.monotonic() < end:
        time.sleep(0.05)
    report("remote-client's MOUSE:10,-4 moves the pointer by (19,-8)", display.pointer() == (519, 392),
           f"at {display.pointer()}")
    # The PC's controller carries one link at a time: the next phone waits for this one to go.
    end = time.monotonic() + 20
    while open(server_log, errors="replace").read().count("Client disconnected.") <= disconnects:
        if time.monotonic() > end:
            return report("the server sees remote-client's link close", False, "no disconnect in server.log")
        time.sleep(0.2)
    return report("the server sees remote-client's link close", True)


def connect_retrying(local_address, channel, attempts=5):
    """Connects, retrying briefly: the phone's previous RFCOMM session to the PC may still be
    closing, and the kernel resets new links on a closing session."""
    for attempt in range(attempts):
        sock = rfcomm_socket(local_address)
        try:
            sock.connect((PC_ADDRESS, channel))
            return sock
        except OSError:
            sock.close()
            if attempt == attempts - 1:
                raise
            time.sleep(1)


def drive_server(build, app, display, log_path, phone):
    listening = wait_for_log(log_path, r"Bluetooth server actively listening on RFCOMM port: (\d+)", 60)
    report("server logs its RFCOMM channel", listening is not None, "no listening line in server.log")
    screenshot_when(display, "window-started.ppm", RED)

    name, channel, sdp = find_serial_port_service(phone)
    report("SDP record of the Serial Port class carries the service name",
           name == "Qt PC Bluetooth Server", f"name {name!r} in:\n{sdp}")
    report("SDP record gives the channel the server logged",
           listening is not None and channel == int(listening.group(1)), f"channel {channel}")
    if channel is None:
        return False

    first = rfcomm_socket(phone)
    first.connect((PC_ADDRESS, channel))
    reply = hello(first)
    report("CLIENT_HELLO gets exactly SERVER_READY and a line feed", reply == b"SERVER_READY\n", f"got {reply!r}")
    screenshot_when(display, "window-connected.ppm", GREEN)

    display.warp(300, 200)
    first.sendall(b"MOUSE:10,-4\n")
    end = time.monotonic() + 10
    while display.pointer() == (300, 200) and time.monotonic() < end:
        time.sleep(0.05)
    time.sleep(0.3)
    report("MOUSE:10,-4 moves the pointer by (19,-8)", display.pointer() == (319, 192), f"at {display.pointer()}")

    display.recording_window(20, 300, 300, 100)
    first.sendall("TEXT:Hello BT 42\n".encode())
    typed = display.typed("Hello BT 42", 15)
    report("TEXT: types into the focused window", typed == "Hello BT 42", f"typed {typed!r}")

    first.sendall(b"CLIENT_DISCONNECT\n")
    report("CLIENT_DISCONNECT drops the link", is_closed(first, 10), "link stayed open")
    first.close()
    screenshot_when(display, "window-disconnected.ppm", RED)

    client_tool(build, display, phone, channel, log_path)

    last = connect_retrying(phone, channel)
    reply = hello(last)
    report("the phone connects again after its disconnect", reply == b"SERVER_READY\n", f"got {reply!r}")
    app.send_signal(signal.SIGTERM)
    farewell = read_exactly(last, 18, 10)
    report("SIGTERM sends SERVER_DISCONNECT to the phone", farewell == b"SERVER_DISCONNECT\n", f"got {farewell!r}")
    report("the link closes after the farewell", is_closed(last, 10), "link stayed open")
    last.close()
    try:
        code = app.wait(15)
    except subprocess.TimeoutExpired:
        app.kill()
        code = "a hang"
    return report("the server ends cleanly on SIGTERM", code == 0, f"ended with {code}")


def connector(build):
    """Makes hci2, named as the phone the BluetoothConnector looks for, discoverable and lets the
    connector find and greet it.

    The connector's phone is a controller of its own because btvirt keeps per-controller pairing
    state across links: once hci1 has started a pairing with the PC (every phone link does), a
    later pairing that the PC starts towards hci1 has its Authentication Complete event sent to
    hci1 instead of the PC whenever hci1 confirms first, and the PC's link is dropped unsecured.
    hci2 never starts a pairing, so the PC's pairing with it completes on the PC's side."""
    phone = adapter_address(CONNECTOR_PHONE)
    # btvirt's PC controller carries one link at a time: the connector starts once the links of
    # the earlier checks are gone.
    end = time.monotonic() + 30
    while "type" in subprocess.run(["btmgmt", "--index", "0", "con"], capture_output=True,
                                   text=True).stdout and time.monotonic() < end:
        time.sleep(0.5)
    subprocess.run(["btmgmt", "--index", "0", "power", "on"], capture_output=True, timeout=20)
    for args in (["power", "on"], ["connectable", "on"], ["discov", "on"]):
        subprocess.run(["btmgmt", "--index", str(CONNECTOR_PHONE)] + args, capture_output=True, timeout=20)
    listener = socket.socket(socket.AF_BLUETOOTH, socket.SOCK_STREAM, socket.BTPROTO_RFCOMM)
    # Neither the first free channel nor BlueZ's Serial Port default (3): the connector can only
    # reach it by reading the phone's SDP record.
    try:
        listener.bind((phone, CONNECTOR_CHANNEL))
    except OSError as error:
        return report(f"the phone listens on channel {CONNECTOR_CHANNEL}", False, str(error))
    listener.listen(1)
    added = subprocess.run(["sdptool", "-i", f"hci{CONNECTOR_PHONE}", "add", f"--channel={CONNECTOR_CHANNEL}", "SP"],
                           capture_output=True, text=True, timeout=20)
    report("the phone publishes a Serial Port record", added.returncode == 0, added.stderr.strip())

    log_path = os.path.join(OUT, "connector.log")
    listener.settimeout(60)
    # btvirt can still fail the pairing the PC starts (seen in btmon as "Connection refused -
    # security block" on the RFCOMM L2CAP channel right after an unfinished pairing). That is the
    # emulator's fault, not the connector's, so the whole check runs once more, and says so.
    for attempt in (1, 2):
        driver = subprocess.Popen(
            [os.path.join(build, "tests/bluetooth-vm/bluetooth_connector_driver"), "150"],
            stdout=open(log_path, "w"), stderr=subprocess.STDOUT)
        try:
            link, peer = listener.accept()
        except socket.timeout:
            link, peer = None, None
        if link is not None or attempt == 2:
            break
        print("NOTE: the connector got no link (btvirt pairing fault); running the check once more",
              flush=True)
        os.replace(log_path, log_path + ".attempt1")
        driver.terminate()
        try:
            driver.wait(10)
        except subprocess.TimeoutExpired:
            driver.kill()
        end = time.monotonic() + 30
        while "type" in subprocess.run(["btmgmt", "--index", "0", "con"], capture_output=True,
                                       text=True).stdout and time.monotonic() < end:
            time.sleep(0.5)
    report("the connector finds the phone by name and connects to its record's channel",
           link is not None and peer[0] == PC_ADDRESS, f"accepted {peer}")
    if link:
        greeting = read_exactly(link, 30, 20)
        link.settimeout(0.5)
        try:
            greeting += link.recv(64)
        except socket.timeout:
            pass
        report("the phone reads exactly the 30-byte greeting", greeting == b"Hello from Qt C++ Application!",
               f"got {greeting!r}")
        link.sendall(b"hello from the phone")
        logged = wait_for_log(log_path, r"Received data from phone: \"?hello from the phone", 20)
        report("the connector logs what the phone sends", logged is not None, "not in connector.log")
        link.close()
    driver.terminate()
    try:
        driver.wait(10)
    except subprocess.TimeoutExpired:
        driver.kill()
    return link is not None


if __name__ == "__main__":
    ok = {"plumbing": plumbing, "server": server, "connector": connector}[sys.argv[1]](*sys.argv[2:])
    sys.exit(0 if ok else 1)
