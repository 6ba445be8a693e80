"""Lock and Unlock of the emulated server: locks on documents, per user.

Lock (GET Lock/File-N) takes the document's lock for the session's user
and answers 200 with a "prop" holding the "lockdiscovery" that names the
holder, as PROPFIND reports it; taking it again is the same. Unlock (GET
Unlock/File-N) gives the lock up: 204, also when the document held none.
Both answer 409 when another user holds the lock and 412 when the target
names no document. A new version uploaded by the holder ends the lock
(lvcontent.py).
"""

import lvcontent

NO_DOCUMENT = (412, [], b"no such document\n")
LOCKED = (409, [], b"locked by another user\n")


def lock(call):
    item = lvcontent.document(call.repo, call.target)
    if item is None:
        return NO_DOCUMENT
    if item["locked_by"] not in (None, call.user):
        return LOCKED
    if item["locked_by"] is None:
        item["locked_by"] = call.user
        call.repo.save()
    text = ('<?xml version="1.0" encoding="utf-8" ?>\r\n<prop>\r\n%s\r\n'
            '</prop>\r\n' % call.replier.value(item, "lockdiscovery"))
    return 200, [("Content-Type", "text/xml; charset=utf-8")], \
        text.encode("utf-8")


def unlock(call):
    item = lvcontent.document(call.repo, call.target)
    if item is None:
        return NO_DOCUMENT
    if item["locked_by"] not in (None, call.user):
        return LOCKED
    if item["locked_by"] is not None:
        item["locked_by"] = None
        call.repo.save()
    return 204, [], b""
