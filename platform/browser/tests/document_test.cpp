// The document model on pages a host writes or a file holds, malformed
// ones included; the control class and its host's window.external; the
// automation object's own members.
#include "browserfixture.h"

#include "browsertest.h"

#include "fs/fsmap.h"
#include "testing/uishot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

// Fixture that starts each test with a browser already at about:blank and a held reference to its
// document. Tests replace the page through the document's own write and close, or by navigating,
// then read it back through the COM interfaces. Navigating puts another document in the browser,
// so a test that goes on using m_doc afterwards has to fetch it again.
class DocumentTest : public BrowserTest {
protected:
    void SetUp() override
    {
        // The base fixture runs first because m_browser is used on the next line.
        BrowserTest::SetUp();
        ASSERT_EQ(Go(m_browser, "about:blank"), S_OK);
        m_doc = DocumentOf(m_browser);
        ASSERT_NE(m_doc, nullptr);
    }
    void TearDown() override
    {
        // m_doc is still null when SetUp stops at one of its assertions, and GoogleTest runs
        // TearDown even then. The reference goes back before the base fixture takes down its own
        // state.
        if (m_doc != nullptr)
            m_doc->Release();
        BrowserTest::TearDown();
    }
    // The host writes the page.
    void Write(const std::string& Html)
    {
        // IHTMLDocument2::write takes a SAFEARRAY of VARIANTs, one for each argument a script
        // would pass; here it is one string at index 0.
        SAFEARRAY* Parts = SafeArrayCreateVector(VT_VARIANT, 0, 1);
        LONG Index = 0;
        VARIANT Text;
        Text.vt = VT_BSTR;
        // Each byte becomes one UTF-16 unit with no decoding, so plain ASCII pages arrive as
        // written, while a multi-byte character would arrive as several units.
        std::u16string Wide(Html.begin(), Html.end());
        Text.bstrVal = SysAllocStringLen(Wide.data(), (UINT)Wide.size());
        ASSERT_EQ(SafeArrayPutElement(Parts, &Index, &Text), S_OK);
        // SafeArrayPutElement stores its own copy of the VARIANT, so this one is cleared here and
        // SafeArrayDestroy later frees the copy.
        VariantClear(&Text);
        EXPECT_EQ(m_doc->write(Parts), S_OK);
        SafeArrayDestroy(Parts);
        // Closing ends the written page, so the next call of Write starts a new one instead of
        // adding to it. The malformed-page cases rely on this when they write one page after
        // another.
        EXPECT_EQ(m_doc->close(), S_OK);
    }
    // Counts the elements in the document's all collection. It gives -1 when the collection can't
    // be had, which fails a check for at least one element instead of passing as an empty page.
    LONG AllCount()
    {
        IHTMLElementCollection* All = nullptr;
        LONG Count = -1;
        if (m_doc->get_all(&All) == S_OK) {
            All->get_length(&Count);
            All->Release();
        }
        return Count;
    }
    // Looks an element up by passing its id as a string key to the all collection. The caller owns
    // the returned reference and must release it; null means that nothing was found or that the
    // result is no IHTMLElement.
    IHTMLElement* ById(const WCHAR* Id)
    {
        IHTMLElementCollection* All = nullptr;
        IHTMLElement* Found = nullptr;
        if (m_doc->get_all(&All) != S_OK)
            return nullptr;
        VARIANT Key, None;
        Key.vt = VT_BSTR;
        Key.bstrVal = SysAllocString(Id);
        // The second argument of item is an index among several matches; left empty, the key alone
        // decides.
        VariantInit(&None);
        IDispatch* Item = nullptr;
        if (All->item(Key, None, &Item) == S_OK && Item != nullptr) {
            Item->QueryInterface(IID_IHTMLElement, (void**)&Found);
            Item->Release();
        }
        VariantClear(&Key);
        All->Release();
        return Found;
    }

    // An owned reference, released in TearDown. A test that swaps in another document must release
    // the old one first, as the file page test does.
    IHTMLDocument2* m_doc = nullptr;
};

TEST_F(DocumentTest, MalformedPagesParseIntoATree)
{
    struct Case {
        const char* Title;
        std::string Html;
        // A null Id limits the case to the element count, since an empty page has no element to
        // look up.
        const WCHAR* Id;
        std::string Text;
    } Cases[] = {
        {"unclosed tags", "<html><body><div id=\"a\"><p>one<p>two<b>bold", u"a", "onetwobold"},
        {"stray end of form", "<body></form><p id=\"a\">after</p></form></body>", u"a", "after"},
        {"unknown entities", "<p id=\"a\">x &bogus; &amp; &nosuch y</p>", u"a", "x &bogus; & &nosuch y"},
        {"nothing at all", "", nullptr, ""},
        {"bytes that are no UTF-8", "<p id=\"a\">\xff\xfe</p>", u"a", ""},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Title);
        Write(C.Html);
        // Even the empty string has to give a tree with at least one element.
        EXPECT_GE(AllCount(), 1);
        if (C.Id == nullptr)
            continue;
        IHTMLElement* Element = ById(C.Id);
        ASSERT_NE(Element, nullptr);
        BSTR Text = nullptr;
        Element->get_innerText(&Text);
        // An empty expected text means the text is not compared. For the bytes that are no UTF-8
        // it is enough that the paragraph is found and can be read.
        if (!C.Text.empty()) {
            EXPECT_EQ(Narrow(Text), C.Text);
        }
        SysFreeString(Text);
        Element->Release();
    }
    // An attribute of 1 MiB comes through whole.
    std::string Huge(1 << 20, 'v');
    // The value is 1 << 20, or 1,048,576, characters long. They are all ASCII, so the same number
    // must come back as UTF-16 units from SysStringLen.
    Write("<p id=\"a\" data-x=\"" + Huge + "\">big</p>");
    IHTMLElement* Element = ById(u"a");
    ASSERT_NE(Element, nullptr);
    VARIANT Value, None;
    VariantInit(&None);
    BSTR Name = SysAllocString(u"data-x");
    ASSERT_EQ(Element->getAttribute(Name, None, &Value), S_OK);
    // The type is asserted before bstrVal is read, because the union member means nothing for
    // another type.
    ASSERT_EQ(Value.vt, VT_BSTR);
    EXPECT_EQ(SysStringLen(Value.bstrVal), 1u << 20);
    VariantClear(&Value);
    SysFreeString(Name);
    Element->Release();
}

