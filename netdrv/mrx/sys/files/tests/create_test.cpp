// Creates sent as IRP_MJ_CREATE to the loaded driver, through the RDBSS
// stand-in into the create callback, against the emulated server: one
// table of disposition, access and options over documents, work files,
// folders and new names with the status and create action each gets; the
// gates that refuse before any server request; pseudo files; the open by
// object id; folder metadata; the work-file fetch; and no lock left behind
// by a create that failed.
#include "checkininfo.h"
#include "mapsession.h"
#include "mrxentry.h"
#include "openfile.h"
#include "servermap.h"
#include "settings.h"
#include "sysuser.h"
#include "userconfig.h"
#include "userflags.h"
#include "workfilelist.h"
#include "teststrings.h"
#include "textutil.h"

#include "nt/nttest.h"
#include "testing/peers.h"
#include "loadeddriver.h"
#include "localstoretest.h"
#include "mappasswordtest.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr ULONG MapHandle = 7;
constexpr ULONG TestProcess = 4242;

const char Seed[] = R"({
  "users": [{"username": "alice", "password": "pw", "handle": "User-5"},
            {"username": "bob", "password": "pw2", "handle": "User-6"}],
  "items": [{"kind": "Collection", "name": "Reports", "handle": "Collection-12", "children": [
              {"kind": "File", "name": "q1.doc", "handle": "File-20",
               "versions": [{"document": "q1.doc", "content": "quarter one"}]},
              {"kind": "File", "name": "held.doc", "handle": "File-21", "locked_by": "bob",
               "versions": [{"document": "held.doc", "content": "bob's"}]},
              {"kind": "File", "name": "Thumbs.db", "handle": "File-22",
               "versions": [{"document": "Thumbs.db", "content": "thumbs"}]},
              {"kind": "Collection", "name": "Sub", "handle": "Collection-13"},
              {"kind": "File", "name": "LONGNAME.doc", "handle": "File-23",
               "versions": [{"document": "long.doc", "content": "long"}]}]}]
})";

// A last component whose UTF-8 form takes 270 bytes, more than an open keeps.
const std::string LongNameUtf8 = [] {
    std::string Name;
    for (int I = 0; I < 90; I++)
        Name += "\u20ac";
    return Name;
}();
const std::u16string LongName = std::u16string(90, u'\u20ac') + u".doc";

struct Result {
    NTSTATUS Status;
    ULONG_PTR Information;
};

class CreateTest : public PlvLoadedDriverTest {
protected:
    void SetUp() override
    {
        PlvLoadedDriverTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(AddTestUser(PlvDevice, Root(), u"alice", (ULONG)TestLogonId, &Logon));
        std::filesystem::create_directories(Root() + "/repository");
        UserKey_FromName(&Key, nullptr, u"alice");
        // The shell's probes are answered from cached listings only while
        // the cache is on.
        PlvDirectoryCacheLevel = 3;
        std::string SeedFile = Root() + "/seed.json";
        std::string Text = Seed;
        Text.replace(Text.find("LONGNAME"), 8, LongNameUtf8);
        std::ofstream(SeedFile) << Text;
        if (!Server.Start(Root(), {"--logins", "basic", "--seed", SeedFile, "--repository", Root() + "/repository"})) {
            if (PlvTest_InCi())
                FAIL() << "the emulated server did not start";
            GTEST_SKIP() << "the emulated server did not start";
        }
        Image(u"notepad.exe");
    }
    void TearDown() override
    {
        PlvLoadedDriverTest::TearDown();
        Server.Stop();
        NtTest_SetProcessImageName(TestProcess, nullptr);
    }

    void AddMap(ULONG AccessFlags = 0, ULONG StateFlags = 0)
    {
        PlvServerMap Map{};
        MapPasswordTest_AliceMap(Map, Server.Port());
        Map.AccessFlags |= AccessFlags;
        Map.StateFlags = StateFlags;
        Map.Handle = MapHandle;
        Map.SysuserId = Key;
        ULONG Added;
        ASSERT_EQ(ServerMap_Add(PlvDevice, FALSE, &Map, 0, &Added), STATUS_SUCCESS);
    }

    // The process the creates come from.
    void Image(const std::u16string& Name)
    {
        Path = u"\\Device\\HarddiskVolume1\\Programs\\" + Name;
        NtTest_SetProcessImageName(TestProcess, Path.c_str());
    }

