#!/usr/bin/python3
"""What one local user can make the host hold: plvmrxd's resident memory
(RSS, from /proc) before and after an ordinary user (plvtest2) tries, on the
control socket,

  connections  300 connections, each opened and left idle;
  replies      300 calls declaring 1 MiB of output each, on one connection
               whose replies are never read;
  maps         ADDMAP of 2,000 maps of his own;

and what the host answered (connections served, calls answered or refused,
maps added and the first refusal). Prints one table; the figures go into the
issue note, this is no timed test. Runs as root with the user plvtest2
(tools/setup); everything it started is stopped and the scratch folder
removed at its end.

Run by hand: sudo bench/hostlimits_bench.py [--build DIR]
"""

import argparse
import os
import pwd
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
USER = "plvtest2"
DEVICE = "\\??\\PLVMRXDN".encode("utf-16-le")
GENERIC_READ_WRITE = 0xC0000000


def ctl_code(number, access):
    """CTL_CODE(FILE_DEVICE_NETWORK_FILE_SYSTEM, 0x800 + n, METHOD_BUFFERED, access)."""
    return 0x14 << 16 | access << 14 | (0x800 + number) << 2


ADDMAP = ctl_code(200, 0)
GETMAPLIST = ctl_code(204, 0)
MSLOGIN = ctl_code(220, 2)


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class Client:
    """One connection speaking the control socket's frames."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(10)
        self.sock.connect(path)
        self.next_id = 1

    def send_frame(self, kind, body, data=b""):
        frame_id = self.next_id
        self.next_id += 1
        head = struct.pack("<IHHQ", 16 + len(body) + len(data), kind, 0, frame_id)
        self.sock.sendall(head + body + data)
        return frame_id

    def read_reply(self):
        while True:
            head = self.recv_exact(16)
            length, kind, _, frame_id = struct.unpack("<IHHQ", head)
            rest = self.recv_exact(length - 16)
            if kind == 0x81:
                status, _, information = struct.unpack("<iIQ", rest[:16])
                return frame_id, status & 0xFFFFFFFF, rest[16:16 + information]

    def recv_exact(self, count):
        data = b""
        while len(data) < count:
            piece = self.sock.recv(count - len(data))
            if not piece:
                raise ConnectionError("closed by the host")
            data += piece
        return data

    def open(self):
        self.send_frame(1, struct.pack("<IIII", GENERIC_READ_WRITE, 0, 0, len(DEVICE)), DEVICE)
        return self.read_reply()[1]

    def call(self, code, data, out_length, wait=True):
        self.send_frame(2, struct.pack("<IIII", code, len(data), out_length, 0), data)
        return self.read_reply()[1] if wait else None

    def close(self):
        self.sock.close()


def logon_record(name):
    record = bytearray(336)
    text = name.encode("utf-16-le")
    record[166:166 + len(text)] = text
    return bytes(record)


def map_record(owner, server, handle):
    record = bytearray(1248)
    text = server.encode("utf-16-le")
    record[0:len(text)] = text
    address = "http://127.0.0.1/".encode("utf-16-le")
    record[368:368 + len(address)] = address
    struct.pack_into("<I", record, 1192, handle)
    record[1200:1200 + len(owner)] = owner.encode()
    return bytes(record)


def as_user(uid, gid):
    def drop():
        os.setgid(gid)
        os.setuid(uid)
    return drop


def run_as_user(args, code):
    """Runs code (a function taking the socket path) in a child as the user;
    its printed result lines come back."""
    user = pwd.getpwnam(USER)
    read_end, write_end = os.pipe()
    child = os.fork()
    if child == 0:
        os.close(read_end)
        try:
            as_user(user.pw_uid, user.pw_gid)()
            lines = code(args)
            os.write(write_end, "\n".join(lines).encode())
        finally:
            os._exit(0)
    os.close(write_end)
    output = b""
    while True:
        piece = os.read(read_end, 65536)
        if not piece:
            break
        output += piece
    os.close(read_end)
    os.waitpid(child, 0)
    return output.decode().splitlines()


def hold_connections(path, held):
    served = 0
    for _ in range(300):
        try:
            client = Client(path)
            if client.open() == 0:
                served += 1
            held.append(client)
        except (OSError, ConnectionError):
            pass
    return served


def flood_replies(path):
    client = Client(path)
    client.open()
    client.sock.setblocking(False)
    sent = 0
    for _ in range(300):
        try:
            client.send_frame(2, struct.pack("<IIII", GETMAPLIST, 2, 1 << 20, 0), b"\0\0")
            sent += 1
        except BlockingIOError:
            break
    return client, sent


def add_maps(path, key):
    client = Client(path)
    client.open()
    if client.call(MSLOGIN, logon_record(USER), 0) != 0:
        return 0, "MSLOGIN refused"
    added, refusal = 0, ""
    for number in range(2000):
        status = client.call(ADDMAP, map_record(key, "bench%d" % number, number + 1), 4)
        if status != 0:
            refusal = "0x%08X after %d" % (status, added)
            break
        added += 1
    client.close()
    return added, refusal


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(TOP, "build"))
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("run as root (sudo), with the user %s" % USER)
    work = tempfile.mkdtemp(prefix="plv-hostlimits-")
    os.chmod(work, 0o711)
    root = os.path.join(work, "root")
    os.mkdir(root)
    os.chmod(root, 0o711)
    host = subprocess.Popen([os.path.join(args.build, "platform", "plvmrxd"), "--root", root, "--mount",
                             os.path.join(root, "mount"), "--foreground"],
                            env=dict(os.environ, PLV_ROOT=root), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "plvmrxd.err"), "w"))
    path = os.path.join(root, "plvmrxd.sock")
    try:
        for _ in range(300):
            if os.path.exists(path):
                break
            time.sleep(0.1)
        else:
            sys.exit("plvmrxd did not start: " + open(os.path.join(work, "plvmrxd.err")).read())
        time.sleep(0.5)
        rows = [("start", rss_kib(host.pid), "")]
        key = USER.upper()

        def connections(path):
            held = []
            served = hold_connections(path, held)
            time.sleep(1)
            result = ["%d" % served, "%d" % rss_kib(host.pid)]
            for client in held:
                client.close()
            return result

        served, rss = run_as_user(path, connections)
        rows.append(("300 idle connections", int(rss), "%s served" % served))
        time.sleep(2)

        def replies(path):
            client, sent = flood_replies(path)
            time.sleep(3)
            result = ["%d" % sent, "%d" % rss_kib(host.pid)]
            client.close()
            return result

        sent, rss = run_as_user(path, replies)
        rows.append(("300 calls of 1 MiB output, replies unread", int(rss), "%s sent before the host stopped reading"
                     % sent))
        time.sleep(2)

        def maps(path):
            added, refusal = add_maps(path, key)
            return ["%d" % added, refusal or "none", "%d" % rss_kib(host.pid)]

        added, refusal, rss = run_as_user(path, maps)
        rows.append(("ADDMAP of 2,000 maps", int(rss), "%s added, refused: %s" % (added, refusal)))
        print("%-44s %12s  %s" % ("what plvtest2 did", "plvmrxd RSS", "host's answer"))
        for what, kib, note in rows:
            print("%-44s %9.1f MB  %s" % (what, kib / 1024.0, note))
    finally:
        host.send_signal(signal.SIGTERM)
        try:
            host.wait(30)
        except subprocess.TimeoutExpired:
            host.kill()
        # A host that did not stop in time leaves its users' mounts.
        mounts = os.path.join(root, "mount")
        for user in os.listdir(mounts) if os.path.isdir(mounts) else []:
            subprocess.run(["fusermount3", "-uz", os.path.join(mounts, user)], stderr=subprocess.DEVNULL)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
