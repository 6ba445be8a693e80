"""Lock and Unlock of the emulated server: locks on documents, per user.

Lock (GET Lock/File-N) takes the document's lock for the session's user
and answers 200 with a "prop" holding the "lockdiscovery" that names the
holder, as PROPFIND reports it; taking it again is the same. Unlock (GET
Unlock/File-N) gives the lock up: 204, also when the document held none,
unless the switch unlock=409 is set: then an unlock of a document nobody
has locked answers 409 with the text "Objekt nicht gesperrt". Both answer
409 with the same "prop" body, naming the holder, when another user holds
the lock, and 412 when the target names no document. A new version
uploaded by the holder ends the lock (lvcontent.py).
"""

import lvcontent

NO_DOCUMENT = (412, [], b"no such document\n")
NOT_LOCKED = "Objekt nicht gesperrt"


def discovery(call, item):
    """The "prop" body that names the document's lock holder."""
    text = ('<?xml version="1.0" encoding="utf-8" ?>\r\n<prop>\r\n%s\r\n'
            '</prop>\r\n' % call.replier.value(item, "lockdiscovery"))
    return [("Content-Type", "text/xml; charset=utf-8")], text.encode("utf-8")


def held(call, item):
    """409: another user holds the document's lock."""
    headers, body = discovery(call, item)
    return (409, headers, body)


def lock(call):
    item = lvcontent.document(call.repo, call.target)
    if item is None:
        return NO_DOCUMENT
    if item["locked_by"] not in (None, call.user):
        return held(call, item)
    if item["locked_by"] is None:
        item["locked_by"] = call.user
        call.repo.save()
    headers, body = discovery(call, item)
    return (200, headers, body)


def unlock(call):
    item = lvcontent.document(call.repo, call.target)
    if item is None:
        return NO_DOCUMENT
    if item["locked_by"] not in (None, call.user):
        return held(call, item)
    if item["locked_by"] is None:
        if call.faults.get("unlock") == "409":
            return 409, [("Content-Type", "text/plain; charset=utf-8")], \
                (NOT_LOCKED + "\n").encode("utf-8")
        return 204, [], b""
    item["locked_by"] = None
    call.repo.save()
    return 204, [], b""
