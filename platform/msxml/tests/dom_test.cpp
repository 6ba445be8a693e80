// The DOM document class, registered in the test's root and made with
// CoCreateInstance: loading texts and streams, what the nodes give, parse
// errors, and that nothing outside the document is fetched or expanded.
#include "msxml/msxml.h"

#include "testing/plvtest.h"

#include <fstream>
#include <string>

namespace {
class DomTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        HMODULE Module = LoadLibraryW(u"msxml3.dll");
        ASSERT_NE(Module, nullptr);
        auto Register = (HRESULT(*)())GetProcAddress(Module, "DllRegisterServer");
        ASSERT_NE(Register, nullptr);
        ASSERT_EQ(Register(), S_OK);
        FreeLibrary(Module);
        ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument, NULL, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                                   (void**)&m_doc),
                  S_OK);
    }
    void TearDown() override
    {
        if (m_doc != nullptr)
            m_doc->Release();
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }

    bool LoadText(const std::u16string& Text)
    {
        BSTR Source = SysAllocString(Text.c_str());
        VARIANT_BOOL Loaded = VARIANT_FALSE;
        HRESULT Hr = m_doc->loadXML(Source, &Loaded);
        SysFreeString(Source);
        EXPECT_EQ(Hr == S_OK, Loaded == VARIANT_TRUE);
        return Hr == S_OK;
    }
    HRESULT LoadBytes(const std::string& Bytes)
    {
        HGLOBAL Block = GlobalAlloc(GHND, Bytes.size());
        memcpy(GlobalLock(Block), Bytes.data(), Bytes.size());
        GlobalUnlock(Block);
        IStream* Stream = NULL;
        EXPECT_EQ(CreateStreamOnHGlobal(Block, TRUE, &Stream), S_OK);
        ULARGE_INTEGER Size;
        Size.QuadPart = Bytes.size();
        Stream->SetSize(Size);
        IPersistStreamInit* Persist = NULL;
        EXPECT_EQ(m_doc->QueryInterface(IID_IPersistStreamInit, (void**)&Persist), S_OK);
        HRESULT Hr = Persist->Load(Stream);
        Persist->Release();
        Stream->Release();
        return Hr;
    }
    IXMLDOMElement* DocumentElement()
    {
        IXMLDOMElement* Element = NULL;
        m_doc->get_documentElement(&Element);
        return Element;
    }
    static std::u16string Take(BSTR Text)
    {
        std::u16string Out = Text != NULL ? std::u16string(Text, SysStringLen(Text)) : u"";
        SysFreeString(Text);
        return Out;
    }
    static std::u16string Text(IXMLDOMNode* Node)
    {
        BSTR Out = NULL;
        EXPECT_EQ(Node->get_text(&Out), S_OK);
        return Take(Out);
    }
    static std::u16string Xml(IXMLDOMNode* Node)
    {
        BSTR Out = NULL;
        EXPECT_EQ(Node->get_xml(&Out), S_OK);
        return Take(Out);
    }
    static std::u16string TagName(IXMLDOMElement* Element)
    {
        BSTR Out = NULL;
        EXPECT_EQ(Element->get_tagName(&Out), S_OK);
        return Take(Out);
    }
    // The node types of the element's children, in order.
    static std::vector<DOMNodeType> ChildTypes(IXMLDOMNode* Node)
    {
        IXMLDOMNodeList* List = NULL;
        EXPECT_EQ(Node->get_childNodes(&List), S_OK);
        LONG Length = -1;
        List->get_length(&Length);
        std::vector<DOMNodeType> Types;
        for (LONG I = 0; I < Length; I++) {
            IXMLDOMNode* Child = NULL;
            EXPECT_EQ(List->get_item(I, &Child), S_OK);
            DOMNodeType Type = NODE_INVALID;
            Child->get_nodeType(&Type);
            Types.push_back(Type);
            Child->Release();
        }
        IXMLDOMNode* Past = NULL;
        EXPECT_EQ(List->get_item(Length, &Past), S_FALSE);
        EXPECT_EQ(Past, nullptr);
        List->Release();
        return Types;
    }
    // Code, line and position of the last load's error, and its reason.
    struct Failure {
        LONG Code, Line, Position;
        std::u16string Reason, Source;
    };
    Failure LastError()
    {
        IXMLDOMParseError* Error = NULL;
        EXPECT_EQ(m_doc->get_parseError(&Error), S_OK);
        Failure F{};
        Error->get_errorCode(&F.Code);
        Error->get_line(&F.Line);
        Error->get_linepos(&F.Position);
        BSTR Reason = NULL, Source = NULL;
        Error->get_reason(&Reason);
        Error->get_srcText(&Source);
        F.Reason = Take(Reason);
        F.Source = Take(Source);
        Error->Release();
        return F;
    }

    IXMLDOMDocument* m_doc = nullptr;
};