    // One create of Name below \PLV@srv\Home; a success keeps the handle
    // open until the test ends (or Close).
    Result Create(const std::u16string& Name, ULONG Disposition, ACCESS_MASK Access, ULONG Options = 0,
                  ULONG Attributes = 0, PFILE_OBJECT* Opened = nullptr, const std::u16string& Share = u"Home")
    {
        std::u16string Full = u"\\PLV@srv\\" + Share + Name;
        // The test's own uid owns the work folder made above.
        NtTest_SetCallerIdentity((ULONG)getuid(), "alice", TestLogonId);
        NtTest_SetCurrentIds(TestProcess, 1);
        UNICODE_STRING Text{(USHORT)(Full.size() * 2), (USHORT)(Full.size() * 2), (PWCH)Full.data()};
        PFILE_OBJECT File = IoHost_CreateFileObject(Device, &Text, Access);
        PIRP Irp = IoHost_AllocateRequest(File, IRP_MJ_CREATE, 0);
        PIO_STACK_LOCATION Sp = IoGetNextIrpStackLocation(Irp);
        IO_SECURITY_CONTEXT Security{nullptr, nullptr, Access, Options};
        Sp->Parameters.Create.SecurityContext = &Security;
        Sp->Parameters.Create.Options = Disposition << 24 | Options;
        Sp->Parameters.Create.FileAttributes = (USHORT)Attributes;
        Sp->Parameters.Create.ShareAccess = (USHORT)ShareAccess;
        IO_STATUS_BLOCK Io{};
        NTSTATUS Status = IoHost_SendRequestAndWait(Irp, &Io);
        NtTest_SetCallerSystem();
        if (NT_SUCCESS(Status)) {
            Files.push_back(File);
            if (Opened != nullptr)
                *Opened = File;
        } else {
            IoHost_FreeFileObject(File);
        }
        return {Status, Io.Information};
    }

    static PlvFobxExtension* OpenOf(PFILE_OBJECT File)
    {
        return Fobx_GetExtension((PMRX_FOBX)File->FsContext2);
    }
    static PlvFcbExtension* FcbOf(PFILE_OBJECT File)
    {
        return Fcb_GetExtension((PMRX_FCB)File->FsContext);
    }

    // Requests the server logged whose line holds Text.
    size_t Requests(const std::string& Text) const
    {
        size_t Count = 0;
        for (const std::string& Line : Server.LogLines())
            Count += Line.find(Text) != std::string::npos;
        return Count;
    }

    // The user the repository on disk names as the document's lock holder.
    std::string LockHolder(const std::string& Handle) const
    {
        std::string Data = PlvTest_ReadFile(Root() + "/repository/repository.json");
        size_t At = Data.find("\"" + Handle + "\"");
        if (At == std::string::npos)
            return "<no object>";
        size_t Lock = Data.find("\"locked_by\": ", At);
        if (Lock == std::string::npos)
            return "<no field>";
        std::string Value = Data.substr(Lock + 13, Data.find_first_of(",}\n", Lock + 13) - Lock - 13);
        return Value;
    }

    ULONG ShareAccess = FILE_SHARE_READ;
    PlvLogonUser Logon{};
    SysuserId Key{};
    PlvEmulatedServer Server;
    std::u16string Path;
};

struct CreateCase {
    const char* What;
    const char16_t* Name;
    ULONG Disposition;
    ACCESS_MASK Access;
    ULONG Options;
    const char16_t* Image;
    NTSTATUS Status;
    ULONG_PTR Information;
    ULONG Attributes = 0;
};

constexpr ACCESS_MASK Read = FILE_READ_DATA | FILE_READ_ATTRIBUTES;
constexpr ACCESS_MASK Write = FILE_READ_DATA | FILE_WRITE_DATA | FILE_READ_ATTRIBUTES;
constexpr ULONG Dir = FILE_DIRECTORY_FILE;
constexpr ULONG NonDir = FILE_NON_DIRECTORY_FILE;

