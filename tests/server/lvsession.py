"""Login, sessions and the single-sign-on pages of the emulated server.

Login is a POST of an XML "authorization" body (username, password and
domain; lvops.py reads it). Success answers 200 with "Lumavault-Handle: User-N",
"Lumavault-User: name (User-N)" and the session cookie "VelinUser"; a
refused login answers 401 with one of the error texts in "Lumavault-Error".
Every other command needs a live session cookie; a session ends after
being idle for the session lifetime, or at the max-age its cookie gave.
"""

import secrets
import threading
import time

SESSION_COOKIE = "VelinUser"

# The texts of "Lumavault-Error", by the number the error= switch takes.
ERROR_TEXTS = {
    1: "Login failed 1",
    2: "Login failed 2",
    3: "Lumavault session has expired, please login again.",
    4: "Password is expired.",
    5: "Password must be changed at first login.",
    # A new password that breaks the site's rules (lvpassword.py).
    7: "Failed password policy: the new password breaks the site's rules.",
}
UNKNOWN_USER, WRONG_PASSWORD, SESSION_EXPIRED = 1, 2, 3
# Three wrong passwords in a row lock the user out: every login of his is
# then refused with 500 and this text (lvops.py).
LOCKED_OUT = 6
LOCKOUT_TEXT = "Too many failed logins."
LOCKOUT_AFTER = 3
PASSWORD_STATE_ERRORS = {"expired": 4, "must-change": 5}
POLICY_FAILED = 7

SSO_LOGIN_PATH = "/sso/login"
SSO_PAGE = """<html><head><title>Login</title></head>
<body onload="document.AUTOSUBMIT.submit();">
<form NAME="AUTOSUBMIT" METHOD="POST" ACTION="%s?SMAUTHREASON=%d">
<input type="hidden" NAME="SMPostPreserve" VALUE="preserved">
</form>
</body></html>
"""

# The auto-submitting page as agents write it: the form's tag and
# attribute names in capitals, in mixed case with single quotes, or bare.
AUTOSUBMIT_SPELLINGS = {
    "plain": SSO_PAGE,
    "upper": """<HTML><BODY ONLOAD="document.AUTOSUBMIT.submit();">
<FORM NAME="AUTOSUBMIT" METHOD="POST" ACTION="%s?SMAUTHREASON=%d">
<INPUT TYPE="HIDDEN" NAME="SMPOSTPRESERVE" VALUE="preserved">
</FORM></BODY></HTML>
""",
    "mixed": """<html><Body onLoad='document.autosubmit.submit();'>
<Form Method='post' Name='autosubmit' Action='%s?SMAUTHREASON=%d'>
<Input Type='Hidden' Name='SMPostPreserve' Value='preserved'>
</Form></Body></html>
""",
    "bare": """<html><body>
<form name=AUTOSUBMIT method=POST action=%s?SMAUTHREASON=%d>
<input type=hidden name=SMPostPreserve value=preserved>
</form></body></html>
""",
}


class MalformedBody(Exception):
    pass


def request_cookies(req):
    """All values of each cookie name the request's Cookie headers carry."""
    cookies = {}
    for key, value in req.headers:
        if key != "cookie":
            continue
        for item in value.split(";"):
            name, sep, val = item.strip().partition("=")
            if sep:
                cookies.setdefault(name, []).append(val)
    return cookies


def sso_page(reason, spelling="plain"):
    return (AUTOSUBMIT_SPELLINGS[spelling] % (SSO_LOGIN_PATH, reason)).encode()


class Sessions:
    def __init__(self, lifetime):
        self.lifetime = lifetime
        self.lock = threading.Lock()
        self.live = {}

    def open(self, user_handle, max_age=None):
        """A new session's token; with max_age it ends that many seconds
        after now, however busy it is."""
        token = secrets.token_hex(16)
        now = time.monotonic()
        end = None if max_age is None else now + max_age
        with self.lock:
            self.live[token] = [user_handle, now, end]
        return token

    @staticmethod
    def carries_cookie(req):
        return SESSION_COOKIE in request_cookies(req)

    def find(self, req):
        """The user handle of the request's live session, or None; finding
        it counts as activity."""
        now = time.monotonic()
        with self.lock:
            for token in request_cookies(req).get(SESSION_COOKIE, []):
                session = self.live.get(token)
                if session is None:
                    continue
                if now - session[1] > self.lifetime or (
                        session[2] is not None and now >= session[2]):
                    del self.live[token]
                    continue
                session[1] = now
                return session[0]
        return None

    def end(self, req):
        with self.lock:
            for token in request_cookies(req).get(SESSION_COOKIE, []):
                self.live.pop(token, None)


def open_login(user, sessions, faults):
    """The answer of a Login that passed: a new session of the user."""
    max_age = None
    if "cookie-max-age" in faults:
        max_age = int(faults["cookie-max-age"])
    token = sessions.open(user["handle"], max_age)
    cookie = "%s=%s; path=/" % (SESSION_COOKIE, token)
    if max_age is not None:
        cookie += "; max-age=%d" % max_age
    headers = [("Set-Cookie", cookie),
               ("Lumavault-User", "%s (%s)" % (user["username"],
                                               user["handle"]))]
    if faults.get("nohandle") != "1":
        headers.insert(0, ("Lumavault-Handle", user["handle"]))
    return 200, headers, b""


def refused(number):
    if number == LOCKED_OUT:
        return 500, [("Lumavault-Error", LOCKOUT_TEXT)], b""
    return 401, [("Lumavault-Error", ERROR_TEXTS[number])], b""


def sso_redirect(fault):
    """The single sign-on front end's answer instead of the command's:
    a log-off, or a redirect to its login page with a reason number."""
    if fault == "logoff":
        return 302, [("Set-Cookie", "SMSESSION=LOGGEDOFF; path=/"),
                     ("Location", SSO_LOGIN_PATH)], b""
    reason = int(fault)
    return 302, [("Location", "%s?SMAUTHREASON=%d" % (SSO_LOGIN_PATH, reason)),
                 ("Content-Type", "text/html")], sso_page(reason)
