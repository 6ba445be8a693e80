#!/usr/bin/python3
"""A test certificate authority and a server certificate it issued, made
with the openssl command in a folder of the test's own.

  lvtestca.py FOLDER NAME...

writes FOLDER/ca.pem, ca.key, ca.der (the authority), server.pem (the
server's certificate followed by the authority's) and server.key, and
client.pem and client.key, a client certificate of "Plv Test Client", and
expired.pem, an authority of its own, "Plv Expired Test CA", whose validity
ended in 2020. The server certificate names the host names given and the
addresses 127.0.0.1 and 127.0.0.2; its common name is the first name.
"""

import os
import subprocess
import sys

KEY = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
       "-nodes"]
ADDRESSES = ("127.0.0.1", "127.0.0.2")


def openssl(folder, *args):
    subprocess.run(["openssl"] + list(args), cwd=folder, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make(folder, names):
    """Makes the authority and the server certificate in folder."""
    os.makedirs(folder, exist_ok=True)
    alt = ",".join(["DNS:%s" % n for n in names]
                   + ["IP:%s" % a for a in ADDRESSES])
    with open(os.path.join(folder, "server.ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\n"
                "subjectKeyIdentifier=hash\n"
                "authorityKeyIdentifier=keyid\n"
                "subjectAltName=%s\n" % alt)
    openssl(folder, "req", "-x509", *KEY, "-keyout", "ca.key",
            "-out", "ca.pem", "-days", "30",
            "-subj", "/O=Plv Test/CN=Plv Server Test CA",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl(folder, "x509", "-in", "ca.pem", "-outform", "DER",
            "-out", "ca.der")
    openssl(folder, "req", *KEY, "-keyout", "server.key",
            "-out", "server.csr", "-subj", "/CN=%s" % names[0])
    openssl(folder, "x509", "-req", "-in", "server.csr", "-CA", "ca.pem",
            "-CAkey", "ca.key", "-CAcreateserial", "-days", "30",
            "-extfile", "server.ext", "-out", "leaf.pem")
    with open(os.path.join(folder, "server.pem"), "w") as out:
        for name in ("leaf.pem", "ca.pem"):
            with open(os.path.join(folder, name)) as f:
                out.write(f.read())
    with open(os.path.join(folder, "client.ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=clientAuth\n")
    openssl(folder, "req", *KEY, "-keyout", "client.key",
            "-out", "client.csr", "-subj", "/CN=Plv Test Client")
    openssl(folder, "x509", "-req", "-in", "client.csr", "-CA", "ca.pem",
            "-CAkey", "ca.key", "-CAcreateserial", "-days", "30",
            "-extfile", "client.ext", "-out", "client.pem")


# What openssl ca needs to sign with dates of its choosing.
EXPIRED_CONFIG = """[ca]
default_ca = expired
[expired]
database = expired.index
new_certs_dir = .
serial = expired.serial
default_md = sha256
policy = anything
[anything]
commonName = supplied
[authority]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
"""


def make_expired(folder):
    """Makes a self-signed authority whose validity ended in 2020."""
    with open(os.path.join(folder, "expired.cnf"), "w") as f:
        f.write(EXPIRED_CONFIG)
    open(os.path.join(folder, "expired.index"), "w").close()
    with open(os.path.join(folder, "expired.serial"), "w") as f:
        f.write("01\n")
    openssl(folder, "req", *KEY, "-keyout", "expired.key",
            "-out", "expired.csr", "-subj", "/CN=Plv Expired Test CA")
    openssl(folder, "ca", "-batch", "-selfsign", "-config", "expired.cnf",
            "-keyfile", "expired.key", "-in", "expired.csr",
            "-startdate", "190101000000Z", "-enddate", "200101000000Z",
            "-extensions", "authority", "-notext", "-out", "expired.pem")


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        make(argv[0], argv[1:])
        make_expired(argv[0])
    except subprocess.CalledProcessError as e:
        print("lvtestca: openssl failed: %s" % e.stderr.decode(errors="replace"),
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