TEST_F(DomTest, IndentedRepliesAreWalkedElementByElement)
{
    ASSERT_TRUE(LoadText(u"<?xml version=\"1.0\"?>\r\n<multistatus>\r\n  <response>\r\n    <href> h </href>\r\n"
                         u"  </response>\r\n  <!-- c -->\r\n  <response/>\r\n</multistatus>\r\n"));
    IXMLDOMElement* Element = DocumentElement();
    ASSERT_NE(Element, nullptr);
    EXPECT_EQ(ChildTypes(Element), (std::vector<DOMNodeType>{NODE_ELEMENT, NODE_COMMENT, NODE_ELEMENT}));
    IXMLDOMNode* Response = NULL;
    ASSERT_EQ(Element->get_firstChild(&Response), S_OK);
    EXPECT_EQ(ChildTypes(Response), (std::vector<DOMNodeType>{NODE_ELEMENT}));
    IXMLDOMNode* Href = NULL;
    ASSERT_EQ(Response->get_firstChild(&Href), S_OK);
    // Text with more than whitespace keeps all of it.
    EXPECT_EQ(ChildTypes(Href), (std::vector<DOMNodeType>{NODE_TEXT}));
    EXPECT_EQ(Text(Href), u"h");
    IXMLDOMNode* Parent = NULL;
    ASSERT_EQ(Href->get_parentNode(&Parent), S_OK);
    EXPECT_EQ(Xml(Parent), u"<response><href> h </href></response>");
    Parent->Release();
    Href->Release();
    Response->Release();
    Element->Release();
}

// Whitespace-only text goes whether the parse or the pass after it drops
// it; text that only starts or ends blank, and sections that a dropped
// blank would have let merge, stay as they are.
TEST_F(DomTest, BlanksBetweenMarkupGoOthersStay)
{
    std::u16string Spaces(400, u' ');
    struct Case {
        std::u16string Source;
        std::vector<DOMNodeType> Children;
        std::u16string Xml;
    } Cases[] = {
        {u"<a><![CDATA[x]]>  <![CDATA[y]]></a>", {NODE_CDATA_SECTION, NODE_CDATA_SECTION},
         u"<a><![CDATA[x]]><![CDATA[y]]></a>"},
        {u"<a>  <![CDATA[x]]>\r\n<b/>  <!--c-->\t<?p q?> </a>",
         {NODE_CDATA_SECTION, NODE_ELEMENT, NODE_COMMENT, NODE_PROCESSING_INSTRUCTION},
         u"<a><![CDATA[x]]><b/><!--c--><?p q?></a>"},
        {u"<a>  &amp;x</a>", {NODE_TEXT}, u"<a>  &amp;x</a>"},
        {u"<a>x  <b/>  </a>", {NODE_TEXT, NODE_ELEMENT}, u"<a>x  <b/></a>"},
        {u"<a><b/>" + Spaces + u"x<c/></a>", {NODE_ELEMENT, NODE_TEXT, NODE_ELEMENT},
         u"<a><b/>" + Spaces + u"x<c/></a>"},
        {u"<a><b/>x" + Spaces + u"<c/></a>", {NODE_ELEMENT, NODE_TEXT, NODE_ELEMENT},
         u"<a><b/>x" + Spaces + u"<c/></a>"},
        {u"<a><b/>\r\n&#32;\r\n<c/>\r\n&#32;x</a>", {NODE_ELEMENT, NODE_ELEMENT, NODE_TEXT},
         u"<a><b/><c/>\n x</a>"},
        {u"<!DOCTYPE a [<!ENTITY e \"<b/> <c/>\">]><a> &e; </a>", {NODE_ENTITY_REFERENCE}, u"<a>&e;</a>"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Source.begin(), C.Source.end()));
        ASSERT_TRUE(LoadText(C.Source));
        IXMLDOMElement* Element = DocumentElement();
        ASSERT_NE(Element, nullptr);
        EXPECT_EQ(ChildTypes(Element), C.Children);
        EXPECT_EQ(Xml(Element), C.Xml);
        Element->Release();
    }
}

