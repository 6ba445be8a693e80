// The per-process check-in records: recording, replacing and removing a
// document's record, taking a process's node, the marked check-out that
// keeps a document from being recorded, and the secrecy of the cookie.
#include "checkininfo.h"

#include "editorcheckout.h"

#include "dircachetest.h"
#include "eventtest.h"
#include "settings.h"

#include "nt/nttest.h"

#include <string>

namespace {

constexpr char Cookie[] = "SECRGVD=1q8s4d0d";
constexpr char NewerCookie[] = "SESSION=00aa11bb";

// Runs the check-in record routines against a private device state. A test records through Set,
// takes the whole node out of the list with Take, looks at it through Records and CookieOf, and
// then has to free it with PlvCheckinInfo_Free, because a taken node no longer hangs off State and
// TearDown cannot reach it.
class CheckinInfoTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        State = std::make_unique<PlvDeviceState>();
        memset(State.get(), 0, sizeof(PlvDeviceState));
        PlvDeviceState_Init(State.get());
        SetCookie(Cookie);
        // 28 bytes are the 13 characters of the handle and its terminator, two bytes each.
        memcpy(Home.FcbExt.ParentHandle, u"Collection-12", 28);
    }
    void TearDown() override
    {
        // Both lists hang off State, which is still alive here: the unique_ptr releases it only
        // when the fixture itself is destroyed.
        PlvCheckinInfoList_Clear(S());
        PlvEditorCheckoutList_Clear(S());
        PlvRootTest::TearDown();
    }
    PlvDeviceState* S() { return State.get(); }
    void SetCookie(const char* Text)
    {
        // The session's descriptor points into this member, so the text has to outlive each call
        // that reads it. An assignment may move the string's buffer, which is why the pointer is
        // set again every time. Length leaves out the terminator: 16 for either test cookie.
        CookieText = Text;
        Home.Session.CookieText.Buffer = CookieText.data();
        Home.Session.CookieText.Length = Home.Session.CookieText.MaximumLength = (USHORT)CookieText.size();
    }
    // Process picks the node the record goes to. An empty Handle is passed on as an empty string,
    // not as NULL, unlike in Unset.
    BOOLEAN Set(const std::u16string& Handle, const std::u16string& Path, ULONGLONG Process = 7)
    {
        Home.SetPath(Path);
        Home.Open.ProcessId = Process;
        UNICODE_STRING View = TestView(Path);
        return SetCheckinInfo(S(), &Home.Rx, &Home.Open, Handle.c_str(), &View);
    }
    BOOLEAN Unset(const std::u16string& Handle, const std::u16string& Path, ULONGLONG Process = 7)
    {
        UNICODE_STRING View = TestView(Path);
        // Empty arguments become NULL, so a test can search by handle alone, by path alone, or by
        // neither.
        return UnsetCheckinInfo(S(), &Home.Rx, Process, Handle.empty() ? NULL : Handle.c_str(),
                                Path.empty() ? NULL : &View);
    }
    // The process's node, taken out of the list; NULL when it has none.
    PlvCheckinInfo* Take(ULONGLONG Process = 7)
    {
        PlvCheckinInfo* Node = NULL;
        BOOLEAN Had = RemoveCheckinInfo(S(), (HANDLE)(ULONG_PTR)Process, &Node);
        // The return value and the out pointer must agree: TRUE comes with a node, FALSE with
        // NULL.
        EXPECT_EQ(Had != FALSE, Node != NULL);
        return Node;
    }
    // Walks the slots up to Capacity and skips the NULL ones, so gaps left by removed records do
    // no harm. The pointers belong to Node and dangle once it is freed; a NULL node gives an empty
    // vector.
    static std::vector<const PlvCheckinFileInfo*> Records(const PlvCheckinInfo* Node)
    {
        std::vector<const PlvCheckinFileInfo*> Out;
        for (LONG I = 0; Node != NULL && Node->Files != NULL && I < Node->Files->Capacity; I++)
            if (Node->Files->Items[I] != NULL)
                Out.push_back((const PlvCheckinFileInfo*)Node->Files->Items[I]);
        return Out;
    }
    static std::string CookieOf(const PlvCheckinFileInfo* R)
    {
        // Built from the counted length, not up to a terminator. A NULL buffer is swapped for ""
        // because std::string must not be given a null pointer.
        return std::string(R->AuthCookie.Buffer != NULL ? R->AuthCookie.Buffer : "", R->AuthCookie.Length);
    }

    std::unique_ptr<PlvDeviceState> State;
    TestShare Home{"ALICE", u"srv1", u"Home", 31};
    std::string CookieText;
};

