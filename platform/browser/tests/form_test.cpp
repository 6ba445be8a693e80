// A form filled through the document model and submitted sends exactly
// the fields a browser sends, in each encoding, with the jar's cookie; the
// emulated server keeps what it was sent.
#include "browserfixture.h"

#include "fs/fsmap.h"
#include "wininet/cookiejar.h"
#include "wininet/wininet.h"

#include <filesystem>
#include <fstream>

namespace {

// Serves one page with a large form from an emulated server, drives it through the document
// interfaces and compares what the server stored and logged with literal texts. SetUp starts the
// server and puts the page and a file to upload in place. Fill then changes the controls, a
// button's click or submit() sends the form, and bodies are read from the server's folder while
// headers come from its log. The last test uses no form: it hands post data to the browser itself,
// through Go and through IDispatch.
const char FormPage[] = R"(<html><head><title>Check-in</title></head><body>
<form id="f" action="/posted/body.txt" method="post">
<input type="text" name="user">
<input type="password" name="secret" value="pw">
<input type="hidden" name="token" value="t 1&amp;2">
<input type="checkbox" name="news" value="yes">
<input type="checkbox" name="spam">
<input type="radio" name="size" value="s" checked>
<input type="radio" name="size" value="l">
<select name="color" multiple><option>red</option><option value="g">green</option><option>blue</option></select>
<textarea name="note"></textarea>
<input type="file" name="upload">
<input type="text" name="off" value="x" disabled>
<input type="submit" name="go" value="Send">
<input type="submit" name="other" value="Other">
</form>
<form id="g" action="/posted/other.txt"><input name="q" value="never sent"></form>
</body></html>)";

class FormTest : public BrowserTest {
protected:
    void SetUp() override
    {
        BrowserTest::SetUp();
        // A fatal failure in SetUp keeps gtest from running the test body, so the tests can rely
        // on a started server.
        ASSERT_TRUE(m_server.Start(Root() + "/server"));
        // The temporary stream is destroyed at the end of the statement, so the page is flushed
        // and closed before any request for it.
        std::ofstream(m_server.Folder() + "/form.html") << FormPage;
        std::string Upload;
        ASSERT_EQ(plvfs::MapPath(u"C:\\upload\\note.txt", Upload), 0);
        std::filesystem::create_directories(std::filesystem::path(Upload).parent_path());
        // Binary, with one CRLF and one bare LF: the multipart body must carry these bytes
        // unchanged, unlike the textarea's text, whose line break is rewritten.
        std::ofstream(Upload, std::ios::binary) << "file body\r\nsecond line\n";
    }
    std::string Url(const std::string& Path) const
    {
        // Path comes without a leading slash; an empty Path gives the root of the site, which the
        // cookie is set for.
        return "http://127.0.0.1:" + std::to_string(m_server.Port()) + "/" + Path;
    }

    // The element of that name in the document, as the interface asked for.
    template <typename I> I* Named(IHTMLDocument2* Doc, const WCHAR* Name, REFIID Iid, LONG Index = -1)
    {
        IHTMLElementCollection* All = nullptr;
        I* Found = nullptr;
        if (Doc->get_all(&All) != S_OK)
            return nullptr;
        VARIANT Key, At;
        Key.vt = VT_BSTR;
        Key.bstrVal = SysAllocString(Name);
        // Stays VT_EMPTY for a negative Index, which looks up by name alone. Index 1 with the name
        // "size" picks the second of the two radio buttons.
        VariantInit(&At);
        if (Index >= 0) {
            At.vt = VT_I4;
            At.lVal = Index;
        }
        IDispatch* Item = nullptr;
        if (All->item(Key, At, &Item) == S_OK && Item != nullptr) {
            // Found gets a reference of its own, so Item can be released here and the caller must
            // release what it gets. The result is null when the name or the interface is not
            // there.
            Item->QueryInterface(Iid, (void**)&Found);
            Item->Release();
        }
        // Frees the name's BSTR; At holds at most an integer and needs no clearing.
        VariantClear(&Key);
        All->Release();
        return Found;
    }

