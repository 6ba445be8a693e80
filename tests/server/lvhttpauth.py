"""HTTP logins of the emulated server: a web front end before Login.

The server offers "form" logins (the XML login of lvsession.py alone) or
HTTP logins, any of "negotiate", "kerberos", "ntlm", "digest" and "basic". With HTTP logins a Login command
passes the front end only with valid credentials of a seeded user (user
name, password and, when the credentials carry one, the domain); the XML
login then runs as usual. Other commands rely on the session cookie.

A Login without valid credentials gets 401 with one field per offered
scheme, in the order Negotiate, Kerberos, NTLM, Digest, Basic, and no
product headers:

  WWW-Authenticate: Negotiate
  WWW-Authenticate: Kerberos
  WWW-Authenticate: NTLM
  WWW-Authenticate: Digest realm="Lumavault", qop="auth", nonce="<fresh>",
    opaque="<fresh>", algorithm=MD5
  WWW-Authenticate: Basic realm="Lumavault"

Negotiate is only ever offered: no answer to it passes.

Basic credentials are "Authorization: Basic " with the base64 of
"user:password" or "domain\\user:password". NTLM runs on one connection:
a NEGOTIATE ("Authorization: NTLM <type 1>") gets 401 with
"WWW-Authenticate: NTLM <type 2>", a CHALLENGE with a fresh server
challenge, the target name and the target information; the AUTHENTICATE
that follows on that connection is checked against the challenge, an NT
response of 24 bytes as NTLMv1, a longer one as NTLMv2. A challenge
answers one AUTHENTICATE only. MD4 comes from hashlib, so the server runs
with OPENSSL_CONF naming openssl-legacy.cnf.

Digest (RFC 2617) is checked here, not by a library: the nonce must be one
this front end issued, the uri the request's own target, the algorithm MD5
or MD5-sess, and the response the one computed from the seeded user's
password, with quality "auth" (nonce count and client nonce) or none. The
user name may carry a domain as "domain\\user".

Kerberos carries raw Kerberos tokens ("Authorization: Kerberos <token>",
no SPNEGO), accepted by python3-gssapi with the default keytab
(KRB5_KTNAME, which --kerberos-keytab sets). A token that does not finish
the exchange (a DCE-style client's AP-REQ) gets 401 with "WWW-Authenticate:
Kerberos <reply>" and the context stays with the connection; once it is
complete the request passes as the seeded user of the client's name (the
part before "@"), and its answer carries the acceptor's last token, when
there is one, as "WWW-Authenticate: Kerberos <token>" (mutual
authentication).
"""

import base64
import binascii
import hashlib
import hmac
import os
import struct


REALM = "Lumavault"
SCHEMES = ("negotiate", "kerberos", "ntlm", "digest", "basic")
FORM = "form"

SIGNATURE = b"NTLMSSP\0"
NEGOTIATE, CHALLENGE, AUTHENTICATE = 1, 2, 3
UNICODE = 0x1
REQUEST_TARGET = 0x4
NEGOTIATE_NTLM = 0x200
ALWAYS_SIGN = 0x8000
TARGET_TYPE_DOMAIN = 0x10000
TARGET_INFO = 0x800000
VERSION = 0x2000000
# No extended session security: an NTLMv1 answer stays plain NTLMv1.
CHALLENGE_FLAGS = (UNICODE | REQUEST_TARGET | NEGOTIATE_NTLM | ALWAYS_SIGN
                   | TARGET_TYPE_DOMAIN | TARGET_INFO | VERSION)
TARGET_NAME = "LUMAVAULT"
COMPUTER_NAME = "PLVSERVER"
AV_EOL, AV_NB_COMPUTER_NAME, AV_NB_DOMAIN_NAME = 0, 1, 2
# Product 6.1 build 7601, NTLM revision 15.
SERVER_VERSION = struct.pack("<BBH3xB", 6, 1, 7601, 15)
CHALLENGE_HEADER_SIZE = 56
# AUTHENTICATE: where the length/offset fields of its texts stand.
NT_FIELD, DOMAIN_FIELD, USER_FIELD = 20, 28, 36
FLAGS_AT = 60


def parse_logins(text):
    """The HTTP schemes of a --logins value, in challenge order; none for
    "form"."""
    names = [n.strip().lower() for n in text.split(",")]
    if names == [FORM]:
        return []
    if len(set(names)) != len(names) or not set(names) <= set(SCHEMES):
        raise ValueError("logins are form, or some of %s" % ", ".join(SCHEMES))
    return [s for s in SCHEMES if s in names]


def md4_available():
    try:
        hashlib.new("md4")
    except ValueError:
        return False
    return True


