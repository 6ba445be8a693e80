// Object operations against the emulated document server: move, property,
// rename (and its refusal), delete, lock and unlock, read back by queries
// and from the server's log; a new file uploaded into a folder; the work
// file's attribute resync.
#include "objectops.h"

#include "servertest.h"
#include "eventtest.h"

#include "autodefer.h"
#include "entryrecord.h"
#include "eventlog.h"
#include "fshelp.h"
#include "netquery.h"
#include "propparse.h"
#include "serveropshooks.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

const std::string Seed = ServerTest_ReportsSeed(
    "{\"kind\": \"Collection\", \"handle\": \"Collection-13\", \"name\": \"Drafts\", \"children\": []},"
    "{\"kind\": \"File\", \"handle\": \"File-20\", \"name\": \"Q1\", "
    "\"versions\": [{\"document\": \"q1.doc\", \"content\": \"first\"}]},"
    "{\"kind\": \"File\", \"handle\": \"File-22\", \"name\": \"Budget.xls\", "
    "\"versions\": [{\"document\": \"budget.xls\", \"content\": \"b\"}]}");

std::vector<ULONG> RefusedRenames;

VOID RecordRefusal(PRX_CONTEXT, PCUNICODE_STRING, PCUNICODE_STRING, ULONG Kind, ULONG Value)
{
    RefusedRenames.push_back(Kind);
    RefusedRenames.push_back(Value);
}

class ObjectOpsServerTest : public ServerTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        if (!StartLoggedOn(Seed))
            return;
        std::u16string(u"Collection-12").copy(Context.FcbExt.ParentHandle, PLV_OPEN_HANDLE_CHARS);
    }
    // The long names of a folder's children.
    std::vector<std::string> Children(PCWSTR Folder) { return ServerTest_Children(&Context.Rx, Folder); }
    std::string LastBody() { return ServerTest_LogField(Server.LogLines().back(), "body"); }
    std::string LastRequest() { return ServerTest_LogField(Server.LogLines().back(), "request_line"); }

    TestRxContext Context{&Session, u"\\Reports\\Budget.xls"};
};

}  // namespace

TEST_F(ObjectOpsServerTest, MoveAndDelete)
{
    std::u16string(u"File-22").copy(Context.FcbExt.ObjectHandle, PLV_OPEN_HANDLE_CHARS);
    UNICODE_STRING Destination, Path;
    RtlInitUnicodeString(&Destination, u"Collection-13");
    RtlInitUnicodeString(&Path, u"\\Reports\\Drafts\\Budget.xls");
    ASSERT_EQ(STATUS_SUCCESS, PlvNetMoveLVObject(&Context.Rx, &Context.Open, &Context.FcbExt, &Destination, &Path));
    EXPECT_EQ(std::vector<std::string>{"Budget.xls"}, Children(u"Collection-13"));
    EXPECT_EQ((std::vector<std::string>{"Drafts", "Q1.doc"}), Children(u"Collection-12"));

    PlvFcbExtension NoObject{};
    EXPECT_EQ(STATUS_INVALID_HANDLE, PlvNetMoveLVObject(&Context.Rx, &Context.Open, &NoObject, &Destination, &Path));

    UNICODE_STRING Name;
    RtlInitUnicodeString(&Name, u"Q1.doc");
    ASSERT_EQ(STATUS_SUCCESS, PlvNetDeleteLVObject(&Context.Rx, &Context.Open, &Context.FcbExt, u"File-20", &Name));
    EXPECT_EQ(std::vector<std::string>{"Drafts"}, Children(u"Collection-12"));
    EXPECT_EQ(STATUS_INVALID_HANDLE, PlvNetDeleteLVObject(&Context.Rx, &Context.Open, &Context.FcbExt, u"", &Name));
}

// A value holding one of "<>[]!" goes as CDATA, one of letters as plain text.
TEST_F(ObjectOpsServerTest, PropertyValuesAsSent)
{
    ASSERT_EQ(STATUS_SUCCESS, PlvNetSetProp(&Context.Rx, &Context.Open, u"File-22", "comment", "a<b"));
    EXPECT_NE(std::string::npos, LastBody().find("<comment><![CDATA[a<b]]></comment>")) << LastBody();
    ASSERT_EQ(STATUS_SUCCESS, PlvNetSetProp(&Context.Rx, &Context.Open, u"File-22", "comment", "plain"));
    EXPECT_NE(std::string::npos, LastBody().find("<comment>plain</comment>")) << LastBody();
}

