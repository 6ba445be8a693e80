"""Self-tests of the routing tasks: a user's list, task attributes and
task updates."""

import json
import os
import xml.etree.ElementTree as ET

import test_plvserver

TASKS = [
    {"taskid": "7", "user": "alice", "owner": "bob", "subject": "Review",
     "requesttype": "Request", "documents": ["File-20", "File-21"],
     "tasktype": "Review", "comment": "first <look>", "duedate":
     "2026-12-20T12:00:00Z", "body": "Please review", "isprivate": True},
    {"taskid": "8", "user": "alice", "subject": "Note",
     "requesttype": "Information", "documents": ["File-21"]},
    {"taskid": "9", "user": "bob", "subject": "Bob's", "requesttype":
     "Request"}]


def task_body(props):
    return ("<propfind><prop>%s</prop></propfind>" % props).encode()


def attribute(name, ids):
    return ("<%s><attributes><taskids>%s</taskids></attributes></%s>"
            % (name, "".join("<value>%s</value>" % i for i in ids), name))


def update_body(action, taskid, comment="", status=None, private=False):
    return ("<propertyupdate><set><prop><%s><task><taskid>%s</taskid>%s"
            "<comment><![CDATA[%s]]></comment>%s</task></%s></prop></set>"
            "</propertyupdate>" % (
                action, taskid,
                "" if status is None else "<status>%s</status>" % status,
                comment, "<isprivate/>" if private else "", action)).encode()


class TasksTest(test_plvserver.RepositoryTest):
    seed = dict(test_plvserver.SEED, tasks=TASKS)

    def ask_tasks(self, target, props, cookie=None):
        return self.command("POST", "PROPFIND", target, cookie=cookie,
                            headers=["Content-Type: text/xml", "Depth: 0"],
                            body=task_body(props))

    def prop(self, target, props):
        r = self.ask_tasks(target, props)
        self.assertEqual(r.status, 207, r.body)
        return ET.fromstring(r.body).find("response/propstat/prop")

    def test_the_list_and_the_attributes_of_the_users_tasks(self):
        listed = self.prop("User-5", "<gettasks/>").find("gettasks")
        self.assertEqual([(t.findtext("taskid"), t.findtext("subject"),
                           t.findtext("requesttype")) for t in listed],
                         [("7", "Review", "Request"),
                          ("8", "Note", "Information")])
        prop = self.prop("User-5", attribute("gettaskcomments", ["7", "8",
                                                                 "9"])
                         + attribute("gettaskowners", ["7"])
                         + attribute("gettaskdocuments", ["7"]))
        comments = prop.find("gettaskcomments")
        # Bob's task is not alice's to read.
        self.assertEqual([t.findtext("taskid") for t in comments], ["7", "8"])
        self.assertEqual(comments[0].findtext("comment"), "first <look>")
        self.assertIsNotNone(comments[0].find("isprivate"))
        self.assertIsNone(comments[1].find("isprivate"))
        owner = prop.find("gettaskowners/task/owner/lvref")
        self.assertEqual((owner.get("handle"), owner.findtext("username")),
                         ("User-6", "bob"))
        self.assertEqual([r.get("handle") for r in
                          prop.findall("gettaskdocuments/task/lvref")],
                         ["File-20", "File-21"])

    def test_refusals(self):
        cases = [("another user's tasks", "User-6", "<gettasks/>", 403),
                 ("task names mixed with others", "User-5",
                  "<gettasks/><displayname/>", 400),
                 ("an attribute without task ids", "User-5",
                  "<gettaskbodies/>", 400)]
        for case, target, props, status in cases:
            with self.subTest(case=case):
                self.assertEqual(self.ask_tasks(target, props).status,
                                 status)

    def test_updates_keep_comments_and_close_removed_tasks(self):
        def patch(body, target="User-5"):
            return self.command("POST", "PROPPATCH", target,
                                headers=["Content-Type: text/xml"], body=body)
        r = patch(update_body("settaskcomment", "8", "seen ]]", private=True))
        self.assertEqual(r.status, 207, r.body)
        r = patch(update_body("removetask", "7", "fine", "Reviewed"))
        self.assertEqual(r.status, 207, r.body)
        with open(os.path.join(self.repo, "repository.json")) as f:
            stored = {t["taskid"]: t for t in json.load(f)["tasks"]}
        self.assertEqual((stored["8"]["comment"], stored["8"]["isprivate"],
                          stored["8"]["open"]), ("seen ]]", True, True))
        self.assertEqual((stored["7"]["comment"], stored["7"]["isprivate"],
                          stored["7"]["recipientstatus"],
                          stored["7"]["open"]),
                         ("fine", False, "Reviewed", False))
        listed = self.prop("User-5", "<gettasks/>").find("gettasks")
        self.assertEqual([t.findtext("taskid") for t in listed], ["8"])
        cases = [("a removed task", update_body("removetask", "7"),
                  "User-5", 404),
                 ("another user's task", update_body("removetask", "9"),
                  "User-5", 404),
                 ("another user", update_body("removetask", "9"),
                  "User-6", 403),
                 ("an unknown action", update_body("approve", "8"),
                  "User-5", 400)]
        for case, body, target, status in cases:
            with self.subTest(case=case):
                self.assertEqual(patch(body, target).status, status)

    def test_a_refused_update_leaves_the_task_and_a_failed_one_changes_it(self):
        def stored(taskid):
            with open(os.path.join(self.repo, "repository.json")) as f:
                task = [t for t in json.load(f)["tasks"]
                        if t["taskid"] == taskid][0]
            return task["comment"], task["open"]
        before = stored("7")
        cases = [("refuse=500", 500, before),
                 ("refuse=403", 403, before),
                 # A server that stored the update and then failed.
                 ("status=500", 500, ("fine", False))]
        for fault, status, after in cases:
            with self.subTest(fault=fault):
                r = self.command("POST", "PROPPATCH", "User-5",
                                 headers=["Content-Type: text/xml",
                                          "X-Plv-Fault: " + fault],
                                 body=update_body("removetask", "7", "fine",
                                                  "Reviewed"))
                self.assertEqual(r.status, status, r.body)
                self.assertEqual(stored("7"), after)
