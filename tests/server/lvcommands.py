"""The server commands under "lvcgi/lv.py/" and the single sign-on page.

A command path is [base]/lvcgi/lv.py/Command[/Target]; the base is
whatever precedes it and comes back in hrefs. Every answer but the single
sign-on front end's carries the version headers and a Date. Switches (see
plvserver.py) that act here:

  smreason=N         the SiteMinder front end (lvsiteminder.py) answers
                     every login with reason N
  sso=N|logoff       the single sign-on front end answers instead: a 302 to
                     its login page with reason N, or a log-off
  unavailable=1      503, the command is not run
  refuse=N           N (400 to 599), the command is not run: a refusal
                     that leaves the repository as it was (status=N
                     answers N after the command has run)
  session=expired    the request's session ends before the command runs
  error=N            401 with error text N (1 to 5, lvsession.ERROR_TEXTS)
  nohandle=1         a successful Login lacks "Lumavault-Handle"
  cookie-max-age=S   the session cookie of a Login expires after S seconds,
                     and so does its session on the server
  version=TEXT       "Lumavault-Version" says TEXT ("none": no header)
  paths=none         a search's hits have no "paths_to_root" (a server
                     older than the property)
  always-401=1       every Login is refused: 401 with the challenges of the
                     offered HTTP logins (lvhttpauth.py; none with form
                     logins); an NTLM NEGOTIATE still gets its CHALLENGE
  challenge=WORD:SCHEMES[:refuse]
                     the command WORD (not Login) first passes a web
                     front end of its own offering SCHEMES (as --logins),
                     which refuses every credential
                     with ":refuse"; SCHEMES "none" answers a bare 401
                     without any challenge or error text
  smchallenge=1      with challenge: a SiteMinder agent's front end, whose
                     401 sets the cookie SMCHALLENGE=YES and which takes
                     credentials only from a request that carries it back
  slow-login=MS      every answer to a Login waits MS first (at most 60 s)
  slow=MS            every answer to a command waits MS first (at most 60 s),
                     so a client can give up a request while it runs
  range=ignore       Get answers 200 with the whole content to a range
  range=multipart    Get answers one range as multipart/x-byteranges too
  range=short-part   the same with every part one byte short of its range
  range=wrong-total  Get answers any range 206 "bytes 0-9/10" with ten bytes
  range=short-range  Get answers a range's Content-Range with a third of its
                     bytes
  etag-length=N      Get pads its ETag with "x" to N characters (quotes
                     included)
  quota=BYTES[:STATUS]
                     ApplyUpload answers 430 (or STATUS) when the stored
                     versions would then hold more than BYTES
  version-date=ISO   an ApplyUpload of a new version of a document dates
                     the version (and the document's modification) so,
                     e.g. 2026-01-02T03:04:05Z
  rendition-type=T   an ApplyUpload of a rendition names the content type
                     T in its reply (lvupload.py)
  proppatch=version  a PROPPATCH of a document keeps the change in a new
                     version, which its answer names as "Version-N"
                     (lvops.py)
  unlock=409         an Unlock of a document nobody has locked answers 409
                     "Objekt nicht gesperrt" (lvlocks.py)
  auto_login=0|1, domains=NAME,NAME.., site_access=WORD
                     the site's own answer (PROPFIND/Server) gives these
                     values instead of its settings
  localeslicense=NAME@DISPLAY@FLAG@HEX16@HEX16
                     the site's answer offers that language list (without
                     the switch it offers none)
  api1=1             GET lvweb/API2/User/properties answers with a 302 to
                     the older API's address of the user (lvpassword.py)
  user-hops=N        that GET first answers N 302s, each to itself with
                     the next "hop" (lvpassword.py)
  mkusr=404|501      MKUSR answers with that status before anything
                     else: a server that makes no accounts itself

With the Negotiate portal (lvnegotiate.py) a Login passes only with the
portal's cookie, as the user it signed on; without the cookie the portal's
auto-submit page answers.

The GET Registry answers the site's account-registration page to anyone,
without a session.

Each command has its methods (405 for others): Login, ApplyLogin,
PROPFIND (a user's tasks: lvtasks.py), ApplyUpload, ApplyUploadBulk (lvupload.py), MKCOL, MKRES,
PROPPATCH, COPY, ApplyLocation, ApplyDelete, ApplyDeleteAll and ApplyProps
(lvops.py), Search and ApplySearch (lvsearch.py) are POSTs; Get,
GetVersion, GetRepr, History (lvhistory.py), CheckOut, DELETE (also
named Delete), Lock, Unlock, Upload, View and ViewProps GETs (lvcontent.py,
lvtree.py, lvlocks.py, lvpermit.py, lvview.py), as is the CGI base itself
(the root's View page); MOVE either. Get, GetVersion and GetAttachment
are served under "lvweb/" as well, GetAttachment, the query
facility's POST ztqquery (lvsearch.py) and the user-properties GETs
API2 and API1 (lvpassword.py), the start page HomePage and the routing
wizard's pages under "routing/" (lvwebpages.py) there alone. An
ApplyUpload with an upload permission's token needs no session
(lvpermit.py). One command runs at a time on the repository. With guest access (the site access "guest") Get
and PROPFIND without a session cookie run as the guest's, and MKUSR
registers a new user (the site lets anyone sign up); the other commands
that change the repository need a session; a cookie that names no live
session is refused.
"""

