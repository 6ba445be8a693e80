// Form posts and searches as the emulated server receives them: a post
// goes to its URL itself, the searches to their command below the base,
// each with its body's type and length.
#include "gateway/objects/lvobjsearch.h"
#include "requestfixture.h"

#include <string>

namespace {

class SearchSendTest : public RequestTest {
protected:
    // Sends the request with its body to the URL of the path; the request
    // as the server logged it.
    std::string Send(CLvObjPost& Request, const std::string& Body, const std::string& Path)
    {
        Request.formText.Assign(Body.c_str());
        std::string Address = Url(Path);
        std::u16string Wide(Address.begin(), Address.end());
        EXPECT_EQ(Request.SendRequest(Wide.c_str()), LVOSTR_INPROG);
        EXPECT_STREQ(Request.formText.GetText(), "");
        RunRequest();
        EXPECT_EQ(Sink->Completions, 1);
        return LastRequest();
    }

};

struct Case {
    const char* What;
    int Kind;    // 0 post, 1 form search, 2 XML search
    const char* Path;
    const char* RequestLine;
    const char* ContentType;
};

TEST_F(SearchSendTest, EachRequestGoesToItsTarget)
{
    const std::string Form = "gwtitle=Plan&max_hits=5";
    const Case Cases[] = {
        {"a post to its URL", 0, "/lvcgi/lv.py/ApplyProps/Collection-2",
         "POST /lvcgi/lv.py/ApplyProps/Collection-2 HTTP/1.1\r\n", "application/x-www-form-urlencoded"},
        {"the form search below the base", 1, "/lvcgi/lv.py", "POST /lvcgi/lv.py/ApplySearch HTTP/1.1\r\n",
         "application/x-www-form-urlencoded"},
        {"a base that names the command", 1, "/lvcgi/lv.py/ApplySearch", "POST /lvcgi/lv.py/ApplySearch HTTP/1.1\r\n",
         "application/x-www-form-urlencoded"},
        {"the XML search below the base", 2, "/lvcgi/lv.py/", "POST /lvcgi/lv.py/Search HTTP/1.1\r\n", "text/xml"},
    };
    for (const Case& C : Cases) {
        Sink->Completions = 0;
        std::unique_ptr<CLvObjPost> Request;
        if (C.Kind == 0)
            Request = std::make_unique<CLvObjPost>(Access.Get(), Sink.get(), Settings.Get());
        else if (C.Kind == 1)
            Request = std::make_unique<CLvObjSearch>(Access.Get(), Sink.get(), Settings.Get());
        else
            Request = std::make_unique<CLvXmlSearch>(Access.Get(), Sink.get(), Settings.Get());
        EXPECT_EQ(Request->commandId, C.Kind == 0 ? CMDID_HTTP_POST : CMDID_SEARCH) << C.What;
        std::string Sent = Send(*Request, Form, C.Path);
        EXPECT_EQ(Sent.rfind(C.RequestLine, 0), 0u) << C.What << "\n" << Sent;
        EXPECT_NE(Sent.find(std::string("Content-Type: ") + C.ContentType), std::string::npos) << C.What << Sent;
        // The post client ends the body with its line end.
        EXPECT_NE(Sent.find("Content-Length: " + std::to_string(Form.size() + 2) + "\r\n"), std::string::npos)
            << C.What << Sent;
        // The searches show the server's host as their target.
        std::string Host = C.Kind != 0 ? "127.0.0.1:" + std::to_string(Server.Port()) : Url(C.Path);
        EXPECT_EQ(std::u16string(Request->targetText), std::u16string(Host.begin(), Host.end())) << C.What;
    }
}

}  // namespace
