#!/usr/bin/python3
"""A hostile document server on loopback: every request gets the one broken
answer its mode names, so that tests can check the client turns each into a
clear error, bounded memory and no hang.

Modes:
  short-range     206 whose Content-Length and body are a third of the range
  wrong-total     206 "bytes 0-9/10" with ten bytes, whatever was asked
  chunk-letters   206 in chunked encoding whose size line is "ZZZZ"
  cut-listing     207 whose body stops half-way (the connection closes)
  unclosed-listing 207 whose multistatus never closes, Content-Length exact
  header-flood    a status line, then header lines up to --size bytes
  long-line       a status line, then one header line of --size bytes
  trickle         a 207 sent --rate bytes a second for --max-seconds
  trickle-range   206 of the asked range, sent --rate bytes a second
  huge-listing    207 whose multistatus runs to --size bytes
  odd-names       207 listing with a name of invalid UTF-8 and a name twice
  endless-chunks  200 in chunks of 64 KiB up to --size bytes
  endless-extension 200 chunked whose first size line's extension runs to --size bytes
  endless-trailer 200 chunked whose last chunk is followed by trailer lines up to --size bytes
  chunk-then-silence 200 chunked: one chunk, then nothing until --max-seconds
  cut-length      200 announcing 1000 bytes, closed after 100
  cut-chunked     200 chunked, closed after one chunk
  gzip-bomb       200 gzip body that expands to --size zero bytes
  control-names   207 listing with names holding control characters, raw and as
                  character references, beside ".txt"
  login-redirect  302 to a login page, whatever was asked (--status 307 for 307)

Each answer closes its connection. --size defaults to 8 MiB, the file served
by ranges holds --file-size bytes of a fixed pattern.
"""
import argparse
import gzip
import os
import re
import socket
import threading
import time

MULTISTATUS_HEAD = b'<?xml version="1.0" encoding="utf-8" ?>\r\n<multistatus>\r\n'
MULTISTATUS_TAIL = b'</multistatus>\r\n'


def pattern(first, count):
    letters = b"abcdefghijklmnopqrstuvwxyz"
    return bytes(letters[(first + i) % 26] for i in range(count))


def response_entry(name, handle):
    """One listed document, as the emulated server writes it."""
    return (b"<response>\r\n<href>http://127.0.0.1/lvweb/View/" + handle.encode() + b"</href>\r\n"
            b"<propstat>\r\n<prop>\r\n<displayname>" + name + b"</displayname>\r\n"
            b"<creationdate>2021-03-04T05:06:07Z</creationdate>\r\n"
            b"<getlastmodified>2022-11-12T13:14:15Z</getlastmodified>\r\n"
            b"<getcontentlength>5</getcontentlength>\r\n</prop>\r\n"
            b"<status>HTTP/1.1 200 OK</status>\r\n</propstat>\r\n</response>\r\n")


