// The mail reply repair: a body whose CDATA section the mail text breaks
// is rewrapped so that the reply loads, texts that need no repair are left
// alone, and a UTF-16 reply keeps every character as UTF-8.
#include "xml/mailrepair.h"
#include "xml/xmlparser.h"

#include "xmltest.h"

#include "support/comptr.h"

namespace {
class MailRepairTest : public XmlTest {
protected:
    static IStream* StreamOf(const std::string& Bytes)
    {
        HGLOBAL Block = GlobalAlloc(GMEM_MOVEABLE, Bytes.size());
        memcpy(GlobalLock(Block), Bytes.data(), Bytes.size());
        GlobalUnlock(Block);
        IStream* Stream = NULL;
        EXPECT_EQ(CreateStreamOnHGlobal(Block, TRUE, &Stream), S_OK);
        return Stream;
    }
    // The body text of the reply loaded from the stream; "(no load)" when
    // the reader refuses it.
    static std::u16string LoadedBody(IStream* Stream)
    {
        CXmlParser Reader(NULL, 0, 0, 0);
        if (Reader.Load(Stream) != 0)
            return u"(no load)";
        IXMLDOMElement* Root = NULL;
        Reader.Document()->get_documentElement(&Root);
        CSafeXmlDomElement Element(Root);
        std::u16string Body = u"(no body)";
        XmlDom_ForEachChild(Element, [&](CSafeXmlDomElement& Child) {
            if (Child.IsNamed(u"body"))
                Body = Child.GetText();
            return true;
        });
        return Body;
    }
};

TEST_F(MailRepairTest, BodiesAreRewrappedOnlyWhenTheirSectionIsBroken)
{
    const std::string Xml = "<?xml version=\"1.0\"?>";
    struct Case {
        std::string Text;
        HRESULT Result;
        std::string After;
    } Cases[] = {
        {Xml + "<r><body><![CDATA[a ]]> b]]></body></r>", S_OK, Xml + "<r><body><![CDATA[a ]]&gt; b]]></body></r>"},
        {Xml + "<r><body>\n <![CDATA[a<![CDATA[b]]>c]]> </body></r>", S_OK,
         Xml + "<r><body><![CDATA[a&lt;![CDATA[b]]&gt;c]]></body></r>"},
        {Xml + "<r><body>plain text</body></r>", 1, Xml + "<r><body>plain text</body></r>"},
        {Xml + "<r><subject>x</subject></r>", 1, Xml + "<r><subject>x</subject></r>"},
        {Xml + "<r><body>x<![CDATA[a]]></body></r>", E_UNEXPECTED, Xml + "<r><body>x<![CDATA[a]]></body></r>"},
        // Only a text that is an XML document is touched.
        {"<r><body><![CDATA[a]]>b]]></body></r>", E_UNEXPECTED, "<r><body><![CDATA[a]]>b]]></body></r>"},
        {" <?xml?><r><body><![CDATA[a]]>b]]></body></r>", E_UNEXPECTED,
         " <?xml?><r><body><![CDATA[a]]>b]]></body></r>"},
        {"", E_UNEXPECTED, ""},
    };
    for (const Case& C : Cases) {
        AStringMailMessagePropfindXML Text(C.Text.c_str());
        EXPECT_EQ(Text.WrapElementInCData("body"), C.Result) << C.Text;
        EXPECT_EQ(std::string(Text.GetText()), C.After) << C.Text;
    }
}

TEST_F(MailRepairTest, SplitCutsAtTheFirstStartAndTheLastEnd)
{
    struct Case {
        const char* Text;
        bool Drop;
        int Result;
        std::string Before, Middle, After;
    } Cases[] = {
        {"a[b]c]d", false, 0, "a[", "b]c", "]d"},
        {"a[b]c]d", true, 0, "a", "b]c", "d"},
        {"ab]c", true, 0, "", "ab", "c"},
        {"a[bc", false, 0, "a[", "bc", ""},
        {"abc", false, 1, "", "abc", ""},
    };
    for (const Case& C : Cases) {
        AStringSplittable Text(C.Text);
        AString Before, Middle, After;
        EXPECT_EQ(Text.Split("[", "]", C.Drop, Before, Middle, After), C.Result) << C.Text;
        EXPECT_EQ(std::string(Before.GetText()) + "|" + Middle.GetText() + "|" + After.GetText(),
                  C.Before + "|" + C.Middle + "|" + C.After)
            << C.Text;
    }
}

TEST_F(MailRepairTest, ARepairedReplyLoadsWithItsBody)
{
    const std::string Reply = "<?xml version=\"1.0\"?><response><body><![CDATA[see <![CDATA[x]]> here]]></body>"
                              "<xps_0x1000001F><![CDATA[y]]>z]]></xps_0x1000001F></response>";
    LvComPtr<IStream> Broken;
    Broken.Attach(StreamOf(Reply));
    EXPECT_EQ(LoadedBody(Broken.Get()), u"(no load)");
    LvComPtr<IStream> Repaired;
    ASSERT_EQ(MailMessageReply_Repair(Broken.Get(), Repaired.Put()), S_OK);
    ASSERT_NE(Repaired.Get(), nullptr);
    EXPECT_EQ(Xml_StreamBytes(Repaired.Get()), "<?xml version=\"1.0\"?><response><body><![CDATA[see &lt;![CDATA[x]]&gt; here]]></body>"
                               "<xps_0x1000001F><![CDATA[y]]&gt;z]]></xps_0x1000001F></response>");
    LARGE_INTEGER Zero = {};
    Repaired->Seek(Zero, STREAM_SEEK_SET, NULL);
    EXPECT_NE(LoadedBody(Repaired.Get()), u"(no load)");
    Repaired.Reset();
    Broken.Reset();

    // A reply with nothing to repair gives no stream.
    LvComPtr<IStream> Plain;
    Plain.Attach(StreamOf("<?xml version=\"1.0\"?><response><body>fine</body></response>"));
    EXPECT_EQ(MailMessageReply_Repair(Plain.Get(), Repaired.Put()), S_FALSE);
    EXPECT_EQ(Repaired.Get(), nullptr);
}

TEST_F(MailRepairTest, UnicodeRepliesKeepEveryCharacter)
{
    const std::u16string Text = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><response><body><![CDATA[Gr\u00FC\u00DFe "
                                u"\u20AC \u4E2D ]]> end]]></body></response>";
    std::string Utf16 = "\xFF\xFE";
    Utf16.append((const char*)Text.data(), Text.size() * sizeof(char16_t));
    LvComPtr<IStream> Reply;
    Reply.Attach(StreamOf(Utf16));
    LvComPtr<IStream> Repaired;
    ASSERT_EQ(MailMessageReply_Repair(Reply.Get(), Repaired.Put()), S_OK);
    std::string Out = Xml_StreamBytes(Repaired.Get());
    EXPECT_EQ(Out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><response><body><![CDATA[Gr\xC3\xBC\xC3\x9F"
                   "e \xE2\x82\xAC \xE4\xB8\xAD ]]&gt; end]]></body></response>");
    LARGE_INTEGER Zero = {};
    Repaired->Seek(Zero, STREAM_SEEK_SET, NULL);
    EXPECT_EQ(LoadedBody(Repaired.Get()), u"Gr\u00FC\u00DFe \u20AC \u4E2D ]]&gt; end");
}
}