const CreateCase Cases[] = {
    // Documents of the server.
    {"read a document", u"\\Reports\\q1.doc", FILE_OPEN, Read, 0, u"notepad.exe", STATUS_SUCCESS, FILE_OPENED},
    {"read-if a document", u"\\Reports\\q1.doc", FILE_OPEN_IF, Read, 0, u"notepad.exe", STATUS_SUCCESS, FILE_OPENED},
    {"a document as folder", u"\\Reports\\q1.doc", FILE_OPEN, Read, Dir, u"notepad.exe", STATUS_NOT_A_DIRECTORY,
     FILE_EXISTS},
    {"create over a document", u"\\Reports\\q1.doc", FILE_CREATE, Write, 0, u"notepad.exe",
     STATUS_OBJECT_NAME_COLLISION, FILE_EXISTS},
    {"a missing document", u"\\Reports\\none.doc", FILE_OPEN, Read, 0, u"notepad.exe", STATUS_NO_SUCH_FILE,
     FILE_DOES_NOT_EXIST},
    {"a stream", u"\\Reports\\q1.doc:extra", FILE_OPEN, Read, 0, u"notepad.exe", STATUS_OBJECT_PATH_NOT_FOUND,
     FILE_DOES_NOT_EXIST},
    {"overwrite-if without write access", u"\\Reports\\q1.doc", FILE_OVERWRITE_IF, Read, 0, u"notepad.exe",
     STATUS_INVALID_PARAMETER, FILE_DOES_NOT_EXIST},
    // A document nobody holds is read-only: only the shell, the mail program
    // and applications with a class may write it.
    {"write a read-only document", u"\\Reports\\q1.doc", FILE_OPEN, Write, 0, u"notepad.exe",
     STATUS_ACCESS_DENIED, FILE_EXISTS},
    {"write a read-only document from explorer", u"\\Reports\\q1.doc", FILE_OPEN, Write, 0, u"explorer.exe",
     STATUS_SUCCESS, FILE_OPENED},
    // A document another user holds is read-only and locked: writers are refused.
    {"read a held document", u"\\Reports\\held.doc", FILE_OPEN, Read, 0, u"notepad.exe", STATUS_SUCCESS,
     FILE_OPENED},
    {"write a held document", u"\\Reports\\held.doc", FILE_OPEN, Write, 0, u"notepad.exe",
     STATUS_NETWORK_ACCESS_DENIED, FILE_EXISTS},
    {"write a held document from explorer", u"\\Reports\\held.doc", FILE_OPEN, Write, 0, u"explorer.exe",
     STATUS_NETWORK_ACCESS_DENIED, FILE_EXISTS},
    // Folders.
    {"open a folder", u"\\Reports", FILE_OPEN, Read, Dir, u"explorer.exe", STATUS_SUCCESS, FILE_OPENED},
    {"a folder as file", u"\\Reports\\Sub", FILE_OPEN, Read, NonDir, u"explorer.exe", STATUS_NO_SUCH_FILE,
     FILE_EXISTS},
    {"create an existing folder", u"\\Reports\\Sub", FILE_CREATE, Read, Dir, u"explorer.exe",
     STATUS_OBJECT_NAME_COLLISION, FILE_EXISTS},
    {"open-if a missing folder", u"\\Reports\\New", FILE_OPEN_IF, Read, Dir, u"explorer.exe", STATUS_SUCCESS,
     FILE_CREATED},
    {"a temporary folder", u"\\Reports\\Tmp", FILE_CREATE, Read, Dir, u"explorer.exe", STATUS_INVALID_PARAMETER,
     FILE_DOES_NOT_EXIST, FILE_ATTRIBUTE_TEMPORARY},
    {"the share root", u"", FILE_OPEN, Read, Dir, u"explorer.exe", STATUS_SUCCESS, FILE_OPENED},
    {"the share root as file", u"", FILE_OPEN, Read, NonDir, u"explorer.exe", STATUS_NO_SUCH_FILE,
     FILE_DOES_NOT_EXIST},
    // New names: created locally, on the server only at close.
    {"create a new document", u"\\Reports\\new.txt", FILE_CREATE, Write, 0, u"notepad.exe", STATUS_SUCCESS,
     FILE_CREATED},
    {"overwrite-if a new document", u"\\Reports\\other.txt", FILE_OVERWRITE_IF, Write, 0, u"notepad.exe",
     STATUS_SUCCESS, FILE_CREATED},
    {"create directly in the more-places folder", u"\\(Mehr Umgebungen)\\x.txt", FILE_CREATE, Write, 0,
     u"notepad.exe", STATUS_ACCESS_DENIED, FILE_DOES_NOT_EXIST},
    {"create without a parent folder", u"\\Missing\\x.txt", FILE_CREATE, Write, 0, u"notepad.exe",
     STATUS_INTERNAL_ERROR, FILE_DOES_NOT_EXIST},
    // The server's root has no handle to create below.
    {"create directly in the share root", u"\\x.txt", FILE_CREATE, Write, 0, u"notepad.exe", STATUS_ACCESS_DENIED,
     FILE_DOES_NOT_EXIST},
    {"overwrite-if directly in the share root", u"\\x.txt", FILE_OVERWRITE_IF, Write, 0, u"notepad.exe",
     STATUS_ACCESS_DENIED, FILE_DOES_NOT_EXIST},
    {"a new folder directly in the share root", u"\\New", FILE_CREATE, Write, Dir, u"explorer.exe",
     STATUS_ACCESS_DENIED, FILE_DOES_NOT_EXIST},
    // desktop.ini at the share root never exists; Thumbs.db is asked of
    // the cache only.
    {"desktop.ini at the root", u"\\desktop.ini", FILE_OPEN, Read, 0, u"explorer.exe", STATUS_NO_SUCH_FILE,
     FILE_DOES_NOT_EXIST},
    {"Thumbs.db of an uncached folder", u"\\Reports\\Thumbs.db", FILE_OPEN, Read, 0, u"explorer.exe",
     STATUS_NO_SUCH_FILE, FILE_DOES_NOT_EXIST},
};