    // Fills the form as a user would, through the model.
    void Fill(IHTMLDocument2* Doc)
    {
        IHTMLInputElement* User = Named<IHTMLInputElement>(Doc, u"user", IID_IHTMLInputElement);
        // The ASSERT macros return from the function they stand in, so Fill has to be void, and a
        // failure ends Fill rather than the test that called it.
        ASSERT_NE(User, nullptr);
        // Characters of two and three UTF-8 bytes and a space: the euro sign has to arrive as
        // %E2%82%AC and the space as a plus sign.
        BSTR Text = SysAllocString(u"Gr\u00fc\u00dfe \u20ac");
        EXPECT_EQ(User->put_value(Text), S_OK);
        SysFreeString(Text);
        User->Release();
        IHTMLInputElement* News = Named<IHTMLInputElement>(Doc, u"news", IID_IHTMLInputElement);
        ASSERT_NE(News, nullptr);
        EXPECT_EQ(News->put_checked(VARIANT_TRUE), S_OK);
        News->Release();
        // Clicking the second radio button clears the first.
        IHTMLElement* Large = Named<IHTMLElement>(Doc, u"size", IID_IHTMLElement, 1);
        ASSERT_NE(Large, nullptr);
        EXPECT_EQ(Large->click(), S_OK);
        Large->Release();
        IHTMLSelectElement* Color = Named<IHTMLSelectElement>(Doc, u"color", IID_IHTMLSelectElement);
        ASSERT_NE(Color, nullptr);
        // Entries 0 and 2 are red and blue, with green left out between them. Neither has a value
        // attribute, so their text is sent, as color=red and color=blue.
        for (LONG Index : {0, 2}) {
            VARIANT At, None;
            At.vt = VT_I4;
            At.lVal = Index;
            VariantInit(&None);
            IDispatch* Item = nullptr;
            IHTMLOptionElement* Option = nullptr;
            ASSERT_EQ(Color->item(At, None, &Item), S_OK);
            ASSERT_EQ(Item->QueryInterface(IID_IHTMLOptionElement, (void**)&Option), S_OK);
            EXPECT_EQ(Option->put_selected(VARIANT_TRUE), S_OK);
            Option->Release();
            Item->Release();
        }
        Color->Release();
        IHTMLTextAreaElement* Note = Named<IHTMLTextAreaElement>(Doc, u"note", IID_IHTMLTextAreaElement);
        ASSERT_NE(Note, nullptr);
        // The bare line feed has to go out as CR LF, written %0D%0A in the urlencoded form.
        Text = SysAllocString(u"line1\nline2");
        EXPECT_EQ(Note->put_value(Text), S_OK);
        SysFreeString(Text);
        Note->Release();
        IHTMLInputElement* Upload = Named<IHTMLInputElement>(Doc, u"upload", IID_IHTMLInputElement);
        ASSERT_NE(Upload, nullptr);
        // The same Windows path that SetUp mapped. The whole path is put in, but only note.txt may
        // appear as the file name in the request.
        Text = SysAllocString(u"C:\\upload\\note.txt");
        EXPECT_EQ(Upload->put_value(Text), S_OK);
        SysFreeString(Text);
        Upload->Release();
    }

    // The header line Name of the last logged request whose line holds Target.
    std::string LoggedHeader(const std::string& Target, const std::string& Name) const
    {
        // Tells three outcomes apart: this text when no line matches, "(none)" when the request
        // lacked the header, otherwise the header with its name. Later matches overwrite earlier
        // ones, which matters because two cases post to the same address.
        std::string Found = "(no request)";
        for (const std::string& Line : m_server.LogLines()) {
            // Callers end Target with the space that follows the address in the request line, so a
            // longer address with the same beginning does not match.
            if (Line.find(Target) == std::string::npos)
                continue;
            size_t At = Line.find("\"" + Name + ": ");
            // At is the opening quote, and the header ends at the next one. With "Cookie: Jar=1"
            // quoted from position 10 to 24, this takes 24 - 10 - 1 = 13 characters from position
            // 11.
            Found = At == std::string::npos ? "(none)" : Line.substr(At + 1, Line.find('"', At + 1) - At - 1);
        }
        return Found;
    }

