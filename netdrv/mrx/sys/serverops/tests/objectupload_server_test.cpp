// The object operations that move content and folders against the emulated
// document server: a closed file's upload as a new version or a new
// document, a work file's new version, a folder's creation, a download into
// the work file, and the re-login repeat of upload, delete and lock. What
// the server stored is read back by downloading it or querying it.
#include "objectops.h"

#include "servertest.h"

#include "checkinanswer.h"
#include "entryrecord.h"
#include "fshelp.h"
#include "k2u.h"
#include "netquery.h"
#include "propparse.h"
#include "serveropshooks.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

const std::string Seed = ServerTest_ReportsSeed(
    "{\"kind\": \"File\", \"handle\": \"File-20\", \"name\": \"Q1\", "
    "\"versions\": [{\"document\": \"q1.doc\", \"content\": \"first\"}]},"
    "{\"kind\": \"File\", \"handle\": \"File-22\", \"name\": \"Budget.xls\", "
    "\"versions\": [{\"document\": \"budget.xls\", \"content\": \"b\"}]}");

std::vector<ULONG> MarkedWorkFiles;
std::vector<std::u16string> ReleasedCaches;
int Reopens;

NTSTATUS ReopenWorkFile(PlvDeviceState*, PRX_CONTEXT, ACCESS_MASK, ULONG, ULONG, PlvFobxExtension* Open)
{
    Reopens++;
    Open->WorkFileHandle = Filesys_Open(Open->WorkFilePath, FSOPEN_READ_SHARED);
    Open->WorkFileInvalid = 0;
    return Open->WorkFileHandle != NULL ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS MarkWorkFile(PlvDeviceState*, PMRX_V_NET_ROOT, const PlvFobxExtension*, ULONG Operation)
{
    MarkedWorkFiles.push_back(Operation);
    return STATUS_SUCCESS;
}

NTSTATUS ReleaseCache(PRX_CONTEXT, PCWSTR Handle)
{
    ReleasedCaches.push_back(Handle);
    return STATUS_SUCCESS;
}

NTSTATUS AnswerLoginDialog(PlvDeviceState*, PlvMapSession*)
{
    return STATUS_SUCCESS;
}

class ObjectUploadServerTest : public ServerTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        std::vector<std::string> Options;
        if (!Switches.empty())
            Options = {"--switches", Switches};
        if (!StartLoggedOn(Seed, Options))
            return;
        std::filesystem::create_directories(Root() + "/C/work");
        MarkedWorkFiles.clear();
        ReleasedCaches.clear();
        Reopens = 0;
        PlvServerOpHooks.WorkFileOpenForUpload = ReopenWorkFile;
        PlvServerOpHooks.WorkFileListSetFlags = MarkWorkFile;
        PlvServerOpHooks.ReadCacheReleaseForContext = ReleaseCache;
    }

    // The work file Name with Bytes, as the open's, its handle open.
    void PrepareOpen(const char* Name, const std::string& Bytes, PCWSTR Handle)
    {
        std::ofstream(Root() + "/C/work/" + Name, std::ios::binary | std::ios::trunc) << Bytes;
        Context.Open = PlvFobxExtension{};
        std::u16string Path = u"\\DosDevices\\C:\\work\\" + std::u16string(Name, Name + strlen(Name));
        Path.copy(Context.Open.WorkFilePath, PLV_OPEN_WORK_PATH_CHARS - 1);
        std::u16string(Handle).copy(Context.Open.ObjectHandle, PLV_OPEN_HANDLE_CHARS - 1);
        strcpy(Context.Open.NameUtf8, Name);
        Context.Open.WorkFileHandle = Filesys_Open(Context.Open.WorkFilePath, FSOPEN_READ_SHARED);
        ASSERT_NE(nullptr, Context.Open.WorkFileHandle);
    }
    // The content the server gives for Handle, downloaded through a second open.
    std::string ServerContent(PCWSTR Handle)
    {
        TestRxContext Reader(&Session);
        std::u16string Path = u"\\DosDevices\\C:\\work\\readback";
        Path.copy(Reader.Open.WorkFilePath, PLV_OPEN_WORK_PATH_CHARS - 1);
        std::ofstream(Root() + "/C/work/readback", std::ios::trunc);
        Reader.Open.WorkFileHandle = Filesys_Open(Reader.Open.WorkFilePath, FSOPEN_READWRITE);
        EXPECT_NE(nullptr, Reader.Open.WorkFileHandle);
        EXPECT_EQ(STATUS_SUCCESS, PlvNetDownloadLVFile(&Reader.Rx, &Reader.Open, Handle));
        Filesys_Close(Reader.Open.WorkFileHandle);
        std::ifstream In(Root() + "/C/work/readback", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(In), {});
    }
    std::vector<std::string> Children(PCWSTR Folder) { return ServerTest_Children(&Context.Rx, Folder); }
    // The request lines from index From on that hold Word.
    std::vector<std::string> Requests(size_t From, const std::string& Word)
    {
        std::vector<std::string> Lines;
        for (const std::string& Line : LogFrom(From)) {
            std::string Request = ServerTest_LogField(Line, "request_line");
            if (Request.find(Word) != std::string::npos)
                Lines.push_back(Request);
        }
        return Lines;
    }

    // File-20 downloaded into the work file of an open that has read no
    // version yet; the work file held a longer text and its handle stood
    // inside the text. The ETag the open then holds.
    void Download()
    {
        PrepareOpen("q1.doc", "a longer local text", u"File-20");
        Filesys_Close(Context.Open.WorkFileHandle);
        Context.Open.WorkFileHandle = Filesys_Open(Context.Open.WorkFilePath, FSOPEN_READWRITE);
        ASSERT_TRUE(Filesys_SetPosition(Context.Open.WorkFileHandle, 7));
        EXPECT_EQ(STATUS_SUCCESS, PlvNetDownloadLVFile(&Context.Rx, &Context.Open, u"File-20"));
        Filesys_Close(Context.Open.WorkFileHandle);
        std::ifstream In(Root() + "/C/work/q1.doc", std::ios::binary);
        EXPECT_EQ("first", std::string(std::istreambuf_iterator<char>(In), {}));
        EXPECT_EQ(5, Context.Open.StandardInfo.EndOfFile.QuadPart);
        EXPECT_EQ(4096, Context.Open.StandardInfo.AllocationSize.QuadPart);
    }
    std::string DownloadETag()
    {
        Download();
        return Context.Open.ETag;
    }

    std::string Switches;  // the server's switches for every request
    TestRxContext Context{&Session, u"\\Reports\\Budget.xls"};
};

}  // namespace