TEST_F(CheckinInfoTest, RecordCarriesTheOpenAndItsSession)
{
    ASSERT_TRUE(Set(u"Document-5", u"\\a\\report.docx"));
    PlvCheckinInfo* Node = Take();
    ASSERT_NE(Node, nullptr);
    EXPECT_EQ(Node->ProcessId, 7u);
    auto R = Records(Node);
    ASSERT_EQ(R.size(), 1u);
    EXPECT_EQ(R[0]->Flags, 0u);
    EXPECT_EQ(R[0]->MapHandle, 31u);
    EXPECT_EQ(std::u16string(R[0]->ObjectHandle), u"Document-5");
    EXPECT_EQ(CookieOf(R[0]), Cookie);
    PlvHandleNumber User;
    ASSERT_TRUE(HandleType_Lookup(u"User-7", &User));
    // The key packs the object number into the low 32 bits and the type number into the high 32.
    EXPECT_EQ(R[0]->UserObjectKey, (ULONGLONG)User.ObjectNumber | (ULONGLONG)User.TypeNumber << 32);
    EXPECT_EQ(std::u16string(R[0]->Text), u"\\a\\report.docx");
    // Offsets count characters from the start of Text: the path has 14, its terminator makes 15,
    // and the parent handle follows directly.
    EXPECT_EQ(R[0]->ParentOffset, 15u);
    EXPECT_EQ(std::u16string(R[0]->Text + R[0]->ParentOffset), u"Collection-12");
    // Zero stands for no list; a list that is present comes after the path and so cannot start at
    // 0.
    EXPECT_EQ(R[0]->ListOffset, 0u);
    PlvCheckinInfo_Free(Node);
    EXPECT_EQ(Take(), nullptr);
}

TEST_F(CheckinInfoTest, SameDocumentTwiceKeepsOneRecordWithTheNewerCookie)
{
    struct Row {
        const char* Case;
        std::u16string FirstHandle, SecondHandle, FirstPath, SecondPath;
        size_t Records;
    } Rows[] = {
        {"same handle", u"Document-5", u"Document-5", u"\\a.docx", u"\\renamed.docx", 1},
        {"same path, case ignored, no handle", u"", u"", u"\\a.docx", u"\\A.DOCX", 1},
        {"handle case counts", u"Document-5", u"document-5", u"\\a.docx", u"\\a.docx", 2},
        {"other document", u"Document-5", u"Document-6", u"\\a.docx", u"\\b.docx", 2},
    };
    for (const Row& C : Rows) {
        SetCookie(Cookie);
        ASSERT_TRUE(Set(C.FirstHandle, C.FirstPath)) << C.Case;
        SetCookie(NewerCookie);
        ASSERT_TRUE(Set(C.SecondHandle, C.SecondPath)) << C.Case;
        // Taking the node also empties the list, so each row starts without records from the one
        // before.
        PlvCheckinInfo* Node = Take();
        auto R = Records(Node);
        ASSERT_EQ(R.size(), C.Records) << C.Case;
        if (C.Records == 1) {
            EXPECT_EQ(CookieOf(R[0]), NewerCookie) << C.Case;
            EXPECT_EQ(std::u16string(R[0]->Text), C.FirstPath) << C.Case;
        }
        PlvCheckinInfo_Free(Node);
    }
}