    // gtest makes a new fixture for each test, so every test has its own server and log.
    PlvEmulatedServer m_server;
};

TEST_F(FormTest, TheSubmittedBodyIsWhatABrowserSendsInEachEncoding)
{
    // Document order, not the order Fill works in. The token "t 1&amp;2" is first decoded to "t
    // 1&2" and then sent as t+1%262. Missing on purpose are the unticked spam, the disabled off,
    // the button that was not clicked and the other form's q.
    const std::string Fields = "user=Gr%C3%BC%C3%9Fe+%E2%82%AC&secret=pw&token=t+1%262&news=yes&size=l&color=red&"
                               "color=blue&note=line1%0D%0Aline2&upload=note.txt&go=Send";
    // The literal is split before the "e" because a hex escape takes every hex digit that follows,
    // and \x9fe would be read as one character.
    const std::string Multipart =
        "--@\r\nContent-Disposition: form-data; name=\"user\"\r\n\r\nGr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac\r\n"
        "--@\r\nContent-Disposition: form-data; name=\"secret\"\r\n\r\npw\r\n"
        "--@\r\nContent-Disposition: form-data; name=\"token\"\r\n\r\nt 1&2\r\n"
        "--@\r\nContent-Disposition: form-data; name=\"news\"\r\n\r\nyes\r\n"
        "--@\r\nContent-Disposition: form-data; name=\"size\"\r\n\r\nl\r\n"
        "--@\r\nContent-Disposition: form-data; name=\"color\"\r\n\r\nred\r\n"
        "--@\r\nContent-Disposition: form-data; name=\"color\"\r\n\r\nblue\r\n"
        "--@\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nline1\r\nline2\r\n"
        "--@\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"note.txt\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\nfile body\r\nsecond line\n\r\n"
        "--@\r\nContent-Disposition: form-data; name=\"go\"\r\n\r\nSend\r\n"
        "--@--\r\n";
    struct Case {
        const WCHAR* Method;
        const WCHAR* Encoding;
        std::string Stored;    // "@" stands for the boundary; empty: a GET
        std::string Target;
        // Compared as a prefix, since the multipart type goes on with a boundary that differs from
        // the text here. "(none)" is what LoggedHeader gives for a GET, which has no body to
        // describe.
        std::string ContentType;
    } Cases[] = {
        {u"post", u"application/x-www-form-urlencoded", Fields, "POST /posted/body.txt ",
         "Content-Type: application/x-www-form-urlencoded"},
        {u"post", u"multipart/form-data", Multipart, "POST /posted/body.txt ", "Content-Type: multipart/form-data"},
        {u"get", u"application/x-www-form-urlencoded", "", "GET /posted/body.txt?" + Fields + " ", "(none)"},
    };
    std::string Site = Url("");
    // The expiry date makes this a persistent cookie and the path covers /posted/, so all three
    // cases and curl at the end can expect it.
    ASSERT_TRUE(InternetSetCookieW(std::u16string(Site.begin(), Site.end()).c_str(), NULL,
                                   u"Jar=1; path=/; expires=Fri, 31 Dec 2099 23:59:59 GMT"));
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Target);
        // Removes the body the case before left, so an old file cannot pass for a new one. A file
        // that does not exist yet is no error.
        std::filesystem::remove(m_server.Folder() + "/posted/body.txt");
        // The page is loaded afresh for each case, so Fill starts from the defaults in the markup.
        ASSERT_EQ(Go(m_browser, Url("form.html")), S_OK);
        IHTMLDocument2* Doc = DocumentOf(m_browser);
        ASSERT_NE(Doc, nullptr);
        Fill(Doc);
        IHTMLFormElement* Form = Named<IHTMLFormElement>(Doc, u"f", IID_IHTMLFormElement);
        ASSERT_NE(Form, nullptr);
        BSTR Method = SysAllocString(C.Method), Encoding = SysAllocString(C.Encoding);
        // Method and encoding are changed on the loaded form, which lets one page serve all three
        // cases.
        EXPECT_EQ(Form->put_method(Method), S_OK);
        EXPECT_EQ(Form->put_encoding(Encoding), S_OK);
        SysFreeString(Method);
        SysFreeString(Encoding);
        Form->Release();
        IHTMLElement* Send = Named<IHTMLElement>(Doc, u"go", IID_IHTMLElement);
        ASSERT_NE(Send, nullptr);
        // The clicked button adds go=Send to the fields. The log and the stored file are read
        // right afterwards without waiting, so the submission must be finished when click()
        // returns.
        EXPECT_EQ(Send->click(), S_OK);
        Send->Release();
        Doc->Release();

        EXPECT_EQ(LoggedHeader(C.Target, "Cookie"), "Cookie: Jar=1");
        std::string Type = LoggedHeader(C.Target, "Content-Type");
        EXPECT_EQ(Type.substr(0, C.ContentType.size()), C.ContentType);
        // A GET's fields are already checked: they are part of Target, so a wrong query would have
        // made LoggedHeader answer "(no request)" above.
        if (C.Stored.empty())
            continue;
        std::string Stored = PlvTest_ReadFile(m_server.Folder() + "/posted/body.txt");
        std::string Expected = C.Stored;
        size_t Mark = Type.find("boundary=");
        // 9 is the length of "boundary=". The urlencoded type has no boundary, and its expected
        // body has no "@" to replace.
        std::string Boundary = Mark == std::string::npos ? "" : Type.substr(Mark + 9);
        // Each search starts from the beginning again, so the loop ends only because the boundary
        // itself contains no "@".
        for (size_t At; (At = Expected.find('@')) != std::string::npos;)
            Expected.replace(At, 1, Boundary);
        EXPECT_EQ(Stored, Expected);
    }

    // curl with the jar sends the same Cookie line the browser sent.
    int Status = 0;
    // -b makes curl read the jar's file, and -d makes the request a POST.
    PlvTest_RunProgram({"/usr/bin/curl", "-s", "-b", CookieJar_Path(), "-d", "x=1", Url("posted/curl.txt")}, &Status);
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(LoggedHeader("POST /posted/curl.txt ", "Cookie"), "Cookie: Jar=1");
}