import email.utils
import time
import urllib.parse

import lvcontent
import lvhistory
import lvhttpauth
import lvlocks
import lvops
import lvpassword
import lvpermit
import lvpropfind
import lvsearch
import lvsession
import lvsiteminder
import lvtasks
import lvtree
import lvupload
import lvview
import lvwebpages
from lvsession import MalformedBody

COMMAND_PREFIX = "/lvcgi/lv.py/"
WEB_PREFIX = "/lvweb/"
SERVER_VERSION = "6.5.0"
SCHEMA_VERSION = "1"
MAX_DELAY_MS = 60000


def delay_seconds(text):
    ms = int(text)
    if ms < 0:
        raise ValueError("negative time")
    return min(ms, MAX_DELAY_MS) / 1000.0


# Command word -> method, whether the target may carry a further segment,
# whether a guest may send it, and the function that answers.
COMMANDS = {
    "PROPFIND": ("POST", False, True, None),
    "Get": ("GET", True, True, lvcontent.get),
    "GetVersion": ("GET", True, True, lvcontent.get_version),
    "GetRepr": ("GET", True, True, lvcontent.get_repr),
    "History": ("GET", False, True, lvhistory.history),
    "CheckOut": ("GET", False, False, lvcontent.check_out),
    "Upload": ("GET", False, False, lvpermit.upload_permission),
    "ApplyUpload": ("POST", True, False, lvops.upload),
    "ApplyUploadBulk": ("POST", True, False, lvupload.upload_bulk),
    "MKCOL": ("POST", True, False, lvops.mkcol),
    "MKRES": ("POST", True, False, lvops.mkres),
    "MKUSR": ("POST", False, True, lvops.mkusr),
    "MKGRP": ("POST", False, False, lvops.mkgrp),
    "PROPPATCH": ("POST", False, False, lvops.proppatch),
    # The driver moves and deletes by GET, the gateway by POST MOVE and GET
    # Delete: one command each, whoever asks.
    "MOVE": (("GET", "POST"), False, False, lvtree.move),
    "DELETE": ("GET", False, False, lvtree.delete),
    "Delete": ("GET", False, False, lvtree.delete),
    "COPY": ("POST", False, False, lvops.copy_command),
    "ApplyLocation": ("POST", False, False, lvops.apply_location),
    "ApplyDelete": ("POST", False, False, lvops.apply_delete),
    "ApplyDeleteAll": ("POST", False, False, lvops.apply_delete_all),
    "ApplyProps": ("POST", False, False, lvops.apply_props),
    "Lock": ("GET", False, False, lvlocks.lock),
    "Unlock": ("GET", False, False, lvlocks.unlock),
    "View": ("GET", False, True, lvview.view),
    "ViewProps": ("GET", False, True, lvview.properties),
    # The CGI base itself: the root's page.
    "": ("GET", False, True, lvview.root),
    "Registry": ("GET", False, True, None),
    "Search": ("POST", False, True, lvsearch.search),
    "ApplySearch": ("POST", False, True, lvsearch.apply_search),
}


# The account-registration page of the Registry command.
REGISTRY_PAGE = (b"<html><head><title>Lumavault account registration</title></head>"
                 b"<body><h1>Request a Lumavault account</h1>"
                 b"<p>Ask your administrator for an account.</p></body></html>")


# The commands of the web paths.
WEB_COMMANDS = {
    "Get": COMMANDS["Get"],
    "GetVersion": COMMANDS["GetVersion"],
    "GetAttachment": ("GET", True, True, lvcontent.get_attachment),
    "ztqquery": ("POST", False, True, lvsearch.ztq_query),
    # The user-properties API, new and old (lvpassword.py).
    "API2": ("GET", True, False, lvpassword.user_properties),
    "API1": ("GET", True, False, lvpassword.user_properties),
    # The site's start page and the routing wizard (lvwebpages.py).
    "HomePage": ("GET", False, True, lvwebpages.home),
    "routing": ("GET", True, True, lvwebpages.routing),
}


# The commands that open a session: the XML login and the form login.
LOGINS = ("Login", "ApplyLogin")


