"""Routing tasks of the emulated server: a user's task list, the
attributes of given tasks, and task updates.

A seed's "tasks" lists them: {"taskid": "7", "user": "alice" (whom the
task asks), "subject": ..., "requesttype": "Request", "owner": "bob" (who
routed it), "documents": ["File-20"], "isprivate": false, and the texts
"tasktype", "action", "comment", "description", "duedate", "body",
"taskrequesttype", "routingstatus", "recipientstatus",
"recipientstatustime"}; missing texts are empty.

PROPFIND/User-N whose "prop" names task properties asks for the tasks of
that user, who must be the session's own (403 for another). "gettasks"
(empty) answers a "task" per open task of the user with its "taskid",
"subject" and "requesttype". An attribute property holds
"attributes/taskids" with a "value" per task id, and answers a "task" per
named open task of the user (ids it does not know are left out) with its
"taskid" and the attribute's fields:

  gettaskactions      action
  gettaskcomments     comment, and an empty "isprivate" when private
  gettaskdescriptions description
  gettasktypes        tasktype, taskrequesttype
  gettaskstatus       routingstatus, recipientstatus, recipientstatustime
  gettaskowners       owner: the router's "lvref" (displayname, username)
  gettaskduedates     duedate
  gettaskbodies       body
  gettaskdocuments    an "lvref" (displayname) per document of the task

Texts are CDATA sections. A body that mixes task properties with others,
or an attribute without task ids, gets 400.

PROPPATCH/User-N with a "propertyupdate/set/prop" holding one element
named by the action, which holds one "task" ("taskid", optional "status",
"comment", optional empty "isprivate"), updates that open task of the
session's user: "settaskcomment" keeps the comment and the private mark;
"removetask" keeps them too, makes the status the recipient's status
(stamped with the time) and closes the task, which no list shows again.
Another action gets 400, a task the user does not have 404. The answer
is a 207 naming the action.
"""

import xml.etree.ElementTree as ET

import lvrepository
from lvpropfind import cdata, element, lvref
from lvsession import MalformedBody

TEXT_FIELDS = ("tasktype", "action", "comment", "description", "duedate",
               "body", "taskrequesttype", "routingstatus", "recipientstatus",
               "recipientstatustime")
ATTRIBUTES = {
    "gettaskactions": ("action",),
    "gettaskcomments": ("comment", "isprivate"),
    "gettaskdescriptions": ("description",),
    "gettasktypes": ("tasktype", "taskrequesttype"),
    "gettaskstatus": ("routingstatus", "recipientstatus",
                      "recipientstatustime"),
    "gettaskowners": ("owner",),
    "gettaskduedates": ("duedate",),
    "gettaskbodies": ("body",),
    "gettaskdocuments": ("documents",),
}
TASK_LIST = "gettasks"
ACTIONS = ("settaskcomment", "removetask")
FORBIDDEN = (403, [], b"the tasks of another user\n")
NO_TASK = (404, [], b"no such task\n")


def seeded(seed, user_of):
    """The repository's task records of a seed; user_of maps a user name
    to its handle."""
    tasks, seen = [], set()
    for entry in seed.get("tasks", []):
        taskid = str(entry["taskid"])
        if taskid in seen:
            raise lvrepository.SeedError("task %r given twice" % taskid)
        seen.add(taskid)
        task = {"taskid": taskid, "user": user_of(entry["user"]),
                "owner": user_of(entry["owner"]) if entry.get("owner")
                else None,
                "subject": entry.get("subject", ""),
                "requesttype": entry.get("requesttype", ""),
                "documents": list(entry.get("documents", [])),
                "isprivate": bool(entry.get("isprivate")), "open": True}
        for name in TEXT_FIELDS:
            task[name] = str(entry.get(name, ""))
        tasks.append(task)
    return tasks


def parse_xml(body):
    try:
        return ET.fromstring(body)
    except ET.ParseError:
        return None


