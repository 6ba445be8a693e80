// An edit session of a document of the emulated server: it keeps its work
// file after the close, LISTEDITS lists it, and CHECKINWORK hands it to the
// check-in job. The job here does what the deferred check-in job does with
// the hand-over: it uploads the work file as a new version through the
// server operations and ends the check-in; the next listing shows the new
// version and size.
#include "editsession.h"
#include "editsessiontest.h"

#include "changeops.h"
#include "entryrecord.h"
#include "propfind.h"
#include "propparse.h"
#include "reloginwrap.h"
#include "servertest.h"
#include "sysuser.h"
#include "workfiletest.h"

#include <filesystem>
#include <string>

namespace {

const char Seed[] = R"({"users": [{"username": "alice", "password": "pw", "handle": "User-5"}],
  "items": [{"kind": "Collection", "name": "Reports", "handle": "Collection-12", "children": [
              {"kind": "File", "handle": "File-20", "name": "Q1",
               "versions": [{"document": "q1.txt", "content": "one"}, {"document": "q1.txt", "content": "two"}]}]}]})";

class EditCheckinServerTest : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        if (!StartLoggedOn(Seed))
            return;
        Current = this;
        PlvEditSessionHooks.StartCheckin = Job;
    }
    void TearDown() override
    {
        PlvEditSessionList_Clear(&State);
        Current = nullptr;
        ServerTest::TearDown();
    }

    // The check-in job: the record is valid for the call only.
    static NTSTATUS Job(PlvDeviceState* State, const PlvEditRecord* Record)
    {
        EditCheckinServerTest* T = Current;
        T->Jobs++;
        PlvServerOp Op{};
        std::u16string Handle(Record->Handle), WorkPath(Record->WorkPath);
        if (!PlvServerOp_Init(PLVOP_UPLOAD, &Op, &T->Session, (PCWSTR)Handle.c_str()))
            return STATUS_INSUFFICIENT_RESOURCES;
        Op.SourceText = (PCWSTR)WorkPath.c_str();
        Op.UploadSize = ~0ULL;
        Op.NamePattern = "q1.txt";
        Op.VersionMode = PLV_VERSION_MODE_REPLACE;
        NTSTATUS Status = PlvHttp_UploadFileWithReloginEx(State, &T->Session, &Op);
        std::u16string NewHandle;
        for (USHORT I = 0; I < Op.Result.UserHandle.Length; I++)
            NewHandle += (char16_t)Op.Result.UserHandle.Buffer[I];
        UNICODE_STRING View = TestView(NewHandle);
        NTSTATUS Ended = PlvEditSessionList_CompleteCheckin(State, Record, NT_SUCCESS(Status) ? &View : NULL);
        PlvServerOp_FreeStrings(&Op.Result);
        PlvServerOp_Free(&Op);
        return NT_SUCCESS(Status) ? Ended : Status;
    }


    static EditCheckinServerTest* Current;
    int Jobs = 0;
    WorkShare Alice{"ALICE"};
};
EditCheckinServerTest* EditCheckinServerTest::Current = nullptr;

TEST_F(EditCheckinServerTest, CheckinOfAKeptWorkFileBecomesTheNextVersion)
{
    if (!Started)
        return;
    // The document was changed and closed: its session keeps the work file.
    std::string Content(5000, 'e');
    ASSERT_NO_FATAL_FAILURE(EditSessionTest_ChangedAndClosed(&State, Alice, Root(), Content, 2));
    UNICODE_STRING Path = Alice.PathView();

    // The console lists it and sends the record back.
    PlvCaller System{};
    System.IsSystem = TRUE;
    std::vector<UCHAR> Out(4096);
    UNICODE_STRING Server = TestView(u"srv1");
    ULONG Bytes = 0;
    ASSERT_EQ(PlvEditSessionList_List(&State, &System, &Server, 0, Out.data(), (ULONG)Out.size(), &Bytes),
              STATUS_SUCCESS);
    ULONG Size;
    memcpy(&Size, Out.data(), 4);
    ASSERT_EQ(Size, PLV_EDIT_RECORD_FIXED + Path.Length);
    PlvEditRecord* Record = NULL;
    ASSERT_EQ(PlvEditRecord_Capture(Out.data(), Bytes, &Record), STATUS_SUCCESS);
    EXPECT_EQ(Record->CloseCount, 2u);
    EXPECT_EQ(std::u16string(Record->WorkPath), EditSessionTest_Work);

    SHORT Version = 0;
    LONGLONG ListedSize = 0;
    ListedVersion(u"Collection-12", u"File-20", &Version, &ListedSize);
    EXPECT_EQ(Version, 2);
    EXPECT_EQ(PlvEditSessionList_Checkin(&State, &System, Record), STATUS_SUCCESS);
    Pool_Free(Record);
    EXPECT_EQ(Jobs, 1);
    ListedVersion(u"Collection-12", u"File-20", &Version, &ListedSize);
    EXPECT_EQ(Version, 3);
    EXPECT_EQ(ListedSize, (LONGLONG)Content.size());

    // The session stays, its count reset and its check-in ended; the work file is kept.
    PlvEditSessionEntry* Copy = NULL;
    UNICODE_STRING NetRoot = TestView(u"\\PLV@srv1\\Home");
    ASSERT_EQ(PlvEditSessionList_CopyByPath(&State, &NetRoot, &Path, PLV_EDIT_MODE_ANY, &Copy), STATUS_SUCCESS);
    EXPECT_EQ(Copy->CloseCount, 0u);
    EXPECT_FALSE(Copy->InCheckin);
    Pool_Free(Copy);
    EXPECT_TRUE(std::filesystem::exists(EditSessionTest_WorkDisk(Root())));
}

}  // namespace