TEST_F(ObjectOpsServerTest, RenameAndItsRefusal)
{
    PlvServerOpHooks.ActivityPostForPath = RecordRefusal;
    RefusedRenames.clear();
    strcpy(Context.Open.NameUtf8, "Budget.xls");
    UNICODE_STRING NewName;
    RtlInitUnicodeString(&NewName, u"\\Reports\\Plan 2.xls");
    ASSERT_EQ(STATUS_SUCCESS, PlvNetRenameForClose(&Context.Rx, &Context.Open, u"File-22", &NewName));
    EXPECT_STREQ("Plan 2.xls", Context.Open.NameUtf8);
    EXPECT_NE(std::string::npos, LastBody().find("<displayname><![CDATA[Plan 2.xls]]></displayname>")) << LastBody();
    EXPECT_EQ((std::vector<std::string>{"Drafts", "Q1.doc", "Plan 2.xls"}), Children(u"Collection-12"));

    // A name made valid locally that is another one on the server: refused
    // before anything is sent to change it.
    strcpy(Context.Open.NameUtf8, "Plan^2.xls");
    size_t Before = Server.LogLines().size();
    RtlInitUnicodeString(&NewName, u"Plan 3.xls");
    EXPECT_EQ(STATUS_ACCESS_DENIED, PlvNetRenameForClose(&Context.Rx, &Context.Open, u"File-22", &NewName));
    std::vector<std::string> Log = LogFrom(Before);
    ASSERT_EQ(1u, Log.size());
    EXPECT_NE(std::string::npos, ServerTest_LogField(Log[0], "request_line").find("PROPFIND"));
    EXPECT_EQ((std::vector<ULONG>{17, (ULONG)STATUS_ACCESS_DENIED}), RefusedRenames);
    EXPECT_STREQ("Plan^2.xls", Context.Open.NameUtf8);

    // The same name on the server: the rename goes ahead.
    strcpy(Context.Open.NameUtf8, "plan 2.XLS`");
    EXPECT_EQ(STATUS_ACCESS_DENIED, PlvNetRenameForClose(&Context.Rx, &Context.Open, u"File-22", &NewName));
    strcpy(Context.Open.NameUtf8, "PLAN 2.xls");
    EXPECT_EQ(STATUS_SUCCESS, PlvNetRenameForClose(&Context.Rx, &Context.Open, u"File-22", &NewName));

    FILE_RENAME_INFORMATION Empty{};
    EXPECT_EQ(STATUS_INVALID_PARAMETER, PlvNetRenameLVObject(&Context.Rx, &Context.Open, u"File-22", &Empty));
}

// The open takes the caller as lock owner (not the server's answer) and its
// attributes follow; an unlock clears both.
TEST_F(ObjectOpsServerTest, LockAndUnlock)
{
    Context.Open.BasicInfo.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    ASSERT_EQ(STATUS_SUCCESS, PlvNetLockLVObject(&Context.Rx, u"File-22", &Context.Open, TRUE));
    EXPECT_EQ(5u, Context.Open.LockOwnerId);
    EXPECT_NE(0u, Context.Open.BasicInfo.FileAttributes & PLV_ATTRIBUTE_LOCKED);
    LONG Owner = 0;
    ASSERT_EQ(STATUS_SUCCESS, PlvNetQueryObjectForClose(&Context.Rx, u"File-22", &Owner));
    EXPECT_EQ(5, Owner);

    ASSERT_EQ(STATUS_SUCCESS, PlvNetLockLVObject(&Context.Rx, u"File-22", &Context.Open, FALSE));
    EXPECT_EQ(0u, Context.Open.LockOwnerId);
    EXPECT_EQ(0u, Context.Open.BasicInfo.FileAttributes & PLV_ATTRIBUTE_LOCKED);
    ASSERT_EQ(STATUS_SUCCESS, PlvNetQueryObjectForClose(&Context.Rx, u"File-22", &Owner));
    EXPECT_EQ(0, Owner);
    EXPECT_EQ(STATUS_NO_SUCH_FILE, PlvNetLockLVObject(&Context.Rx, u"", &Context.Open, TRUE));
}

