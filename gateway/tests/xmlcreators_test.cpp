// The XML object creators against the emulated server: the command word
// and class segment of each URL, the propertyupdate body of the given or
// taken properties, the progress text from the display name, and the new
// object's handle from the reply.
#include "requestfixture.h"
#include "gateway/objects/xmlcreators.h"

#include "support/records/itemhandle.h"
#include "support/records/lvxinfoblock.h"

#include <string>

namespace {

// The bodies are compared byte for byte with this frame, down to the space before "?>", so a
// change in how the creators write it has to be repeated here.
constexpr char Head[] = "<?xml version=\"1.0\" ?><propertyupdate><set><prop>";
constexpr char Tail[] = "</prop></set></propertyupdate>";

class XmlCreatorTest : public RequestTest {
protected:
    void SetUp() override
    {
        RequestTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so without this
        // check the login would run on a half-built fixture.
        if (HasFatalFailure())
            return;
        Settings->NoErrorDialog = 1;
        Settings->AddLVCGI = 1;
        std::string Address = Url("/");
        // Widens the address character by character, which holds as long as the URL is plain
        // ASCII.
        Access->serverAddress.assign(Address.begin(), Address.end());
        ASSERT_NO_FATAL_FAILURE(LogIn(Access.Get()));
    }
    // Runs the creator below Collection-11 to its end: its status.
    int Create(CLvXmlEntityCreator& creator, DWORD flags)
    {
        // Kept in a local so that the pointer handed to Execute stays valid for the whole call.
        std::u16string Base = Access->GetCgiBaseUrl();
        int Started = creator.Execute(Base.c_str(), ItemClassCollection, 11, flags);
        // Any other answer means no request is under way, and waiting for a completion would be
        // pointless; the caller gets that answer as the status.
        if (Started != LVOSTR_INPROG)
            return Started;
        RunRequest();
        EXPECT_EQ(Sink->Completions, 1);
        // The status is the number that starts at the tenth character of the last text the sink
        // heard. With nothing heard the result is 1, so a silent failure cannot pass for the 0 of
        // success.
        return Sink->Heard.empty() ? 1 : std::stoi(Sink->Heard.back().substr(9));
    }
    // Reads the newest log line, so it must be called before another request is sent.
    std::string LastBody() const { return RequestBodyOf(Server.LogLines().back()); }
};

TEST_F(XmlCreatorTest, EachCreatorPostsItsWordWithTheClassSegmentWhereItNeedsOne)
{
    struct Case {
        const char* What;
        // The owning pointer makes a Case movable but not copyable, which is why the loop below
        // goes through the array by reference.
        std::unique_ptr<CLvXmlEntityCreator> Creator;
        DWORD Flags;
        const char* Line;
        int Type;
    };
    // The flags choose the class segment: one creator class gives no segment for 0x20002 and
    // "/Workspace" for 0x20014.
    Case Cases[] = {
        {"a collection", std::make_unique<CLvXmlCollectionCreator>(Access.Get(), Sink.get(), Settings.Get()), 0x20002,
         "POST /lvcgi/lv.py/MKCOL/Collection-11 HTTP/1.1", ItemClassCollection},
        {"a workspace", std::make_unique<CLvXmlCollectionCreator>(Access.Get(), Sink.get(), Settings.Get()), 0x20014,
         "POST /lvcgi/lv.py/MKCOL/Collection-11/Workspace HTTP/1.1", ItemClassWorkspace},
        {"a calendar", std::make_unique<CLvXmlContainerCreator>(Access.Get(), Sink.get(), Settings.Get()), 0x50005,
         "POST /lvcgi/lv.py/MKRES/Collection-11/Calendar HTTP/1.1", ItemClassCalendar},
    };
    for (Case& C : Cases) {
        const WCHAR* Names[] = {u"Title", u"summary"};
        // "Title" goes out as displayname, and a NULL value still gives its element, just an empty
        // one.
        const WCHAR* Values[] = {u"Reports", NULL};
        EXPECT_EQ(C.Creator->SetProperties(2, Names, Values), 1);
        // The rows share one sink and Create expects exactly one completion, so the count has to
        // start again for each row.
        Sink->Completions = 0;
        EXPECT_EQ(Create(*C.Creator, C.Flags), 0) << C.What;
        EXPECT_EQ(RequestLines().back(), C.Line) << C.What;
        EXPECT_EQ(LastBody(), std::string(Head) + "<displayname>Reports</displayname><summary></summary>" + Tail + "\r\n")
            << C.What;
        // The display name is the progress text; the reply names the new object.
        EXPECT_EQ(std::u16string(C.Creator->targetText), u"Reports") << C.What;
        EXPECT_EQ(C.Creator->resultType, C.Type) << C.What;
        // The new object's number must come from the reply and not repeat the parent's 11.
        EXPECT_GT(C.Creator->resultNumber, 11) << C.What;
    }
}

TEST_F(XmlCreatorTest, TheWordsIdsAndProgressTextsOfTheCreators)
{
    // Nothing is executed here: the words, ids and texts must be in place from construction alone.
    CLvXmlEntityCreator Entity(Access.Get(), Sink.get(), Settings.Get());
    CLvXmlCollectionCreator Collection(Access.Get(), Sink.get(), Settings.Get());
    CLvXmlUserCreator User(Access.Get(), Sink.get(), Settings.Get());
    CLvXmlGroupCreator Group(Access.Get(), Sink.get(), Settings.Get());
    struct Case {
        CLvXmlEntityCreator* Creator;
        const char16_t* Word;
        LONG Command;
        UINT Progress;
    };
    // The word and the command constant do not always match by name: MKCOL goes with CMDID_MKDIR.
    const Case Cases[] = {{&Entity, u"MKRES", CMDID_MKRES, 2418},
                          {&Collection, u"MKCOL", CMDID_MKDIR, 2462},
                          {&User, u"MKUSR", CMDID_MKUSR, 2420},
                          {&Group, u"MKGRP", CMDID_MKGRP, 2422}};
    for (const Case& C : Cases) {
        EXPECT_EQ(std::u16string(C.Creator->commandWord), C.Word);
        EXPECT_EQ(C.Creator->commandId, C.Command);
        EXPECT_EQ(C.Creator->progressTextId, C.Progress);
    }
}

TEST_F(XmlCreatorTest, ATakenSetIsCopiedAndAnEmptyOneGivesHeadAndTail)
{
    CLvXmlEntityCreator Creator(Access.Get(), Sink.get(), Settings.Get());
    WString Body;
    // With no properties given the body is still a complete document, the head followed directly
    // by the tail.
    ASSERT_EQ(Creator.BuildBody(Body), 1);
    EXPECT_EQ(std::string(Body.GetNarrow()), std::string(Head) + Tail);

    LvxPropertySet Set;
    ASSERT_EQ(Set.AddValue({LvxTypeString, u"displayname", u"Tom & Jerry", FALSE}), 1);
    Creator.TakeProperties(&Set);
    // Body still holds the first result, so this also shows that BuildBody replaces the text and
    // does not append to it. The ampersand puts the value into CDATA, while a plain "Reports" goes
    // out bare in the test above.
    ASSERT_EQ(Creator.BuildBody(Body), 1);
    EXPECT_EQ(std::string(Body.GetNarrow()),
              std::string(Head) + "<displayname><![CDATA[Tom & Jerry]]></displayname>" + Tail);

    // A progress text set before is kept.
    CLvXmlCollectionCreator Named(Access.Get(), Sink.get(), Settings.Get());
    // Must come before the properties: their displayname "Other" would otherwise become the
    // progress text, as "Reports" does above.
    ASSERT_TRUE(Named.SetProperties(u"Kept", NULL, NULL, NULL));
    const WCHAR* Names[] = {u"displayname"};
    const WCHAR* Values[] = {u"Other"};
    Named.SetProperties(1, Names, Values);
    EXPECT_EQ(Create(Named, 0x20002), 0);
    EXPECT_EQ(std::u16string(Named.targetText), u"Kept");
}

}  // namespace