// A closed file goes up from its work file: as a new version of its
// document, or as a new document of its folder whose handle comes back. The
// work file is marked, closed and sized first; the server then holds its
// bytes; the open takes the server's date and the user and forgets the
// version it read, and a new version drops the document's read caches.
TEST_F(ObjectUploadServerTest, ClosedFileGoesUpAsNewVersionOrNewDocument)
{
    struct Case {
        const char* Name;
        PCWSTR Handle;  // the document, or the folder of a new one
        bool NewDocument;
    } Cases[] = {
        {"budget.xls", u"File-22", false},
        {"minutes.txt", u"Collection-12", true},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::string Bytes = std::string("content of ") + C.Name + std::string(5000, 'z');
        PrepareOpen(C.Name, Bytes, C.Handle);
        Context.Open.LockOwnerId = 9;
        Context.Open.BasicInfo.FileAttributes = PLV_ATTRIBUTE_LOCKED | FILE_ATTRIBUTE_NORMAL;
        strcpy(Context.Open.ETag, "\"read before\"");
        AString NewHandle{};
        size_t Before = Server.LogLines().size();
        ASSERT_EQ(STATUS_SUCCESS,
                  PlvNetUploadLVFile(&Context.Rx, &Context.Open, C.NewDocument ? &NewHandle : nullptr, FALSE));
        EXPECT_EQ(1u, Requests(Before, "ApplyUpload").size());
        EXPECT_EQ(nullptr, Context.Open.WorkFileHandle);
        EXPECT_EQ(1, Context.Open.WorkFileInvalid);
        EXPECT_EQ(std::vector<ULONG>{0x4}, MarkedWorkFiles);
        EXPECT_EQ((LONGLONG)Bytes.size(), Context.Open.StandardInfo.EndOfFile.QuadPart);
        EXPECT_EQ(8192, Context.Open.StandardInfo.AllocationSize.QuadPart);
        EXPECT_NE(0, Context.Open.BasicInfo.LastWriteTime.QuadPart);
        EXPECT_EQ(0u, Context.Open.LockOwnerId);
        EXPECT_EQ(0u, Context.Open.BasicInfo.FileAttributes & PLV_ATTRIBUTE_LOCKED);
        // The version the open read is no longer its own.
        EXPECT_STREQ("", Context.Open.ETag);
        if (C.NewDocument) {
            std::u16string Handle(NewHandle.Buffer, NewHandle.Buffer + NewHandle.Length);
            EXPECT_EQ(0u, Handle.find(u"File-"));
            EXPECT_EQ(Bytes, ServerContent(Handle.c_str()));
            EXPECT_EQ((std::vector<std::string>{"Q1.doc", "Budget.xls", "minutes.txt"}), Children(u"Collection-12"));
            EXPECT_EQ(1, Context.Open.VersionNumber);
            EXPECT_EQ(5u, Context.Open.OwnerId);
            EXPECT_EQ(Context.Open.BasicInfo.CreationTime.QuadPart, Context.Open.BasicInfo.LastWriteTime.QuadPart);
            EXPECT_TRUE(ReleasedCaches.empty());
        } else {
            EXPECT_EQ(Bytes, ServerContent(u"File-22"));
            EXPECT_EQ(5u, Context.Open.ModifierId);
            EXPECT_EQ(0, Context.Open.BasicInfo.CreationTime.QuadPart);
            EXPECT_EQ(std::vector<std::u16string>{u"File-22"}, ReleasedCaches);
        }
        AString_Free(&NewHandle);
        MarkedWorkFiles.clear();
        ReleasedCaches.clear();
    }
}