TEST_F(DomTest, NodesGiveTheirNamesTextsAndMarkup)
{
    struct Case {
        const char16_t* Source;
        const char16_t* TagName;
        const char16_t* Text;
        const char16_t* Xml;
    } Cases[] = {
        // The blank after the section is whitespace-only text: dropped.
        {u"<a> x <b>y</b><![CDATA[ z<>]]> </a>", u"a", u"x y z<>", u"<a> x <b>y</b><![CDATA[ z<>]]></a>"},
        {u"<D:multistatus xmlns:D=\"DAV:\"><D:x>1</D:x></D:multistatus>", u"D:multistatus", u"1",
         u"<D:multistatus xmlns:D=\"DAV:\"><D:x>1</D:x></D:multistatus>"},
        {u"<t>&lt;&amp;&#233;</t>", u"t", u"<&\u00e9", u"<t>&lt;&amp;\u00e9</t>"},
        {u"<e/>", u"e", u"", u"<e/>"},
        // One text child, read in place: trimmed, outside ASCII too.
        {u"<n\u00e4me> \u4e2d\u00e9 </n\u00e4me>", u"n\u00e4me", u"\u4e2d\u00e9",
         u"<n\u00e4me> \u4e2d\u00e9 </n\u00e4me>"},
        {u"<c><![CDATA[  q ]]></c>", u"c", u"q", u"<c><![CDATA[  q ]]></c>"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Source, C.Source + std::char_traits<char16_t>::length(C.Source)));
        ASSERT_TRUE(LoadText(C.Source));
        IXMLDOMElement* Element = DocumentElement();
        ASSERT_NE(Element, nullptr);
        EXPECT_EQ(TagName(Element), C.TagName);
        EXPECT_EQ(Text(Element), C.Text);
        EXPECT_EQ(Xml(Element), C.Xml);
        Element->Release();
    }
}

// ASCII widens eight bytes at a time: every length around those steps, with
// one character outside ASCII (two or three UTF-8 bytes) at every position
// or none, comes back whole as a tag name, a text and an attribute's value.
TEST_F(DomTest, NamesAndTextsComeBackWholeAtEveryLength)
{
    for (char16_t Other : {u'\u00e9', u'\u4e2d'}) {
        for (size_t Length = 1; Length <= 19; Length++) {
            for (size_t At = 0; At <= Length; At++) {
                std::u16string Name;
                for (size_t I = 0; I < Length; I++)
                    Name += I == At ? Other : (char16_t)(u'a' + I % 26);
                SCOPED_TRACE(testing::Message() << "length " << Length << " at " << At);
                ASSERT_TRUE(LoadText(u"<" + Name + u" v=\"" + Name + u"\">" + Name + u"</" + Name + u">"));
                IXMLDOMElement* Element = DocumentElement();
                ASSERT_NE(Element, nullptr);
                EXPECT_EQ(TagName(Element), Name);
                EXPECT_EQ(Text(Element), Name);
                BSTR Attribute = SysAllocString(u"v");
                VARIANT Value;
                EXPECT_EQ(Element->getAttribute(Attribute, &Value), S_OK);
                EXPECT_EQ(Take(Value.bstrVal), Name);
                SysFreeString(Attribute);
                Element->Release();
            }
        }
    }
}