TEST_F(DocumentTest, ElementsChangeAndReadBack)
{
    // The title has a space on both sides and must read back without them. The div mixes a text
    // node with an element so that text, inner and outer markup all differ.
    Write("<html><head><title> Old </title></head><body><div id=\"d\" class=\"k\">a<i>b</i></div>"
          "<a id=\"l\" href=\"next.html\">next</a></body></html>");
    BSTR Text = nullptr;
    m_doc->get_title(&Text);
    EXPECT_EQ(Narrow(Text), "Old");
    SysFreeString(Text);
    BSTR New = SysAllocString(u"New title");
    EXPECT_EQ(m_doc->put_title(New), S_OK);
    SysFreeString(New);
    // The browser's location name has to follow the document's title, including a title set after
    // the page was written.
    m_browser->get_LocationName(&Text);
    EXPECT_EQ(Narrow(Text), "New title");
    SysFreeString(Text);

    IHTMLElement* Div = ById(u"d");
    ASSERT_NE(Div, nullptr);
    // Pairs a getter, as a pointer to a member function, with its expected string, so one loop
    // checks properties that share a signature. Tag names come back in upper case while the markup
    // keeps lower case.
    struct Read {
        HRESULT (IHTMLElement::*Get)(BSTR*);
        const char* Expected;
    } Before[] = {
        {&IHTMLElement::get_tagName, "DIV"},
        {&IHTMLElement::get_id, "d"},
        {&IHTMLElement::get_className, "k"},
        {&IHTMLElement::get_innerText, "ab"},
        {&IHTMLElement::get_innerHTML, "a<i>b</i>"},
        {&IHTMLElement::get_outerHTML, "<div id=\"d\" class=\"k\">a<i>b</i></div>"},
    };
    for (const Read& R : Before) {
        EXPECT_EQ((Div->*R.Get)(&Text), S_OK);
        EXPECT_EQ(Narrow(Text), R.Expected);
        SysFreeString(Text);
    }
    // An element taken from the tree before a change stays usable after it.
    IDispatch* Old = nullptr;
    IDispatch* Children = nullptr;
    ASSERT_EQ(Div->get_children(&Children), S_OK);
    IHTMLElementCollection* List = nullptr;
    ASSERT_EQ(Children->QueryInterface(IID_IHTMLElementCollection, (void**)&List), S_OK);
    VARIANT First, None;
    First.vt = VT_I4;
    First.lVal = 0;
    VariantInit(&None);
    // The children collection counts elements and not text nodes: index 0 is the i element,
    // although the text \"a\" comes before it.
    ASSERT_EQ(List->item(First, None, &Old), S_OK);
    // The fragment has a bare ampersand and an unclosed u, and both must be accepted: the text
    // then reads as fresh & more.
    New = SysAllocString(u"<b id=\"n\">fresh</b> & <u>more");
    EXPECT_EQ(Div->put_innerHTML(New), S_OK);
    SysFreeString(New);
    Div->get_innerText(&Text);
    EXPECT_EQ(Narrow(Text), "fresh & more");
    SysFreeString(Text);
    IHTMLElement* Gone = nullptr;
    ASSERT_EQ(Old->QueryInterface(IID_IHTMLElement, (void**)&Gone), S_OK);
    // The i element is no longer in the div after put_innerHTML. The reference taken earlier keeps
    // it alive, so its text is still b.
    Gone->get_innerText(&Text);
    EXPECT_EQ(Narrow(Text), "b");
    SysFreeString(Text);
    Gone->Release();
    Old->Release();
    List->Release();
    Children->Release();
    // Text set through innerText is never parsed as markup, so the angle brackets must come back
    // escaped in innerHTML.
    New = SysAllocString(u"<plain> text");
    EXPECT_EQ(Div->put_innerText(New), S_OK);
    SysFreeString(New);
    Div->get_innerHTML(&Text);
    EXPECT_EQ(Narrow(Text), "&lt;plain&gt; text");
    SysFreeString(Text);
    Div->Release();

    IHTMLElement* Made = nullptr;
    BSTR Tag = SysAllocString(u"span");
    ASSERT_EQ(m_doc->createElement(Tag, &Made), S_OK);
    SysFreeString(Tag);
    Made->get_tagName(&Text);
    EXPECT_EQ(Narrow(Text), "SPAN");
    SysFreeString(Text);
    Made->Release();
    // A space can't be part of a tag name, so the call must refuse this string instead of making
    // an element named a.
    Tag = SysAllocString(u"a b");
    EXPECT_EQ(m_doc->createElement(Tag, &Made), E_INVALIDARG);
    SysFreeString(Tag);
}

