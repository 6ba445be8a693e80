#!/usr/bin/python3
"""Whole-mount figures beside their anchors, measured in one run.

Builds one tree (a folder of 10,000 entries and a file of each size asked
for, 256 MiB by default) and serves
it twice on loopback: from the emulated document server (as a repository)
and from Apache's WebDAV module, with an rclone mount of the latter. Then
mounts the emulated server through plvmrxd and the driver and measures:

  ls -l of the 10,000-entry folder, cold and warm (rclone mount, our mount);
  for each size, a sequential read of its file, cold and warm (curl from the
  emulated server, curl from Apache, the local disk, rclone mount, our
  mount), and a write and close of a new file of that size (the local disk
  with fsync, rclone mount, our mount, curl uploading the same bytes to the
  emulated server and curl putting them on Apache).

"Cold" comes after the kernel's page cache was dropped and, for a listing,
on a mount that has not listed the folder yet; "warm" repeats it at once.
The whole run is made --runs times (default 3), each time on a new tree
with new servers and mounts, so that every cold figure is cold for the
mounts' own caches too; the table gives the median with the range, and
the machine's load before and after. It prints one table and the ratios
of the medians against the goals. Where our mount
cannot answer, its row says why (the error it gave) and no ratio is
computed. Runs as root (dropping caches, mounting); every process and
mount it started is stopped and the scratch folder removed at its end.

Run by hand: sudo bench/mount_bench.py [--build DIR]
"""

import argparse
import errno
import json
import os
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVER_DIR = os.path.join(TOP, "tests", "server")
sys.path.insert(0, SERVER_DIR)
import lvrepository  # noqa: E402

MIB = 1 << 20
BLOCK = MIB
SERVER_NAME = "bench"
# The read settings a user turns on for large files (an installed driver's
# empty Parameters key leaves every TransportOptions switch off): the RAM
# read cache 0x10, read-ahead 0x20, kept connections 0x40 and the streamed
# prefetch of files above FileReadSLSThresholdMB 0x20000; read-ahead blocks
# of up to 1 MiB (16 units of 64 KiB).
READ_PARAMETERS = [("TransportOptions", 0x20070, 0), ("FileReadBlock64KB", 16, 0)]
# The properties a listing of the mount asks for each entry.
LISTED_PROPERTIES = ["displayname", "entityowner", "modified_by", "creationdate", "getlastmodified",
                     "memberlength", "document", "getcontentlength", "getcontenttype",
                     "highest_version_used", "lockdiscovery", "client_data"]
ACCOUNT = "bench"
APACHE_MODULES = "/usr/lib/apache2/modules"


class Unavailable(Exception):
    """A figure that cannot be measured; the text says why."""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def drop_caches():
    os.sync()
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def wait_for(check, seconds, what, proc=None):
    deadline = time.monotonic() + seconds
    while not check():
        if proc is not None and proc.poll() is not None:
            raise RuntimeError("%s ended early (status %s)" % (what, proc.returncode))
        if time.monotonic() > deadline:
            raise RuntimeError("%s not ready after %d s" % (what, seconds))
        time.sleep(0.05)


def reason(e):
    """The table's text for a failed call on a mount."""
    if isinstance(e, OSError) and e.errno == errno.EOPNOTSUPP:
        return "n/a: the driver answers not implemented (%s)" % os.strerror(e.errno)
    if isinstance(e, OSError) and e.errno is not None:
        return "n/a: %s" % os.strerror(e.errno)
    return "n/a: %s" % e


