"""The SiteMinder front end of the emulated server (--siteminder).

Every server command without a live "SMSESSION" cookie is answered by the
front end's challenge page instead: 200 text/html with the form
"AUTOSUBMIT" (hidden SMPostPreserve, SMCHALLENGE and TARGET, the protected
site) posting to https://LOGINHOST:<TLS port>/siteminderagent/forms/login.fcc.
That POST without "USER" answers the "login" form (hidden TARGET, USER,
PASSWORD, a submit button; its action is "login.fcc" or --sm-action). The
posted login answers 302 with "Content-Type: magnus-internal/fcc" and a
"FORMCRED" cookie:

  known user, right password   Location: TARGET, and the SMSESSION cookie
  unknown user                 Location: the login page ?SMAUTHREASON=6
  wrong password               Location: errors/erroract
  password expired             Location: the login page ?SMAUTHREASON=19

The switch smreason=N makes every login answer with reason N. A server
Login carrying a live SMSESSION logs in the front end's user, whatever its
body says (the front end vouches for him).
"""

import html
import secrets
import threading
import urllib.parse

import lvsession

LOGIN_PATH = "/siteminderagent/forms/login.fcc"
COOKIE = "SMSESSION"

CHALLENGE_PAGE = """<html><head><title>Login</title></head>
<body onload="document.AUTOSUBMIT.submit();">
<form NAME="AUTOSUBMIT" METHOD="POST" ACTION="%(action)s">
<input type="hidden" NAME="SMPostPreserve" VALUE="preserved">
<input type="hidden" NAME="SMCHALLENGE" VALUE="YES">
<input type="hidden" NAME="TARGET" VALUE="%(target)s">
</form>
</body></html>
"""

LOGIN_PAGE = """<html><head><title>Sign in</title></head>
<body>
<form NAME="login" METHOD="POST" ACTION="%(action)s">
<input type="hidden" NAME="TARGET" VALUE="%(target)s">
<input type="text" NAME="USER">
<input type="password" NAME="PASSWORD">
<input type="submit" NAME="LOGIN" VALUE="Sign in">
</form>
</body></html>
"""


def form_fields(req):
    """The fields of an url-encoded form body (the last of each name)."""
    text = req.body.decode("utf-8", "replace")
    return {k: v[-1] for k, v in urllib.parse.parse_qs(
        text, keep_blank_values=True).items()}


class SiteMinder:
    def __init__(self, repo, login_host, action):
        self.repo = repo
        self.login_host = login_host
        self.action = action
        self.tls_port = 0
        self.lock = threading.Lock()
        self.live = {}

    def login_url(self):
        return "https://%s:%d%s" % (self.login_host, self.tls_port,
                                    LOGIN_PATH)

    @staticmethod
    def takes(path):
        return path == LOGIN_PATH

    def user(self, req):
        """The user name of the request's live SMSESSION, or None."""
        with self.lock:
            for token in lvsession.request_cookies(req).get(COOKIE, []):
                if token in self.live:
                    return self.live[token]
        return None

    def challenge(self, req):
        target = "https://%s/" % (req.header("host") or self.login_host)
        page = CHALLENGE_PAGE % {"action": html.escape(self.login_url()),
                                 "target": html.escape(target)}
        return 200, [("Content-Type", "text/html")], page.encode()

    def answer(self, req, faults):
        if req.method != "POST":
            return 405, [("Allow", "POST")], b""
        fields = form_fields(req)
        if "USER" not in fields:
            page = LOGIN_PAGE % {"action": html.escape(self.action),
                                 "target": html.escape(
                                     fields.get("TARGET", ""))}
            return 200, [("Content-Type", "text/html")], page.encode()
        headers = [("Content-Type", "magnus-internal/fcc"),
                   ("Set-Cookie", "FORMCRED=%s; path=/"
                    % secrets.token_hex(8))]
        user = self.repo.user_by_name(fields["USER"])
        reason = faults.get("smreason")
        if reason is None and user is None:
            reason = "6"
        elif reason is None and user["password"] != fields.get("PASSWORD"):
            return 302, headers + [("Location", "errors/erroract")], b""
        elif reason is None and user["password_state"] == "expired":
            reason = "19"
        if reason is not None:
            location = "%s?SMAUTHREASON=%s" % (self.login_url(), reason)
            return 302, headers + [("Location", location)], b""
        token = secrets.token_hex(16)
        with self.lock:
            self.live[token] = user["username"]
        headers.append(("Set-Cookie", "%s=%s; path=/" % (COOKIE, token)))
        headers.append(("Location", fields.get("TARGET", "/")))
        return 302, headers, b""