// The answer of an advance check-in dialog travels with the upload: its
// class becomes the command path's last segment, and the open lets go of it.
TEST_F(ObjectUploadServerTest, AdvanceCheckinAnswerGoesWithTheUpload)
{
    PrepareOpen("memo.txt", "memo", u"Collection-12");
    PlvServerOp Answered{};
    NameValue* Comment = NameValue_New();
    ASSERT_NE(nullptr, Comment);
    ASSERT_TRUE(AString_Assign(&Comment->Name, "comment", -1) && AString_Assign(&Comment->Value, "draft", -1));
    ASSERT_EQ(S_OK, PtrVector_Add(&Answered.PropertyList, Comment, nullptr));
    Answered.ExtraPath = static_cast<PCSTR>(Pool_Duplicate("Memo", 5, PLV_TAG_MISC));
    Context.Open.CheckinAnswer = PlvCheckinAnswer_Take(&Answered);
    ASSERT_NE(nullptr, Context.Open.CheckinAnswer);
    EXPECT_EQ(nullptr, Answered.ExtraPath);
    EXPECT_EQ(0, Answered.PropertyList.Count);

    AString NewHandle{};
    size_t Before = Server.LogLines().size();
    ASSERT_EQ(STATUS_SUCCESS, PlvNetUploadLVFile(&Context.Rx, &Context.Open, &NewHandle, FALSE));
    std::vector<std::string> Uploads = Requests(Before, "ApplyUpload");
    ASSERT_EQ(1u, Uploads.size());
    EXPECT_NE(std::string::npos, Uploads[0].find("ApplyUpload/Collection-12/Memo ")) << Uploads[0];
    EXPECT_EQ(nullptr, Context.Open.CheckinAnswer);
    AString_Free(&NewHandle);
}