// The tree keeps the memory of released node objects for the next ones:
// objects held together, some released and others made in their place, and
// all outliving the document, each still stands for its own node.
TEST_F(DomTest, NodeObjectsHeldTogetherStayApart)
{
    std::u16string Source = u"<a>";
    for (int I = 0; I < 40; I++)
        Source += u"<c>" + std::u16string(1, (char16_t)(u'0' + I % 10)) + std::u16string(1, (char16_t)(u'A' + I / 10)) +
                  u"</c>";
    ASSERT_TRUE(LoadText(Source + u"</a>"));
    auto Expected = [](int I) { return std::u16string{(char16_t)(u'0' + I % 10), (char16_t)(u'A' + I / 10)}; };
    auto Walk = [&](std::vector<IXMLDOMNode*>& Nodes) {
        IXMLDOMElement* Root = DocumentElement();
        ASSERT_NE(Root, nullptr);
        IXMLDOMNode* Node = NULL;
        ASSERT_EQ(Root->get_firstChild(&Node), S_OK);
        Root->Release();
        while (Node != NULL) {
            Nodes.push_back(Node);
            IXMLDOMNode* Next = NULL;
            Node->get_nextSibling(&Next);
            Node = Next;
        }
        ASSERT_EQ(Nodes.size(), 40u);
    };
    std::vector<IXMLDOMNode*> First, Second;
    Walk(First);
    for (size_t I = 0; I < First.size(); I += 2) {
        First[I]->Release();
        First[I] = NULL;
    }
    Walk(Second);
    m_doc->Release();
    m_doc = nullptr;
    for (int I = 0; I < 40; I++) {
        SCOPED_TRACE(I);
        if (First[I] != NULL)
            EXPECT_EQ(Text(First[I]), Expected(I));
        EXPECT_EQ(Text(Second[I]), Expected(I));
    }
    for (int I = 0; I < 40; I++) {
        if (First[I] != NULL)
            First[I]->Release();
        Second[I]->Release();
    }
}

// Nodes and node lists hold their tree: they stay readable after their
// document is released and keep the module from unloading until the last
// of them goes.
TEST_F(DomTest, NodesOutliveTheirDocumentAndKeepTheModuleLoaded)
{
    HMODULE Module = LoadLibraryW(u"msxml3.dll");
    ASSERT_NE(Module, nullptr);
    auto CanUnload = (HRESULT(*)())GetProcAddress(Module, "DllCanUnloadNow");
    ASSERT_NE(CanUnload, nullptr);
    ASSERT_TRUE(LoadText(u"<a><b>one</b><c>two</c></a>"));
    IXMLDOMElement* Root = DocumentElement();
    ASSERT_NE(Root, nullptr);
    IXMLDOMNodeList* Children = NULL;
    ASSERT_EQ(Root->get_childNodes(&Children), S_OK);
    IXMLDOMNode* First = NULL;
    ASSERT_EQ(Root->get_firstChild(&First), S_OK);
    Root->Release();
    m_doc->Release();
    m_doc = nullptr;

    IXMLDOMNode* Second = NULL;
    ASSERT_EQ(First->get_nextSibling(&Second), S_OK);
    EXPECT_EQ(Text(First), u"one");
    EXPECT_EQ(Text(Second), u"two");
    EXPECT_EQ(CanUnload(), S_FALSE);
    First->Release();
    Second->Release();
    EXPECT_EQ(CanUnload(), S_FALSE);
    IXMLDOMNode* Again = NULL;
    ASSERT_EQ(Children->get_item(1, &Again), S_OK);
    EXPECT_EQ(Text(Again), u"two");
    Again->Release();
    Children->Release();
    EXPECT_EQ(CanUnload(), S_OK);
    FreeLibrary(Module);
}

TEST_F(DomTest, AttributesAreFoundByTheirQualifiedNameOrAreNull)
{
    ASSERT_TRUE(LoadText(u"<!DOCTYPE lvref [<!ENTITY w \"word\">]><lvref handle=\"Collection-12\" x:y=\"1\" "
                         u"xmlns:x=\"u\" t=\"\u00e9\u4e2d\" \u00e4=\"2\" r=\"R&amp;D &#233;\" e=\"\" n=\"a&w;b\"/>"));
    IXMLDOMElement* Element = DocumentElement();
    struct Case {
        const char16_t* Name;
        HRESULT Hr;
        VARTYPE Type;
        const char16_t* Value;
    } Cases[] = {
        {u"handle", S_OK, VT_BSTR, u"Collection-12"},
        {u"x:y", S_OK, VT_BSTR, u"1"},
        {u"t", S_OK, VT_BSTR, u"\u00e9\u4e2d"},
        {u"HANDLE", S_FALSE, VT_NULL, nullptr},
        {u"y", S_FALSE, VT_NULL, nullptr},
        {u"\u00e4", S_OK, VT_BSTR, u"2"},
        {u"handl", S_FALSE, VT_NULL, nullptr},
        {u"handlee", S_FALSE, VT_NULL, nullptr},
        {u"x", S_FALSE, VT_NULL, nullptr},
        {u"x:", S_FALSE, VT_NULL, nullptr},
        {u"x:yy", S_FALSE, VT_NULL, nullptr},
        {u"r", S_OK, VT_BSTR, u"R&D \u00e9"},
        {u"e", S_OK, VT_BSTR, u""},
        {u"n", S_OK, VT_BSTR, u"awordb"},
    };
    for (const Case& C : Cases) {
        BSTR Name = SysAllocString(C.Name);
        VARIANT Value;
        EXPECT_EQ(Element->getAttribute(Name, &Value), C.Hr);
        EXPECT_EQ(Value.vt, C.Type);
        if (C.Value != nullptr) {
            EXPECT_EQ(std::u16string(Value.bstrVal), C.Value);
        }
        VariantClear(&Value);
        SysFreeString(Name);
    }
    Element->Release();
}