class CreateTableTest : public CreateTest, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(CreateTableTest, AnswersStatusAndCreateAction)
{
    const CreateCase& Case = GetParam();
    AddMap();
    Image(Case.Image);
    Result R = Create(Case.Name, Case.Disposition, Case.Access, Case.Options, Case.Attributes);
    EXPECT_EQ(R.Status, Case.Status) << Case.What;
    EXPECT_EQ(R.Information, Case.Information) << Case.What;
}

INSTANTIATE_TEST_SUITE_P(Table, CreateTableTest, ::testing::ValuesIn(Cases));

// Inconsistent options and a read-only user are refused before the server
// hears of the name.
TEST_F(CreateTest, GatesRefuseBeforeAnyServerRequest)
{
    AddMap();
    // The first create of the share logs in; the gates come after that.
    ASSERT_EQ(Create(u"\\Reports", FILE_OPEN, Read, Dir).Status, STATUS_SUCCESS);
    size_t Before = Server.LogLines().size();
    EXPECT_EQ(Create(u"\\Reports\\q1.doc", FILE_OPEN, Read, Dir | NonDir).Status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Create(u"\\Reports\\q1.doc", FILE_OPEN, Read, FILE_DELETE_ON_CLOSE).Status, STATUS_CANNOT_DELETE);
    EXPECT_EQ(Server.LogLines().size(), Before);

    ASSERT_EQ(AddUserConfig(PlvDevice, &Logon), STATUS_SUCCESS);
    ASSERT_EQ(UpdateUserConfig_Wrap(PlvDevice, &Key, 0x80000000, TRUE), STATUS_SUCCESS);
    const struct {
        ULONG Disposition;
        ACCESS_MASK Access;
    } Refused[] = {{FILE_OVERWRITE, Read}, {FILE_CREATE, Read},           {FILE_SUPERSEDE, Read},
                   {FILE_OVERWRITE_IF, Read}, {FILE_OPEN, Write},         {FILE_OPEN, Read | FILE_APPEND_DATA},
                   {FILE_OPEN, Read | FILE_WRITE_ATTRIBUTES}, {FILE_OPEN_IF, Read | DELETE}};
    for (const auto& Case : Refused) {
        SCOPED_TRACE(Case.Disposition);
        EXPECT_EQ(Create(u"\\Reports\\q1.doc", Case.Disposition, Case.Access).Status, STATUS_NETWORK_ACCESS_DENIED);
    }
    EXPECT_EQ(Server.LogLines().size(), Before);
    Result Read1 = Create(u"\\Reports\\q1.doc", FILE_OPEN, Read);
    EXPECT_EQ(Read1.Status, STATUS_SUCCESS);
    EXPECT_EQ(Read1.Information, (ULONG_PTR)FILE_OPENED);
}