// A page the host loads, whose text then changes to non-ASCII, saves that
// text as characters in bytes its readers decode: by the charset the page
// declares, else as UTF-8 behind a byte-order mark; loaded again it reads
// the same.
TEST_F(DocumentTest, ASavedPageKeepsItsCharactersAsCharacters)
{
    struct Case {
        // Page is the bytes loaded, and Saved the exact bytes expected after the paragraph's text
        // has changed. Both expected results end in a newline that the loaded page doesn't have.
        const char* Title;
        std::string Page;
        std::string Saved;
    } Cases[] = {
        {"no charset", "<html><body><p id=\"v\">Gruss</p></body></html>",
         "\xEF\xBB\xBF<html><body><p id=\"v\">Grüße</p></body></html>\n"},
        {"UTF-8 declared",
         "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"></head>"
         "<body><p id=\"v\">Gruss</p></body></html>",
         "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"></head>"
         "<body><p id=\"v\">Grüße</p></body></html>\n"},
    };
    IPersistStreamInit* Persist = nullptr;
    ASSERT_EQ(m_doc->QueryInterface(IID_IPersistStreamInit, (void**)&Persist), S_OK);
    // Makes a memory stream holding the given bytes, with its position at the start. The caller
    // owns the reference, and passing TRUE ties the memory to the stream's last release.
    auto StreamOf = [](const std::string& Bytes) {
        IStream* Stream = nullptr;
        EXPECT_EQ(CreateStreamOnHGlobal(NULL, TRUE, &Stream), S_OK);
        ULONG Written = 0;
        EXPECT_EQ(Stream->Write(Bytes.data(), (ULONG)Bytes.size(), &Written), S_OK);
        // Writing leaves the position behind the last byte, so without this seek a following Load
        // would find nothing to read.
        LARGE_INTEGER Start = {};
        Stream->Seek(Start, STREAM_SEEK_SET, NULL);
        return Stream;
    };
    // Looks the paragraph up afresh at each call, because Load replaces the page and an element
    // kept from before would show the old text. A missing element or a null string gives an empty
    // result.
    auto Text = [&] {
        IHTMLElement* Element = ById(u"v");
        BSTR Value = nullptr;
        if (Element != nullptr) {
            Element->get_innerText(&Value);
            Element->Release();
        }
        std::u16string Out = Value != nullptr ? std::u16string(Value, SysStringLen(Value)) : std::u16string();
        SysFreeString(Value);
        return Out;
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Title);
        IStream* Page = StreamOf(C.Page);
        // The page is loaded as bytes through the stream, not through Write, so that its declared
        // charset, or the lack of one, takes part in how it is saved.
        ASSERT_EQ(Persist->Load(Page), S_OK);
        Page->Release();
        IHTMLElement* Element = ById(u"v");
        ASSERT_NE(Element, nullptr);
        // The loaded page is pure ASCII, so the first non-ASCII characters enter here. ü and ß
        // take two bytes each in UTF-8, which makes the word seven bytes long in the saved page.
        BSTR Typed = SysAllocString(u"Grüße");
        EXPECT_EQ(Element->put_innerText(Typed), S_OK);
        SysFreeString(Typed);
        Element->Release();

        IStream* Saved = StreamOf("");
        ASSERT_EQ(Persist->Save(Saved, TRUE), S_OK);
        // The stream's size tells how many bytes Save wrote. For the first case that is 51: three
        // for the byte-order mark, 47 for the markup and text, and one for the newline.
        // STATFLAG_NONAME leaves out the name, which would otherwise have to be freed.
        STATSTG Stat = {};
        Saved->Stat(&Stat, STATFLAG_NONAME);
        std::string Bytes((size_t)Stat.cbSize.QuadPart, '\0');
        LARGE_INTEGER Start = {};
        // Save has moved the position to the end of what it wrote, so the stream is rewound before
        // the bytes are compared, and once more below before they are loaded.
        Saved->Seek(Start, STREAM_SEEK_SET, NULL);
        ULONG Read = 0;
        Saved->Read(Bytes.data(), (ULONG)Bytes.size(), &Read);
        EXPECT_EQ(Bytes, C.Saved);

        Saved->Seek(Start, STREAM_SEEK_SET, NULL);
        EXPECT_EQ(Persist->Load(Saved), S_OK);
        Saved->Release();
        EXPECT_EQ(Text(), u"Grüße");
    }
    Persist->Release();
}

TEST_F(DocumentTest, LateBoundCallsReachTheElementsAndTheBrowser)
{
    Write("<form id=\"f\"><input id=\"i\" name=\"who\" value=\"x\"></form>");
    IHTMLElement* Input = ById(u"i");
    ASSERT_NE(Input, nullptr);
    // As a page's script would: by name through IDispatch, the input's own
    // member and the element's alike.
    for (const WCHAR* Member : {u"value", u"tagName"}) {
        LPOLESTR Names[] = {(LPOLESTR)Member};
        DISPID Id = 0;
        // The dispid is looked up by name on the element's own IDispatch and used for the Invoke
        // below, so neither number is fixed here. One belongs to the input's interface and the
        // other to the general element's, yet the same object must answer both.
        ASSERT_EQ(Input->GetIDsOfNames(IID_NULL, Names, 1, 0, &Id), S_OK);
        DISPPARAMS NoArgs = {NULL, NULL, 0, 0};
        VARIANT Result;
        VariantInit(&Result);
        ASSERT_EQ(Input->Invoke(Id, IID_NULL, 0, DISPATCH_PROPERTYGET, &NoArgs, &Result, NULL, NULL), S_OK);
        // The first letter tells the two names apart: value gives x from the markup, and tagName
        // gives INPUT.
        EXPECT_EQ(Narrow(Result.bstrVal), Member[0] == u'v' ? "x" : "INPUT");
        VariantClear(&Result);
    }
    Input->Release();
    // CWebBrowser::Navigate is dispid 104 and Application 200, as late-bound
    // callers use them.
    DISPPARAMS NoArgs = {NULL, NULL, 0, 0};
    VARIANT Result;
    VariantInit(&Result);
    ASSERT_EQ(m_browser->Invoke(200, IID_NULL, 0, DISPATCH_PROPERTYGET, &NoArgs, &Result, NULL, NULL), S_OK);
    ASSERT_EQ(Result.vt, VT_DISPATCH);
    IUnknown* Same = nullptr;
    IUnknown* Self = nullptr;
    // COM promises one IUnknown pointer per object, while other interface pointers of the same
    // object may differ. Both sides are therefore asked for IUnknown before they are compared.
    Result.pdispVal->QueryInterface(IID_IUnknown, (void**)&Same);
    m_browser->QueryInterface(IID_IUnknown, (void**)&Self);
    EXPECT_EQ(Same, Self);
    Same->Release();
    Self->Release();
    VariantClear(&Result);
    VARIANT Args[1];
    Args[0].vt = VT_BSTR;
    Args[0].bstrVal = SysAllocString(u"about:blank");
    // Only the address is passed. Navigate's remaining arguments are optional, and a late-bound
    // caller may leave them out.
    DISPPARAMS OneArg = {Args, NULL, 1, 0};
    EXPECT_EQ(m_browser->Invoke(104, IID_NULL, 0, DISPATCH_METHOD, &OneArg, NULL, NULL, NULL), S_OK);
    VariantClear(&Args[0]);
}