TEST_F(FormTest, SubmitWithoutAButtonAndTheFormsElements)
{
    ASSERT_EQ(Go(m_browser, Url("form.html")), S_OK);
    IHTMLDocument2* Doc = DocumentOf(m_browser);
    ASSERT_NE(Doc, nullptr);
    IHTMLElementCollection* Forms = nullptr;
    ASSERT_EQ(Doc->get_forms(&Forms), S_OK);
    LONG Count = 0;
    Forms->get_length(&Count);
    EXPECT_EQ(Count, 2);
    Forms->Release();
    IHTMLFormElement* Form = Named<IHTMLFormElement>(Doc, u"f", IID_IHTMLFormElement);
    ASSERT_NE(Form, nullptr);
    IHTMLElementCollection* Elements = nullptr;
    ASSERT_EQ(Form->get_elements(&Elements), S_OK);
    Elements->get_length(&Count);
    // Each radio button counts by itself, the select counts once without its options, and the
    // disabled field and both submit buttons are included.
    EXPECT_EQ(Count, 13);
    Elements->Release();
    BSTR Text = nullptr;
    Form->get_method(&Text);
    EXPECT_EQ(Narrow(Text), "post");
    SysFreeString(Text);
    Form->get_encoding(&Text);
    // The markup names no encoding, so this is the default.
    EXPECT_EQ(Narrow(Text), "application/x-www-form-urlencoded");
    SysFreeString(Text);
    // submit() sends no button; the first radio stays checked, no option
    // of the multiple list is chosen.
    EXPECT_EQ(Form->submit(), S_OK);
    Form->Release();
    Doc->Release();
    // Empty text, textarea and file fields are still sent, with nothing after the equals sign;
    // unticked boxes and the disabled field are left out altogether.
    EXPECT_EQ(PlvTest_ReadFile(m_server.Folder() + "/posted/body.txt"),
              "user=&secret=pw&token=t+1%262&size=s&note=&upload=");
    BSTR Location = nullptr;
    m_browser->get_LocationURL(&Location);
    EXPECT_EQ(Narrow(Location), Url("posted/body.txt"));
    SysFreeString(Location);
}

