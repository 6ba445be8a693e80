// The task requests' bodies, the task records read from replies, their
// merge and filters, and the properties a task list leaves on the item.
#include "items/taskrequests.h"
#include "itemtesting.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/texthelpers.h"

#include "testing/peers.h"

#include <string>

namespace {

class TaskRequestsTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // -1 is no success, so a registration that never writes its status fails the check as
        // well.
        int Status = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "msxml3.dll"}, &Status);
        ASSERT_EQ(Status, 0) << Out;
    }
    void TearDown() override
    {
        Dom.Reset();
        PlvRootTest::TearDown();
    }
    // The document element of the markup.
    IXMLDOMElement* Parse(const char16_t* markup)
    {
        // Dom must be empty before its address goes to CoCreateInstance, also when a test parses
        // twice.
        Dom.Reset();
        // EXPECT and not ASSERT: the fatal macros return without a value, which does not compile
        // in a function that returns a pointer.
        EXPECT_EQ(CoCreateInstance(CLSID_DOMDocument, NULL, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument, Dom.PutVoid()),
                  S_OK);
        VARIANT_BOOL Loaded = VARIANT_FALSE;
        Dom->loadXML(LvBstr(markup).Get(), &Loaded);
        EXPECT_EQ(Loaded, VARIANT_TRUE);
        // The reference get_documentElement gives belongs to the caller; the tests put it into an
        // LvComPtr with Attach.
        IXMLDOMElement* Root = NULL;
        Dom->get_documentElement(&Root);
        return Root;
    }
    LvComPtr<IXMLDOMDocument> Dom;
};

// Two tasks stand around a foreign element. The size of 2 shows that <other/> gives no record and
// that a task without requesttype still does; only the filter at the end removes it.
TEST_F(TaskRequestsTest, ATaskListBecomesRecordsAndTheirTextForm)
{
    LvComPtr<IXMLDOMElement> List;
    List.Attach(Parse(u"<gettasks>"
                      u"<task><taskid>7</taskid><subject>Review</subject><requesttype>Request</requesttype>"
                      u"<due>today</due><note>line1\r\nline2\\x</note></task>"
                      u"<other/>"
                      u"<task><taskid>8</taskid><subject>Info</subject></task>"
                      u"</gettasks>"));
    std::vector<UserTaskInfo> Tasks;
    ASSERT_EQ(LvParseTaskList(List.Get(), Tasks), S_OK);
    // The element is released before the records are looked at, so they must hold their own text.
    List.Reset();
    ASSERT_EQ(Tasks.size(), 2u);
    EXPECT_EQ(Tasks[0].TaskId, u"7");
    EXPECT_EQ(Tasks[0].Subject, u"Review");
    EXPECT_EQ(Tasks[0].RequestType, u"Request");
    EXPECT_NE(Tasks[0].Xml.find(u"<taskid>7</taskid>"), std::u16string::npos);
    // The XML reader gives the line end as LF alone, written as "\n".
    EXPECT_EQ(Tasks[0].ToText(), u"taskid=7\r\nsubject=Review\r\nrequesttype=Request\r\n"
                                 u"due=today\r\nnote=line1\\nline2\\\\x\r\n");
    // Only requests: a task without requesttype goes.
    LvKeepRequestTasks(Tasks);
    ASSERT_EQ(Tasks.size(), 1u);
    EXPECT_EQ(Tasks[0].TaskId, u"7");
}

