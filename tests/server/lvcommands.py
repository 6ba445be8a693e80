"""The server commands under "lvcgi/lv.py/" and the single sign-on page.

A command path is [base]/lvcgi/lv.py/Command[/Target]; the base is
whatever precedes it and comes back in hrefs. Every answer but the single
sign-on front end's carries the version headers and a Date. Switches (see
plvserver.py) that act here:

  sso=N|logoff       the single sign-on front end answers instead: a 302 to
                     its login page with reason N, or a log-off
  unavailable=1      503, the command is not run
  session=expired    the request's session ends before the command runs
  error=N            401 with error text N (1 to 5, lvsession.ERROR_TEXTS)
  nohandle=1         a successful Login lacks "Lumavault-Handle"
  cookie-max-age=S   the session cookie of a Login expires after S seconds,
                     and so does its session on the server
  version=TEXT       "Lumavault-Version" says TEXT ("none": no header)
  always-401=1       every Login is refused with the offered challenges
                     (lvhttpauth.py), an NTLM NEGOTIATE still gets its
                     CHALLENGE
  slow-login=MS      every answer to a Login waits MS first (at most 60 s)

With guest access (the site access "guest") a command that carries no
session cookie runs as the guest's; one whose cookie names no live
session is still refused.
"""

import email.utils
import time
import urllib.parse

import lvhttpauth
import lvpropfind
import lvsession
from lvsession import MalformedBody

COMMAND_PREFIX = "/lvcgi/lv.py/"
SERVER_VERSION = "6.5.0"
SCHEMA_VERSION = "1"
MAX_DELAY_MS = 60000


def delay_seconds(text):
    ms = int(text)
    if ms < 0:
        raise ValueError("negative time")
    return min(ms, MAX_DELAY_MS) / 1000.0


class DocumentServer:
    def __init__(self, repo, session_seconds, schemes, guest):
        self.sessions = lvsession.Sessions(session_seconds)
        self.front = lvhttpauth.Front(repo, schemes) if schemes else None
        self.guest = guest
        site = {"read_only": "0",
                "site_access": "guest" if guest else "user",
                "auto_login": "0",
                "domains": "Lumavault", "isthreepermissionmode": "1",
                "time_interval_for_inactive_sessions":
                    str(session_seconds // 60)}
        self.replier = lvpropfind.Replier(repo, site)
        self.repo = repo

    @staticmethod
    def takes(path):
        return COMMAND_PREFIX in path or path == lvsession.SSO_LOGIN_PATH

    def answer(self, req, faults):
        if req.path == lvsession.SSO_LOGIN_PATH:
            reason = int(req.query.get("SMAUTHREASON", ["0"])[0])
            return 200, [("Content-Type", "text/html")], \
                lvsession.sso_page(reason)
        if "sso" in faults:
            # The front end answers; the product's headers never come.
            return lvsession.sso_redirect(faults["sso"])
        if self.command_word(req) == "Login":
            time.sleep(delay_seconds(faults.get("slow-login", "0")))
            if self.front is not None:
                refused = self.front.check(req,
                                           faults.get("always-401") == "1")
                if refused is not None:
                    return refused
            elif faults.get("always-401") == "1":
                return 401, [], b""
        try:
            status, headers, body = self.command(req, faults)
        except MalformedBody as e:
            status, headers, body = 400, [], ("%s\n" % e).encode()
        version = faults.get("version", SERVER_VERSION)
        if version != "none":
            headers.append(("Lumavault-Version", version))
        headers.append(("Lumavault-Schema-Version", SCHEMA_VERSION))
        headers.append(("Date", email.utils.formatdate(usegmt=True)))
        return status, headers, body

    @staticmethod
    def command_word(req):
        at = req.path.index(COMMAND_PREFIX)
        return req.path[at + len(COMMAND_PREFIX):].partition("/")[0]

    def command(self, req, faults):
        at = req.path.index(COMMAND_PREFIX)
        base = urllib.parse.quote(req.path[:at + 1])
        word, _, target = req.path[at + len(COMMAND_PREFIX):].partition("/")
        if faults.get("unavailable") == "1":
            return 503, [], b"server unavailable\n"
        if faults.get("session") == "expired":
            self.sessions.end(req)
        if "error" in faults:
            return lvsession.refused(int(faults["error"]))
        if word not in ("Login", "PROPFIND"):
            return 501, [], b"unknown command\n"
        if req.method != "POST":
            return 405, [("Allow", "POST")], b""
        if word == "Login":
            if target:
                return 404, [], b"not found\n"
            return lvsession.login(self.repo, self.sessions, req.body, faults)
        if self.sessions.find(req) is None and not (
                self.guest and not self.sessions.carries_cookie(req)):
            return lvsession.refused(lvsession.SESSION_EXPIRED)
        depth = req.header("depth")
        if depth not in ("0", "1"):
            raise MalformedBody("Depth must be 0 or 1")
        if "/" in target:
            return 404, [], b"not found\n"
        return self.replier.reply(base, target, int(depth), req.body)