TEST_F(DomTest, ParseErrorsTellCodeLinePositionAndReason)
{
    struct Case {
        const char16_t* Source;
        LONG Code;
        LONG Line;
    } Cases[] = {
        {u"<a>\n<b></c>\n</a>", XML_E_ENDTAGMISMATCH, 2},
        {u"<multistatus><response><hr", XML_E_UNEXPECTEDEOF, 1},
        {u"<a x=1/>", XML_E_SYNTAX, 1},
        {u"", XML_E_UNEXPECTEDEOF, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Source, C.Source + std::char_traits<char16_t>::length(C.Source)));
        ASSERT_TRUE(LoadText(u"<old/>"));
        EXPECT_EQ(LastError().Code, 0);
        EXPECT_FALSE(LoadText(C.Source));
        Failure F = LastError();
        EXPECT_EQ(F.Code, C.Code);
        EXPECT_EQ(F.Line, C.Line);
        EXPECT_FALSE(F.Reason.empty());
        if (C.Line > 0) {
            EXPECT_GT(F.Position, 0);
        }
        // A failed load leaves an empty document.
        IXMLDOMElement* Element = NULL;
        EXPECT_EQ(m_doc->get_documentElement(&Element), S_FALSE);
        EXPECT_EQ(Element, nullptr);
    }
    EXPECT_FALSE(LoadText(u"<a>\n<b></c>\n</a>"));
    EXPECT_EQ(LastError().Source, u"<b></c>");
}

TEST_F(DomTest, StreamsAreReadByTheirByteOrderMarkOrDeclaration)
{
    std::u16string Wide = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><t>\u00e9\u4e2d</t>";
    std::string Utf16 = "\xFF\xFE";
    for (char16_t C : Wide) {
        Utf16 += (char)(C & 0xFF);
        Utf16 += (char)(C >> 8);
    }
    struct Case {
        std::string Bytes;
        const char16_t* Text;
    } Cases[] = {
        {Utf16, u"\u00e9\u4e2d"},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><t>\xE9</t>", u"\u00e9"},
        {"\xEF\xBB\xBF<t>\xC3\xA9</t>", u"\u00e9"},
        {"<t>\xC3\xA9</t>", u"\u00e9"},
    };
    for (const Case& C : Cases) {
        ASSERT_EQ(LoadBytes(C.Bytes), S_OK);
        IXMLDOMElement* Element = DocumentElement();
        ASSERT_NE(Element, nullptr);
        EXPECT_EQ(Text(Element), C.Text);
        Element->Release();
    }
    EXPECT_EQ(LoadBytes("<a><b></a>"), (HRESULT)XML_E_ENDTAGMISMATCH);
    EXPECT_EQ(LastError().Code, XML_E_ENDTAGMISMATCH);
}