// Follows one task from the attribute answer through merge, text form, filter and item match. Each
// step works on the result of the one before, so a change to the markup shows in all the later
// expectations.
TEST_F(TaskRequestsTest, ReferencesOwnersAndPrivacyOfAnAttributeAnswer)
{
    LvComPtr<IXMLDOMElement> Answer;
    Answer.Attach(Parse(
        u"<gettaskdocuments>"
        u"<task><taskid>7</taskid><isprivate/>"
        u"<lvref handle=\"File-12\"><displayname>Plan</displayname><username>bob</username></lvref>"
        u"<lvref handle=\"File-13\"><displayname>Spec</displayname></lvref>"
        u"<lvref><displayname>no handle</displayname></lvref>"
        u"<owner><lvref handle=\"User-5\"><displayname>Alice</displayname><username></username></lvref></owner>"
        u"<due>tomorrow</due></task>"
        u"</gettaskdocuments>"));
    std::vector<UserTaskInfo> Answered;
    ASSERT_EQ(LvParseTaskAttributes(Answer.Get(), Answered), S_OK);
    Answer.Reset();
    ASSERT_EQ(Answered.size(), 1u);
    // Three lvref elements stand directly in the task, but the one without a handle is dropped.
    // The one inside owner goes to Owner and is not counted here.
    ASSERT_EQ(Answered[0].Refs.size(), 2u);
    EXPECT_EQ(Answered[0].Refs[0].Handle, u"File-12");
    // A user name follows the display name in brackets: Plan and bob give "Plan [bob]". Without a
    // username, as for Spec, or with an empty one, as for Alice, nothing is added.
    EXPECT_EQ(Answered[0].Refs[0].Display, u"Plan [bob]");
    EXPECT_EQ(Answered[0].Refs[1].Display, u"Spec");
    EXPECT_EQ(Answered[0].Owner.Handle, u"User-5");
    EXPECT_EQ(Answered[0].Owner.Display, u"Alice");

    // Merged into the listed task of the same id: empty fields filled,
    // existing values kept, new names appended.
    std::vector<UserTaskInfo> Listed(2);
    Listed[0].TaskId = u"7";
    Listed[0].Subject = u"Review";
    // Both attributes also occur in the answer. The empty due takes "tomorrow", while isprivate
    // keeps its "0".
    Listed[0].Attributes = {{u"due", u""}, {u"isprivate", u"0"}};
    // No answer has the id 9, so this task must gain no references.
    Listed[1].TaskId = u"9";
    LvMergeTaskAnswers(Listed, Answered);
    EXPECT_EQ(Listed[0].Subject, u"Review");
    EXPECT_EQ(Listed[0].Attributes,
              (std::vector<std::pair<std::u16string, std::u16string>>{{u"due", u"tomorrow"}, {u"isprivate", u"0"}}));
    EXPECT_EQ(Listed[0].Refs.size(), 2u);
    // An empty requesttype still gets its line. References and owner come before the attributes.
    EXPECT_EQ(Listed[0].ToText(), u"taskid=7\r\nsubject=Review\r\nrequesttype=\r\n"
                                  u"lvref=File-12; Plan [bob]\r\nlvref=File-13; Spec\r\n"
                                  u"owner=User-5; Alice\r\ndue=tomorrow\r\nisprivate=0\r\n");
    EXPECT_TRUE(Listed[1].Refs.empty());

    // The tasks of a document: only those that refer to it stay.
    std::vector<UserTaskInfo> OfDocument = Listed;
    // File-13 is the second reference of task 7, so this filter looks beyond the first one.
    LvKeepTasksOfDocument(OfDocument, u"File-13");
    ASSERT_EQ(OfDocument.size(), 1u);
    EXPECT_EQ(OfDocument[0].TaskId, u"7");
    LvKeepTasksOfDocument(OfDocument, u"File-99");
    EXPECT_TRUE(OfDocument.empty());

    // The entry matches an item by its first reference.
    TestItem Item;
    LvBstr Handle(u"File-12");
    ASSERT_EQ(Item.Item->put_Handle(Handle.Get()), S_OK);
    EXPECT_EQ(LvTaskEntryMatches(Listed[0], Item.Item), 1);
    // The same second reference that kept the task in the filter above does not make the entry
    // match.
    Handle.Assign(u"File-13");
    Item.Item->put_Handle(Handle.Get());
    EXPECT_EQ(LvTaskEntryMatches(Listed[0], Item.Item), 0);
    EXPECT_EQ(LvTaskEntryMatches(Listed[1], Item.Item), 0);
}