// The shell's thumbnail probe never reaches the server: the document the
// server has is not found while no listing of its folder is cached.
TEST_F(CreateTest, ThumbsDbOnlyFromTheCache)
{
    AddMap();
    EXPECT_EQ(Create(u"\\Reports\\Thumbs.db", FILE_OPEN, Read).Status, STATUS_NO_SUCH_FILE);
    EXPECT_EQ(Requests("Thumbs.db"), 0u);
    // Any other name of the folder is asked.
    EXPECT_EQ(Create(u"\\Reports\\q1.doc", FILE_OPEN, Read).Status, STATUS_SUCCESS);
    EXPECT_GT(Requests("q1.doc"), 0u);
}

// While generated desktop.ini files are on, a real one may not be created,
// overwritten or superseded; at the share root none exists.
TEST_F(CreateTest, DesktopIniRefusals)
{
    AddMap();
    PlvAutogenDesktopini = 1;
    const struct {
        ULONG Disposition;
        ACCESS_MASK Access;
        NTSTATUS Status;
        ULONG_PTR Information;
    } Cases[] = {
        {FILE_CREATE, Write, STATUS_ACCESS_DENIED, FILE_EXISTS},
        {FILE_OVERWRITE_IF, Write, STATUS_ACCESS_DENIED, FILE_EXISTS},
        {FILE_SUPERSEDE, Write | DELETE, STATUS_ACCESS_DENIED, FILE_EXISTS},
        // Reading asks for the generated file, which a plain collection lacks.
        {FILE_OPEN, Read, STATUS_OBJECT_NAME_NOT_FOUND, FILE_DOES_NOT_EXIST},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Disposition);
        Result R = Create(u"\\Reports\\desktop.ini", Case.Disposition, Case.Access);
        EXPECT_EQ(R.Status, Case.Status);
        EXPECT_EQ(R.Information, Case.Information);
    }
    EXPECT_EQ(Requests("desktop.ini"), 0u);
    PlvAutogenDesktopini = 0;
    EXPECT_EQ(Create(u"\\desktop.ini", FILE_OPEN, Read).Status, STATUS_NO_SUCH_FILE);
}

// An open by object id names "\" and the 16-byte id; any other length is refused.
TEST_F(CreateTest, OpenByObjectIdNeedsItsEighteenBytes)
{
    AddMap();
    ASSERT_EQ(Create(u"\\Reports", FILE_OPEN, Read, Dir).Status, STATUS_SUCCESS);
    // File-20 (type 3) in Collection-12 (type 2).
    const UCHAR Id[16] = {20, 0, 0, 0, 3, 0, 12, 0, 0, 0, 2, 0, 0, 0, 0, 0};
    std::u16string Name = u"\\";
    for (int I = 0; I < 16; I += 2)
        Name += (char16_t)(Id[I] | Id[I + 1] << 8);
    PFILE_OBJECT File = nullptr;
    Result R = Create(Name, FILE_OPEN, Read, FILE_OPEN_BY_FILE_ID, 0, &File);
    ASSERT_EQ(R.Status, STATUS_SUCCESS);
    EXPECT_EQ(R.Information, (ULONG_PTR)FILE_OPENED);
    PlvFobxExtension* Open = OpenOf(File);
    ASSERT_NE(Open, nullptr);
    EXPECT_EQ(std::u16string(Open->ObjectHandle).substr(std::u16string(Open->ObjectHandle).find(u'-')), u"-20");
    EXPECT_EQ(Open->WorkFileHandle, nullptr);
    EXPECT_EQ(std::string(Open->NameUtf8), "q1.doc");

    EXPECT_EQ(Create(Name.substr(0, 8), FILE_OPEN, Read, FILE_OPEN_BY_FILE_ID).Status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Create(Name + u"x", FILE_OPEN, Read, FILE_OPEN_BY_FILE_ID).Status, STATUS_INVALID_PARAMETER);
    // Without metadata or data access the open by id is refused outright.
    EXPECT_EQ(Create(Name, FILE_OPEN, SYNCHRONIZE, FILE_OPEN_BY_FILE_ID).Status, STATUS_ACCESS_DENIED);
}

