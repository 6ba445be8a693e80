"""The administrator's configuration document of the emulated server.

A seed's "admin_config" {"name": "LVClientAdminCfg.xml", "document":
"<cfg>...</cfg>"} is the document a client fetches after its logon: a GET
of any path whose last segment is the name answers it as text/xml; the
name defaults to "LVClientAdminCfg.xml". Without "admin_config" such a GET
is answered 404.
"""

DEFAULT_NAME = "LVClientAdminCfg.xml"


class AdminConfig:
    def __init__(self, repo):
        self.config = repo.admin_config or {}

    def takes(self, req):
        name = self.config.get("name", DEFAULT_NAME)
        return req.method in ("GET", "HEAD") and \
            req.path.rsplit("/", 1)[-1] == name

    def answer(self, req):
        if "document" not in self.config:
            return 404, [], b"no administrator configuration\n"
        return 200, [("Content-Type", "text/xml")], \
            self.config["document"].encode("utf-8")
