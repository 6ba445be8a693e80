"""Password rules, password changes and the user-properties API of the
emulated server.

The seed's "password_policy" gives the site's rules by the names of the
server property "password_constraints" (minimum_password_length,
must_contain_alpha, must_contain_numeric, must_contain_punctuation,
must_contain_mixed_case, may_reuse_current_password,
may_use_username_variants, password_aging_interval; the two "may" ones
1 and the others 0 when left out, so that no rule holds). A PROPFIND of the
site answers them as child elements of "password_constraints"; one that
asks for them (and the session lifetime) alone is answered without a
session too, as an expired password's change asks them before it has one
(lvcommands.py).

A new password, given by a Login's "newpassword" or by a PROPPATCH of the
user's "password", must pass the rules; one that breaks them is refused
with 401 and "Failed password policy: ..." and the old password stays.

A user's seeded "password_expiration" (a text) is his property
"passwordExpiration": a PROPFIND of "User-N" that asks for it, his
"username" or his "domain" answers those asked for among these and his
"displayname" (a user is no item: a PROPFIND of item properties alone
stays unknown).

GET lvweb/API2/User/properties answers the session's user as
<object handle="User-N"><username>..</username><domain>..</domain>
</object>; with the switch api1=1 a server of the older API answers it
with a 302 to lvweb/API1/User-N/properties instead, which answers the same
document for that handle. With the switch user-hops=N the API2 request
first answers N 302s, each to itself with the query "hop=K" (K from 1),
before its answer.
"""

import lvsession

CONSTRAINTS = ("minimum_password_length", "must_contain_alpha",
               "must_contain_numeric", "must_contain_punctuation",
               "must_contain_mixed_case", "may_reuse_current_password",
               "may_use_username_variants", "password_aging_interval")


def rules(repo):
    policy = repo.password_policy or {}
    return {name: int(policy.get(name, 1 if name.startswith("may_") else 0))
            for name in CONSTRAINTS}


def constraints_xml(repo):
    """The site property "password_constraints" as its elements."""
    return ("<password_constraints>"
            + "".join("<%s>%d</%s>" % (name, value, name)
                      for name, value in rules(repo).items())
            + "</password_constraints>")


def violation(repo, user, new_password):
    """The rule a new password of the user breaks, or None."""
    r = rules(repo)
    if len(new_password) < r["minimum_password_length"]:
        return "too short"
    if r["must_contain_alpha"] & 1 and not any(c.isalpha() for c in new_password):
        return "no letter"
    if r["must_contain_numeric"] & 1 and not any(c.isdigit() for c in new_password):
        return "no digit"
    if r["must_contain_punctuation"] & 1 and all(c.isalnum() for c in new_password):
        return "no punctuation mark"
    if r["must_contain_mixed_case"] & 1 and (new_password.lower() == new_password
                                             or new_password.upper() == new_password):
        return "not of mixed case"
    if not r["may_reuse_current_password"] & 1 and new_password == user["password"]:
        return "the current password"
    if not r["may_use_username_variants"] & 1 and \
            user["username"].lower() in new_password.lower():
        return "a variant of the user name"
    return None


def refusal(reason):
    return 401, [("Lumavault-Error", "Failed password policy: %s." % reason)], b""


def change(repo, user, update):
    """A PROPPATCH's new "password" for the user: None when it was taken,
    else the refusal; None too when the update sets no password."""
    passwords = [value for name, value in update if name == "password"]
    if not passwords:
        return None
    broken = violation(repo, user, passwords[-1])
    if broken is not None:
        return refusal(broken)
    user["password"] = passwords[-1]
    user["password_state"] = "ok"
    repo.save()
    return None


def user_response(replier, base, handle, names):
    """A PROPFIND answer of a user: his name, display name, domain and
    password expiry, those asked for."""
    user = replier.repo.users[handle]
    values = {"username": user["username"], "displayname": user["displayname"],
              "domain": user["domain"],
              "passwordExpiration": user.get("password_expiration")}
    from lvpropfind import cdata, element
    present = [n for n in names if values.get(n)]
    return replier.response(base, handle,
                            [element(n, cdata(values[n])) for n in present],
                            missing=[n for n in names if not values.get(n)])


def properties_document(user):
    from xml.sax.saxutils import escape, quoteattr
    return ("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
            "<object handle=%s>\r\n  <username>%s</username>\r\n"
            "  <domain>%s</domain>\r\n</object>\r\n"
            % (quoteattr(user["handle"]), escape(user["username"]),
               escape(user["domain"]))).encode("utf-8")


def user_properties(call):
    """GET lvweb/API2/User/properties and lvweb/API1/User-N/properties."""
    api = call.req.path.split("/lvweb/", 1)[1].split("/", 1)[0]
    if call.user is None:
        return lvsession.refused(lvsession.SESSION_EXPIRED)
    if api == "API2":
        if call.target != "User" or call.suffix != "properties":
            return 404, [], b"not found\n"
        host = call.req.header("host") or "127.0.0.1"
        hop = int((call.req.query.get("hop") or ["0"])[0])
        if hop < int(call.faults.get("user-hops", "0")):
            return 302, [("Location", "http://%s%slvweb/API2/User/properties"
                          "?hop=%d" % (host, call.base, hop + 1))], b""
        if call.faults.get("api1") == "1":
            return 302, [("Location", "http://%s%slvweb/API1/%s/properties"
                          % (host, call.base, call.user))], b""
        handle = call.user
    else:
        handle = call.target
        if handle not in call.repo.users or call.suffix != "properties":
            return 404, [], b"not found\n"
    return 200, [("Content-Type", "text/xml; charset=utf-8")], \
        properties_document(call.repo.users[handle])
