// Replies read without a property model: the echo of a reply's element
// structure (kind 2) and the owner of a lock (special reply 0), also of the
// emulated server's Lock reply.
#include "xmltest.h"

namespace {
// Drives the filter with replies that need no model: one helper returns the echo as text, the lock
// tests call the filter directly.
class RepliesTest : public XmlFilterTest {
protected:
    // The echo's text, or the parse result when it is not 0.
    std::u16string Echo(const std::string& Reply)
    {
        Input(Reply);
        LONG Result = m_filter->Parse(2, 0);
        // A failure is returned as text, so that a single expected string per case covers both
        // outcomes, as in "result 8" for unclosed markup.
        if (Result != 0)
            return u"result " + std::u16string(WString(std::to_string(Result).c_str()).GetText());
        std::u16string Text = TakeText();
        // A text output ends with one zero character.
        EXPECT_EQ(Text.empty() ? u'?' : Text.back(), u'\0');
        return Text.substr(0, Text.size() - 1);
    }
};

TEST_F(RepliesTest, TheEchoIndentsElementsAndKeepsThreeAttributes)
{
    // Each level indents by two spaces and lines end with CR LF. The attributes kept are HANDLE,
    // VALUE and HREF in upper case. An element that contains just text is written as an open and a
    // close tag without the text, an empty one in the short form. Text between siblings ends the
    // list, so in <A><B/>text<C/></A> the C is not echoed.
    struct Case {
        const char* Reply;
        std::u16string Text;
    } Cases[] = {
        {"<A><B HANDLE=\"12\"/><C>text</C></A>", u"<A>\r\n  <B HANDLE=\"12\"/>\r\n  <C></C>\r\n</A>"},
        {"<A/>", u"<A/>"},
        // Lower-case names and other attributes are not echoed; values are
        // escaped, so the echo stays markup.
        {"<r handle=\"1\" id=\"2\" VALUE=\"a&amp;b &lt;&quot;\" HREF=\"h\"><s><t HANDLE=\"x\"/></s></r>",
         u"<r VALUE=\"a&amp;b &lt;&quot;\" HREF=\"h\">\r\n  <s>\r\n    <t HANDLE=\"x\"/>\r\n  </s>\r\n</r>"},
        {"<A><B/>text<C/></A>", u"<A>\r\n  <B/>\r\n</A>"},
        {"<A><B>", u"result 8"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Reply);
        EXPECT_EQ(Echo(C.Reply), C.Text);
    }
}

TEST_F(RepliesTest, TheLockOwnerIsTheFirstNamedReference)
{
    // Alice's reference is passed over, as its username stands before the displayname, and the
    // next lock gives Bob. The name may sit in a nested VALUE, and tags match in any case. A
    // reference without a handle, or an owner outside ACTIVELOCK, gives 20; unclosed markup gives
    // 8.
    struct Case {
        const char* Reply;
        LONG Result;
        const char16_t* Owner;
    } Cases[] = {
        {"<prop><lockdiscovery><activelock><owner><lvref handle=\"User-5\"><username>alice</username>"
         "<displayname>Alice</displayname></lvref></owner></activelock><activelock><owner><lvref handle=\"User-6\">"
         "<displayname>Bob</displayname></lvref></owner></activelock></lockdiscovery></prop>",
         0, u"Bob"},
        {"<PROP><LockDiscovery><ActiveLock><Owner><LVREF handle=\"User-7\"><displayname><value>Carol</value>"
         "</displayname></LVREF></Owner></ActiveLock></LockDiscovery></PROP>",
         0, u"Carol"},
        {"<prop><lockdiscovery><activelock><owner><lvref><displayname>Nobody</displayname></lvref></owner>"
         "</activelock></lockdiscovery></prop>",
         20, NULL},
        {"<prop><lockdiscovery><owner><lvref handle=\"User-6\"><displayname>Bob</displayname></lvref></owner>"
         "</lockdiscovery></prop>",
         20, NULL},
        {"<multistatus/>", 20, NULL},
        {"<prop><lockdiscovery>", 8, NULL},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Reply);
        Input(C.Reply);
        DWORD Out = 0;
        EXPECT_EQ(m_filter->ParseSpecialReply(0, 77, 3, &Out), C.Result);
        // The handle passed in comes back unchanged, whether or not an owner was found.
        EXPECT_EQ(Out, 77u);
        HGLOBAL Owner = m_filter->GetLockInfo();
        if (C.Result == 0) {
            ASSERT_NE(Owner, nullptr);
            EXPECT_EQ(std::u16string((const WCHAR*)Owner), C.Owner);
            // The block holds the name and its terminator and nothing more: "Bob" takes four
            // WCHARs.
            EXPECT_EQ(GlobalSize(Owner), (wcslen(C.Owner) + 1) * sizeof(WCHAR));
        } else if (C.Result == 20) {
            // With 20 the filter must offer no owner, so a name from the previous case cannot
            // linger. The pointer is not checked after a parse error.
            EXPECT_EQ(Owner, nullptr);
        }
    }
}

TEST_F(RepliesTest, TheEmulatedServersLockReplyNamesItsHolder)
{
    std::string Repository = Root() + "/repository";
    PlvEmulatedServer Server;
    // The server is seeded from the demo data, which has to contain File-20 and the user bob for
    // the lock below.
    ASSERT_TRUE(Server.Start(Root(), {"--repository", Repository, "--seed",
                                      PlvTest_SourceDir() + "/tests/server/samples/demo.json"}));
    std::string Reply = Root() + "/lock.xml";
    int Status = -1;
    // The helper script locks File-20 as bob and saves the server's answer to a file, so the
    // filter parses a reply that was really sent and not one written by hand.
    std::string Out = PlvTest_RunProgram({"/usr/bin/python3", PlvTest_SourceDir() + "/xml/tests/listingpeer.py", "lock",
                                          std::to_string(Server.Port()), "File-20", "bob", "bob-demo", Reply},
                                         &Status, {}, -1, -1, true);
    ASSERT_EQ(Status, 0) << Out;
    Input(PlvTest_ReadFile(Reply));
    DWORD Handle = 0;
    ASSERT_EQ(m_filter->ParseSpecialReply(0, 20, 3, &Handle), 0);
    ASSERT_NE(m_filter->GetLockInfo(), nullptr);
    // The owner is the display name and not the login "bob" used for the lock.
    EXPECT_EQ(std::u16string((const WCHAR*)m_filter->GetLockInfo()), u"Bob Baker");
}
}