TEST_F(DocumentTest, FilePagesOpenFromTheirWindowsPath)
{
    std::string Path;
    // MapPath turns the Windows path into the native path behind it and returns 0 on success. The
    // files are created there, while the browser is given only Windows paths and file URLs.
    ASSERT_EQ(plvfs::MapPath(u"C:\\Pages\\Item view.htm", Path), 0);
    std::filesystem::create_directories(std::filesystem::path(Path).parent_path());
    // The temporary stream closes at the end of the statement, so the page is complete on disk
    // before the browser opens it.
    std::ofstream(Path) << "<html><head><title>Item view</title></head><body><a id=\"l\" href=\"other.htm\">o</a>"
                           "</body></html>";
    std::ofstream(std::filesystem::path(Path).parent_path() / "other.htm") << "<title>Other</title>";
    EventLog Sink;
    ASSERT_NE(Sink.Connect(m_browser, DIID_DWebBrowserEvents2), 0u);
    // The file's name has a space, which is written %20 in the address, so the browser must decode
    // it to find the file.
    ASSERT_EQ(Go(m_browser, "file:///C:/Pages/Item%20view.htm"), S_OK);
    // The reference from SetUp belongs to the about:blank document; the page just opened has its
    // own.
    m_doc->Release();
    m_doc = DocumentOf(m_browser);
    ASSERT_NE(m_doc, nullptr);
    BSTR Title = nullptr;
    m_doc->get_title(&Title);
    EXPECT_EQ(Narrow(Title), "Item view") << testing::PrintToString(Sink.Events);
    SysFreeString(Title);
    // A link is followed by a click, with its events.
    IHTMLElement* Link = ById(u"l");
    ASSERT_NE(Link, nullptr);
    EXPECT_EQ(Link->click(), S_OK);
    Link->Release();
    EXPECT_EQ(Sink.Of(259), (std::vector<std::string>{"259 file:///C:/Pages/Item%20view.htm",
                                                      "259 file:///C:/Pages/other.htm"}));
    // The path itself, as a host gives a local page, is the file's URL.
    ASSERT_EQ(Go(m_browser, "C:\\Pages\\other.htm"), S_OK);
    EXPECT_EQ(Sink.Of(259).back(), "259 file:///C:/Pages/other.htm");
    // A missing file: NavigateError with the status, then the browser's
    // own page about it, which names the address and the status; a sink
    // that cancels keeps the page it had.
    const std::string Missing = "file:///C:/Pages/none.htm";
    const std::string FailurePage = "res://ieframe.dll/navfail.htm#" + Missing;
    // The same missing address is tried twice, first with a sink that cancels the browser's
    // failure page and then with one that lets it come.
    Sink.CancelError = true;
    ASSERT_EQ(Go(m_browser, Missing), S_OK);
    // The last completed navigation is still the one to other.htm. That page has no element with
    // the id address, which the next check confirms.
    EXPECT_EQ(Sink.Of(252).back(), "252 file:///C:/Pages/other.htm");
    EXPECT_EQ(TextOfId(m_browser, u"address"), "(none)");
    Sink.CancelError = false;
    ASSERT_EQ(Go(m_browser, Missing), S_OK);
    // The log shows the status as a signed number: 0x800C0005 as a LONG is -2146697211. The
    // failure page shows the same status in hexadecimal.
    const std::string Status = " status " + std::to_string((LONG)0x800C0005);
    // Two entries are right, since the cancelled attempt reports its error as well as the one that
    // went through.
    EXPECT_EQ(Sink.Of(271), (std::vector<std::string>{"271 " + Missing + Status, "271 " + Missing + Status}));
    EXPECT_EQ(Sink.Of(252).back(), "252 " + FailurePage);
    EXPECT_EQ(Sink.Of(259).back(), "259 " + FailurePage);
    EXPECT_EQ(TextOfId(m_browser, u"address"), Missing);
    EXPECT_EQ(TextOfId(m_browser, u"status"), "Error 0x800C0005");
    BSTR Location = NULL;
    ASSERT_EQ(m_browser->get_LocationURL(&Location), S_OK);
    // The browser's location is the failure page itself, with the address that failed kept behind
    // the #.
    EXPECT_EQ(Narrow(Location), FailurePage);
    SysFreeString(Location);
}

