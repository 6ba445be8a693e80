"""The emulated server's own web pages under "lvweb/".

"HomePage" answers the site's start page (text/html, titled "Lumavault").
"routing/PAGE?documents=A&B" (the routing wizard's first page,
wizard_p1.jsp, and the single-document link, routing_wizard_link.jsp)
answers the wizard page for the documents named, one list item ("li")
each with the document's handle in "data-handle" and its title as text;
a document the repository does not hold, an unknown page or no document
at all gives the server's error page: 500, titled "Lumavault System
Error", with the reason in a hidden input named "lvexception", as the
server's own error pages carry it.
"""

from html import escape

ROUTING_PAGES = ("wizard_p1.jsp", "routing_wizard_link.jsp")


def html(status, title, body):
    text = ("<html>\r\n<head><title>%s</title></head>\r\n<body>\r\n%s"
            "</body>\r\n</html>\r\n" % (escape(title), body))
    return status, [("Content-Type", "text/html; charset=utf-8")], \
        text.encode("utf-8")


def system_error(reason):
    return html(500, "Lumavault System Error",
                "<h1>System Error</h1>\r\n"
                '<input type="hidden" name="lvexception" value="%s">\r\n'
                % escape(reason, quote=True))


def home(call):
    return html(200, "Lumavault", "<h1>Lumavault</h1>\r\n")


def routing(call):
    if call.target not in ROUTING_PAGES:
        return system_error("no routing page " + call.target)
    names = [n for value in call.req.query.get("documents", [])
             for n in value.split("&") if n]
    if not names:
        return system_error("no documents to route")
    rows = []
    for name in names:
        item = call.repo.item(name)
        if item is None or "children" in item:
            return system_error("no document " + name)
        rows.append('<li data-handle="%s">%s</li>\r\n'
                    % (escape(item["handle"]), escape(item["name"])))
    return html(200, "Routing wizard",
                '<ul class="documents">\r\n%s</ul>\r\n' % "".join(rows))