TEST_F(CheckinInfoTest, RecordsArePerProcessAndUnsetFreesAnEmptiedNode)
{
    ASSERT_TRUE(Set(u"Document-5", u"\\a.docx", 7));
    ASSERT_TRUE(Set(u"Document-6", u"\\b.docx", 7));
    ASSERT_TRUE(Set(u"Document-5", u"\\a.docx", 8));
    // A path no record holds: true, records untouched.
    EXPECT_TRUE(Unset(u"", u"\\nothing.docx"));
    // Neither handle nor path, or a process without node.
    EXPECT_FALSE(Unset(u"", u""));
    EXPECT_FALSE(Unset(u"Document-5", u"\\a.docx", 9));
    // The first call finds its record by handle alone, the next by path alone with case ignored.
    // Together they remove both records of process 7, and the node must go with the last one.
    EXPECT_TRUE(Unset(u"Document-5", u""));
    EXPECT_TRUE(Unset(u"", u"\\B.DOCX"));
    EXPECT_EQ(Take(7), nullptr);
    EXPECT_FALSE(Unset(u"Document-6", u"\\b.docx", 7));
    PlvCheckinInfo* Other = Take(8);
    EXPECT_EQ(Records(Other).size(), 1u);
    PlvCheckinInfo_Free(Other);
}

TEST_F(CheckinInfoTest, MarkedEditorCheckoutKeepsTheDocumentUnrecorded)
{
    std::vector<UCHAR> Report(PLV_CHANGE_REPORT_MIN + 16, 0);
    auto* R = (PlvChangeReport*)Report.data();
    R->Size = (ULONG)Report.size();
    R->Command = PLV_CHANGE_ADD;
    // Process, map, document, user and path describe the same open that Set makes by default, so
    // the mark below applies to it.
    R->ProcessId = 7;
    R->MapHandle = 31;
    PlvHandleNumber Key;
    ASSERT_TRUE(HandleType_Lookup(u"Document-5", &Key));
    R->ObjectKey = (ULONGLONG)Key.ObjectNumber | (ULONGLONG)Key.TypeNumber << 32;
    R->SysuserId = TestKey("ALICE");
    // 14 bytes are the seven characters without a terminator; the buffer was zero-filled
    // beforehand.
    memcpy(Report.data() + PLV_CHANGE_REPORT_FIXED, u"\\a.docx", 14);
    ASSERT_EQ(PlvEditorCheckoutList_Report(S(), NULL, R, R->Size), STATUS_SUCCESS);
    // An added check-out alone does not stop recording; only the mark does. The record is taken
    // out again so that the later empty Take proves the refusal.
    EXPECT_TRUE(Set(u"Document-5", u"\\a.docx"));
    PlvCheckinInfo_Free(Take());
    R->Command = PLV_CHANGE_MARK;
    ASSERT_EQ(PlvEditorCheckoutList_Report(S(), NULL, R, R->Size), STATUS_SUCCESS);
    EXPECT_FALSE(Set(u"Document-5", u"\\a.docx"));
    EXPECT_EQ(Take(), nullptr);
    // Another document of the map is still recorded.
    EXPECT_TRUE(Set(u"Document-6", u"\\b.docx"));
    PlvCheckinInfo_Free(Take());
}

TEST_F(CheckinInfoTest, NoMemoryRecordsNothingAndLeaksNothing)
{
    // Fails the first allocation, then the second, and so on, until Set succeeds. If Set needed
    // three, rounds 1 to 3 would fail and round 4 would end the loop.
    for (ULONG K = 1;; K++) {
        NtTest_FailAllocationAt(K);
        BOOLEAN Done = Set(u"Document-5", u"\\a.docx");
        // Disarmed before Take, so that a pending failure cannot hit anything but Set.
        NtTest_FailAllocationAt(0);
        PlvCheckinInfo* Node = Take();
        EXPECT_EQ(Done, Node != NULL) << K;
        // Node is NULL in the failing rounds, so the free routine has to accept NULL.
        PlvCheckinInfo_Free(Node);
        if (Done)
            break;
    }
}