// A stream is read from where it stands to its end (a stream on a global
// block where its bytes lie): a long reply comes whole, a prefix before the
// stream's position stays out, and the stream is left at its end.
TEST_F(DomTest, StreamsLoadWholeFromWhereTheyStand)
{
    std::string Document = "<list>";
    for (int i = 0; i < 5000; i++)
        Document += "<item>" + std::to_string(i) + "</item>";
    Document += "</list>";
    const std::string Prefix = "not markup <<<";
    HGLOBAL Block = GlobalAlloc(GHND, Prefix.size() + Document.size());
    memcpy(GlobalLock(Block), (Prefix + Document).data(), Prefix.size() + Document.size());
    GlobalUnlock(Block);
    IStream* Stream = NULL;
    ASSERT_EQ(CreateStreamOnHGlobal(Block, TRUE, &Stream), S_OK);
    ULARGE_INTEGER Size;
    Size.QuadPart = Prefix.size() + Document.size();
    Stream->SetSize(Size);
    LARGE_INTEGER Skip;
    Skip.QuadPart = (LONGLONG)Prefix.size();
    ASSERT_EQ(Stream->Seek(Skip, STREAM_SEEK_SET, NULL), S_OK);
    IPersistStreamInit* Persist = NULL;
    ASSERT_EQ(m_doc->QueryInterface(IID_IPersistStreamInit, (void**)&Persist), S_OK);
    EXPECT_EQ(Persist->Load(Stream), S_OK);
    LARGE_INTEGER Zero = {};
    ULARGE_INTEGER At = {};
    ASSERT_EQ(Stream->Seek(Zero, STREAM_SEEK_CUR, &At), S_OK);
    EXPECT_EQ(At.QuadPart, Size.QuadPart) << "the stream stands at its end";
    IXMLDOMElement* Root = DocumentElement();
    ASSERT_NE(Root, nullptr);
    IXMLDOMNode* Last = NULL;
    IXMLDOMNodeList* Items = NULL;
    LONG Count = 0;
    ASSERT_EQ(Root->get_childNodes(&Items), S_OK);
    Items->get_length(&Count);
    EXPECT_EQ(Count, 5000);
    ASSERT_EQ(Items->get_item(4999, &Last), S_OK);
    EXPECT_EQ(Text(Last), u"4999");
    Last->Release();
    Items->Release();
    Root->Release();

    Persist->Release();
    Stream->Release();
}

// A document that names a DTD and entities of files in the root: none is
// read, and no declared entity is expanded into the text.
TEST_F(DomTest, NoDtdOrExternalEntityIsFetchedAndNoEntityExpanded)
{
    std::string Secret = PlvRootTest::Root() + std::string("/secret.txt");
    std::ofstream(Secret) << "SECRET";
    std::string Dtd = PlvRootTest::Root() + std::string("/reply.dtd");
    std::ofstream(Dtd) << "<!ATTLIST t added CDATA \"FROM-DTD\">\n<!ENTITY d \"FROM-DTD\">\n";
    std::string Source = "<?xml version=\"1.0\"?>\n<!DOCTYPE t SYSTEM \"file://" + Dtd +
                         "\" [\n<!ENTITY s SYSTEM \"file://" + Secret +
                         "\">\n<!ENTITY i \"INNER\">\n<!ENTITY a \"&i;&i;&i;&i;&i;&i;&i;&i;\">\n]>\n<t>[&s;][&i;][&a;]</t>";
    ASSERT_EQ(LoadBytes(Source), S_OK);
    IXMLDOMElement* Element = DocumentElement();
    ASSERT_NE(Element, nullptr);
    EXPECT_EQ(Text(Element), u"[][][]");
    BSTR Name = SysAllocString(u"added");
    VARIANT Value;
    EXPECT_EQ(Element->getAttribute(Name, &Value), S_FALSE);
    SysFreeString(Name);
    Element->Release();
}

TEST_F(DomTest, BuiltDocumentsSerialiseWhatWasSet)
{
    ASSERT_EQ(LoadBytes("<r/>"), S_OK);
    IXMLDOMElement* Top = DocumentElement();
    BSTR Name = SysAllocString(u"lvref");
    IXMLDOMElement* Child = NULL;
    ASSERT_EQ(m_doc->createElement(Name, &Child), S_OK);
    SysFreeString(Name);
    BSTR Attribute = SysAllocString(u"handle");
    VARIANT Value;
    Value.vt = VT_I4;
    Value.lVal = 12;
    EXPECT_EQ(Child->setAttribute(Attribute, Value), S_OK);
    SysFreeString(Attribute);
    BSTR Content = SysAllocString(u"a<b&c");
    EXPECT_EQ(Child->put_text(Content), S_OK);
    SysFreeString(Content);
    IXMLDOMNode* Added = NULL;
    EXPECT_EQ(Top->appendChild(Child, &Added), S_OK);
    EXPECT_EQ(Added, (IXMLDOMNode*)Child);
    Added->Release();
    // A node cannot become its own descendant.
    EXPECT_EQ(Child->appendChild(Top, NULL), E_INVALIDARG);
    EXPECT_EQ(Xml(Top), u"<r><lvref handle=\"12\">a&lt;b&amp;c</lvref></r>");
    Child->Release();
    Top->Release();
}