class Call:
    """What a command function works with; user is the session's user
    handle (None for a guest), suffix what follows the target's first
    segment for the commands that take one."""

    def __init__(self, repo, replier, base, target, req, faults, user,
                 suffix="", permits=None):
        self.suffix = suffix
        self.permits = permits
        self.repo = repo
        self.replier = replier
        self.base = base
        self.target = target
        self.req = req
        self.faults = faults
        self.user = user


def command_prefix(path):
    """The prefix of a command path: the CGI one, else the web one."""
    return COMMAND_PREFIX if COMMAND_PREFIX in path else WEB_PREFIX


def split_path(req):
    """The base, the command word and the target of a command path."""
    prefix = command_prefix(req.path)
    at = req.path.index(prefix)
    word, _, target = req.path[at + len(prefix):].partition("/")
    return urllib.parse.quote(req.path[:at + 1]), word, target


# Switches of the site's own answer (PROPFIND/Server): auto_login=0|1,
# domains=NAME,NAME.. (one DOMAIN element each), site_access=WORD,
# localeslicense=TEXT (the language list, which the site lacks otherwise).
SITE_SWITCHES = ("auto_login", "domains", "site_access", "localeslicense")


# The site's password rules are asked before any session exists: an
# expired password's change shows them.
PASSWORD_RULE_PROPERTIES = {"password_constraints",
                            "time_interval_for_inactive_sessions"}


# A client asks how the site logs on before it has a session: the first
# server map's query names auto_login among these.
LOGON_QUERY_PROPERTIES = {"read_only", "site_access", "auto_login", "domains",
                          "time_interval_for_inactive_sessions"}


def asks_public_site_facts(word, target, req):
    """A PROPFIND of the site that asks its password rules and nothing
    else, or how it logs on (auto_login with the logon query's other
    facts)."""
    if word != "PROPFIND" or target != lvpropfind.SERVER_TARGET:
        return False
    try:
        names = lvpropfind.parse(lvpropfind.body_text(
            req.body, req.header("content-type"))).names
    except MalformedBody:
        return False
    asked = set(names)
    return bool(asked) and (asked <= PASSWORD_RULE_PROPERTIES or (
        "auto_login" in asked and asked <= LOGON_QUERY_PROPERTIES))


def site_with_switches(site, faults):
    changed = dict(site)
    for name in SITE_SWITCHES:
        if name in faults:
            changed[name] = faults[name]
    return changed


