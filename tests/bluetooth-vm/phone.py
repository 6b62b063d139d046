"""The phone's side of the guest checks, on Debian's python3 with nothing but its standard library.

Every check prints one line, "PASS: <name>" or "FAIL: <name>: <why>", which the host script counts.
"""
import re
import socket
import subprocess
import sys
import threading
import time

PC_ADDRESS = "00:AA:01:00:00:00"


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
        chunk = sock.recv(count - len(data))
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


if __name__ == "__main__":
    ok = {"plumbing": plumbing}[sys.argv[1]](*sys.argv[2:])
    sys.exit(0 if ok else 1)