TEST_F(DomTest, BuiltDocumentsCarryTheirDeclarationAndReadAsStreams)
{
    auto Element = [](IXMLDOMDocument* Doc, const char16_t* Name) {
        BSTR Text = SysAllocString(Name);
        IXMLDOMElement* Made = NULL;
        EXPECT_EQ(Doc->createElement(Text, &Made), S_OK);
        SysFreeString(Text);
        return Made;
    };
    BSTR Target = SysAllocString(u"xml"), Data = SysAllocString(u"version=\"1.0\""), Empty = SysAllocString(u"");
    IXMLDOMNode* Declaration = NULL;
    ASSERT_EQ(m_doc->createProcessingInstruction(Target, Data, &Declaration), S_OK);
    IXMLDOMNode* None = NULL;
    EXPECT_EQ(m_doc->createProcessingInstruction(Empty, Data, &None), E_INVALIDARG);
    SysFreeString(Target);
    SysFreeString(Data);
    SysFreeString(Empty);
    DOMNodeType Type = NODE_INVALID;
    Declaration->get_nodeType(&Type);
    EXPECT_EQ(Type, NODE_PROCESSING_INSTRUCTION);
    ASSERT_EQ(m_doc->appendChild(Declaration, NULL), S_OK);
    Declaration->Release();

    IXMLDOMElement* First = Element(m_doc, u"first");
    IXMLDOMElement* Top = Element(m_doc, u"multistatus");
    ASSERT_EQ(m_doc->putref_documentElement(First), S_OK);
    // A second one takes the place of the first, which stays usable.
    ASSERT_EQ(m_doc->putref_documentElement(Top), S_OK);
    EXPECT_EQ(Xml(First), u"<first/>");
    IXMLDOMElement* Response = Element(m_doc, u"response");
    BSTR Content = SysAllocString(u"\u00e9 & co");
    Response->put_text(Content);
    SysFreeString(Content);
    ASSERT_EQ(Top->appendChild(Response, NULL), S_OK);
    const std::string Expected = "<?xml version=\"1.0\"?>\r\n<multistatus><response>\xc3\xa9 &amp; co</response>"
                                 "</multistatus>\r\n";

    // The document's own stream: its size, then its bytes, which parse back.
    IStream* Stream = NULL;
    ASSERT_EQ(m_doc->QueryInterface(IID_IStream, (void**)&Stream), S_OK);
    STATSTG Stat = {};
    ASSERT_EQ(Stream->Stat(&Stat, 0), S_OK);
    EXPECT_EQ(Stat.cbSize.QuadPart, Expected.size());
    std::string Read(Expected.size() + 8, '\0');
    ULONG Got = 0;
    EXPECT_TRUE(SUCCEEDED(Stream->Read(Read.data(), (ULONG)Read.size(), &Got)));
    Read.resize(Got);
    EXPECT_EQ(Read, Expected);
    EXPECT_EQ(Stream->Write("x", 1, NULL), STG_E_ACCESSDENIED);

    // Back at the start, the stream reads the document as it is now.
    IXMLDOMElement* Later = Element(m_doc, u"later");
    Top->appendChild(Later, NULL);
    LARGE_INTEGER Start = {};
    ULARGE_INTEGER At = {};
    ASSERT_EQ(Stream->Seek(Start, STREAM_SEEK_SET, &At), S_OK);
    EXPECT_EQ(At.QuadPart, 0u);
    ASSERT_EQ(Stream->Stat(&Stat, 0), S_OK);
    EXPECT_EQ(Stat.cbSize.QuadPart, Expected.size() + 8);

    // Saving writes the same declaration; a loaded copy has the same element.
    IStream* Saved = NULL;
    ASSERT_EQ(CreateStreamOnHGlobal(NULL, TRUE, &Saved), S_OK);
    IPersistStreamInit* Persist = NULL;
    ASSERT_EQ(m_doc->QueryInterface(IID_IPersistStreamInit, (void**)&Persist), S_OK);
    ASSERT_EQ(Persist->Save(Saved, TRUE), S_OK);
    HGLOBAL Block = NULL;
    GetHGlobalFromStream(Saved, &Block);
    std::string Bytes((const char*)GlobalLock(Block), GlobalSize(Block));
    GlobalUnlock(Block);
    EXPECT_EQ(Bytes.substr(0, 23), "<?xml version=\"1.0\"?>\r\n");
    IXMLDOMDocument* Copy = NULL;
    ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument, NULL, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument, (void**)&Copy),
              S_OK);
    IPersistStreamInit* CopyPersist = NULL;
    ASSERT_EQ(Copy->QueryInterface(IID_IPersistStreamInit, (void**)&CopyPersist), S_OK);
    LARGE_INTEGER Rewind = {};
    Saved->Seek(Rewind, STREAM_SEEK_SET, NULL);
    EXPECT_EQ(CopyPersist->Load(Saved), S_OK);
    IXMLDOMElement* CopyTop = NULL;
    ASSERT_EQ(Copy->get_documentElement(&CopyTop), S_OK);
    EXPECT_EQ(Xml(CopyTop), u"<multistatus><response>\u00e9 &amp; co</response><later/></multistatus>");
    // An element of another document cannot become this one's.
    EXPECT_EQ(m_doc->putref_documentElement(CopyTop), E_INVALIDARG);

    CopyTop->Release();
    CopyPersist->Release();
    Copy->Release();
    Persist->Release();
    Saved->Release();
    Stream->Release();
    Later->Release();
    Response->Release();
    Top->Release();
    First->Release();
}