class DocumentServer:
    def __init__(self, repo, session_seconds, schemes, guest, portal=None,
                 siteminder=None):
        self.sessions = lvsession.Sessions(session_seconds)
        self.permits = lvpermit.Permits()
        self.portal = portal
        self.siteminder = siteminder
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

    def takes(self, path):
        return (COMMAND_PREFIX in path or WEB_PREFIX in path
                or path == lvsession.SSO_LOGIN_PATH
                or (self.siteminder is not None
                    and self.siteminder.takes(path)))

    def answer(self, req, faults):
        front = self.siteminder
        if front is not None and front.takes(req.path):
            return front.answer(req, faults)
        if front is not None and COMMAND_PREFIX in req.path:
            user = front.user(req)
            if user is None:
                return front.challenge(req)
            if split_path(req)[1] == "Login" and req.method == "POST":
                return self.stamped(lvsession.open_login(
                    self.repo.user_by_name(user), self.sessions, faults),
                    faults)
        if req.path == lvsession.SSO_LOGIN_PATH:
            reason = int(req.query.get("SMAUTHREASON", ["0"])[0])
            return 200, [("Content-Type", "text/html")], \
                lvsession.sso_page(reason)
        if "sso" in faults:
            # The front end answers; the product's headers never come.
            return lvsession.sso_redirect(faults["sso"])
        signed_on = None
        time.sleep(delay_seconds(faults.get("slow", "0")))
        if split_path(req)[1] == "Login":
            time.sleep(delay_seconds(faults.get("slow-login", "0")))
            if self.portal is not None:
                # Only the portal's cookie passes; its page has no
                # product headers either.
                client = self.portal.client(req,
                                            lvsession.request_cookies(req))
                if client is None:
                    return self.portal.challenge_page(req)
                signed_on = self.repo.user_by_name(client.partition("@")[0])
            elif self.front is not None:
                refused = self.front.check(req,
                                           faults.get("always-401") == "1")
                if refused is not None:
                    return refused
            elif faults.get("always-401") == "1":
                return 401, [], b""
        elif "challenge" in faults:
            refused = self.challenge(req, faults["challenge"],
                                     faults.get("smchallenge") == "1")
            if refused is not None:
                return refused
        try:
            if self.portal is not None and split_path(req)[1] == "Login":
                reply = (
                    lvsession.open_login(signed_on, self.sessions, faults)
                    if signed_on is not None
                    else lvsession.refused(lvsession.UNKNOWN_USER))
            else:
                reply = self.command(req, faults)
        except MalformedBody as e:
            reply = 400, [], ("%s\n" % e).encode()
        return self.stamped(reply, faults)

    @staticmethod
    def stamped(reply, faults):
        """The reply with the version headers and a Date."""
        status, headers, body = reply
        version = faults.get("version", SERVER_VERSION)
        if version != "none":
            headers.append(("Lumavault-Version", version))
        headers.append(("Lumavault-Schema-Version", SCHEMA_VERSION))
        headers.append(("Date", email.utils.formatdate(usegmt=True)))
        return status, headers, body

    def challenge(self, req, value, siteminder=False):
        """The answer of the front end that a challenge switch puts before
        its command, or None when the request passes. Behind a SiteMinder
        agent credentials count only with the cookie SMCHALLENGE=YES."""
        word, _, rest = value.partition(":")
        schemes, _, refuse = rest.partition(":")
        if split_path(req)[1] != word:
            return None
        offered = [] if schemes == "none" else lvhttpauth.parse_logins(schemes)
        front = lvhttpauth.Front(self.repo, offered)
        if not siteminder:
            return front.check(req, refuse == "refuse")
        marked = "YES" in [v.upper() for v in
                           lvsession.request_cookies(req).get("SMCHALLENGE",
                                                              [])]
        status, headers, body = (front.check(req, refuse == "refuse")
                                 if marked else front.challenges()) or \
            (None, None, None)
        if status is None:
            return None
        return status, headers + [("Set-Cookie", "SMCHALLENGE=YES; path=/")], \
            body

    def command(self, req, faults):
        base, word, target = split_path(req)
        if faults.get("unavailable") == "1":
            return 503, [], b"server unavailable\n"
        if "refuse" in faults:
            status = int(faults["refuse"])
            if not 400 <= status <= 599:
                raise ValueError("refuse is a status from 400 to 599")
            return status, [], b"refused by switch\n"
        if faults.get("session") == "expired":
            self.sessions.end(req)
        if "error" in faults:
            return lvsession.refused(int(faults["error"]))
        commands = (COMMANDS if command_prefix(req.path) == COMMAND_PREFIX
                    else WEB_COMMANDS)
        logins = LOGINS if commands is COMMANDS else ()
        if word not in logins and word not in commands:
            return 501, [], b"unknown command\n"
        methods = "POST" if word in logins else commands[word][0]
        if isinstance(methods, str):
            methods = (methods,)
        if req.method not in methods:
            return 405, [("Allow", ", ".join(methods))], b""
        if word == "MKUSR" and faults.get("mkusr") in ("404", "501"):
            return int(faults["mkusr"]), [], b"no account registration here\n"
        if word == "Registry":
            return 200, [("Content-Type", "text/html")], REGISTRY_PAGE
        if word in logins:
            if target:
                return 404, [], b"not found\n"
            if word == "ApplyLogin":
                return lvops.apply_login(self.repo, self.sessions, req, faults)
            return lvops.login(self.repo, self.sessions, req.body, faults)
        _, extra, guest_may, run = commands[word]
        user = self.sessions.find(req)
        # An upload may stand on its permission token instead (lvcontent).
        if user is None and word != "ApplyUpload" and not (
                guest_may and self.guest
                and not self.sessions.carries_cookie(req)) and not (
                asks_public_site_facts(word, target, req)):
            return lvsession.refused(lvsession.SESSION_EXPIRED)
        suffix = ""
        if extra:
            target, _, suffix = target.partition("/")
        if "/" in target:
            return 404, [], b"not found\n"
        with self.repo.lock:
            if run is None:
                return self.propfind(Call(self.repo, self.replier, base,
                                          target, req, faults, user))
            return run(Call(self.repo, self.replier, base, target, req,
                            faults, user, suffix, self.permits))

    def propfind(self, call):
        req, base, target = call.req, call.base, call.target
        depth = req.header("depth")
        body = lvpropfind.body_text(req.body, req.header("content-type"))
        if target in self.repo.users:
            tasks = lvtasks.propfind(call, target, body)
            if tasks is not None:
                return tasks
        # The site has no members: any depth, or none, answers the site.
        if target == lvpropfind.SERVER_TARGET:
            return self.replier.reply(base, target, "0", body,
                                      site=site_with_switches(
                                          self.replier.site, call.faults))
        if depth not in lvpropfind.DEPTHS:
            raise MalformedBody("Depth must be 0 to 6, infinity or root")
        return self.replier.reply(
            base, target, depth, body, req.header("lv-class-scope"),
            req.header("lv-exclude-clones") == "1", lock=self.repo.lock)