TEST_F(CheckinInfoTest, CookieNeverReachesTheEventLog)
{
    PlvEventLogOptions = EVENTLOG_SYSTEM_LOG;
    PlvTroubleshootOptions = 1;
    ASSERT_TRUE(Set(u"Document-5", u"\\a.docx"));
    ASSERT_TRUE(Set(u"Document-5", u"\\a.docx"));
    EXPECT_TRUE(Unset(u"Document-5", u""));
    ASSERT_TRUE(Set(u"Document-5", u"\\a.docx"));
    PlvCheckinInfo_Free(Take());
    std::vector<std::u16string> Routines;
    const std::u16string WideCookie(Cookie, Cookie + strlen(Cookie));
    for (const SeenEvent& E : EventTest_Events()) {
        Routines.push_back(E.Text);
        const std::string& D = E.Dump;
        EXPECT_EQ(D.find("SESSION"), std::string::npos) << D;
        // The dump is searched a second time as UTF-16, since a wide cookie would not match the
        // byte search. Copying it avoids reading the bytes through a misaligned pointer.
        std::u16string Wide(D.size() / 2, 0);
        memcpy(Wide.data(), D.data(), Wide.size() * 2);
        EXPECT_EQ(Wide.find(u"SESSION"), std::u16string::npos);
        // Shows that the dump does carry the record's data, so the missing cookie is not just the
        // result of an empty dump.
        EXPECT_TRUE(D.find("Document-5") != std::string::npos || Wide.find(u"Document-5") != std::u16string::npos)
            << D;
    }
    EXPECT_EQ(Routines, (std::vector<std::u16string>{u"SetCheckinInfo", u"SetCheckinInfo", u"UnsetCheckinInfo",
                                                     u"SetCheckinInfo", u"RemoveCheckinInfo"}));
}

// The free routine overwrites the cookie text before the block goes back
// to the pool: a record that views a buffer of the test shows it.
TEST_F(CheckinInfoTest, FreeingARecordWipesItsCookie)
{
    UNICODE_STRING Path = TestView(u"\\a.docx");
    PlvCheckinFileInfo* R = PlvCheckinInfo_NewRecord(31, u"Document-5", &Path, NULL, NULL);
    ASSERT_NE(R, nullptr);
    // A writable array on the stack: the free routine may overwrite it but must not release it as
    // a block of its own.
    char Secret[] = "SECRGVD=1q8s4d0d";
    R->AuthCookie.Buffer = Secret;
    R->AuthCookie.Length = (USHORT)strlen(Secret);
    R->AuthCookie.MaximumLength = sizeof Secret;
    PlvCheckinInfo_FreeRecord(R);
    // Compares all 17 bytes, the 16 of the cookie and its terminator.
    EXPECT_EQ(std::string(Secret, sizeof Secret), std::string(sizeof Secret, '\0'));
}

TEST_F(CheckinInfoTest, NewRecordPlacesItsThreeTexts)
{
    UNICODE_STRING Path = TestView(u"\\a"), Parent = TestView(u"Collection-1"), List = TestView(u"C-1,C-2");
    std::u16string Long(100, u'x');
    PlvCheckinFileInfo* R = PlvCheckinInfo_NewRecord(1, Long.c_str(), &Path, &Parent, &List);
    ASSERT_NE(R, nullptr);
    // The handle field holds 79 characters and a terminator; a longer handle is cut, not refused.
    EXPECT_EQ(std::u16string(R->ObjectHandle), Long.substr(0, 79));
    EXPECT_EQ(std::u16string(R->Text), u"\\a");
    EXPECT_EQ(R->ParentOffset, 3u);
    EXPECT_EQ(std::u16string(R->Text + R->ParentOffset), u"Collection-1");
    // The path takes 2 + 1 characters and the parent 12 + 1, which puts the list at 16.
    EXPECT_EQ(R->ListOffset, 16u);
    EXPECT_EQ(std::u16string(R->Text + R->ListOffset), u"C-1,C-2");
    PlvCheckinInfo_FreeRecord(R);
    // The longest path and parent leave the list's offset at 65,536.
    std::u16string Longest(MAXUSHORT / 2, u'p');
    UNICODE_STRING LongPath = TestView(Longest), LongParent = TestView(Longest);
    EXPECT_EQ(PlvCheckinInfo_NewRecord(1, u"Document-5", &LongPath, &LongParent, &List), nullptr);
    // Without a list no third offset is needed, so the same two texts now fit.
    R = PlvCheckinInfo_NewRecord(1, u"Document-5", &LongPath, &LongParent, NULL);
    ASSERT_NE(R, nullptr);
    EXPECT_EQ(R->ParentOffset, MAXUSHORT / 2 + 1);
    PlvCheckinInfo_FreeRecord(R);
}

}  // namespace