def nt_hash(password):
    return hashlib.new("md4", password.encode("utf-16-le")).digest()


def desl(key16, data):
    """The three DES encryptions of the NTLMv1 responses."""
    # Imported here: the package pulls in a cipher library that only
    # NTLMv1 answers need, and every server start would pay for it.
    from ntlm_auth.des import DES
    key = key16 + b"\0" * 5
    return b"".join(DES(DES.key56_to_key64(key[i:i + 7])).encrypt(data)
                    for i in (0, 7, 14))


def av_pair(av_id, text):
    value = text.encode("utf-16-le")
    return struct.pack("<HH", av_id, len(value)) + value


def challenge_message(server_challenge):
    target = TARGET_NAME.encode("utf-16-le")
    info = (av_pair(AV_NB_DOMAIN_NAME, TARGET_NAME)
            + av_pair(AV_NB_COMPUTER_NAME, COMPUTER_NAME)
            + struct.pack("<HH", AV_EOL, 0))
    info_at = CHALLENGE_HEADER_SIZE + len(target)
    return (SIGNATURE + struct.pack("<I", CHALLENGE)
            + struct.pack("<HHI", len(target), len(target),
                          CHALLENGE_HEADER_SIZE)
            + struct.pack("<I", CHALLENGE_FLAGS) + server_challenge
            + b"\0" * 8 + struct.pack("<HHI", len(info), len(info), info_at)
            + SERVER_VERSION + target + info)


def message_type(message):
    if len(message) < 12 or message[:8] != SIGNATURE:
        return None
    return struct.unpack_from("<I", message, 8)[0]


def nt_response_kind(message):
    """"NTLMv1" or "NTLMv2" by the length of an authenticate message's NT
    response, or None when it has none to tell by."""
    try:
        length = len(field(message, NT_FIELD))
    except (struct.error, ValueError):
        return None
    return "NTLMv1" if length == 24 else "NTLMv2" if length > 24 else None


def field(message, at):
    length, _, offset = struct.unpack_from("<HHI", message, at)
    if offset + length > len(message):
        raise ValueError("field beyond the message")
    return message[offset:offset + length]


def digest_parameters(text):
    """The name=value pairs of a Digest answer (values quoted or not)."""
    params = {}
    rest = text.strip()
    while rest:
        name, sep, rest = rest.partition("=")
        if not sep:
            break
        rest = rest.lstrip()
        if rest.startswith('"'):
            value, _, rest = rest[1:].partition('"')
        else:
            value, _, rest = rest.partition(",")
            value = value.strip()
            rest = "," + rest
        params[name.strip().lower()] = value
        rest = rest.lstrip().lstrip(",").lstrip()
    return params


def digest_response(params, password, method):
    """RFC 2617's request-digest of an answer's parameters."""
    def md5(text):
        return hashlib.md5(text.encode("utf-8")).hexdigest()
    ha1 = md5("%s:%s:%s" % (params["username"], params["realm"], password))
    if params.get("algorithm", "MD5").lower() == "md5-sess":
        raw = hashlib.md5(("%s:%s:%s" % (params["username"], params["realm"],
                                         password)).encode("utf-8")).digest()
        ha1 = hashlib.md5(raw + (":%s:%s" % (params["nonce"],
                                             params["cnonce"])).encode()
                          ).hexdigest()
    ha2 = md5("%s:%s" % (method, params["uri"]))
    if "qop" in params:
        return md5("%s:%s:%s:%s:%s:%s" % (ha1, params["nonce"], params["nc"],
                                          params["cnonce"], params["qop"],
                                          ha2))
    return md5("%s:%s:%s" % (ha1, params["nonce"], ha2))


# The Digest nonces issued, shared by every front end of the process (a
# challenge switch makes one per request); the oldest go past the bound.
ISSUED_NONCES = []
NONCES_KEPT = 1000