class Bench:
    def __init__(self, args, rows):
        self.args = args
        self.procs = []      # (name, Popen), stopped in reverse order
        self.mounts = []     # folders to unmount
        self.work = tempfile.mkdtemp(prefix="plvbench-", dir=args.work)
        os.chmod(self.work, 0o711)
        self.private = os.path.join(self.work, "private")
        os.mkdir(self.private, 0o700)
        self.tree = os.path.join(self.work, "tree")
        self.password = secrets.token_urlsafe(16)
        self.rows = rows     # (group, temper, who, [figure of each run])

    # Set-up -------------------------------------------------------------

    def make_tree(self):
        listing = os.path.join(self.tree, "Listing")
        os.makedirs(listing)
        os.chmod(self.tree, 0o755)
        for i in range(self.args.entries):
            with open(os.path.join(listing, "entry-%05d.txt" % i), "w") as f:
                f.write("entry %d\n" % i)
        # The repository's top level holds folders only: the big files are in one.
        os.mkdir(os.path.join(self.tree, "Data"))
        os.chmod(os.path.join(self.tree, "Data"), 0o755)
        for mib in self.args.sizes:
            with open(self.data_path(mib), "wb") as f:
                for _ in range(mib):
                    f.write(os.urandom(BLOCK))
        upload = os.path.join(self.tree, "upload")
        os.mkdir(upload)
        shutil.chown(upload, "www-data", "www-data")

    def data_path(self, mib):
        return os.path.join(self.tree, "Data", data_name(mib))

    def make_repository(self):
        """The same tree as the emulated server's repository; the big
        files' contents are links to the tree's."""
        self.repository = os.path.join(self.private, "repository")
        entries = [{"kind": "File", "name": "entry-%05d.txt" % i,
                    "versions": [{"document": "entry-%05d.txt" % i,
                                  "content": "entry %d\n" % i}]}
                   for i in range(self.args.entries)]
        seed = {"users": [{"username": ACCOUNT, "password": self.password,
                           "handle": "User-5"}],
                "items": [{"kind": "Collection", "name": "Listing",
                           "handle": "Collection-10", "children": entries},
                          {"kind": "Collection", "name": "Data",
                           "handle": "Collection-12",
                           "children": [{"kind": "File", "name": data_name(mib),
                                         "handle": data_handle(mib),
                                         "versions": [{"document": data_name(mib)}]}
                                        for mib in self.args.sizes]},
                          {"kind": "Collection", "name": "upload",
                           "handle": "Collection-11"}]}
        lvrepository.write(self.repository, seed)
        repo = lvrepository.Repository(self.repository)
        for mib in self.args.sizes:
            version = repo.items[data_handle(mib)]["versions"][0]
            path = repo.content_path(version)
            os.remove(path)
            os.link(self.data_path(mib), path)
            version["size"] = mib * MIB
        repo.save()
        # Where the server keeps a version's bytes.
        self.layout = repo

    def start(self, name, argv, **kw):
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, **kw)
        self.procs.append((name, proc))
        return proc

    def start_server(self):
        port_file = os.path.join(self.private, "server.port")
        env = dict(os.environ,
                   OPENSSL_CONF=os.path.join(SERVER_DIR, "openssl-legacy.cnf"))
        files = os.path.join(self.private, "files")
        os.mkdir(files)
        proc = self.start("emulated server",
                          ["/usr/bin/python3", os.path.join(SERVER_DIR, "plvserver.py"),
                           files, "--repository", self.repository,
                           "--port-file", port_file, "--max-seconds", "7200",
                           # The largest upload with its form's framing.
                           "--max-body-mib", str(max(self.args.sizes) + 16)],
                          env=env, stdout=subprocess.DEVNULL)
        wait_for(lambda: os.path.exists(port_file), 30, "the emulated server", proc)
        with open(port_file) as f:
            self.server_url = "http://127.0.0.1:%d/" % int(f.read())
        self.cookie = os.path.join(self.private, "cookie")
        body = ("<?xml version=\"1.0\" ?>\r\n<authorization>\r\n\t<username><![CDATA[%s]]>"
                "</username>\r\n\t<password><![CDATA[%s]]></password>\r\n\t<domain>"
                "<![CDATA[Lumavault]]></domain>\r\n</authorization>\r\n"
                % (ACCOUNT, self.password))
        # The login body (with the password) goes on standard input.
        done = subprocess.run(
            ["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-c", self.cookie,
             "-H", "Content-Type: text/xml", "--data-binary", "@-",
             self.server_url + "lvcgi/lv.py/Login"],
            input=body.encode(), capture_output=True)
        if done.stdout != b"200":
            raise RuntimeError("login to the emulated server answered %r" % done.stdout)

    def start_apache(self):
        folder = os.path.join(self.work, "apache")
        os.mkdir(folder)
        shutil.chown(folder, "www-data", "www-data")
        port = free_port()
        conf = os.path.join(self.private, "apache.conf")
        modules = ["mpm_event", "authz_core", "mime", "dav", "dav_fs"]
        with open(conf, "w") as f:
            for m in modules:
                f.write("LoadModule %s_module %s/mod_%s.so\n" % (m, APACHE_MODULES, m))
            f.write("ServerName 127.0.0.1\nListen 127.0.0.1:%d\n" % port)
            f.write("User www-data\nGroup www-data\n")
            f.write("PidFile %s/apache.pid\nErrorLog %s/error.log\n" % (self.private, self.private))
            f.write("DefaultRuntimeDir %s\nMutex file:%s default\n" % (self.private, self.private))
            f.write("TypesConfig /etc/mime.types\nDavLockDB %s/davlock\n" % folder)
            f.write("DocumentRoot %s\n<Directory %s>\n  Dav On\n  Require all granted\n"
                    "</Directory>\n" % (self.tree, self.tree))
        proc = self.start("apache", ["/usr/sbin/apache2", "-f", conf, "-DFOREGROUND"],
                          stdout=subprocess.DEVNULL)
        self.apache_url = "http://127.0.0.1:%d/" % port

        def answers():
            with socket.socket() as s:
                return s.connect_ex(("127.0.0.1", port)) == 0
        wait_for(answers, 30, "apache", proc)

    def mount_rclone(self):
        self.rclone = os.path.join(self.work, "rclone")
        os.mkdir(self.rclone)
        conf = os.path.join(self.private, "rclone.conf")
        open(conf, "w").close()
        # No local cache: reads stream from Apache, and close returns once
        # the upload is done, as our close does.
        proc = self.start("rclone mount",
                          ["rclone", "mount", "--config", conf, ":webdav:", self.rclone,
                           "--webdav-url", self.apache_url, "--vfs-cache-mode", "off"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.mounts.append(self.rclone)
        wait_for(lambda: os.path.ismount(self.rclone), 30, "rclone mount", proc)

    def mount_ours(self):
        root = os.path.join(self.private, "plv")
        os.mkdir(root)
        os.chmod(root, 0o711)
        mounts = os.path.join(root, "mount")
        # Our user's own mount, made at his connection.
        self.ours = os.path.join(mounts, str(os.getuid()))
        env = dict(os.environ, PLV_ROOT=root)
        self.write_parameters(root)
        host = os.path.join(self.args.build, "platform", "plvmrxd")
        proc = self.start("plvmrxd", [host, "--root", root, "--mount", mounts, "--foreground"],
                          env=env, stdout=subprocess.DEVNULL,
                          stderr=open(os.path.join(self.private, "plvmrxd.err"), "w"))
        self.mounts.append(self.ours)
        wait_for(lambda: os.path.exists(os.path.join(root, "plvmrxd.sock")), 30, "plvmrxd", proc)
        done = subprocess.run(
            [os.path.join(self.args.build, "tests", "plvconnect"), "--server", SERVER_NAME,
             "--url", self.server_url, "--account", ACCOUNT, "--share", "Home", "--drive", "Q:"],
            env=env, input=(self.password + "\n").encode(), capture_output=True)
        if done.returncode != 0:
            raise RuntimeError("plvconnect: %s" % done.stderr.decode().strip())
        if not os.path.ismount(self.ours):
            raise RuntimeError("plvmrxd did not mount %s at the connection" % self.ours)
        self.share = os.path.join(self.ours, "PLV@" + SERVER_NAME, "Home")

    def write_parameters(self, root):
        """The driver's Parameters for this run, in a machine hive made
        before plvmrxd starts: a listing reply (the folder itself, then its
        entries) longer than DirectoryMaxItems (default 8192) is cut there."""
        self.max_items = min(max(8192, self.args.entries + 1), 65535)
        folder = os.path.join(root, "registry")
        os.mkdir(folder, 0o755)
        now = (int(time.time()) + 11644473600) * 10000000
        keys = ["System", "CurrentControlSet", "Services", "PLVMRX", "Parameters"]
        lines = ["plvhive 1", "next %d" % (len(keys) + 2), "key 1 0 %d \"" % now]
        for number, name in enumerate(keys, 2):
            lines.append("key %d %d %d \"%s" % (number, number - 1, now, name))
        # The directory cache (off by default) answers the per-entry
        # look-ups of ls -l from the listing, as rclone's directory cache does.
        values = [("DirectoryMaxItems", self.max_items, 8192), ("DirectoryCacheLevel", 1, 0)]
        values += READ_PARAMETERS
        for name, value, _ in values:
            lines.append("value 4 \"%s %s" % (name, value.to_bytes(4, "little").hex().upper()))
        with open(os.path.join(folder, "machine.hive"), "w") as f:
            f.write("\n".join(lines) + "\n")
        print("driver Parameters: " + ", ".join("%s = %d (default %d)" % v for v in values), flush=True)

    # Measures -----------------------------------------------------------

    def record(self, group, temper, who, run, size=None):
        """Runs one measure; adds its seconds (and the size moved), or why
        not, to the row's runs."""
        try:
            start = time.monotonic()
            moved = run()
            seconds = time.monotonic() - start
            if size is not None and moved != size:
                raise Unavailable("n/a: moved %d of %d bytes" % (moved, size))
            figure = (seconds, size)
        except Unavailable as e:
            figure = str(e)
        except (OSError, subprocess.SubprocessError) as e:
            figure = reason(e)
        for g, t, w, figures in self.rows:
            if (g, t, w) == (group, temper, who):
                figures.append(figure)
                break
        else:
            self.rows.append((group, temper, who, [figure]))
        return figure

    def listing(self, folder):
        def run():
            done = subprocess.run(["ls", "-l", folder], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
            if done.returncode != 0:
                text = done.stderr.decode().strip().rpartition(": ")[2]
                if text == os.strerror(errno.EOPNOTSUPP):
                    raise OSError(errno.EOPNOTSUPP, text)
                raise Unavailable("n/a: " + (text or "ls failed"))
            lines = done.stdout.count(b"\n") - 1
            if lines != self.args.entries:
                raise Unavailable("n/a: listed %d of %d entries" % (lines, self.args.entries))
        return run

    @staticmethod
    def read_file(path):
        def run():
            buffer = bytearray(BLOCK)
            view = memoryview(buffer)
            total = 0
            with open(path, "rb", buffering=0) as f:
                while True:
                    n = f.readinto(view)
                    if not n:
                        return total
                    total += n
        return run

    def curl_get(self, url, cookie=None):
        def run():
            argv = ["curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{size_download}"]
            if cookie:
                argv += ["-b", cookie]
            done = subprocess.run(argv + [url], capture_output=True, check=True)
            code, size = done.stdout.decode().split()
            if code != "200":
                raise Unavailable("n/a: HTTP %s" % code)
            return int(size)
        return run

    def curl_propfind(self, handle):
        """The folder's listing reply alone, asked as our mount asks it:
        what the emulated server takes to answer it bounds our listing."""
        body = ("<?xml version=\"1.0\" ?>\r\n<propfind>\r\n<prop>\r\n" +
                "".join("\t<%s/>\r\n" % p for p in LISTED_PROPERTIES) + "</prop>\r\n</propfind>\r\n")

        def run():
            done = subprocess.run(
                ["curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{size_download}", "-b", self.cookie,
                 "-H", "Depth: 1", "-H", "Content-Type: text/xml", "--data-binary", "@-",
                 self.server_url + "lvcgi/lv.py/PROPFIND/" + handle],
                input=body.encode(), capture_output=True, check=True)
            code, size = done.stdout.decode().split()
            if code != "207":
                raise Unavailable("n/a: HTTP %s" % code)
            return int(size)
        return run

    def write_file(self, path, data, sync, landed=None):
        """Writes and closes path; what it moved is the size the file
        then has (at landed, the peer's own copy, when given: a path, or a
        function that waits for the copy and gives its size)."""
        def run():
            with open(path, "wb", buffering=0) as f:
                view = memoryview(data)
                for at in range(0, len(data), BLOCK):
                    f.write(view[at:at + BLOCK])
                if sync:
                    os.fsync(f.fileno())
            if callable(landed):
                return landed()
            return os.path.getsize(landed or path)
        return run

    def stored_on_server(self, folder, name, expected):
        """A function that waits until the emulated server holds a
        document name in folder (a handle) whose preferred version has
        the expected size, and gives that size (or the last size seen).
        A FUSE file system hears of the last close only after close(2)
        has returned, so our mount's upload is awaited here."""
        # The repository is read again only when the server has replaced
        # it, and then only the document's own record is decoded: a whole
        # parse of a 10,000-entry repository takes longer than the save
        # it awaits. The server writes a version's content before the
        # repository that names it.
        listing = os.path.join(self.repository, "repository.json")
        named = json.dumps({"name": name})[1:-1]
        decoder = json.JSONDecoder()

        def preferred_size():
            with open(listing) as f:
                text = f.read()
            at = text.find(named)
            while at >= 0:
                # An item's record begins with its handle, before its name.
                item, _ = decoder.raw_decode(text, text.rfind('{"handle": ', 0, at))
                if item.get("name") == name and item.get("parent") == folder:
                    version = next((v for v in item.get("versions", [])
                                    if v["videntifier"] == item.get("preferred")), None)
                    if version is None:
                        return None
                    return os.path.getsize(self.layout.content_path(version))
                at = text.find(named, at + 1)
            return None

        def wait():
            deadline = time.monotonic() + 600
            size, seen = 0, None
            while time.monotonic() < deadline:
                try:
                    st = os.stat(listing)
                    if (st.st_ino, st.st_mtime_ns) != seen:
                        seen = (st.st_ino, st.st_mtime_ns)
                        size = preferred_size() or size
                        if size == expected:
                            return size
                except (OSError, ValueError):
                    pass
                time.sleep(0.005)
            return size
        return wait

    def curl_upload(self, source, name):
        def run():
            url = self.server_url + "lvcgi/lv.py/ApplyUpload/Collection-11"
            done = subprocess.run(
                ["curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{size_upload}",
                 "-b", self.cookie, "-F", "parent=Collection-11", "-F", "title=" + name,
                 "-F", "file1_name=" + name, "-F", "file1=@%s" % source, url],
                capture_output=True, check=True)
            code, _ = done.stdout.decode().split()
            if code != "201":
                raise Unavailable("n/a: HTTP %s" % code)
            return os.path.getsize(source)
        return run

    def curl_put(self, source, url):
        def run():
            done = subprocess.run(
                ["curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{size_upload}", "-T", source, url],
                capture_output=True, check=True)
            code, _ = done.stdout.decode().split()
            if code not in ("201", "204"):
                raise Unavailable("n/a: HTTP %s" % code)
            return os.path.getsize(source)
        return run

    def measure(self):
        n = self.args.entries
        group = "ls -l of a %d-entry folder" % n
        for temper in ("cold", "warm"):
            if temper == "cold":
                drop_caches()
            self.record(group, temper, "curl PROPFIND, emulated server", self.curl_propfind("Collection-10"))
            self.record(group, temper, "rclone mount", self.listing(os.path.join(self.rclone, "Listing")))
            self.record(group, temper, "our mount", self.listing(os.path.join(self.share, "Listing")))

        for mib in self.args.sizes:
            self.measure_size(mib)

    def measure_size(self, mib):
        size = mib * MIB
        group = read_group(mib)
        readers = [
            ("curl, emulated server",
             self.curl_get(self.server_url + "lvcgi/lv.py/Get/" + data_handle(mib), self.cookie)),
            ("curl, Apache", self.curl_get(self.apache_url + "Data/" + data_name(mib))),
            ("local disk", self.read_file(self.data_path(mib))),
            ("rclone mount", self.read_file(os.path.join(self.rclone, "Data", data_name(mib)))),
            ("our mount", self.read_file(os.path.join(self.share, "Data", data_name(mib)))),
        ]
        for who, run in readers:
            drop_caches()
            self.record(group, "cold", who, run, size)
            self.record(group, "warm", who, run, size)

        group = write_group(mib)
        data = os.urandom(size)
        source = os.path.join(self.private, "upload.bin")
        with open(source, "wb") as f:
            f.write(data)
        local = os.path.join(self.private, "local.bin")
        put = os.path.join(self.tree, "upload", "Put-%d.bin" % mib)
        rclone = os.path.join(self.tree, "upload", "Rclone-%d.bin" % mib)
        writers = [
            ("curl upload, emulated server", self.curl_upload(source, "Curl-%d.bin" % mib)),
            ("curl PUT, Apache", self.curl_put(source, self.apache_url + "upload/" + os.path.basename(put))),
            ("local disk (with fsync)", self.write_file(local, data, True)),
            ("rclone mount", self.write_file(os.path.join(self.rclone, "upload", os.path.basename(rclone)),
                                             data, False, rclone)),
            ("our mount", self.write_file(os.path.join(self.share, "upload", "Ours-%d.bin" % mib), data, False,
                                          self.stored_on_server("Collection-11", "Ours-%d.bin" % mib, size))),
        ]
        for who, run in writers:
            drop_caches()
            self.record(group, "new file", who, run, size)
        # Copies nobody reads again: the next size's run needs their room.
        for path in (source, local, put, rclone):
            if os.path.exists(path):
                os.remove(path)

    # Tidy-up ------------------------------------------------------------

    def tidy(self):
        for folder in reversed(self.mounts):
            if os.path.ismount(folder):
                subprocess.run(["fusermount3", "-uz", folder], stderr=subprocess.DEVNULL)
        for name, proc in reversed(self.procs):
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(30)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        for folder in self.mounts:
            if os.path.ismount(folder):
                subprocess.run(["umount", "-l", folder], stderr=subprocess.DEVNULL)
        shutil.rmtree(self.work, ignore_errors=True)


def data_name(mib):
    return "Data-%d.bin" % mib


def data_handle(mib):
    return "File-%d" % (20000 + mib)


def read_group(mib):
    return "sequential read of %d MiB" % mib


def write_group(mib):
    return "write and close of %d MiB" % mib


def median(figures):
    """The median run, or why a run could not be measured."""
    failed = [f for f in figures if not isinstance(f, tuple)]
    if failed:
        return failed[0]
    ordered = sorted(figures)
    return ordered[len(ordered) // 2]


def figure(rows, group, temper, who):
    for g, t, w, figures in rows:
        if g == group and t == temper and w == who:
            return median(figures)
    return "n/a: not measured"


def report(rows, runs, loads, entries, sizes):
    print()
    print("median of %d runs; load average (1, 5, 15 min) %s before, %s after"
          % (runs, "/".join("%.1f" % l for l in loads[0]), "/".join("%.1f" % l for l in loads[-1])))
    print("%-32s %-9s %-30s %s" % ("measure", "", "by", "figure"))
    last = None
    for group, temper, who, figures in rows:
        title = group if group != last else ""
        last = group
        shown = median(figures)
        if isinstance(shown, tuple):
            seconds, size = shown
            text = "%8.3f s" % seconds
            if size:
                text += "  %8.1f MiB/s" % (size / MIB / seconds)
            times = [f[0] for f in figures]
            text += "  (%.3f-%.3f s)" % (min(times), max(times))
        else:
            text = shown
        print("%-32s %-9s %-30s %s" % (title, temper, who, text))

    print()
    print("goals (ours against the anchor):")
    goals = [("listing, cold: time", "ls -l of a %d-entry folder" % entries, "cold", "our mount", "cold",
              "rclone mount", "<=", 0.1, True)]
    for mib in sizes:
        goals += [
            ("read %d MiB, cold" % mib, read_group(mib), "cold", "our mount", "cold",
             "curl, emulated server", ">=", 1.0, False),
            ("read %d MiB, warm" % mib, read_group(mib), "warm", "our mount", "warm", "local disk", ">=", 0.8,
             False),
            ("write and close %d MiB" % mib, write_group(mib), "new file", "our mount", "new file",
             "curl upload, emulated server", ">=", 1.0, False),
        ]
    for label, group, t1, ours, t2, anchor, sense, goal, by_time in goals:
        a, b = figure(rows, group, t1, ours), figure(rows, group, t2, anchor)
        if not isinstance(a, tuple) or not isinstance(b, tuple):
            why = a if not isinstance(a, tuple) else b
            print("  %-30s goal %s %.1fx %-24s %s" % (label, sense, goal, anchor, why))
            continue
        ratio = a[0] / b[0] if by_time else b[0] / a[0]
        met = ratio <= goal if sense == "<=" else ratio >= goal
        print("  %-30s goal %s %.1fx %-24s %.2fx  %s"
              % (label, sense, goal, anchor, ratio, "met" if met else "short"))


def check_machine(args):
    if os.geteuid() != 0:
        return "runs as root (it drops the page cache and mounts): sudo %s" % sys.argv[0]
    for program in ("/usr/sbin/apache2", "/usr/bin/rclone", "/usr/bin/curl", "/usr/bin/fusermount3"):
        if not os.path.exists(program):
            return "%s is missing: tools/setup installs it" % program
    if not os.path.exists("/dev/fuse"):
        return "/dev/fuse is missing: modprobe fuse"
    for built in ("platform/plvmrxd", "platform/plvmrx.so", "tests/plvconnect"):
        if not os.path.exists(os.path.join(args.build, built)):
            return "%s is not built in %s: cmake --build %s" % (built, args.build, args.build)
    return None


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(TOP, "build"),
                        help="build folder with plvmrxd (default: build)")
    parser.add_argument("--work", default="/var/tmp",
                        help="where the scratch folder is made (default /var/tmp)")
    parser.add_argument("--entries", type=int, default=10000,
                        help="entries of the listed folder (default 10000)")
    parser.add_argument("--sizes", default="256",
                        help="sizes in MiB of the read and written files, separated by "
                        "commas (default 256; e.g. 64,256,1024)")
    parser.add_argument("--runs", type=int, default=3,
                        help="whole runs, whose median is shown (default 3)")
    args = parser.parse_args(argv)
    if args.runs < 1:
        parser.error("--runs must be at least 1")
    try:
        args.sizes = sorted({int(m) for m in args.sizes.split(",")})
    except ValueError:
        parser.error("--sizes takes whole MiB separated by commas")
    if not args.sizes or args.sizes[0] < 1:
        parser.error("--sizes takes sizes of at least 1 MiB")
    args.build = os.path.abspath(args.build)
    problem = check_machine(args)
    if problem:
        print("mount_bench: " + problem, file=sys.stderr)
        return 2
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    rows = []
    loads = [os.getloadavg()]
    for run in range(1, args.runs + 1):
        bench = Bench(args, rows)
        try:
            print("run %d of %d: building the tree in %s ..." % (run, args.runs, bench.work), flush=True)
            bench.make_tree()
            bench.make_repository()
            print("starting the emulated server, Apache, rclone mount and plvmrxd ...", flush=True)
            bench.start_server()
            bench.start_apache()
            bench.mount_rclone()
            bench.mount_ours()
            bench.measure()
        except (RuntimeError, OSError) as e:
            print("mount_bench: %s" % e, file=sys.stderr)
            return 1
        finally:
            bench.tidy()
    loads.append(os.getloadavg())
    report(rows, args.runs, loads, args.entries, args.sizes)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