class BadServer:
    def __init__(self, args):
        self.args = args
        self.deadline = time.monotonic() + args.max_seconds
        self.log = open(args.log_file, "a", buffering=1) if args.log_file else None

    def note(self, line):
        if self.log is not None:
            self.log.write(line + "\n")

    def read_request(self, conn):
        data = b""
        while b"\r\n\r\n" not in data:
            piece = conn.recv(65536)
            if not piece:
                return None, {}
            data += piece
            if len(data) > 1 << 20:
                return None, {}
        head, _, rest = data.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        length = int(headers.get("content-length", "0") or "0")
        while len(rest) < length:
            piece = conn.recv(65536)
            if not piece:
                break
            rest += piece
        return lines[0], headers

    def asked_range(self, headers):
        match = re.match(r"bytes=(\d+)-(\d+)", headers.get("range", ""))
        if not match:
            return 0, self.args.file_size - 1
        first, last = int(match.group(1)), int(match.group(2))
        return first, min(last, self.args.file_size - 1)

    def send(self, conn, data):
        try:
            conn.sendall(data)
            return True
        except OSError:
            return False

    def trickle(self, conn, whole):
        at = 0
        while at < len(whole) and time.monotonic() < self.deadline:
            if not self.send(conn, whole[at:at + self.args.rate]):
                return
            at += self.args.rate
            time.sleep(1)

    def answer(self, conn, headers):
        mode = self.args.mode
        size = self.args.size
        if mode == "short-range":
            first, last = self.asked_range(headers)
            body = pattern(first, (last - first + 1) // 3)
            self.send(conn, b"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes %d-%d/%d\r\n"
                      b"Content-Length: %d\r\nConnection: close\r\n\r\n" % (first, last, self.args.file_size,
                                                                            len(body)) + body)
        elif mode == "wrong-total":
            self.send(conn, b"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/10\r\n"
                      b"Content-Length: 10\r\nConnection: close\r\n\r\n" + pattern(0, 10))
        elif mode == "chunk-letters":
            first, last = self.asked_range(headers)
            body = pattern(first, last - first + 1)
            self.send(conn, b"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes %d-%d/%d\r\n"
                      b"Transfer-Encoding: chunked\r\nConnection: close\r\n\r\nZZZZ\r\n" % (
                          first, last, self.args.file_size) + body + b"\r\n0\r\n\r\n")
        elif mode in ("cut-listing", "unclosed-listing"):
            body = MULTISTATUS_HEAD + b"".join(response_entry(b"doc%d.txt" % i, "File-%d" % (100 + i))
                                               for i in range(20))
            if mode == "cut-listing":
                whole = body + MULTISTATUS_TAIL
                self.send(conn, b"HTTP/1.1 207 Multi-Status\r\nContent-Type: text/xml; charset=utf-8\r\n"
                          b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(whole) + whole[:len(whole) // 2])
            else:
                self.send(conn, b"HTTP/1.1 207 Multi-Status\r\nContent-Type: text/xml; charset=utf-8\r\n"
                          b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(body) + body)
        elif mode == "header-flood":
            if not self.send(conn, b"HTTP/1.1 207 Multi-Status\r\n"):
                return
            line = b"X-Fill: " + b"f" * 1000 + b"\r\n"
            sent = 0
            while sent < size and time.monotonic() < self.deadline and self.send(conn, line):
                sent += len(line)
        elif mode == "long-line":
            if not self.send(conn, b"HTTP/1.1 207 Multi-Status\r\nX-Long: "):
                return
            block = b"l" * 65536
            sent = 0
            while sent < size and time.monotonic() < self.deadline and self.send(conn, block):
                sent += len(block)
        elif mode == "trickle":
            self.trickle(conn, b"HTTP/1.1 207 Multi-Status\r\nContent-Type: text/xml\r\n"
                         b"Content-Length: 100000\r\n\r\n" + MULTISTATUS_HEAD + b" " * 100000)
        elif mode == "trickle-range":
            first, last = self.asked_range(headers)
            body = pattern(first, last - first + 1)
            self.trickle(conn, b"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes %d-%d/%d\r\n"
                         b"Content-Length: %d\r\n\r\n" % (first, last, self.args.file_size, len(body)) + body)
        elif mode == "huge-listing":
            entry = response_entry(b"x" * 200, "File-7")
            count = max(1, (size - len(MULTISTATUS_HEAD)) // len(entry))
            length = len(MULTISTATUS_HEAD) + count * len(entry) + len(MULTISTATUS_TAIL)
            if not self.send(conn, b"HTTP/1.1 207 Multi-Status\r\nContent-Type: text/xml; charset=utf-8\r\n"
                             b"Content-Length: %d\r\nConnection: close\r\n\r\n" % length + MULTISTATUS_HEAD):
                return
            for _ in range(count):
                if time.monotonic() > self.deadline or not self.send(conn, entry):
                    return
            self.send(conn, MULTISTATUS_TAIL)
        elif mode == "odd-names":
            body = (MULTISTATUS_HEAD + response_entry(b"\xff\xfe.txt", "File-31") +
                    response_entry(b"twice.txt", "File-32") + response_entry(b"twice.txt", "File-33") +
                    response_entry(b"plain.txt", "File-34") + MULTISTATUS_TAIL)
            self.send(conn, b"HTTP/1.1 207 Multi-Status\r\nContent-Type: text/xml; charset=utf-8\r\n"
                      b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(body) + body)
        else:
            self.answer_more(conn, mode)

    def endless(self, conn, head, block, tail=b""):
        """The head, then the block again and again up to --size bytes."""
        if not self.send(conn, head):
            return
        sent = 0
        while sent < self.args.size and time.monotonic() < self.deadline:
            if not self.send(conn, block):
                return
            sent += len(block)
        self.send(conn, tail)

    def answer_more(self, conn, mode):
        chunked = b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n"
        if mode == "endless-chunks":
            self.endless(conn, chunked, b"10000\r\n" + b"c" * 0x10000 + b"\r\n", b"0\r\n\r\n")
        elif mode == "endless-extension":
            self.endless(conn, chunked + b"5;x=", b"e" * 65536, b"\r\nhello\r\n0\r\n\r\n")
        elif mode == "endless-trailer":
            self.endless(conn, chunked + b"5\r\nhello\r\n0\r\n", b"X-Trailer: " + b"t" * 1000 + b"\r\n",
                         b"\r\n")
        elif mode == "chunk-then-silence":
            if self.send(conn, chunked + b"5\r\nhello\r\n"):
                while time.monotonic() < self.deadline:
                    time.sleep(0.2)
        elif mode == "cut-length":
            self.send(conn, b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1000\r\n"
                      b"Connection: close\r\n\r\n" + b"x" * 100)
        elif mode == "cut-chunked":
            self.send(conn, chunked + b"5\r\nhello\r\n")
        elif mode == "gzip-bomb":
            packer = gzip.compress(b"\0" * self.args.size, 9)
            self.send(conn, b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Encoding: gzip\r\n"
                      b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(packer) + packer)
        elif mode == "control-names":
            # The first response is the listed folder itself.
            body = (MULTISTATUS_HEAD + response_entry(b"Folder", "Collection-12") +
                    response_entry(b"\x01\x1f.txt", "File-41") +
                    response_entry(b"&#x1;&#x1f;b.txt", "File-42") + response_entry(b".txt", "File-43") +
                    MULTISTATUS_TAIL)
            self.send(conn, b"HTTP/1.1 207 Multi-Status\r\nContent-Type: text/xml; charset=utf-8\r\n"
                      b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(body) + body)
        elif mode == "login-redirect":
            reason = b"Temporary Redirect" if self.args.status == 307 else b"Found"
            self.send(conn, b"HTTP/1.1 %d %s\r\nLocation: http://127.0.0.1/login.html\r\nContent-Length: 0\r\n"
                      b"Connection: close\r\n\r\n" % (self.args.status, reason))

    def serve(self, conn):
        with conn:
            try:
                line, headers = self.read_request(conn)
                if line is None:
                    return
                self.note(line)
                self.answer(conn, headers)
                conn.shutdown(socket.SHUT_WR)
                # Let the client see the whole answer before the close.
                conn.settimeout(2)
                while conn.recv(65536):
                    pass
            except OSError:
                pass

    def run(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        listener.settimeout(0.5)
        port_file = self.args.port_file
        with open(port_file + ".tmp", "w") as out:
            out.write("%d\n" % listener.getsockname()[1])
        os.replace(port_file + ".tmp", port_file)
        while time.monotonic() < self.deadline:
            try:
                conn, _ = listener.accept()
            except socket.timeout:
                continue
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--mode", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log-file")
    parser.add_argument("--size", type=int, default=8 << 20)
    parser.add_argument("--file-size", type=int, default=51)
    parser.add_argument("--rate", type=int, default=2)
    parser.add_argument("--max-seconds", type=float, default=120)
    parser.add_argument("--status", type=int, default=302)
    BadServer(parser.parse_args()).run()


if __name__ == "__main__":
    main()
