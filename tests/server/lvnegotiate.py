"""The Negotiate portal of the emulated server: single sign-on with
Kerberos before the Login command.

With --negotiate-keytab the server's Login passes only with the portal's
cookie; without it a Login gets the portal's auto-submit page (200,
text/html), whose form "AUTOSUBMIT" posts the protected address (field
TARGET) to the portal. The portal answers under its own host name (the
Host header's host, --negotiate-host) on the same listener:

  POST /sso/validate     the validation page: title "Pelam Sign-On", the
                         meta element "target" with the protected address,
                         body onload="redirect();"
  GET  /sso/signin?target=ADDRESS
                         401 "WWW-Authenticate: Negotiate" without a
                         token; with "Authorization: Negotiate TOKEN" the
                         token is accepted with the keytab's service key
                         (python3-gssapi, SPNEGO): 302 to /sso/return with
                         the final token in "WWW-Authenticate: Negotiate
                         TOKEN" and the portal's cookie; 403 when refused
  GET  /sso/return?target=ADDRESS
                         the script redirect page: setTimeout(redirectUser,
                         500) and "var protectedResource = 'ADDRESS';"

The cookie's session knows the Kerberos client; a Login that carries it
logs in as the seeded user of the client's name (the part before "@"),
whatever credentials its body holds. With --negotiate-forge the final token
is altered before it is sent, as a forger between client and portal would.
"""

import base64
import html
import secrets
import threading
import urllib.parse

COOKIE = "PLVSSO"
TITLE = "Pelam Sign-On"

AUTOSUBMIT_PAGE = """<html><head><title>Sign-On</title></head>
<body onload="document.AUTOSUBMIT.submit();">
<form NAME="AUTOSUBMIT" METHOD="POST" ACTION="%s">
<input type="hidden" NAME="SMPostPreserve" VALUE="preserved">
<input type="hidden" NAME="TARGET" VALUE="%s">
</form>
</body></html>
"""

VALIDATION_PAGE = """<html><head><title>%s</title>
<meta name="target" content="%s">
<script>function redirect() { window.location = "signin?target=" +
encodeURIComponent(document.querySelector('meta[name=target]').content); }
</script>
</head><body onload="redirect();">Checking your sign-on...</body></html>
"""

RETURN_PAGE = """<html><head><title>Signed on</title>
<script>
function redirectUser() {
    var protectedResource = '%s';
    window.location = protectedResource;
}
</script>
</head><body onload="setTimeout(redirectUser, 500);">Signed on.</body></html>
"""


def host_of(req):
    return (req.header("host") or "").rpartition(":")[0] or req.header("host") or ""


class Portal:
    def __init__(self, keytab, host, forge):
        import gssapi
        self.gssapi = gssapi
        self.creds = gssapi.Credentials(usage="accept", store={"keytab": keytab})
        self.host = host.lower()
        self.forge = forge
        self.lock = threading.Lock()
        self.sessions = {}

    def takes(self, req):
        return host_of(req).lower() == self.host

    def client(self, req, cookies):
        """The Kerberos client of the request's portal cookie, or None."""
        with self.lock:
            for token in cookies.get(COOKIE, []):
                if token in self.sessions:
                    return self.sessions[token]
        return None

    def challenge_page(self, req):
        """The auto-submit page a Login without the portal's cookie gets."""
        port = (req.header("host") or "").rpartition(":")[2]
        scheme = req.scheme
        portal = "%s://%s%s" % (scheme, self.host, ":" + port if port.isdigit() else "")
        target = "%s://%s/" % (scheme, req.header("host") or "")
        page = AUTOSUBMIT_PAGE % (html.escape(portal + "/sso/validate"), html.escape(target))
        return 200, [("Content-Type", "text/html")], page.encode()

    def answer(self, req):
        scheme = req.scheme
        path = req.path
        target = req.query.get("target", [""])[0]
        if path == "/sso/validate" and req.method == "POST":
            fields = urllib.parse.parse_qs(req.body.decode("latin-1"))
            target = fields.get("TARGET", [""])[0]
            page = VALIDATION_PAGE % (TITLE, html.escape(target))
            return 200, [("Content-Type", "text/html")], page.encode()
        if path == "/sso/signin" and req.method == "GET":
            return self.sign_in(req, scheme, target)
        if path == "/sso/return" and req.method == "GET":
            page = RETURN_PAGE % target.replace("'", "%27")
            return 200, [("Content-Type", "text/html")], page.encode()
        return 404, [], b"not found\n"

    def sign_in(self, req, scheme, target):
        value = req.header("authorization") or ""
        kind, _, token = value.partition(" ")
        if kind.lower() != "negotiate" or not token.strip():
            return 401, [("WWW-Authenticate", "Negotiate")], b""
        context = self.gssapi.SecurityContext(creds=self.creds, usage="accept")
        try:
            reply = context.step(base64.b64decode(token.strip()))
        except (self.gssapi.exceptions.GSSError, ValueError):
            return 403, [], b"refused\n"
        if not context.complete:
            return 401, [("WWW-Authenticate", "Negotiate " + base64.b64encode(reply or b"").decode())], b""
        final = bytearray(reply or b"")
        if self.forge and final:
            final[len(final) // 2] ^= 0x5A
        cookie = secrets.token_hex(16)
        with self.lock:
            self.sessions[cookie] = str(context.initiator_name)
        back = "%s://%s/sso/return?target=%s" % (scheme, req.header("host") or "",
                                                urllib.parse.quote(target, safe=""))
        return 302, [("Location", back),
                     ("WWW-Authenticate", "Negotiate " + base64.b64encode(bytes(final)).decode()),
                     ("Set-Cookie", "%s=%s; path=/" % (COOKIE, cookie))], b""