// A document that was loaded has no declaration node; saving names UTF-8.
TEST_F(DomTest, LoadedDocumentsSaveWithAnEncodingDeclaration)
{
    ASSERT_TRUE(LoadText(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><r>\u00e9</r>"));
    IStream* Stream = NULL;
    ASSERT_EQ(m_doc->QueryInterface(IID_IStream, (void**)&Stream), S_OK);
    std::string Read(256, '\0');
    ULONG Got = 0;
    Stream->Read(Read.data(), (ULONG)Read.size(), &Got);
    Read.resize(Got);
    EXPECT_EQ(Read, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\xc3\xa9</r>\n");
    Stream->Release();
}

// Persisted objects of other classes ask for IPersistStream: it saves and
// loads as IPersistStreamInit does.
TEST_F(DomTest, DocumentsPersistThroughIPersistStreamToo)
{
    ASSERT_TRUE(LoadText(u"<r a=\"1\"><s/></r>"));
    IPersistStream* Persist = NULL;
    ASSERT_EQ(m_doc->QueryInterface(IID_IPersistStream, (void**)&Persist), S_OK);
    CLSID Class = {};
    EXPECT_EQ(Persist->GetClassID(&Class), S_OK);
    EXPECT_EQ(Class, CLSID_DOMDocument);
    IStream* Saved = NULL;
    ASSERT_EQ(CreateStreamOnHGlobal(NULL, TRUE, &Saved), S_OK);
    ASSERT_EQ(Persist->Save(Saved, FALSE), S_OK);
    Persist->Release();

    IXMLDOMDocument* Copy = NULL;
    ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument, NULL, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument, (void**)&Copy),
              S_OK);
    IPersistStream* CopyPersist = NULL;
    ASSERT_EQ(Copy->QueryInterface(IID_IPersistStream, (void**)&CopyPersist), S_OK);
    LARGE_INTEGER Rewind = {};
    Saved->Seek(Rewind, STREAM_SEEK_SET, NULL);
    EXPECT_EQ(CopyPersist->Load(Saved), S_OK);
    IXMLDOMElement* Top = NULL;
    ASSERT_EQ(Copy->get_documentElement(&Top), S_OK);
    EXPECT_EQ(Xml(Top), u"<r a=\"1\"><s/></r>");
    // Handed on as a dispatch object, it is the same document.
    IDispatch* Dispatch = NULL;
    ASSERT_EQ(Copy->QueryInterface(IID_IDispatch, (void**)&Dispatch), S_OK);
    IXMLDOMDocument* Again = NULL;
    ASSERT_EQ(Dispatch->QueryInterface(IID_IXMLDOMDocument, (void**)&Again), S_OK);
    EXPECT_EQ(Again, Copy);
    Again->Release();
    Dispatch->Release();
    Top->Release();
    CopyPersist->Release();
    Copy->Release();
    Saved->Release();
}
}
