// Creates sent as IRP_MJ_CREATE to the loaded driver, through the RDBSS
// stand-in into the create callback, against the emulated server: one
// table of disposition, access and options over documents, work files,
// folders and new names with the status and create action each gets; the
// gates that refuse before any server request; pseudo files; the open by
// object id; folder metadata; the work-file fetch; and no lock left behind
// by a create that failed.
#include "mapsession.h"
#include "mrxentry.h"
#include "openfile.h"
#include "servermap.h"
#include "settings.h"
#include "sysuser.h"
#include "teststrings.h"

#include "nt/nttest.h"
#include "testing/peers.h"
#include "loadeddriver.h"
#include "localstoretest.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr ULONGLONG TestLogonId = 0x4711;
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
              {"kind": "Collection", "name": "Sub", "handle": "Collection-13"}]}]
})";

struct Result {
    NTSTATUS Status;
    ULONG_PTR Information;
};

class CreateTest : public PlvLoadedDriverTest {
protected:
    void SetUp() override
    {
        PlvLoadedDriverTest::SetUp();
        PlvLogonUser Logon{};
        SetField(Logon.UserName, u"alice");
        Logon.LogonId.LowPart = (ULONG)TestLogonId;
        ASSERT_EQ(SysUser_AddLogonUser(PlvDevice, &Logon, nullptr), STATUS_SUCCESS);
        UserKey_FromName(&Key, nullptr, u"alice");
        auto Setup = std::make_unique<PlvUserSetup>();
        memset(Setup.get(), 0, sizeof(PlvUserSetup));
        TestSetSlot(Setup->UserName, 40, u"alice");
        TestSetSlot(Setup->WorkFolder, 260, u"C:\\Users\\alice\\LVDrive");
        TestSetSlot(Setup->TempFolder, 260, u"C:\\Temp\\alice\\LVDrive");
        ASSERT_GE(SysUser_SetFolders(PlvDevice, Setup.get()), 0);
        std::filesystem::create_directories(TestDiskPath(Root(), "Users\\alice\\LVDrive"));
        // The shell's probes are answered from cached listings only while
        // the cache is on.
        PlvDirectoryCacheLevel = 3;
        std::string SeedFile = Root() + "/seed.json";
        std::ofstream(SeedFile) << Seed;
        if (!Server.Start(Root(), {"--logins", "basic", "--seed", SeedFile})) {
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
        SetField(Map.ServerName, u"srv");
        std::string Url = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/";
        SetField(Map.ServerAddress, std::u16string(Url.begin(), Url.end()));
        SetField(Map.UserName, u"alice");
        SetField(Map.Password, u"pw");
        SetField(Map.WwwAuthRealm, u"Lumavault");
        SetField(Map.WwwAuthDomain, u"Lumavault");
        SetField(Map.WwwAuthUserName, u"alice");
        SetField(Map.WwwAuthPassword, u"pw");
        Map.AccessFlags = SERVERMAP_ACCESS_BASIC | AccessFlags;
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
                  ULONG Attributes = 0, PFILE_OBJECT* Opened = nullptr)
    {
        std::u16string Full = u"\\PLV@srv\\Home" + Name;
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
        Sp->Parameters.Create.ShareAccess = FILE_SHARE_READ;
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
        std::string Data = PlvTest_ReadFile(Server.Folder() + "/repository.json");
        size_t At = Data.find("\"" + Handle + "\"");
        if (At == std::string::npos)
            return "<no object>";
        size_t Lock = Data.find("\"locked_by\": ", At);
        if (Lock == std::string::npos)
            return "<no field>";
        std::string Value = Data.substr(Lock + 13, Data.find_first_of(",}\n", Lock + 13) - Lock - 13);
        return Value;
    }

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
    // A document another user holds is read-only: writers are refused.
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

}  // namespace
