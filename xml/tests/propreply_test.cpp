// Property replies: which PROPSTAT of a response is read, the codes of
// refused and empty responses, the links form, and the filter's item check.
#include "propreply.h"

#include "itemprops.h"

#include "xmltest.h"

namespace {
class PropReplyTest : public XmlFilterTest {
protected:
    static std::string Response(const std::string& Handle, const std::string& Inner)
    {
        return "<response><href>http://srv/lvweb/View/" + Handle + "</href>" + Inner + "</response>";
    }
    static std::string Propstat(const std::string& Prop, const std::string& Status, const char* Names = "prop")
    {
        const std::string Stat = std::string(Names) == "links" ? "linkstat" : "propstat";
        return "<" + Stat + "><" + Names + ">" + Prop + "</" + Names + "><status>" + Status + "</status></" + Stat +
               ">";
    }
    static std::string Multistatus(const std::string& Responses)
    {
        return "<multistatus>" + Responses + "</multistatus>";
    }

    // The walk over a reply with a plain model: result, the model's name,
    // the reader's item, parents, count and error text.
    struct Outcome {
        DWORD Result;
        std::u16string Name;
        std::string Item;
        std::u16string Error;
    };
    Outcome Read(const std::string& Reply, DWORD Options = 0)
    {
        CXmlPropParser Reader(NULL, 0, 0, Options);
        HGLOBAL Input = Block(Reply);
        m_inputs.push_back(Input);
        Outcome Out{Reader.LoadFromGlobal(Input, (DWORD)Reply.size()), u"", "", u""};
        CItemProps Model(Reader);
        if (Out.Result == 0)
            Out.Result = ReadPropertyReply(Reader, Model);
        Out.Name = Xml_Text(Model.Texts[CItemProps::TextDisplayName]);
        Out.Item = std::to_string(Reader.ItemType) + "-" + std::to_string(Reader.ItemHandle) + " parents " +
                   std::to_string(Reader.ParentList.Count()) + " count " + std::to_string(Reader.ItemCount);
        BSTR Text = NULL;
        Reader.GetErrorText(&Text);
        Out.Error = Text;
        SysFreeString(Text);
        return Out;
    }
};

TEST_F(PropReplyTest, TheFirstPropstatOfStatus200IsRead)
{
    const std::string Ok = "HTTP/1.1 200 OK";
    const std::string Name = "<displayname>Plan</displayname>";
    struct Case {
        std::string Reply;
        DWORD Options;
        Outcome Expected;
    } Cases[] = {
        {Multistatus(""), 0, {0, u"(null)", "0-0 parents 0 count 0", u""}},
        {Multistatus(Response("File-7", Propstat("<displayname>Gone</displayname>", "HTTP/1.1 404 Not Found") +
                                            Propstat(Name, Ok))),
         0, {0, u"Plan", "3-7 parents 0 count 1", u""}},
        {Multistatus(Response("File-7", Propstat(Name, "HTTP/1.1 403 Forbidden"))), 0,
         {25, u"(null)", "0-0 parents 0 count 0", u"HTTP/1.1 403 Forbidden"}},
        {Multistatus(Response("File-7", Propstat(Name, "HTTP/1.1 404 Not Found"))), 0,
         {2, u"(null)", "0-0 parents 0 count 0", u""}},
        {Multistatus(Response("File-7", "<propstat><status>" + Ok + "</status></propstat>")), 0,
         {2, u"(null)", "0-0 parents 0 count 0", u""}},
        // An HREF after the PROPSTAT read is not looked at; tags match in any case.
        {"<MultiStatus><Response><HREF>http://srv/lvweb/View/File-7</HREF><PropStat><Prop>" + Name +
             "</Prop><Status>" + Ok + "</Status></PropStat><href>http://srv/lvweb/View/File-9</href></Response>"
             "</MultiStatus>",
         0, {0, u"Plan", "3-7 parents 0 count 1", u""}},
        {Multistatus(Response("File-7", "<D:propstat><prop>" + Name + "</prop><status>" + Ok +
                                            "</status></D:propstat>")),
         0, {0, u"(null)", "0-0 parents 0 count 0", u""}},
        // The links form reads LINKSTAT and LINKS only.
        {Multistatus(
             Response("File-7", Propstat(Name, Ok) + Propstat("<displayname>Links</displayname>", Ok, "links"))),
         0x1000, {0, u"Links", "3-7 parents 0 count 1", u""}},
        {Multistatus(Response("File-7", Propstat(Name, Ok))), 0x1000, {0, u"(null)", "0-0 parents 0 count 0", u""}},
        // Several responses: the reader describes the last one read.
        {Multistatus(Response("File-7", Propstat(Name, Ok)) +
                     Response("Collection-4", Propstat("<parents><lvref handle=\"Collection-1\"/><lvref "
                                                       "handle=\"Collection-2\"/></parents>",
                                                       Ok))),
         0, {0, u"Plan", "2-4 parents 2 count 2", u""}},
        {"<prop/>", 0, {13, u"(null)", "0-0 parents 0 count 0", u""}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Reply);
        Outcome Got = Read(C.Reply, C.Options);
        EXPECT_EQ(Got.Result, C.Expected.Result);
        EXPECT_EQ(Got.Name, C.Expected.Name);
        EXPECT_EQ(Got.Item, C.Expected.Item);
        EXPECT_EQ(Got.Error, C.Expected.Error);
    }
}

TEST_F(PropReplyTest, TheItemCheckComparesTheRepliedItem)
{
    const std::string Reply = Multistatus(
        Response("Collection-10", Propstat("<displayname>Projects</displayname><parents><lvref "
                                           "handle=\"Collection-1\"/></parents>",
                                           "HTTP/1.1 200 OK")));
    struct Case {
        LONG Kind;
        DWORD Handle, Type;
        LONG Result;
    } Cases[] = {{4, 10, 2, 0}, {5, 10, 2, 0}, {4, 11, 2, 22}, {4, 10, 3, 22}};
    for (const Case& C : Cases) {
        Input(Reply);
        DWORD Found = 0;
        EXPECT_EQ(m_filter->ParseSpecialReply(C.Kind, C.Handle, C.Type, &Found), C.Result);
        EXPECT_EQ(Found, 10u);
        EXPECT_EQ(m_filter->GetParentHandle(), 10u);
        EXPECT_EQ(m_filter->GetFirstParentHandle(), 1u);
    }
    Input(Multistatus(Response("File-7", Propstat("", "HTTP/1.1 403 Forbidden"))));
    DWORD Found = 99;
    EXPECT_EQ(m_filter->ParseSpecialReply(4, 7, 3, &Found), 25);
    BSTR Text = NULL;
    EXPECT_EQ(m_filter->GetErrorText(&Text), 0);
    EXPECT_EQ(std::u16string(Text), u"HTTP/1.1 403 Forbidden");
    SysFreeString(Text);
}
}