class Front:
    """The web front end of the Login command."""

    def __init__(self, repo, schemes):
        self.repo = repo
        self.schemes = schemes

    @staticmethod
    def digest_challenge():
        nonce = os.urandom(16).hex()
        ISSUED_NONCES.append(nonce)
        del ISSUED_NONCES[:-NONCES_KEPT]
        return ('Digest realm="%s", qop="auth", nonce="%s", opaque="%s", '
                'algorithm=MD5' % (REALM, nonce, os.urandom(8).hex()))

    def challenges(self):
        fields = {"negotiate": "Negotiate", "kerberos": "Kerberos",
                  "ntlm": "NTLM", "basic": 'Basic realm="%s"' % REALM}
        return 401, [("WWW-Authenticate",
                      self.digest_challenge() if s == "digest" else fields[s])
                     for s in self.schemes], b""

    def digest_user(self, req, text):
        params = digest_parameters(text)
        try:
            if params["nonce"] not in ISSUED_NONCES or \
                    params["uri"] != req.target or \
                    params.get("algorithm", "MD5").lower() not in \
                    ("md5", "md5-sess") or \
                    params.get("qop", "auth") != "auth":
                return None
            domain, _, username = params["username"].rpartition("\\")
            user = self.seeded(username, domain)
            if user is None:
                return None
            expected = digest_response(params, user["password"], req.method)
        except KeyError:
            return None
        if not hmac.compare_digest(expected, params.get("response", "")):
            return None
        return user

    def check(self, req, refuse):
        """None when the request may pass; else the front end's answer.
        With refuse set no credentials pass, though NTLM still gets its
        CHALLENGE."""
        scheme, _, data = (req.header("authorization") or "").partition(" ")
        scheme = scheme.lower()
        user = None
        if scheme == "digest" and scheme in self.schemes:
            user = self.digest_user(req, data)
        elif scheme in self.schemes:
            try:
                token = base64.b64decode(data.strip(), validate=True)
            except binascii.Error:
                token = None
            if token is not None and scheme == "basic":
                user = self.basic_user(token)
            elif token is not None and scheme == "kerberos":
                done, user, reply = self.kerberos_step(req, token)
                if not done:
                    return 401, [("WWW-Authenticate", "Kerberos " + reply)], \
                        b""
                if reply and user is not None and not refuse:
                    req.auth_headers.append(("WWW-Authenticate",
                                             "Kerberos " + reply))
            elif token is not None and scheme == "ntlm":
                kind = message_type(token)
                if kind == NEGOTIATE:
                    server_challenge = os.urandom(8)
                    req.connection["ntlm"] = server_challenge
                    challenge = base64.b64encode(
                        challenge_message(server_challenge)).decode()
                    return 401, [("WWW-Authenticate", "NTLM " + challenge)], \
                        b""
                if kind == AUTHENTICATE:
                    user = self.ntlm_user(token,
                                          req.connection.pop("ntlm", None))
        if user is None or refuse:
            return self.challenges()
        return None

    def seeded(self, username, domain):
        user = self.repo.user_by_name(username)
        if user is None or (domain and
                            user["domain"].lower() != domain.lower()):
            return None
        return user

    def basic_user(self, token):
        text = token.decode("utf-8", "replace")
        name, sep, password = text.partition(":")
        if not sep:
            return None
        domain, _, username = name.rpartition("\\")
        user = self.seeded(username, domain)
        if user is None or not hmac.compare_digest(
                user["password"].encode(), password.encode()):
            return None
        return user

    def kerberos_step(self, req, token):
        """Whether the exchange is over, the seeded user it logged on (None
        when refused) and the acceptor's reply token in base64 ("" for
        none)."""
        import gssapi
        context = req.connection.pop("kerberos", None)
        if context is None:
            creds = gssapi.Credentials(usage="accept",
                                       mechs=[gssapi.MechType.kerberos])
            context = gssapi.SecurityContext(creds=creds, usage="accept")
        try:
            reply = context.step(token)
            # A refusal may come with an error token: the library raises
            # it only when asked whether the context is complete.
            complete = context.complete
        except gssapi.exceptions.GSSError:
            return True, None, ""
        encoded = base64.b64encode(reply or b"").decode()
        if not complete:
            req.connection["kerberos"] = context
            return False, None, encoded
        name = str(context.initiator_name).partition("@")[0]
        return True, self.seeded(name, ""), encoded

    def ntlm_user(self, message, server_challenge):
        if server_challenge is None:
            return None
        try:
            flags = struct.unpack_from("<I", message, FLAGS_AT)[0]
            encoding = "utf-16-le" if flags & UNICODE else "latin-1"
            domain = field(message, DOMAIN_FIELD).decode(encoding)
            username = field(message, USER_FIELD).decode(encoding)
            nt_response = field(message, NT_FIELD)
        except (struct.error, ValueError):
            return None
        user = self.seeded(username, domain)
        if user is None:
            return None
        key = nt_hash(user["password"])
        if len(nt_response) == 24:
            expected = desl(key, server_challenge)
        elif len(nt_response) > 24:
            v2_key = hmac.new(key, (username.upper() + domain).encode(
                "utf-16-le"), "md5").digest()
            expected = hmac.new(v2_key, server_challenge + nt_response[16:],
                                "md5").digest()
            nt_response = nt_response[:16]
        else:
            return None
        return user if hmac.compare_digest(expected, nt_response) else None