TEST_F(DocumentTest, FilePagesOpenOnlyForAUserWhoMayReadThem)
{
    // Only root can switch its effective user to another one and back again.
    if (getuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    std::string Open, Closed;
    ASSERT_EQ(plvfs::MapPath(u"C:\\Pages\\open.htm", Open), 0);
    ASSERT_EQ(plvfs::MapPath(u"C:\\Pages\\closed.htm", Closed), 0);
    std::filesystem::create_directories(std::filesystem::path(Open).parent_path());
    std::ofstream(Open) << "<title>Open</title>";
    std::ofstream(Closed) << "<title>Closed</title>";
    ASSERT_EQ(chmod(Root().c_str(), 0755), 0);
    // Opening a file needs search permission on each folder above it. The walk goes from the
    // pages' folder up to just below the root, and skips the test if one is closed, because
    // open.htm would then fail for a reason not tested here.
    for (std::filesystem::path Up = std::filesystem::path(Open).parent_path(); Up != Up.root_path();
         Up = Up.parent_path()) {
        struct stat Folder;
        if (stat(Up.c_str(), &Folder) != 0 || !(Folder.st_mode & S_IXOTH))
            GTEST_SKIP() << Up << " is closed to other users";
    }
    ASSERT_EQ(chmod(Open.c_str(), 0644), 0);
    // Mode 0600 gives nothing to the group or to others, so changing only the user is enough to
    // lose access.
    ASSERT_EQ(chmod(Closed.c_str(), 0600), 0);
    EventLog Sink;
    ASSERT_NE(Sink.Connect(m_browser, DIID_DWebBrowserEvents2), 0u);
    // The browser runs as the user who calls it.
    ASSERT_EQ(seteuid(65534), 0);
    HRESULT First = Go(m_browser, "file:///C:/Pages/open.htm");
    HRESULT Second = Go(m_browser, "file:///C:/Pages/closed.htm");
    // The results are kept in variables so that the root user is back before they are checked. The
    // checks, the last navigation and the teardown then all run as the files' owner.
    ASSERT_EQ(seteuid(0), 0);
    EXPECT_EQ(First, S_OK);
    // Go succeeds even though the file can't be read; the refusal shows only in the events, as an
    // error and then the failure page.
    EXPECT_EQ(Second, S_OK);
    EXPECT_EQ(Sink.Of(259), (std::vector<std::string>{"259 file:///C:/Pages/open.htm",
                                                      "259 res://ieframe.dll/navfail.htm#file:///C:/Pages/closed.htm"}));
    EXPECT_EQ(Sink.Of(271), (std::vector<std::string>{"271 file:///C:/Pages/closed.htm status " +
                                                      std::to_string((LONG)0x800C0005)}));
    // Its owner reads it.
    ASSERT_EQ(Go(m_browser, "file:///C:/Pages/closed.htm"), S_OK);
    EXPECT_EQ(Sink.Of(259).back(), "259 file:///C:/Pages/closed.htm");
}

TEST_F(DocumentTest, TheControlGivesItsHostsExternalToThePage)
{
    IWebBrowser2* Control = NewBrowser(u"Shell.Explorer.2");
    ASSERT_NE(Control, nullptr);
    EventLog External;
    // The site hands External to the control as the host's object for window.external, and
    // External logs what is called on it.
    HostSite Site(&External);
    IOleObject* Embedded = nullptr;
    ASSERT_EQ(Control->QueryInterface(IID_IOleObject, (void**)&Embedded), S_OK);
    // The site is set before the control navigates, so the page already has its host when its
    // window is asked for external.
    ASSERT_EQ(Embedded->SetClientSite(&Site), S_OK);
    CLSID Class;
    EXPECT_EQ(Embedded->GetUserClassID(&Class), S_OK);
    EXPECT_EQ(Class, CLSID_WebBrowser);
    ASSERT_EQ(Go(Control, "about:blank"), S_OK);
    IHTMLDocument2* Doc = DocumentOf(Control);
    ASSERT_NE(Doc, nullptr);
    IDispatch* WindowDisp = nullptr;
    IHTMLWindow2* Window = nullptr;
    ASSERT_EQ(Doc->get_parentWindow(&WindowDisp), S_OK);
    ASSERT_EQ(WindowDisp->QueryInterface(IID_IHTMLWindow2, (void**)&Window), S_OK);
    IDispatch* Got = nullptr;
    ASSERT_EQ(Window->get_external(&Got), S_OK);
    // The page must get the host's own object and not a wrapper, hence the comparison of the
    // pointers themselves.
    EXPECT_EQ(Got, static_cast<IDispatch*>(&External));
    // What a page's script would call on it.
    DISPPARAMS NoArgs = {NULL, NULL, 0, 0};
    EXPECT_EQ(Got->Invoke(101, IID_NULL, 0, DISPATCH_METHOD, &NoArgs, NULL, NULL, NULL), S_OK);
    EXPECT_EQ(External.Events.size(), 1u);
    Got->Release();
    Window->Release();
    WindowDisp->Release();
    Doc->Release();
    EXPECT_EQ(Embedded->Close(OLECLOSE_NOSAVE), S_OK);
    Embedded->Release();
    Control->Release();
    // Without a host there is none.
    IDispatch* Doc2Disp = nullptr;
    ASSERT_EQ(m_doc->get_parentWindow(&Doc2Disp), S_OK);
    ASSERT_EQ(Doc2Disp->QueryInterface(IID_IHTMLWindow2, (void**)&Window), S_OK);
    // The fixture's browser was given no client site. The answer is S_FALSE with a null pointer,
    // not an error code.
    EXPECT_EQ(Window->get_external(&Got), S_FALSE);
    EXPECT_EQ(Got, nullptr);
    Window->Release();
    Doc2Disp->Release();
}

// A site that shows the page's alert boxes itself.
class ShowUISite final : public ClientSite<IDocHostShowUI, IID_IDocHostShowUI> {
public:
    // Stands in for the message box: it records the text and the low byte of the type, then
    // reports OK as the button pressed. Returning S_OK tells the control that the host has shown
    // the message.
    HRESULT ShowMessage(HWND, LPOLESTR Text, LPOLESTR, DWORD Type, LPOLESTR, DWORD, LRESULT* Result) override
    {
        std::u16string Wide = Text;
        // The low byte holds the buttons and the icon. MB_ICONWARNING is 0x30, so an alert with
        // the single OK button is recorded as its text followed by 48.
        Shown.push_back(std::string(Wide.begin(), Wide.end()) + " " + std::to_string(Type & 0xFF));
        *Result = IDOK;
        return S_OK;
    }
    HRESULT ShowHelp(HWND, LPOLESTR, UINT, DWORD, POINT, IDispatch*) override { return E_NOTIMPL; }

    std::vector<std::string> Shown;
};

// window.alert goes to the host's IDocHostShowUI; window.close asks the
// sinks through WindowClosing, and quits the browser unless one cancels.
TEST_F(DocumentTest, AlertsGoToTheHostAndClosingAsksTheSinks)
{
    IWebBrowser2* Control = NewBrowser(u"Shell.Explorer.2");
    ASSERT_NE(Control, nullptr);
    ShowUISite Site;
    IOleObject* Embedded = nullptr;
    ASSERT_EQ(Control->QueryInterface(IID_IOleObject, (void**)&Embedded), S_OK);
    ASSERT_EQ(Embedded->SetClientSite(&Site), S_OK);
    EventLog Sink;
    ASSERT_NE(Sink.Connect(Control, DIID_DWebBrowserEvents2), 0u);
    ASSERT_EQ(Go(Control, "about:blank"), S_OK);
    // Gets the window of the page shown at the time of the call and releases the document and
    // dispatch pointers on the way, whatever fails. The caller owns the result, which is null if a
    // step failed.
    auto PageWindow = [&]() {
        IHTMLDocument2* Doc = DocumentOf(Control);
        IDispatch* WindowDisp = nullptr;
        IHTMLWindow2* Window = nullptr;
        if (Doc != nullptr && Doc->get_parentWindow(&WindowDisp) == S_OK)
            WindowDisp->QueryInterface(IID_IHTMLWindow2, (void**)&Window);
        if (WindowDisp != nullptr)
            WindowDisp->Release();
        if (Doc != nullptr)
            Doc->Release();
        return Window;
    };
    IHTMLWindow2* Window = PageWindow();
    ASSERT_NE(Window, nullptr);
    BSTR Text = SysAllocString(u"Saved.");
    EXPECT_EQ(Window->alert(Text), S_OK);
    SysFreeString(Text);
    EXPECT_EQ(Site.Shown, (std::vector<std::string>{"Saved. " + std::to_string(MB_ICONWARNING)}));

    // The sink answers the first close by cancelling it. WindowClosing, 263, is logged once, and
    // the quit event, 253, must not follow.
    Sink.CancelClosing = true;
    EXPECT_EQ(Window->close(), S_OK);
    EXPECT_EQ(Sink.Of(263).size(), 1u);
    EXPECT_TRUE(Sink.Of(253).empty());
    EXPECT_EQ(Go(Control, "about:blank"), S_OK) << "a cancelled close leaves the browser going";
    Window->Release();
    // The navigation just made has replaced the page, so its window is fetched again.
    Window = PageWindow();
    ASSERT_NE(Window, nullptr);
    Sink.CancelClosing = false;
    EXPECT_EQ(Window->close(), S_OK);
    // The log keeps growing over the test: two closing questions in all, but one quit, which came
    // from the second close.
    EXPECT_EQ(Sink.Of(263).size(), 2u);
    EXPECT_EQ(Sink.Of(253).size(), 1u);
    EXPECT_NE(Go(Control, "about:blank"), S_OK);
    Window->Release();
    // Detaches the site, a local object of this test, before the control's last references are
    // given up.
    Embedded->SetClientSite(NULL);
    Embedded->Release();
    Control->Release();
}

TEST_F(DocumentTest, ExecWBIsRecordedAndQuitEndsTheObject)
{
    auto Calls = (PlvBrowser_ExecWBCallsProc)(void*)GetProcAddress(Module(), PLVBROWSER_EXECWBCALLS);
    ASSERT_NE(Calls, nullptr);
    LONG Before[2];
    // A capacity of 0 copies nothing and returns how many calls are recorded so far. The record
    // isn't assumed to be empty, so the test looks only at what comes after Start.
    ULONG Start = Calls(Before, 0);
    VARIANT None;
    VariantInit(&None);
    EXPECT_EQ(m_browser->ExecWB(OLECMDID_PRINT, OLECMDEXECOPT_PROMPTUSER, None, NULL), S_OK);
    EXPECT_EQ(m_browser->ExecWB(OLECMDID_PRINT, OLECMDEXECOPT_DONTPROMPTUSER, None, NULL), S_OK);
    // Each call takes two LONGs, the command and its option. With Start at 3, the buffer holds ten
    // values and this test's calls begin at index 6.
    std::vector<LONG> Pairs(2 * (Start + 2));
    ASSERT_EQ(Calls(Pairs.data(), Start + 2), Start + 2);
    EXPECT_EQ(std::vector<LONG>(Pairs.begin() + 2 * Start, Pairs.end()),
              (std::vector<LONG>{OLECMDID_PRINT, OLECMDEXECOPT_PROMPTUSER, OLECMDID_PRINT,
                                 OLECMDEXECOPT_DONTPROMPTUSER}));

    // Starts as the opposite of the expected value, so a getter that writes nothing is noticed.
    // Protected, further down, is set to TRUE for the same reason.
    VARIANT_BOOL Visible = VARIANT_TRUE;
    EXPECT_EQ(m_browser->get_Visible(&Visible), S_OK);
    EXPECT_EQ(Visible, VARIANT_FALSE);
    EXPECT_EQ(m_browser->put_Visible(VARIANT_TRUE), S_OK);
    EXPECT_EQ(m_browser->get_Visible(&Visible), S_OK);
    EXPECT_EQ(Visible, VARIANT_TRUE);

    EventLog Sink;
    ASSERT_NE(Sink.Connect(m_browser, DIID_DWebBrowserEvents2), 0u);
    // One sink listens on both the old and the new event interface. Quit must therefore be logged
    // twice, as 103 on the old one and 253 on the new.
    ASSERT_NE(Sink.Connect(m_browser, DIID_DWebBrowserEvents), 0u);
    EXPECT_EQ(m_browser->Quit(), S_OK);
    EXPECT_EQ(Sink.Events, (std::vector<std::string>{"103 ", "253 "}));
    // The object is still referenced after Quit, but it no longer navigates and has no document to
    // give.
    EXPECT_NE(Go(m_browser, "about:blank"), S_OK);
    IDispatch* Doc = nullptr;
    EXPECT_EQ(m_browser->get_Document(&Doc), S_FALSE);

    auto Process = (HRESULT(*)(BOOL*))(void*)GetProcAddress(Module(), "IEIsProtectedModeProcess");
    auto Url = (HRESULT(*)(LPCWSTR))(void*)GetProcAddress(Module(), "IEIsProtectedModeURL");
    ASSERT_NE(Process, nullptr);
    ASSERT_NE(Url, nullptr);
    BOOL Protected = TRUE;
    EXPECT_EQ(Process(&Protected), S_OK);
    EXPECT_FALSE(Protected);
    EXPECT_EQ(Url(u"http://lv.example.com/"), S_FALSE);
}

TEST_F(DocumentTest, APageIsWrittenAsASnapshotThatUishotReads)
{
    // The input has no value in the markup, so a value found in the snapshot can only come from
    // the live field.
    Write("<html><body><form><input id=\"i\" name=\"who\"></form><script>alert(1)</script></body></html>");
    IHTMLElement* Input = ById(u"i");
    ASSERT_NE(Input, nullptr);
    IHTMLInputElement* Field = nullptr;
    ASSERT_EQ(Input->QueryInterface(IID_IHTMLInputElement, (void**)&Field), S_OK);
    // The quotation marks test the escaping: the snapshot puts the value in single quotes and
    // writes the inner double quotes as entities.
    BSTR Typed = SysAllocString(u"typed \"here\"");
    EXPECT_EQ(Field->put_value(Typed), S_OK);
    SysFreeString(Typed);
    Field->Release();
    Input->Release();
    // This local hides the fixture's Write for the rest of the test, so the page has to be written
    // before this point.
    auto Write = (PlvBrowser_WriteSnapshotProc)(void*)GetProcAddress(Module(), PLVBROWSER_WRITESNAPSHOT);
    ASSERT_NE(Write, nullptr);
    std::string Path = Root() + "/page.html";
    std::u16string WidePath(Path.begin(), Path.end());
    ASSERT_EQ(Write(m_browser, WidePath.c_str(), 640, 480), S_OK);
    std::string Snapshot = PlvTest_ReadFile(Path);
    EXPECT_NE(Snapshot.find("value='typed &quot;here&quot;'"), std::string::npos)
        << Snapshot;
    EXPECT_NE(Snapshot.find(" sandbox "), std::string::npos);
    int Status = -1;
    // The snapshot must satisfy uishot's lint mode completely: exit status 0 and no output at all.
    std::string Report = PlvTest_RunUishot(PLV_PYTHON3, PLV_UISHOT, {"--lint", Path}, &Status);
    EXPECT_EQ(Status, 0) << Report;
    EXPECT_EQ(Report, "");
    IWebBrowser2* Fresh = NewBrowser();
    ASSERT_NE(Fresh, nullptr);
    // A browser that has not been navigated yet has no page to write.
    EXPECT_EQ(Write(Fresh, WidePath.c_str(), 640, 480), E_UNEXPECTED);
    Fresh->Release();
}

}  // namespace

