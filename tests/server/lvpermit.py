"""Upload permissions of the emulated server.

Upload (GET Upload/Collection-N or Upload/File-N) answers 200 with three
lines of text: "OK", the target's handle and the token,
"<hex>[User-N:<target handle>]", which names the session's user. An
ApplyUpload that carries the token as its field "authtoken" stores as
that user, with or without a session, into that target only (lvcontent.py).
A token serves any number of uploads while the server runs.
"""

import secrets
import threading

UPLOAD_TARGETS = ("Collection", "Workspace", "File")


class Permits:
    def __init__(self):
        self.lock = threading.Lock()
        self.tokens = {}

    def grant(self, user, target):
        token = "%s[%s:%s]" % (secrets.token_hex(8), user, target)
        with self.lock:
            self.tokens[token] = (user, target)
        return token

    def user_of(self, token, target):
        """The user a token was given to for target, or None."""
        with self.lock:
            granted = self.tokens.get(token.strip())
        if granted is None or granted[1] != target:
            return None
        return granted[0]


def upload_permission(call):
    item = call.repo.item(call.target)
    if item is None or item["kind"] not in UPLOAD_TARGETS:
        return 404, [], b"not found\n"
    token = call.permits.grant(call.user, item["handle"])
    text = "OK\r\n%s\r\n%s\r\n" % (item["handle"], token)
    return 200, [("Content-Type", "text/plain")], text.encode()