// The work file takes the server object's last-write time through its path
// once the open's handle is closed; READONLY comes with an object that is
// read-only for the user, ARCHIVE goes, and the open keeps its lock bit.
TEST_F(ObjectOpsServerTest, WorkFileTakesTheServersTimeAndReadOnlyState)
{
    if (!Started)
        return;
    std::filesystem::create_directories(Root() + "/C/work");
    const char16_t* Path = u"\\DosDevices\\C:\\work\\q1.doc";
    struct Case {
        ULONG UserFlags;
        ULONG Before;  // the work file's attributes
        ULONG After;
    } Cases[] = {
        {PLV_USER_ALL_WRITABLE, FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_NORMAL},
        {PLV_USER_ALL_WRITABLE, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN},
        // A document nobody locked is read-only unless the user may write it.
        {0, FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_READONLY},
        {PLV_USER_ALL_READONLY, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN,
         FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.After);
        State.GlobalUserFlags = C.UserFlags;
        std::ofstream(Root() + "/C/work/q1.doc", std::ios::binary | std::ios::trunc) << "local";
        FILE_BASIC_INFORMATION Local{};
        Local.FileAttributes = C.Before;
        ASSERT_EQ(STATUS_SUCCESS, Filesys_SetBasicInfo(Path, &Local));
        PlvDirEntry* Server = nullptr;
        ASSERT_EQ(STATUS_SUCCESS, PlvNetQueryObject(&Context.Rx, u"File-20", 0, &Server));
        LARGE_INTEGER ServerTime;
        ASSERT_TRUE(RtlTimeFieldsToTime(&Server->LastWriteTime, &ServerTime));
        Pool_Free(Server);

        Context.Open = PlvFobxExtension{};
        std::u16string(Path).copy(Context.Open.WorkFilePath, PLV_OPEN_WORK_PATH_CHARS - 1);
        Context.Open.WorkFileHandle = Filesys_Open(Path, FSOPEN_READWRITE);
        ASSERT_NE(nullptr, Context.Open.WorkFileHandle);
        Context.Open.BasicInfo.FileAttributes = PLV_ATTRIBUTE_LOCKED | FILE_ATTRIBUTE_NORMAL;
        ASSERT_EQ(STATUS_SUCCESS, PlvNetResyncWorkFileAttributes(&Context.Rx, &Context.Open, u"File-20"));
        EXPECT_EQ(nullptr, Context.Open.WorkFileHandle);
        EXPECT_EQ(1, Context.Open.WorkFileInvalid);
        FILE_BASIC_INFORMATION Now{};
        ASSERT_EQ(STATUS_SUCCESS, Filesys_QueryBasicInfo(Path, &Now, nullptr));
        EXPECT_EQ(ServerTime.QuadPart, Now.LastWriteTime.QuadPart);
        EXPECT_EQ(C.After, Now.FileAttributes);
        EXPECT_EQ(ServerTime.QuadPart, Context.Open.BasicInfo.LastWriteTime.QuadPart);
        EXPECT_EQ(C.After | PLV_ATTRIBUTE_LOCKED, Context.Open.BasicInfo.FileAttributes);
        Now.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        ASSERT_EQ(STATUS_SUCCESS, Filesys_SetBasicInfo(Path, &Now));
    }

    // No handle to read the attributes through; no object on the server.
    Context.Open = PlvFobxExtension{};
    std::u16string(Path).copy(Context.Open.WorkFilePath, PLV_OPEN_WORK_PATH_CHARS - 1);
    EXPECT_EQ(STATUS_INVALID_HANDLE, PlvNetResyncWorkFileAttributes(&Context.Rx, &Context.Open, u"File-20"));
    Context.Open.WorkFileHandle = Filesys_Open(Path, FSOPEN_READWRITE);
    ASSERT_NE(nullptr, Context.Open.WorkFileHandle);
    EXPECT_NE(STATUS_SUCCESS, PlvNetResyncWorkFileAttributes(&Context.Rx, &Context.Open, u"File-99"));
    EXPECT_EQ(0, Context.Open.WorkFileInvalid);
    Filesys_Close(Context.Open.WorkFileHandle);
}