namespace {

// Tab, given to the browser as the host's keyboard hook gives it, moves
// the page's focus through its fields, buttons and links, round the end,
// backwards with Shift; other keys are the host's.
TEST_F(DocumentTest, TabMovesTheFocusThroughThePagesFields)
{
    // Four elements can take the focus: comment, kind, notes and the link. The hidden input, the
    // disabled one and the anchor without an href are there to be passed over.
    Write("<html><body><form><input type=\"hidden\" name=\"h\"><input name=\"comment\">"
          "<input name=\"off\" disabled><select name=\"kind\"></select><textarea name=\"notes\"></textarea>"
          "</form><a>plain</a><a href=\"x.htm\" id=\"link\">link</a></body></html>");
    IOleInPlaceActiveObject* Active = nullptr;
    ASSERT_EQ(m_browser->QueryInterface(IID_IOleInPlaceActiveObject, (void**)&Active), S_OK);
    // Starts as a non-null value, so the check below proves that GetWindow clears it even though
    // it fails.
    HWND Own = (HWND)1;
    EXPECT_EQ(Active->GetWindow(&Own), E_FAIL);
    EXPECT_EQ(Own, nullptr) << "the browser draws into its host's window";
    // Names the focused element by its tag and its name attribute, or by its id if it has no name;
    // the link is therefore reported as A link.
    auto ActiveName = [this]() {
        IHTMLElement* Element = nullptr;
        std::string Name = "(none)";
        if (m_doc->get_activeElement(&Element) == S_OK && Element != nullptr) {
            BSTR Tag = nullptr, Value = nullptr;
            Element->get_tagName(&Tag);
            Name = Narrow(Tag);
            VARIANT Attribute, Flags;
            VariantInit(&Attribute);
            VariantInit(&Flags);
            BSTR Which = SysAllocString(u"name");
            if (Element->getAttribute(Which, Flags, &Attribute) == S_OK && Attribute.vt == VT_BSTR)
                Name += " " + Narrow(Attribute.bstrVal);
            else if (Element->get_id(&Value) == S_OK && Value != nullptr && SysStringLen(Value) != 0)
                Name += " " + Narrow(Value);
            VariantClear(&Attribute);
            SysFreeString(Which);
            SysFreeString(Tag);
            SysFreeString(Value);
            Element->Release();
        }
        return Name;
    };
    EXPECT_EQ(ActiveName(), "BODY") << "no focus yet";
    // Sets the whole keyboard state before each message, because Shift is read from there and not
    // from the message. The high bit, 0x80, marks a key as held down.
    auto Key = [&](UINT Message, WPARAM Code, bool Shift) {
        BYTE State[256] = {};
        State[VK_SHIFT] = Shift ? 0x80 : 0;
        SetKeyboardState(State);
        MSG M = {nullptr, Message, Code, 0, 0, {0, 0}};
        return Active->TranslateAccelerator(&M);
    };
    std::vector<std::string> Forward, Backward;
    // Five presses over four stops, so the fifth shows the wrap back to the first. The key-up is
    // taken as well but must not move the focus, or the list would skip stops.
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(Key(WM_KEYDOWN, VK_TAB, false), S_OK);
        EXPECT_EQ(Key(WM_KEYUP, VK_TAB, false), S_OK);
        Forward.push_back(ActiveName());
    }
    // The forward run ended on comment, the first stop, so Shift and Tab goes round to the link
    // and then to notes.
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(Key(WM_KEYDOWN, VK_TAB, true), S_OK);
        Backward.push_back(ActiveName());
    }
    EXPECT_EQ(Forward, (std::vector<std::string>{"INPUT comment", "SELECT kind", "TEXTAREA notes", "A link",
                                                 "INPUT comment"}));
    EXPECT_EQ(Backward, (std::vector<std::string>{"A link", "TEXTAREA notes"}));
    EXPECT_EQ(Key(WM_KEYDOWN, 'A', false), S_FALSE);
    EXPECT_EQ(Key(WM_KEYDOWN, VK_RETURN, false), S_FALSE);
    EXPECT_EQ(ActiveName(), "TEXTAREA notes");
    // A page without a place to stop keeps no focus.
    Write("<html><body><p>text</p></body></html>");
    // With nowhere to go, Tab is handed back to the host as S_FALSE, the same answer as for keys
    // the browser doesn't use.
    EXPECT_EQ(Key(WM_KEYDOWN, VK_TAB, false), S_FALSE);
    EXPECT_EQ(ActiveName(), "BODY");
    Key(WM_KEYUP, VK_SHIFT, false);
    Active->Release();
}

}  // namespace

