#!/usr/bin/python3
"""An NTLM authenticator for squid's "auth_param ntlm program": the
emulated server's own NTLM check (lvhttpauth.py) behind squid's helper
protocol, one exchange at a time on standard input and output:

  YR <NEGOTIATE>     TT <CHALLENGE> with a fresh server challenge
  KK <AUTHENTICATE>  OK user=DOMAIN\\user when it answers that challenge
                     for a user of the list, else NA

The users are the lines "DOMAIN:user:password" of the file the one
argument names. Squid's own
fake helper cannot stand in: its challenge names a target outside the
message and announces a version it does not carry, which a strict client
refuses.
"""

import base64
import binascii
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
# MD4 needs OpenSSL's legacy provider, configured before hashlib loads.
os.environ["OPENSSL_CONF"] = os.path.join(HERE, "openssl-legacy.cnf")
sys.path.insert(0, HERE)

import lvhttpauth  # noqa: E402


class Users:
    """The seeded users as lvhttpauth.Front looks them up."""

    def __init__(self, path):
        self.users = []
        with open(path) as f:
            for line in f:
                domain, _, rest = line.rstrip("\n").partition(":")
                username, _, password = rest.partition(":")
                self.users.append({"username": username, "domain": domain,
                                   "password": password})

    def user_by_name(self, username):
        for user in self.users:
            if user["username"].lower() == username.lower():
                return user
        return None


def answer(front, state, line):
    word, _, data = line.strip().partition(" ")
    try:
        message = base64.b64decode(data, validate=True)
    except binascii.Error:
        return "BH not base64"
    if word == "YR" and lvhttpauth.message_type(message) == lvhttpauth.NEGOTIATE:
        state["challenge"] = os.urandom(8)
        return "TT " + base64.b64encode(
            lvhttpauth.challenge_message(state["challenge"])).decode()
    if word == "KK" and lvhttpauth.message_type(message) == lvhttpauth.AUTHENTICATE:
        user = front.ntlm_user(message, state.pop("challenge", None))
        if user is None:
            return "NA credentials refused"
        return "OK user=%s\\%s" % (user["domain"], user["username"])
    return "BH unexpected " + word


def main(argv):
    if len(argv) != 1:
        print("usage: ntlmhelper.py USERFILE", file=sys.stderr)
        return 2
    front = lvhttpauth.Front(Users(argv[0]), ["ntlm"])
    state = {}
    for line in sys.stdin:
        print(answer(front, state, line), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