// A new folder exists only as a metadata open until close; a map that
// requires folder metadata refuses it.
TEST_F(CreateTest, NewFolderNeedsAMapWithoutFolderMetadata)
{
    AddMap();
    PFILE_OBJECT File = nullptr;
    Result R = Create(u"\\Reports\\Fresh", FILE_OPEN_IF, Read, Dir, 0, &File);
    ASSERT_EQ(R.Status, STATUS_SUCCESS);
    EXPECT_EQ(R.Information, (ULONG_PTR)FILE_CREATED);
    EXPECT_EQ(OpenOf(File)->WorkFileHandle, PLV_NO_WORK_FILE);
    EXPECT_EQ(OpenOf(File)->WorkFileInvalid, 1);
    EXPECT_EQ(Requests("MKCOL"), 0u);
}

TEST_F(CreateTest, NewFolderOnAMapThatRequiresMetadataFails)
{
    AddMap(0x2000000);
    EXPECT_EQ(Create(u"\\Reports\\Fresh", FILE_CREATE, Read, Dir).Status, STATUS_NO_TXF_METADATA);
}

// A writer of a document fetches its work file at open; a reader opens
// without any transfer.
TEST_F(CreateTest, WriterFetchesTheWorkFileReaderDoesNot)
{
    AddMap();
    PFILE_OBJECT Reader = nullptr;
    ASSERT_EQ(Create(u"\\Reports\\q1.doc", FILE_OPEN, Read, 0, 0, &Reader).Status, STATUS_SUCCESS);
    EXPECT_EQ(Requests("lvcgi/lv.py/Get"), 0u);
    EXPECT_EQ(OpenOf(Reader)->WorkFileHandle, nullptr);
    EXPECT_EQ(FcbOf(Reader)->FcbFlags & PLV_FCB_DOCUMENT, PLV_FCB_DOCUMENT);

    PFILE_OBJECT Writer = nullptr;
    // Documents nobody holds are read-only for the user; the shell may write them.
    EXPECT_EQ(OpenOf(Reader)->BasicInfo.FileAttributes & FILE_ATTRIBUTE_READONLY, (ULONG)FILE_ATTRIBUTE_READONLY);
    Image(u"explorer.exe");
    ASSERT_EQ(Create(u"\\Reports\\q1.doc", FILE_OPEN, Write, 0, 0, &Writer).Status, STATUS_SUCCESS);
    PlvFobxExtension* Open = OpenOf(Writer);
    ASSERT_NE(Open->WorkFileHandle, nullptr);
    EXPECT_EQ(Open->OpenKind, (ULONG)PlvOpenKind_LocalOnly);
    std::u16string WorkPath(Open->WorkFilePath);
    EXPECT_NE(WorkPath.find(u"[Collection-12]q1.doc"), std::u16string::npos);
    EXPECT_EQ(Open->StandardInfo.EndOfFile.QuadPart, 11);
    const std::u16string Drive = u"\\DosDevices\\C:\\";
    ASSERT_EQ(WorkPath.rfind(Drive, 0), 0u) << std::string(WorkPath.begin(), WorkPath.end());
    std::string Tail(WorkPath.begin() + Drive.size(), WorkPath.end());
    std::string Disk = PlvTest_ReadFile(TestDiskPath(Root(), Tail).string());
    EXPECT_EQ(Disk, "quarter one");
}