// What stops a closed file's upload before anything is sent.
TEST_F(ObjectUploadServerTest, ClosedFileRefusedBeforeItIsSent)
{
    struct Case {
        const char* Name;
        const char16_t* Image;
        bool HandleGone;
        bool CanReopen;
        LONG ProcessingStatus;
        NTSTATUS Status;
    } Cases[] = {
        {"unsafe writer", u"note\u202Etxt.exe", false, true, 0, STATUS_NETWORK_ACCESS_DENIED},
        {"no way to reopen", u"notepad.exe", true, false, 0, STATUS_INTERNAL_ERROR},
        {"failed open", u"notepad.exe", false, true, -1, STATUS_REQUEST_ABORTED},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        PrepareOpen("budget.xls", "changed", u"File-22");
        std::u16string(C.Image).copy(Context.Open.ImageName, PLV_OPEN_IMAGE_CHARS - 1);
        Context.Open.ProcessingStatus = C.ProcessingStatus;
        if (C.HandleGone) {
            Filesys_Close(Context.Open.WorkFileHandle);
            Context.Open.WorkFileHandle = nullptr;
        }
        PlvServerOpHooks.WorkFileOpenForUpload = C.CanReopen ? ReopenWorkFile : nullptr;
        size_t Before = Server.LogLines().size();
        EXPECT_EQ(C.Status, PlvNetUploadLVFile(&Context.Rx, &Context.Open, nullptr, FALSE));
        EXPECT_EQ(Before, Server.LogLines().size());
        if (Context.Open.WorkFileHandle != nullptr)
            Filesys_Close(Context.Open.WorkFileHandle);
    }
    EXPECT_EQ("b", ServerContent(u"File-22"));
}

// A work file whose handle was closed is opened again for the upload.
TEST_F(ObjectUploadServerTest, ClosedFileReopenedWhenItsHandleIsGone)
{
    PrepareOpen("budget.xls", "reopened", u"File-22");
    Filesys_Close(Context.Open.WorkFileHandle);
    Context.Open.WorkFileInvalid = 1;
    ASSERT_EQ(STATUS_SUCCESS, PlvNetUploadLVFile(&Context.Rx, &Context.Open, nullptr, FALSE));
    EXPECT_EQ(1, Reopens);
    EXPECT_EQ(8, Context.Open.StandardInfo.EndOfFile.QuadPart);
    EXPECT_EQ("reopened", ServerContent(u"File-22"));
}