namespace {

// A page's script adds options it made to a select: before the option of
// the index it gives, else at the end; an element that is no option, or an
// option already in a list, is refused.
TEST_F(DocumentTest, OptionsMadeByThePageGoIntoTheSelect)
{
    Write("<html><body><select id=\"s\"><option>a</option><option>c</option></select><p id=\"p\"></p></body></html>");
    IHTMLElement* Element = ById(u"s");
    ASSERT_NE(Element, nullptr);
    IHTMLSelectElement* Select = nullptr;
    ASSERT_EQ(Element->QueryInterface(IID_IHTMLSelectElement, (void**)&Select), S_OK);
    IDispatch* Options = nullptr;
    ASSERT_EQ(Select->get_options(&Options), S_OK);
    EXPECT_EQ(Options, static_cast<IDispatch*>(Select)) << "the list is the select itself";
    Options->Release();
    // Makes an option through the document, outside any list, and sets its text and value. The
    // caller owns the returned element, which is null if it couldn't be created.
    auto Made = [this](const WCHAR* Text, const WCHAR* Value) {
        BSTR Tag = SysAllocString(u"option");
        IHTMLElement* New = nullptr;
        EXPECT_EQ(m_doc->createElement(Tag, &New), S_OK);
        SysFreeString(Tag);
        IHTMLOptionElement* Option = nullptr;
        if (New != nullptr && New->QueryInterface(IID_IHTMLOptionElement, (void**)&Option) == S_OK) {
            BSTR Shown = SysAllocString(Text), Kept = SysAllocString(Value);
            EXPECT_EQ(Option->put_text(Shown), S_OK);
            EXPECT_EQ(Option->put_value(Kept), S_OK);
            SysFreeString(Shown);
            SysFreeString(Kept);
            Option->Release();
        }
        return New;
    };
    VARIANT At, End;
    VariantInit(&At);
    VariantInit(&End);
    At.vt = VT_I4;
    // Index 1 is where c stands, so b goes in front of it and the list reads a, b, c. The empty
    // End asks for the last place, which puts d after c.
    At.lVal = 1;
    IHTMLElement* B = Made(u"b", u"2");
    IHTMLElement* D = Made(u"d", u"4");
    ASSERT_TRUE(B && D);
    EXPECT_EQ(Select->add(B, At), S_OK);
    EXPECT_EQ(Select->add(D, End), S_OK);
    EXPECT_EQ(Select->add(D, End), E_INVALIDARG) << "already in the list";
    IHTMLElement* Paragraph = ById(u"p");
    ASSERT_NE(Paragraph, nullptr);
    // The refused calls must also leave the list as it was, which the markup compared below
    // confirms.
    EXPECT_EQ(Select->add(Paragraph, End), E_INVALIDARG);
    EXPECT_EQ(Select->add(nullptr, End), E_INVALIDARG);
    BSTR Html = nullptr;
    ASSERT_EQ(Element->get_innerHTML(&Html), S_OK);
    // Only the two options made here carry a value attribute, as put_value was called on them and
    // the others had none in the page.
    EXPECT_EQ(Narrow(Html), "<option>a</option><option value=\"2\">b</option><option>c</option>"
                            "<option value=\"4\">d</option>");
    SysFreeString(Html);
    Paragraph->Release();
    B->Release();
    D->Release();
    Select->Release();
    Element->Release();
}

}  // namespace