def task_request(body):
    """[(property, task ids or None)] of a propfind body that asks task
    properties, None for any other body."""
    root = parse_xml(body)
    if root is None or root.tag != "propfind" or [c.tag for c in root] != [
            "prop"]:
        return None
    names = [c.tag for c in root[0]]
    asked = [n for n in names if n == TASK_LIST or n in ATTRIBUTES]
    if not asked:
        return None
    if len(asked) != len(names):
        raise MalformedBody("task properties mixed with others")
    wanted = []
    for prop in root[0]:
        if prop.tag == TASK_LIST:
            if len(prop):
                raise MalformedBody("gettasks is not empty")
            wanted.append((prop.tag, None))
            continue
        ids = prop.find("attributes/taskids")
        if ids is None:
            raise MalformedBody("%s names no task ids" % prop.tag)
        wanted.append((prop.tag, [(v.text or "").strip()
                                  for v in ids.findall("value")]))
    return wanted


def task_update(body):
    """(action, task element) of a task update body, None for any other
    body."""
    root = parse_xml(body)
    if root is None or root.tag != "propertyupdate":
        return None
    found = root.findall("set/prop/*/task")
    if not found:
        return None
    prop = root.find("set/prop")
    if len(root) != 1 or len(root[0]) != 1 or len(prop) != 1 \
            or len(prop[0]) != 1:
        raise MalformedBody("a task update holds one action of one task")
    return prop[0].tag, found[0]


def open_tasks(repo, user):
    return [t for t in repo.tasks if t["user"] == user and t["open"]]


def user_ref(repo, handle):
    user = repo.users.get(handle)
    if user is None:
        return ""
    return lvref(handle, element("displayname", cdata(user["displayname"]))
                 + element("username", cdata(user["username"])))


def field(repo, task, name):
    if name == "isprivate":
        return "<isprivate/>" if task["isprivate"] else ""
    if name == "owner":
        ref = user_ref(repo, task["owner"]) if task["owner"] else ""
        return element("owner", ref) if ref else ""
    if name == "documents":
        refs = []
        for handle in task["documents"]:
            item = repo.item(handle)
            if item is not None:
                refs.append(lvref(item["handle"], element(
                    "displayname", cdata(item["name"]))))
        return "".join(refs)
    return element(name, cdata(task[name]))


def propfind(call, user, body):
    """The answer to a PROPFIND of a user's tasks, None when the body asks
    for no task property."""
    wanted = task_request(body)
    if wanted is None:
        return None
    if user != call.user:
        return FORBIDDEN
    repo = call.repo
    tasks = open_tasks(repo, user)
    lines = []
    for name, ids in wanted:
        if ids is None:
            inner = "".join(element("task", element("taskid", cdata(t["taskid"]))
                                    + element("subject", cdata(t["subject"]))
                                    + element("requesttype",
                                              cdata(t["requesttype"])))
                            for t in tasks)
        else:
            by_id = {t["taskid"]: t for t in tasks}
            inner = "".join(
                element("task", element("taskid", cdata(i)) + "".join(
                    field(repo, by_id[i], f) for f in ATTRIBUTES[name]))
                for i in ids if i in by_id)
        lines.append(element(name, inner))
    text = ('<?xml version="1.0" encoding="utf-8" ?>\r\n<multistatus>\r\n'
            + call.replier.response(call.base, user, lines)
            + "</multistatus>\r\n")
    return 207, [("Content-Type", "text/xml; charset=utf-8")], \
        text.encode("utf-8")


def proppatch(call):
    """The answer to a task update of the target user, None when the body
    is no task update."""
    update = task_update(call.req.body or b"")
    if update is None:
        return None
    action, task_element = update
    if action not in ACTIONS:
        raise MalformedBody("unknown task action %s" % action)
    taskid = (task_element.findtext("taskid") or "").strip()
    if not taskid:
        raise MalformedBody("a task update names no task")
    if call.target != call.user:
        return FORBIDDEN
    tasks = [t for t in open_tasks(call.repo, call.user)
             if t["taskid"] == taskid]
    if not tasks:
        return NO_TASK
    task = tasks[0]
    task["comment"] = task_element.findtext("comment") or ""
    task["isprivate"] = task_element.find("isprivate") is not None
    status = task_element.findtext("status")
    if action == "removetask":
        if status:
            task["recipientstatus"] = status
        task["recipientstatustime"] = lvrepository.iso_now()
        task["open"] = False
    call.repo.save()
    text = ('<?xml version="1.0" encoding="utf-8" ?>\r\n<multistatus>\r\n'
            + call.replier.response(call.base, call.target,
                                    ["<%s/>" % action])
            + "</multistatus>\r\n")
    return 207, [("Content-Type", "text/xml; charset=utf-8")], \
        text.encode("utf-8")
