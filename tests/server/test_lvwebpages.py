"""Self-tests of the site's start page and the routing wizard's pages."""

import test_plvserver
from test_plvserver import request


class WebPagesTest(test_plvserver.RepositoryTest):
    def web(self, path):
        return self.ask(request("GET", "/lvweb/" + path, [self.alice]))

    def test_the_start_page(self):
        r = self.web("HomePage")
        self.assertEqual(r.status, 200)
        self.assertIn(b"<title>Lumavault</title>", r.body)

    def test_the_wizard_lists_the_documents(self):
        r = self.web("routing/wizard_p1.jsp?documents=Document-20%26File-21")
        self.assertEqual(r.status, 200)
        self.assertIn(b'<li data-handle="File-20">report</li>', r.body)
        self.assertIn(b'data-handle="File-21"', r.body)
        r = self.web("routing/routing_wizard_link.jsp?documents=Document-20")
        self.assertEqual(r.status, 200)

    def test_what_it_cannot_route_is_the_system_error_page(self):
        for path in ("routing/wizard_p1.jsp?documents=Document-999",
                     "routing/wizard_p1.jsp?documents=Collection-12",
                     "routing/wizard_p1.jsp", "routing/other.jsp"):
            r = self.web(path)
            self.assertEqual(r.status, 500, path)
            self.assertIn(b"<title>Lumavault System Error</title>", r.body)
            self.assertIn(b'name="lvexception"', r.body)