TEST_F(FormTest, Navigate2PostsTheCallersDataWithItsHeaders)
{
    EventLog Sink;
    ASSERT_NE(Sink.Connect(m_browser, DIID_DWebBrowserEvents2), 0u);
    ASSERT_EQ(Go(m_browser, Url("posted/nav.txt"), "a=1&b=%C3%BC", "X-Lv-Extra: yes\r\n"), S_OK);
    // The data is sent as given: %C3%BC is not encoded a second time.
    EXPECT_EQ(PlvTest_ReadFile(m_server.Folder() + "/posted/nav.txt"), "a=1&b=%C3%BC");
    EXPECT_EQ(LoggedHeader("POST /posted/nav.txt ", "X-Lv-Extra"), "X-Lv-Extra: yes");
    // The caller's headers name no type here, so the browser has to add the form type.
    EXPECT_EQ(LoggedHeader("POST /posted/nav.txt ", "Content-Type"),
              "Content-Type: application/x-www-form-urlencoded");
    // The caller's own type stays.
    ASSERT_EQ(Go(m_browser, Url("posted/xml.txt"), "<a/>", "Content-Type: text/xml"), S_OK);
    EXPECT_EQ(LoggedHeader("POST /posted/xml.txt ", "Content-Type"), "Content-Type: text/xml");
    EXPECT_EQ(Sink.Of(259).size(), 2u);

    // Late bound, as an automation client calls it: Navigate (104) with the
    // address and the headers as texts by reference, flags and target
    // empty, the post data a byte array.
    std::string Target = Url("posted/late.txt");
    std::u16string WideTarget(Target.begin(), Target.end());
    BSTR Address = SysAllocString(WideTarget.c_str());
    BSTR Headers = SysAllocString(u"X-Lv-Extra: late\r\n");
    // IDispatch takes arguments last first: Args[4] is the address, Args[3] the flags, Args[2] the
    // target, Args[1] the post data and Args[0] the headers.
    VARIANT Args[5];
    for (VARIANT& Arg : Args)
        VariantInit(&Arg);
    Args[4].vt = VT_BYREF | VT_BSTR;
    // Points at the BSTR variable, not at the text, so the variant owns nothing and Address is
    // freed separately below.
    Args[4].byref = &Address;
    Args[1].vt = VT_ARRAY | VT_UI1;
    // Three bytes, without the literal's closing zero, which would otherwise be posted too.
    Args[1].parray = SafeArrayCreateVector(VT_UI1, 0, 3);
    void* Data = nullptr;
    SafeArrayAccessData(Args[1].parray, &Data);
    memcpy(Data, "k=v", 3);
    // Undoes the lock taken by SafeArrayAccessData; a locked array cannot be destroyed by the
    // VariantClear below.
    SafeArrayUnaccessData(Args[1].parray);
    Args[0].vt = VT_BYREF | VT_BSTR;
    Args[0].byref = &Headers;
    DISPPARAMS Params = {Args, NULL, 5, 0};
    EXPECT_EQ(m_browser->Invoke(104, IID_NULL, 0, DISPATCH_METHOD, &Params, NULL, NULL, NULL), S_OK);
    VariantClear(&Args[1]);
    SysFreeString(Address);
    SysFreeString(Headers);
    EXPECT_EQ(PlvTest_ReadFile(m_server.Folder() + "/posted/late.txt"), "k=v");
    EXPECT_EQ(LoggedHeader("POST /posted/late.txt ", "X-Lv-Extra"), "X-Lv-Extra: late");
}

}  // namespace