// A create that locked a document on the server and then failed gives the
// lock back: the long name of the document cannot be kept by the open.
TEST_F(CreateTest, FailedCreateLeavesNoLockOnTheServer)
{
    AddMap();
    ASSERT_EQ(Create(u"\\Reports", FILE_OPEN, Read, Dir).Status, STATUS_SUCCESS);
    std::u16string Name = u"\\Reports\\" + LongName;
    // A check-in decision was taken for the name: the next open locks it.
    FCB Fcb{};
    NET_ROOT NetRoot{};
    std::u16string NetRootName = u"\\PLV@srv\\Home";
    UNICODE_STRING NetRootView{(USHORT)(NetRootName.size() * 2), (USHORT)(NetRootName.size() * 2),
                               NetRootName.data()};
    NetRoot.pNetRootName = &NetRootView;
    Fcb.pNetRoot = &NetRoot;
    // The record is alice's, as her create's session finds it.
    PlvMapSession Session;
    RtlZeroMemory(&Session, sizeof Session);
    Session.User = Key;
    V_NET_ROOT VNetRoot{};
    VNetRoot.pNetRoot = &NetRoot;
    VNetRoot.Context = &Session;
    SRV_OPEN SrvOpen{};
    SrvOpen.pFcb = &Fcb;
    SrvOpen.pVNetRoot = &VNetRoot;
    PlvFobxExtension Open{};
    Open.WorkFileHandle = (HANDLE)(ULONG_PTR)0x1234;
    Open.ProcessId = TestProcess;
    std::u16string WorkPath = u"C:\\Users\\alice\\LVDrive\\srv\\[Collection-12]long.doc";
    WorkPath.copy(Open.WorkFilePath, WorkPath.size());
    UNICODE_STRING NameView{(USHORT)(Name.size() * 2), (USHORT)(Name.size() * 2), Name.data()};
    ASSERT_EQ(PlvWorkFileList_AddForOpen(PlvDevice, &SrvOpen, &Open, &NameView), STATUS_SUCCESS);
    ASSERT_EQ(PlvWorkFileList_SetFlags(PlvDevice, &VNetRoot, &Open, PLV_WORK_SET_DECIDED_NEW), STATUS_SUCCESS);

    EXPECT_EQ(Create(Name, FILE_OPEN, Read).Status, STATUS_NAME_TOO_LONG);
    EXPECT_EQ(Requests("lvcgi/lv.py/Lock"), 1u);
    EXPECT_EQ(Requests("lvcgi/lv.py/Unlock"), 1u);
    EXPECT_EQ(LockHolder("File-23"), "null");
}

// A writer refused by a read-only document gets in when the user checked
// it out on the web moments ago: the create locks it for him. A check-out
// older than 10 seconds no longer counts and is dropped.
TEST_F(CreateTest, RecentWebCheckoutLetsTheWriterIn)
{
    AddMap();
    PFILE_OBJECT Reader = nullptr;
    ASSERT_EQ(Create(u"\\Reports\\q1.doc", FILE_OPEN, Read, 0, 0, &Reader).Status, STATUS_SUCCESS);
    std::u16string Handle = OpenOf(Reader)->ObjectHandle;
    UNICODE_STRING Path = {}, Parent = {};
    auto Keep = [&](LONGLONG Age) {
        PtrVector* Kept = PtrVector_New();
        ASSERT_NE(Kept, nullptr);
        ASSERT_EQ(PtrVector_Add(Kept, PlvCheckinInfo_NewRecord(MapHandle, Handle.c_str(), &Path, &Parent, nullptr),
                                nullptr),
                  S_OK);
        ExAcquireFastMutex(&PlvDevice->PlvGlobalLock);
        PlvDevice->KeptCheckinEntries = Kept;
        PlvDevice->KeptCheckinTime = Time_Now() - Age;
        ExReleaseFastMutex(&PlvDevice->PlvGlobalLock);
    };
    Keep(110000000LL);
    EXPECT_EQ(Create(u"\\Reports\\q1.doc", FILE_OPEN, Write).Status, STATUS_ACCESS_DENIED);
    EXPECT_EQ(PlvDevice->KeptCheckinEntries, nullptr);
    EXPECT_EQ(Requests("lvcgi/lv.py/Lock"), 0u);

    Keep(0);
    PFILE_OBJECT Writer = nullptr;
    Result R = Create(u"\\Reports\\q1.doc", FILE_OPEN, Write, 0, 0, &Writer);
    ASSERT_EQ(R.Status, STATUS_SUCCESS);
    EXPECT_EQ(R.Information, (ULONG_PTR)FILE_OPENED);
    EXPECT_EQ(Requests("lvcgi/lv.py/Lock"), 1u);
    EXPECT_EQ(LockHolder("File-20"), "\"User-5\"");
    EXPECT_NE(OpenOf(Writer)->WorkFileHandle, nullptr);
}