// A new file into a folder: the work file's size when none is given, its
// name when no title is, the new document in the folder, the open made its
// version 1 owned by the user, and the usage event with the size.
TEST_F(ObjectOpsServerTest, NewFileGoesIntoTheFolderAsItsOwnDocument)
{
    if (!Started)
        return;
    std::filesystem::create_directories(Root() + "/C/work");
    std::ofstream(Root() + "/C/work/minutes.txt", std::ios::binary) << "minutes";
    PlvEventLogOptions = EVENTLOG_SYSTEM_LOG;
    PlvTroubleshootOptions = 1;
    Context.Open.BasicInfo.FileAttributes = FILE_ATTRIBUTE_HIDDEN;
    Context.Open.LockOwnerId = 9;
    LONGLONG Size = -1;
    ASSERT_EQ(STATUS_SUCCESS, PlvNetUploadLVFileVersion1(&Context.Rx, u"Collection-13",
                                                         u"\\DosDevices\\C:\\work\\minutes.txt", nullptr, &Size,
                                                         &Context.Open));
    EXPECT_EQ(7, Size);
    EXPECT_EQ(std::vector<std::string>{"minutes.txt"}, Children(u"Collection-13"));
    EXPECT_EQ(1, Context.Open.VersionNumber);
    EXPECT_EQ(5u, Context.Open.OwnerId);
    EXPECT_EQ(0u, Context.Open.LockOwnerId);
    EXPECT_NE(0, Context.Open.BasicInfo.CreationTime.QuadPart);
    EXPECT_EQ(Context.Open.BasicInfo.CreationTime.QuadPart, Context.Open.BasicInfo.LastWriteTime.QuadPart);
    EXPECT_EQ(0u, Context.Open.BasicInfo.FileAttributes & FILE_ATTRIBUTE_HIDDEN);
    std::vector<SeenEvent> Events = EventTest_EventsOf(PLVMSG_DEBUG_OUTPUT);
    ASSERT_EQ(1u, Events.size());
    EXPECT_EQ(u"LVUploadV1", Events[0].Text);
    EXPECT_EQ(STATUS_SUCCESS, Events[0].Head.FinalStatus);
    EXPECT_EQ(7u, Events[0].Head.UniqueErrorValue);
    EXPECT_EQ("Collection-13 'minutes.txt'", Events[0].Dump.substr(0, Events[0].Dump.find('\0')));
}

namespace {
NTSTATUS PutOffDialog(PlvMapSession*, PlvFobxExtension*, PlvServerOp*) { return STATUS_PENDING; }
}  // namespace

// What stops a new file before anything is sent: an unsafe writer, a work
// file whose size cannot be read, a check-in dialog put off.
TEST_F(ObjectOpsServerTest, NewFileRefusedBeforeItIsSent)
{
    if (!Started)
        return;
    std::filesystem::create_directories(Root() + "/C/work");
    std::ofstream(Root() + "/C/work/minutes.txt", std::ios::binary) << "minutes";
    struct Case {
        const char* Name;
        const char16_t* Image;
        const char16_t* Path;
        bool Dialog;
        NTSTATUS Status;
    } Cases[] = {
        {"unsafe writer", u"note\u202Etxt.exe", u"\\DosDevices\\C:\\work\\minutes.txt", false,
         STATUS_NETWORK_ACCESS_DENIED},
        {"no work file", u"notepad.exe", u"\\DosDevices\\C:\\work\\gone.txt", false, STATUS_REQUEST_ABORTED},
        {"dialog put off", u"notepad.exe", u"\\DosDevices\\C:\\work\\minutes.txt", true, STATUS_ACCESS_DENIED},
    };
    UNICODE_STRING Title;
    RtlInitUnicodeString(&Title, u"Agenda");
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Context.Open = PlvFobxExtension{};
        std::u16string(C.Image).copy(Context.Open.ImageName, PLV_OPEN_IMAGE_CHARS - 1);
        State.GlobalUserFlags = C.Dialog ? PLV_USER_CHECKIN_DIALOG : 0;
        PlvAdminOptions = C.Dialog ? PLV_ADMIN_CHECKIN_DIALOG_ALWAYS : 0;
        PlvServerOpHooks.CheckinDlg = C.Dialog ? PutOffDialog : nullptr;
        size_t Before = Server.LogLines().size();
        LONGLONG Size = -1;
        EXPECT_EQ(C.Status, PlvNetUploadLVFileVersion1(&Context.Rx, u"Collection-13", C.Path, &Title, &Size,
                                                       &Context.Open));
        EXPECT_EQ(Before, Server.LogLines().size());
        EXPECT_EQ(0, Context.Open.VersionNumber);
    }
    EXPECT_TRUE(Children(u"Collection-13").empty());
}