TEST_F(TaskRequestsTest, TheAttributeRequestNamesEveryTask)
{
    std::vector<UserTaskInfo> Tasks(2);
    Tasks[0].TaskId = u"7";
    // With the markup characters unescaped this id would break the value element around it.
    Tasks[1].TaskId = u"8&<9>";
    std::u16string Body;
    ASSERT_EQ(LvTaskAttributesBody({u"gettaskdocuments"}, Tasks, Body), S_OK);
    EXPECT_EQ(Body, u"<propfind><prop>\r\n<gettaskdocuments>\r\n<attributes>\r\n<taskids>\r\n"
                    u"<value>7</value>\r\n<value>8&amp;&lt;9&gt;</value>\r\n"
                    u"</taskids>\r\n</attributes>\r\n</gettaskdocuments></prop></propfind>\r\n");
    // Several attributes in one body, well-formed by xmllint's word.
    ASSERT_EQ(LvTaskAttributesBody({u"gettaskcomments", u"gettaskstatus"}, Tasks, Body), S_OK);
    std::string Copy = Root() + "/attributes.xml";
    FILE* File = fopen(Copy.c_str(), "wb");
    ASSERT_NE(File, nullptr);
    // The body starts without an XML declaration, and a parser then takes the bytes as UTF-8.
    std::string Utf8 = Wide_ToUtf8(Body);
    fwrite(Utf8.data(), 1, Utf8.size(), File);
    fclose(File);
    int Lint = -1;
    std::string Out = PlvTest_RunProgram({"/usr/bin/xmllint", "--noout", Copy}, &Lint, {}, -1, -1, true);
    EXPECT_EQ(Lint, 0) << Out << Utf8;
    // A blank cannot stand in an element name, and the attribute becomes one, so the request is
    // refused.
    EXPECT_EQ(LvTaskAttributesBody({u"bad name"}, Tasks, Body), E_INVALIDARG);
}

TEST_F(TaskRequestsTest, TheUpdateBodyEscapesItsValuesAndNeedsAnElementName)
{
    std::u16string Body;
    // The arguments are action, task id, status, comment and private flag. TRUE gives an empty
    // isprivate element, while the 0 of the next call leaves it out.
    ASSERT_EQ(LvTaskUpdateBody(u"approve", u"7", u"done", u"ok ]]> fine", u"TRUE", Body), S_OK);
    // "]]>" would end the CDATA section early, so it is split over two: the first ends after "ok
    // ]]" and the second starts with "> fine". A reader joins them to the original text.
    EXPECT_EQ(Body, u"<propertyupdate><set><prop>\r\n<approve>\r\n<task>\r\n<taskid>7</taskid>\r\n"
                    u"<status>done</status>\r\n<comment><![CDATA[ok ]]]]><![CDATA[> fine]]></comment>\r\n"
                    u"<isprivate/>\r\n</task>\r\n</approve>\r\n</prop></set></propertyupdate>\r\n");
    // No status, not private, and the values escaped.
    ASSERT_EQ(LvTaskUpdateBody(u"reject", u"7</taskid><x>", u"", u"", u"0", Body), S_OK);
    // An empty status leaves its element out, but an empty comment is still sent, as an empty
    // section.
    EXPECT_EQ(Body, u"<propertyupdate><set><prop>\r\n<reject>\r\n<task>\r\n<taskid>7&lt;/taskid&gt;&lt;x&gt;</taskid>\r\n"
                    u"<comment><![CDATA[]]></comment>\r\n</task>\r\n</reject>\r\n</prop></set></propertyupdate>\r\n");
    ASSERT_EQ(LvTaskUpdateBody(u"approve", u"7", u"a<b", u"", u"", Body), S_OK);
    EXPECT_NE(Body.find(u"<status>a&lt;b</status>"), std::u16string::npos);
    // An action that is no element name, an empty action or task id.
    EXPECT_EQ(LvTaskUpdateBody(u"approve><x", u"7", u"", u"", u"", Body), E_INVALIDARG);
    // Body held the approve text of the last success, so the refusal has to clear it, or a caller
    // could send the old body.
    EXPECT_TRUE(Body.empty());
    EXPECT_EQ(LvTaskUpdateBody(u"", u"7", u"", u"", u"", Body), E_INVALIDARG);
    EXPECT_EQ(LvTaskUpdateBody(u"approve", u"", u"", u"", u"", Body), E_INVALIDARG);
}

TEST_F(TaskRequestsTest, AnUpdateWithoutTaskIdIsRefusedWithoutARequest)
{
    TestItem Item;
    Item.Item->put_TypeNum(3);
    // Starts at 0, so the value checked below must have been written by the call.
    LONG Status = 0;
    // No handler is needed: nothing is sent.
    EXPECT_EQ(SaveTaskUpdate(Item.Item, NULL, &Status), S_FALSE);
    EXPECT_EQ(Status, -222);
}

}  // namespace