// A new version from a work path: the size read from the file when not
// given, the bytes on the server, the open's modifier and the document's
// caches; a missing work file stops it first.
TEST_F(ObjectUploadServerTest, NewVersionOfADocumentFromItsWorkPath)
{
    std::ofstream(Root() + "/C/work/q1.doc", std::ios::binary) << "second version";
    Context.Open.BasicInfo.FileAttributes = FILE_ATTRIBUTE_HIDDEN;
    Context.Open.OwnerId = 7;
    strcpy(Context.Open.ETag, "\"read before\"");
    UNICODE_STRING Title;
    RtlInitUnicodeString(&Title, u"Q1.doc");
    LONGLONG Size = -1;
    ASSERT_EQ(STATUS_SUCCESS, PlvNetUploadLVFileVersion2(&Context.Rx, u"File-20", u"\\DosDevices\\C:\\work\\q1.doc",
                                                         &Title, &Size, &Context.Open));
    EXPECT_EQ(14, Size);
    EXPECT_EQ("second version", ServerContent(u"File-20"));
    EXPECT_EQ(5u, Context.Open.ModifierId);
    EXPECT_EQ(7u, Context.Open.OwnerId);
    EXPECT_EQ(0, Context.Open.VersionNumber);
    EXPECT_EQ(0u, Context.Open.BasicInfo.FileAttributes & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_STREQ("", Context.Open.ETag);
    EXPECT_EQ(std::vector<std::u16string>{u"File-20"}, ReleasedCaches);

    size_t Before = Server.LogLines().size();
    Size = -1;
    EXPECT_EQ(STATUS_REQUEST_ABORTED, PlvNetUploadLVFileVersion2(&Context.Rx, u"File-20",
                                                                 u"\\DosDevices\\C:\\work\\gone.doc", &Title, &Size,
                                                                 &Context.Open));
    EXPECT_EQ(Before, Server.LogLines().size());
}

// A folder made in the open's folder: the new handle names an empty folder
// listed there, and the open becomes the user's folder. A missing parent
// gives no handle and leaves the open alone.
TEST_F(ObjectUploadServerTest, FolderCreatedWithItsNewHandle)
{
    std::u16string(u"Collection-12").copy(Context.Open.ObjectHandle, PLV_OPEN_HANDLE_CHARS - 1);
    strcpy(Context.Open.NameUtf8, "Minutes");
    Context.Open.WorkFileHandle = PLV_NO_WORK_FILE;
    AString NewHandle{};
    ASSERT_EQ(STATUS_SUCCESS, PlvNetCreateLVFolder(&Context.Rx, &Context.Open, &NewHandle));
    std::u16string Handle(NewHandle.Buffer, NewHandle.Buffer + NewHandle.Length);
    EXPECT_EQ(0u, Handle.find(u"Collection-"));
    EXPECT_EQ((std::vector<std::string>{"Q1.doc", "Budget.xls", "Minutes"}), Children(u"Collection-12"));
    EXPECT_TRUE(Children(Handle.c_str()).empty());
    EXPECT_EQ(1, Context.Open.FolderCreated);
    EXPECT_EQ(nullptr, Context.Open.WorkFileHandle);
    EXPECT_EQ(5u, Context.Open.OwnerId);
    EXPECT_NE(0u, Context.Open.BasicInfo.FileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_NE(0, Context.Open.BasicInfo.CreationTime.QuadPart);
    AString_Free(&NewHandle);

    Context.Open = PlvFobxExtension{};
    std::u16string(u"Collection-99").copy(Context.Open.ObjectHandle, PLV_OPEN_HANDLE_CHARS - 1);
    strcpy(Context.Open.NameUtf8, "Lost");
    EXPECT_NE(STATUS_SUCCESS, PlvNetCreateLVFolder(&Context.Rx, &Context.Open, &NewHandle));
    EXPECT_EQ(0, NewHandle.Length);
    EXPECT_EQ(0, Context.Open.FolderCreated);
    EXPECT_EQ(0u, Context.Open.OwnerId);
}

// A download fills the work file and gives the open the reply's length and
// ETag; an open that read another version fails it and keeps its own.
// Without a work file nothing is asked.
TEST_F(ObjectUploadServerTest, DownloadKeepsLengthAndETag)
{
    std::string ETag = DownloadETag();
    EXPECT_EQ(0u, ETag.find("\"v_Document-")) << ETag;
    EXPECT_EQ('"', ETag.back());

    Context.Open.WorkFileHandle = Filesys_Open(Context.Open.WorkFilePath, FSOPEN_READWRITE);
    strcpy(Context.Open.ETag, "\"older\"");
    EXPECT_EQ(STATUS_INVALID_NETWORK_RESPONSE, PlvNetDownloadLVFile(&Context.Rx, &Context.Open, u"File-20"));
    EXPECT_STREQ("\"older\"", Context.Open.ETag);
    Filesys_Close(Context.Open.WorkFileHandle);

    Context.Open = PlvFobxExtension{};
    size_t Before = Server.LogLines().size();
    EXPECT_EQ(STATUS_INVALID_HANDLE, PlvNetDownloadLVFile(&Context.Rx, &Context.Open, u"File-20"));
    Context.Open.WorkFileHandle = PLV_NO_WORK_FILE;
    EXPECT_EQ(STATUS_INVALID_HANDLE, PlvNetDownloadLVFile(&Context.Rx, &Context.Open, u"File-20"));
    EXPECT_EQ(Before, Server.LogLines().size());
}

namespace {

// The server's ETags padded to Length characters.
template <int Length>
class ETagOfLength : public ObjectUploadServerTest {
protected:
    ETagOfLength() { Switches = "etag-length=" + std::to_string(Length); }
};
using ETagFillingTheOpen = ETagOfLength<PLV_OPEN_ETAG_BYTES - 1>;
using ETagTooLongForTheOpen = ETagOfLength<PLV_OPEN_ETAG_BYTES>;

}  // namespace

TEST_F(ETagFillingTheOpen, IsKeptWhole)
{
    std::string ETag = DownloadETag();
    EXPECT_EQ(PLV_OPEN_ETAG_BYTES - 1, ETag.size());
    EXPECT_EQ(0u, ETag.find("\"v_Document-")) << ETag;
}

// A cut ETag could pass for another version's, so none is kept; the
// download itself stands.
TEST_F(ETagTooLongForTheOpen, IsNotKeptAtAll)
{
    EXPECT_EQ("", DownloadETag());
}

// Upload, delete and lock whose session the server no longer knows are sent
// once more after one re-login and then succeed; what they changed is on
// the server.
TEST_F(ObjectUploadServerTest, OperationsRepeatedOnceAfterAnExpiredSession)
{
    ReloginThroughDialog(AnswerLoginDialog);
    std::u16string(u"Collection-12").copy(Context.FcbExt.ParentHandle, PLV_OPEN_HANDLE_CHARS - 1);
    UNICODE_STRING Name;
    RtlInitUnicodeString(&Name, u"Q1.doc");
    struct Case {
        const char* Command;
        std::function<NTSTATUS()> Run;
        std::function<void()> Check;
    } Cases[] = {
        {"ApplyUpload",
         [&] {
             PrepareOpen("budget.xls", "after relogin", u"File-22");
             return PlvNetUploadLVFileWithRelogin(&Context.Rx, &Context.Open, nullptr, FALSE);
         },
         [&] {
             EXPECT_EQ(1, Reopens);
             EXPECT_EQ("after relogin", ServerContent(u"File-22"));
         }},
        {"Lock", [&] { return PlvNetLockLVObjectWithRelogin(&Context.Rx, u"File-22", TRUE); },
         [&] {
             LONG Owner = 0;
             EXPECT_EQ(STATUS_SUCCESS, PlvNetQueryObjectForClose(&Context.Rx, u"File-22", &Owner));
             EXPECT_EQ(5, Owner);
         }},
        {"Unlock", [&] { return PlvNetLockLVObjectWithRelogin(&Context.Rx, u"File-22", FALSE); },
         [&] {
             LONG Owner = -1;
             EXPECT_EQ(STATUS_SUCCESS, PlvNetQueryObjectForClose(&Context.Rx, u"File-22", &Owner));
             EXPECT_EQ(0, Owner);
         }},
        {"DELETE",
         [&] {
             return PlvNetDeleteLVObjectWithRelogin(&Context.Rx, &Context.Open, &Context.FcbExt, u"File-20", &Name);
         },
         [&] { EXPECT_EQ(std::vector<std::string>{"Budget.xls"}, Children(u"Collection-12")); }},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Command);
        // The server ends the session while answering another request.
        PlvDirEntry* Entry = nullptr;
        EXPECT_EQ(STATUS_NETWORK_SESSION_EXPIRED,
                  PlvNetQueryObject(&Context.Rx, u"File-20?plv-fault=session=expired", 0, &Entry));
        EXPECT_EQ(nullptr, Entry);
        size_t Before = Server.LogLines().size();
        ASSERT_EQ(STATUS_SUCCESS, C.Run());
        std::string Word = std::string("/") + C.Command + "/";
        EXPECT_EQ(2u, Requests(Before, Word).size());
        EXPECT_EQ(1u, Requests(Before, "/Login").size());
        C.Check();
    }
}