// On a local folder the open is of a local file: created, opened, refused.
TEST_F(CreateTest, OfflineFilesOpenLocalFiles)
{
    AddMap();
    // The server share is connected before the local shares, as the console does.
    ASSERT_EQ(Create(u"\\Reports", FILE_OPEN, Read, Dir).Status, STATUS_SUCCESS);
    const std::u16string Share = u"Offline Files";
    // The local file stays open with its writer until close gives it up.
    ShareAccess = FILE_SHARE_READ | FILE_SHARE_WRITE;
    std::filesystem::create_directories(TestDiskPath(Root(), "Users\\alice\\LVDrive\\OfflineFiles\\srv"));
    PFILE_OBJECT File = nullptr;
    Result R = Create(u"\\note.txt", FILE_CREATE, Write, FILE_NON_DIRECTORY_FILE, 0, &File, Share);
    ASSERT_EQ(R.Status, STATUS_SUCCESS);
    EXPECT_EQ(R.Information, (ULONG_PTR)FILE_CREATED);
    PlvFobxExtension* Open = OpenOf(File);
    EXPECT_EQ(Open->OpenKind, (ULONG)PlvOpenKind_LocalFolder);
    EXPECT_NE(Open->WorkFileHandle, nullptr);
    EXPECT_EQ(std::string(Open->NameUtf8), "note.txt");

    R = Create(u"\\note.txt", FILE_OPEN, Read, 0, 0, nullptr, Share);
    EXPECT_EQ(R.Status, STATUS_SUCCESS);
    EXPECT_EQ(R.Information, (ULONG_PTR)FILE_OPENED);
    R = Create(u"\\note.txt", FILE_CREATE, Write, 0, 0, nullptr, Share);
    EXPECT_EQ(R.Status, STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(R.Information, (ULONG_PTR)FILE_EXISTS);
    EXPECT_EQ(Create(u"\\gone.txt", FILE_OPEN, Read, 0, 0, nullptr, Share).Status, STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(Create(u"\\a.txt:s", FILE_CREATE, Write, 0, 0, nullptr, Share).Status, STATUS_OBJECT_PATH_NOT_FOUND);
    EXPECT_EQ(Create(u"\\note.txt", FILE_OPEN, Read, FILE_OPEN_BY_FILE_ID, 0, nullptr, Share).Status,
              STATUS_INVALID_PARAMETER);
    R = Create(u"", FILE_OPEN, Read, Dir, 0, nullptr, Share);
    EXPECT_EQ(R.Status, STATUS_SUCCESS);
    EXPECT_EQ(R.Information, (ULONG_PTR)FILE_OPENED);
}

// A work file is named only from a checked folder handle and a valid name
// inside the user's folder: a name that is no valid file name gets no work
// file; dots inside a name keep it in its folder.
TEST_F(CreateTest, WorkFilePathsStayInTheUsersFolder)
{
    AddMap();
    Result R = Create(u"\\Reports\\a*b.txt", FILE_CREATE, Write);
    EXPECT_EQ(R.Status, STATUS_INTERNAL_ERROR);
    EXPECT_EQ(R.Information, (ULONG_PTR)FILE_CREATED);
    EXPECT_EQ(Create(u"\\Reports\\up..x.txt", FILE_CREATE, Write).Status, STATUS_SUCCESS);
    bool Inside = false;
    for (const auto& Entry : std::filesystem::recursive_directory_iterator(Root())) {
        std::string File = Entry.path().filename().string();
        EXPECT_EQ(File.find("a*b"), std::string::npos) << Entry.path();
        Inside |= File.size() >= 9 && File.compare(File.size() - 9, 9, "up..x.txt") == 0 &&
                  Entry.path().string().find("/WorkFiles/") != std::string::npos;
    }
    EXPECT_TRUE(Inside) << "no work file of up..x.txt in the work folder";
}

// Two creates of one path by one process are two opens, never collapsed.
TEST_F(CreateTest, OpensOfOnePathAreNeverCollapsed)
{
    AddMap();
    PFILE_OBJECT First = nullptr, Second = nullptr;
    ASSERT_EQ(Create(u"\\Reports\\q1.doc", FILE_OPEN, Read, 0, 0, &First).Status, STATUS_SUCCESS);
    ASSERT_EQ(Create(u"\\Reports\\q1.doc", FILE_OPEN, Read, 0, 0, &Second).Status, STATUS_SUCCESS);
    EXPECT_EQ(First->FsContext, Second->FsContext);
    EXPECT_NE(First->FsContext2, Second->FsContext2);
    EXPECT_NE(((PMRX_FOBX)First->FsContext2)->pSrvOpen, ((PMRX_FOBX)Second->FsContext2)->pSrvOpen);
}

}  // namespace
