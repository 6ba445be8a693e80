// Item objects of ITEMCAT against the emulated server while plvmrxd serves
// the same repository on the real mount: a delete, lock and unlock made
// through item objects alone, and the mounted drive learning of each at
// once through the item-change control sent to the item's file; a lock
// held by one server user that the other meets as 409 until it is undone;
// a mail message read from an .eml file, sent with its attachments and
// downloaded back; an HTML page sent as a compound document with the two
// images of its companion folder as its parts, and downloaded back.
#include "items/itemnotices.h"
#include "items/itemobj.h"

#include "items/tests/gatewaylogin.h"
#include "items/tests/mapserver.h"
#include "support/dispatch.h"
#include "support/regkey.h"
#include "support/tests/nameddispatch.h"
#include "tests/driver/tests/mountwritetest.h"
#include "testing/localfile.h"

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <string>

namespace {

const char LockHolderScript[] = R"(
import json, sys
data = json.load(open(sys.argv[1] + '/repository.json'))
items, parent = data['items'], data['root']
for name in sys.argv[2].split('/'):
    item = next(i for i in items if i.get('parent') == parent and i.get('name') == name)
    parent = item['handle']
sys.stdout.write(item.get('locked_by') or '')
)";

class ItemOperationsTest : public MountWriteTest {
protected:
    // The item-change control updates the driver's cached entries.
    void SetParameters() override { SetParameter(u"DirectoryCacheLevel", 3); }

    void SetUp() override
    {
        MountWriteTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* Module : {"msxml3.dll", "XmlKit.dll", "PlvHtmlFilter.dll", "LVGateway.dll", "ITEMCAT.DLL"}) {
            int Status = -1;
            std::string Out = PlvTest_RunProgram({PLV_REGSVR, Module}, &Status, {}, -1, -1, true);
            ASSERT_EQ(Status, 0) << Out;
        }
        Handler = GatewayLogin_NewHandler();
        ASSERT_NE(Handler, nullptr);
        ASSERT_EQ(LogIn(Handler, u"alice", u"pw"), 0);
    }
    // bob beside alice, with his password of the demo repository.
    std::string SeedUsers() const override
    {
        return R"([{"username": "alice", "password": "pw", "handle": "User-5"},)"
               R"( {"username": "bob", "password": "bob-demo", "handle": "User-6"}])";
    }
    // The handler's login to the mounted server as the user; its status.
    LONG LogIn(IGatewayHandler* handler, const char16_t* user, const char16_t* password)
    {
        BSTR User = SysAllocString(user), Password = SysAllocString(password);
        BSTR At = SysAllocString(Address(Server).c_str());
        LONG Status = 99;
        if (handler->InitiateUserAuth(User, Password, At, NULL, &Status) == S_OK)
            handler->AwaitCompletion(&Status);
        SysFreeString(User);
        SysFreeString(Password);
        SysFreeString(At);
        return Status;
    }
    void TearDown() override
    {
        if (Handler != nullptr)
            Handler->Release();
        CoFreeUnusedLibraries();
        MountWriteTest::TearDown();
    }

    // The mount's inode numbers are the items' handle numbers with their
    // type numbers in the high half.
    LONG HandleOf(const std::string& below)
    {
        struct stat St;
        EXPECT_EQ(stat((Home + "/" + below).c_str(), &St), 0) << below;
        return (LONG)(St.st_ino & 0xFFFFFFFF);
    }
    std::set<std::string> Listed(const std::string& folder)
    {
        std::set<std::string> Names;
        DIR* D = opendir((Home + "/" + folder).c_str());
        if (D == nullptr)
            return Names;
        while (dirent* E = readdir(D))
            Names.insert(E->d_name);
        closedir(D);
        return Names;
    }
    // A document of Docs as ITEMCAT makes it for its callers, bound to
    // alice's handler and her map, or to another user's.
    IItemObj* Document(const std::string& name, IGatewayHandler* handler = nullptr, LONG userHandle = 5,
                       const std::u16string& userName = u"alice")
    {
        CLSID Class;
        EXPECT_EQ(CLSIDFromProgID(u"LVITEMCATLib.ItemObj", &Class), S_OK);
        IItemObj* Item = nullptr;
        EXPECT_EQ(CoCreateInstance(Class, NULL, CLSCTX_INPROC_SERVER, IID_IItemObj, (void**)&Item), S_OK);
        if (Item == nullptr)
            return nullptr;
        Item->put_TypeNum(3);
        Item->put_HandleNum(HandleOf("Docs/" + name));
        Item->put_Parent(HandleOf("Docs"));
        Item->put_ParentTypeNum(2);
        std::u16string Title(name.begin(), name.end());
        BSTR Text = SysAllocString(Title.c_str());
        Item->put_Title(Text);
        SysFreeString(Text);
        Item->put_LVGatewayMode(0xCE | 0x1 | 0x10000);
        Item->AttachGateway(handler != nullptr ? handler : Handler, VARIANT_TRUE);
        auto* Map = new MapServer(userHandle, 0, u"", u"", userName);
        Item->AttachServerMap(Map, VARIANT_TRUE);
        Map->Release();
        return Item;
    }
    // The handle of the server user holding the lock of a document below
    // the share; "" when none does.
    std::string LockHolder(const std::string& below)
    {
        int Status = -1;
        return PlvTest_RunProgram({"/usr/bin/python3", "-c", LockHolderScript, Repository, below}, &Status);
    }

    // A new item of ITEMCAT's module bound to a handler of alice's and to
    // her map of that server (id 0 and no address: the mounted one).
    IItemObj* NewItem(LONG type, LONG handle, IGatewayHandler* handler, LONG mapId = 0,
                      const std::u16string& address = u"", const std::u16string& token = u"")
    {
        CLSID Class;
        EXPECT_EQ(CLSIDFromProgID(u"LVITEMCATLib.ItemObj", &Class), S_OK);
        IItemObj* Item = nullptr;
        EXPECT_EQ(CoCreateInstance(Class, NULL, CLSCTX_INPROC_SERVER, IID_IItemObj, (void**)&Item), S_OK);
        if (Item == nullptr)
            return nullptr;
        Item->put_TypeNum(type);
        if (handle != 0)
            Item->put_HandleNum(handle);
        Item->put_LVGatewayMode(0xCE | 0x1 | 0x10000);
        Item->AttachGateway(handler, VARIANT_TRUE);
        auto* Map = new MapServer(5, mapId, address, token);
        Item->AttachServerMap(Map, VARIANT_TRUE);
        Map->Release();
        Item->put_LVServerMapId(mapId);
        return Item;
    }
    // The same in Docs (or a folder below it).
    IItemObj* InDocs(LONG type, LONG handle, const std::string& folder = "Docs")
    {
        IItemObj* Item = NewItem(type, handle, Handler);
        Item->put_ParentTypeNum(2);
        Item->put_Parent(HandleOf(folder));
        return Item;
    }
    static void PutText(IItemObj* item, HRESULT (IItemObj::*put)(BSTR), const std::u16string& text)
    {
        BSTR Value = SysAllocString(text.c_str());
        EXPECT_EQ((item->*put)(Value), S_OK);
        SysFreeString(Value);
    }
    static void WriteLocal(const WCHAR* path, const std::string& bytes)
    {
        HANDLE File = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        ASSERT_NE(File, INVALID_HANDLE_VALUE);
        DWORD Written = 0;
        EXPECT_TRUE(WriteFile(File, bytes.data(), (DWORD)bytes.size(), &Written, NULL));
        CloseHandle(File);
    }
    static std::string ReadLocal(const WCHAR* path) { return PlvTest_ReadLocalFile(path); }
    // The size the mount gives for a path below the share; -1 when none.
    long long DriveSize(const std::string& below)
    {
        struct stat St;
        return stat((Home + "/" + below).c_str(), &St) == 0 ? (long long)St.st_size : -1;
    }
    static std::u16string Address(const PlvEmulatedServer& server)
    {
        std::string Url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/lvcgi/lv.py/";
        return std::u16string(Url.begin(), Url.end());
    }
    static std::u16string TokenOf(IGatewayHandler* handler)
    {
        BSTR Token = NULL;
        LONG User = 0, Status = 0;
        handler->GetAuthToken(&Token, &User, &Status);
        std::u16string Out(Token != NULL ? Token : u"");
        SysFreeString(Token);
        return Out;
    }

    IGatewayHandler* Handler = nullptr;
};

TEST_F(ItemOperationsTest, ADeletedDocumentLeavesTheDrivesListingAtOnce)
{
    ASSERT_EQ(Listed("Docs").count("Old.txt"), 1u);
    IItemObj* Old = Document("Old.txt");
    ASSERT_NE(Old, nullptr);
    LONG Status = 99;
    ASSERT_EQ(Old->LVDelete(&Status), S_OK) << Status;
    EXPECT_EQ(Status, 0);
    Old->Release();
    // Long before the folder's cached listing would expire.
    std::set<std::string> Names = Listed("Docs");
    EXPECT_EQ(Names.count("Old.txt"), 0u);
    EXPECT_EQ(Names.count("Letter.txt"), 1u);
    EXPECT_EQ(ServerItem("Docs/Old.txt", ""), "");
}

TEST_F(ItemOperationsTest, TheDriveTakesTheRecordsOfALockAndAnUnlock)
{
    IItemObj* Letter = Document("Letter.txt");
    ASSERT_NE(Letter, nullptr);
    LONG Status = 99;
    ASSERT_EQ(Letter->LVLock(1, &Status), S_OK) << Status;
    ASSERT_EQ(Letter->LVLock(0, &Status), S_OK) << Status;
    Letter->Release();

    // The same records, sent by this program to the file: the driver
    // answers each.
    auto* Item = new CItemObj;
    Item->put_TypeNum(3);
    Item->put_HandleNum(HandleOf("Docs/Letter.txt"));
    Item->put_Parent(HandleOf("Docs"));
    Item->put_ParentTypeNum(2);
    BSTR Title = SysAllocString(u"Letter.txt");
    Item->put_Title(Title);
    SysFreeString(Title);
    auto* Map = new MapServer(5);
    Item->AttachServerMap(Map, VARIANT_TRUE);
    Map->Release();
    EXPECT_EQ(LvNotifyRedirectorOfItemChange(Item, ItemChangeLock, true), S_OK);
    EXPECT_EQ(LvNotifyRedirectorOfItemChange(Item, ItemChangeLock, false), S_OK);
    // A file the drive does not have is not found by its id.
    Item->put_HandleNum(987654);
    EXPECT_EQ(LvNotifyRedirectorOfItemChange(Item, ItemChangeLock, true), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    Item->Release();
}

TEST_F(ItemOperationsTest, ALockIsTheHoldersAndTheOtherUserMeets409UntilItIsUndone)
{
    IGatewayHandler* Bob = GatewayLogin_NewHandler();
    ASSERT_NE(Bob, nullptr);
    ASSERT_EQ(LogIn(Bob, u"bob", u"bob-demo"), 0);
    // Each user's own item of the document, through his own login.
    struct User {
        const char* Name;
        const char* Handle;  // as the server records the holder
        IItemObj* Letter;
    } Users[] = {{"alice", "User-5", Document("Letter.txt")},
                 {"bob", "User-6", Document("Letter.txt", Bob, 6, u"bob")}};
    ASSERT_NE(Users[0].Letter, nullptr);
    ASSERT_NE(Users[1].Letter, nullptr);
    auto Locked = [](IItemObj* item) {
        VARIANT_BOOL Is = VARIANT_FALSE;
        item->get_IsLocked(&Is);
        return Is != VARIANT_FALSE;
    };
    // The drive takes each record and keeps the document as it is: a lock
    // changes neither its size nor its bytes.
    auto DriveKeepsTheLetter = [&]() {
        EXPECT_EQ(DriveSize("Docs/Letter.txt"), 21);
        EXPECT_EQ(PlvTest_ReadFile(Home + "/Docs/Letter.txt"), "Dear ,\n\nKind regards\n");
    };
    // alice holds the lock first, then bob once she has undone hers.
    for (int Holder : {0, 1}) {
        User& H = Users[Holder];
        User& Other = Users[1 - Holder];
        SCOPED_TRACE(H.Name);
        LONG Status = 99;
        ASSERT_EQ(H.Letter->LVLock(1, &Status), S_OK) << Status;
        EXPECT_EQ(Status, 0);
        EXPECT_TRUE(Locked(H.Letter));
        EXPECT_EQ(LockHolder("Docs/Letter.txt"), H.Handle);
        DriveKeepsTheLetter();

        // Neither the other's lock nor his unlock takes it from him.
        for (LONG Lock : {1, 0}) {
            SCOPED_TRACE(Lock != 0 ? "the other's lock" : "the other's unlock");
            Status = 99;
            EXPECT_EQ(Other.Letter->LVLock(Lock, &Status), S_FALSE);
            EXPECT_NE(Status, 0);
            LONG Error = 0;
            Other.Letter->get_LVErrorCode(&Error);
            EXPECT_EQ(Error, 409);
            EXPECT_FALSE(Locked(Other.Letter));
            EXPECT_EQ(LockHolder("Docs/Letter.txt"), H.Handle);
            DriveKeepsTheLetter();
        }

        ASSERT_EQ(H.Letter->LVLock(0, &Status), S_OK) << Status;
        EXPECT_EQ(Status, 0);
        EXPECT_FALSE(Locked(H.Letter));
        EXPECT_EQ(LockHolder("Docs/Letter.txt"), "");
        DriveKeepsTheLetter();
    }
    for (User& U : Users)
        U.Letter->Release();
    Bob->Release();
}

TEST_F(ItemOperationsTest, ACollectionAndADocumentAreMadeAndTheDriveShowsTheNewVersionsSizeAtOnce)
{
    IItemObj* Minutes = InDocs(2, 0);
    PutText(Minutes, &IItemObj::put_Title, u"Minutes");
    LONG Status = 99;
    ASSERT_EQ(Minutes->LVCreate(&Status), S_OK) << Status;
    Minutes->Release();
    EXPECT_EQ(ServerItem("Docs/Minutes", "folder"), "folder");

    ASSERT_TRUE(CreateDirectoryW(u"C:\\up", NULL));
    WriteLocal(u"C:\\up\\report.txt", "first text\n");
    IItemObj* Report = InDocs(3, 0);
    PutText(Report, &IItemObj::put_Name, u"C:\\up\\report.txt");
    ASSERT_EQ(Report->LVCreate(&Status), S_OK) << Status;
    EXPECT_EQ(ServerItem("Docs/report.txt", "1\nfirst text\n"), "1\nfirst text\n");
    EXPECT_EQ(DriveSize("Docs/report.txt"), 11);

    WriteLocal(u"C:\\up\\report.txt", "second, longer text\n");
    ASSERT_EQ(Report->LVUpload(&Status), S_OK) << Status;
    // Long before the drive's cached entry would expire.
    EXPECT_EQ(DriveSize("Docs/report.txt"), 20);
    EXPECT_EQ(ServerItem("Docs/report.txt", "2\nsecond, longer text\n"), "2\nsecond, longer text\n");
    Report->Release();
}

TEST_F(ItemOperationsTest, ADownloadHasTheDrivesBytesAndAWellFormedPropertiesFile)
{
    IItemObj* Letter = Document("Letter.txt");
    ASSERT_NE(Letter, nullptr);
    LONG Status = 99;
    ASSERT_EQ(Letter->LVLoadProps(&Status), S_OK) << Status;
    ASSERT_TRUE(CreateDirectoryW(u"C:\\dl", NULL));
    PutText(Letter, &IItemObj::put_Name, u"C:\\dl\\Letter.txt");
    ASSERT_EQ(Letter->LVDownload(0x40000000, &Status), S_OK) << Status;
    Letter->Release();
    std::string Bytes = ReadLocal(u"C:\\dl\\Letter.txt");
    EXPECT_EQ(Bytes, PlvTest_ReadFile(Home + "/Docs/Letter.txt"));
    EXPECT_EQ(Bytes, "Dear ,\n\nKind regards\n");
    std::string Properties = ReadLocal(u"C:\\dl\\_Properties\\Letter.xml");
    ASSERT_NE(Properties, "<missing>");
    std::string Copy = Root() + "/properties.xml";
    std::ofstream(Copy, std::ios::binary) << Properties;
    int Lint = -1;
    std::string Out = PlvTest_RunProgram({"/usr/bin/xmllint", "--noout", Copy}, &Lint, {}, -1, -1, true);
    EXPECT_EQ(Lint, 0) << Out << Properties;
    EXPECT_NE(Properties.find("Letter.txt"), std::string::npos) << Properties;
}

TEST_F(ItemOperationsTest, ACopyIntoAFolderAndOneIntoADocumentWhoseNewSizeTheDriveShowsAtOnce)
{
    IItemObj* Notes = Document("Notes.txt");
    IItemObj* Empty = InDocs(2, HandleOf("Docs/Empty"));
    LONG Status = 99;
    ASSERT_EQ(Notes->LVCopy(Empty, &Status), S_OK) << Status;
    EXPECT_EQ(ServerItem("Docs/Empty/Notes.txt", "1\nfirst line\n"), "1\nfirst line\n");
    EXPECT_EQ(ServerItem("Docs/Notes.txt", "1\nfirst line\n"), "1\nfirst line\n");
    Notes->Release();
    Empty->Release();

    ASSERT_EQ(DriveSize("Docs/Twice.txt"), 6);
    IItemObj* Draft = Document("Draft.txt");
    IItemObj* Twice = Document("Twice.txt");
    ASSERT_EQ(Draft->LVCopy(Twice, &Status), S_OK) << Status;
    EXPECT_EQ(DriveSize("Docs/Twice.txt"), 8);
    EXPECT_EQ(ServerItem("Docs/Twice.txt", "2\na draft\n"), "2\na draft\n");
    Draft->Release();
    Twice->Release();
}

TEST_F(ItemOperationsTest, AMoveWithinTheServerShowsInBothFoldersOfTheDrive)
{
    ASSERT_EQ(Listed("Docs").count("Notes.txt"), 1u);
    IItemObj* Notes = Document("Notes.txt");
    IItemObj* Empty = InDocs(2, HandleOf("Docs/Empty"));
    LONG Status = 99;
    ASSERT_EQ(Notes->LVMove(Empty, &Status), S_OK) << Status;
    Notes->Release();
    Empty->Release();
    EXPECT_EQ(Listed("Docs").count("Notes.txt"), 0u);
    EXPECT_EQ(Listed("Docs/Empty").count("Notes.txt"), 1u);
    EXPECT_EQ(ServerItem("Docs/Empty/Notes.txt", "1\nfirst line\n"), "1\nfirst line\n");
}

TEST_F(ItemOperationsTest, AMoveAcrossTwoServersTakesTheSourceOnlyWhenTheCopyArrived)
{
    std::ofstream(Root() + "/other.json")
        << R"({"users": [{"username": "alice", "password": "alice-demo", "handle": "User-5"}],
               "items": [{"kind": "Collection", "name": "Target", "handle": "Collection-90"}]})";
    std::string Faults = Root() + "/faults", OtherRepository = Root() + "/other-repository";
    std::ofstream(Faults) << "ApplyUpload reset=mid-request\n";
    PlvEmulatedServer Other;
    ASSERT_TRUE(Other.Start(Root() + "/other", {"--repository", OtherRepository, "--seed", Root() + "/other.json",
                                                "--fault-queue", Faults}));
    IGatewayHandler* There = GatewayLogin_NewHandler();
    ASSERT_EQ(GatewayLogin_AsAlice(There, Other), 0);
    auto Move = [&](LONG* status) {
        IItemObj* Draft = NewItem(3, HandleOf("Docs/Draft.txt"), Handler, 1, Address(Server), TokenOf(Handler));
        Draft->put_ParentTypeNum(2);
        Draft->put_Parent(HandleOf("Docs"));
        PutText(Draft, &IItemObj::put_Title, u"Draft.txt");
        IItemObj* Target = NewItem(2, 90, There, 2, Address(Other), TokenOf(There));
        HRESULT Hr = Draft->LVMove(Target, status);
        Draft->Release();
        Target->Release();
        return Hr;
    };
    auto OtherHolds = [&]() {
        int Status = -1;
        return PlvTest_RunProgram({"/usr/bin/python3", "-c", ServerItemScript, OtherRepository, "Target/Draft.txt"},
                                  &Status);
    };
    // The upload breaks off there before that server acts on it: the
    // source stays where it was.
    LONG Status = 99;
    EXPECT_EQ(Move(&Status), S_FALSE);
    EXPECT_NE(Status, 0);
    EXPECT_EQ(OtherHolds(), "");
    EXPECT_EQ(Listed("Docs").count("Draft.txt"), 1u);
    EXPECT_EQ(ServerItem("Docs/Draft.txt", "1\na draft\n"), "1\na draft\n");

    ASSERT_EQ(Move(&Status), S_OK) << Status;
    EXPECT_EQ(OtherHolds(), "1\na draft\n");
    EXPECT_EQ(Listed("Docs").count("Draft.txt"), 0u);
    EXPECT_EQ(ServerItem("Docs/Draft.txt", ""), "");
    There->Release();
    Other.Stop();
}


// A message with a text part, a text attachment and a binary one whose
// name would climb out of the message's folder.
const char FiguresMessage[] =
    "From: \"Ada Example\" <ada@example.org>\r\n"
    "To: bob@example.org\r\n"
    "Subject: Quarterly figures\r\n"
    "Date: Tue, 15 Dec 2026 10:00:00 +0000\r\n"
    "Importance: High\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
    "\r\n"
    "--outer\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "The figures are attached.\r\n"
    "--outer\r\n"
    "Content-Type: text/plain; name=\"notes.txt\"\r\n"
    "Content-Disposition: attachment; filename=\"notes.txt\"\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "first line=0D=0Asecond\r\n"
    "--outer\r\n"
    "Content-Type: application/octet-stream\r\n"
    "Content-Disposition: attachment; filename=\"..\\..\\chart.bin\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "AAECAwT/\r\n"
    "--outer--\r\n";

TEST_F(ItemOperationsTest, AMailFromAnEmlIsStoredWithItsTwoAttachmentsAndDownloadedBack)
{
    int Registered = -1;
    std::string Out = PlvTest_RunProgram({PLV_REGSVR, "PlvOutsideObjects.dll"}, &Registered, {}, -1, -1, true);
    ASSERT_EQ(Registered, 0) << Out;
    ASSERT_TRUE(CreateDirectoryW(u"C:\\mail", NULL));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\cache", NULL));
    LVClientRegistryKey(u"Location").SetString(u"C:\\cache", u"Cache");
    WriteLocal(u"C:\\mail\\figures.eml", FiguresMessage);

    // The message read from its file into a new mail item, then sent.
    IItemObj* Mail = InDocs(19, 0);
    PutText(Mail, &IItemObj::put_Name, u"C:\\mail\\figures.eml");
    VARIANT Flags;
    VariantInit(&Flags);
    Flags.vt = VT_I4;
    Flags.lVal = 0x1000;
    LONG Status = 99;
    ASSERT_EQ(Mail->LVLoadProps2(Flags, &Status), S_OK) << Status;
    ASSERT_EQ(Mail->LVUpload(&Status), S_OK) << Status;
    EXPECT_EQ(Status, 0);
    LONG Handle = 0;
    Mail->get_HandleNum(&Handle);
    Mail->Release();
    ASSERT_GT(Handle, 0);
    std::string Stored = "MailMessage-" + std::to_string(Handle);
    int Ran = -1;
    std::string Parts = PlvTest_RunProgram(
        {"/usr/bin/python3", "-c",
         "import json,sys; r=sys.argv[1]; items={i['handle']: i for i in json.load(open(r+'/repository.json'))"
         "['items']}; m=items[sys.argv[2]]; print(m['kind'], m['name'], m['properties'].get('from'), "
         "m['properties'].get('xps_0x00170003'), *[p['type'] + ':' + items[p['handle']]['name'] + ':' + "
         "open(r+'/content/'+items[p['handle']]['versions'][-1]['handle'],'rb').read().hex() for p in m['parts']])",
         Repository, Stored},
        &Ran, {}, -1, -1, true);
    EXPECT_EQ(Ran, 0) << Parts;
    EXPECT_EQ(Parts, "MailMessage Quarterly figures Ada Example 2 attachment:notes.txt:6669727374206c696e650d0a7365636f6e64 "
                     "attachment:chart.bin:0001020304ff\n");

    // A new item of the stored message: its attachments come back with
    // their bytes and the converter makes its message file.
    IItemObj* Again = NewItem(19, Handle, Handler);
    ASSERT_EQ(Again->LVLoadProps(&Status), S_OK) << Status;
    PutText(Again, &IItemObj::put_Name, u"C:\\mail\\again.msg");
    ASSERT_EQ(Again->LVDownload(0, &Status), S_OK) << Status;
    IDispatch* List = nullptr;
    ASSERT_EQ(Again->EnumObjects(0x20000000, &List), S_OK);
    IEnumObj* Listed = nullptr;
    ASSERT_EQ(List->QueryInterface(IID_IEnumObj, (void**)&Listed), S_OK);
    List->Release();
    std::set<std::string> Downloaded;
    LONG End = 0;
    Listed->reset(&End);
    for (IDispatch* Part = nullptr; SUCCEEDED(Listed->Next(&End, &Part)) && Part != nullptr; Part = nullptr) {
        BSTR Name = nullptr;
        Dispatch_GetStringProperty(Part, u"Name", &Name);
        Downloaded.insert(ReadLocal(Name != nullptr ? Name : u""));
        SysFreeString(Name);
        Part->Release();
    }
    Listed->Release();
    EXPECT_EQ(Downloaded, (std::set<std::string>{"first line\r\nsecond", std::string("\x00\x01\x02\x03\x04\xFF", 6)}));
    EXPECT_NE(ReadLocal(u"C:\\mail\\again.msg").find("Title: Quarterly figures"), std::string::npos)
        << ReadLocal(u"C:\\mail\\again.msg");
    Again->Release();
}

const char ComPage[] = "<html><body><p>Harbour</p><img src=\"Report_files/one.gif\">"
                       "<IMG SRC=\"Report_files/two.gif\"></body></html>";
const char ComSent[] = "<html><body><p>Harbour</p><img src=\"one.gif\"><IMG SRC=\"two.gif\"></body></html>";

std::string Hex(const std::string& bytes)
{
    std::string Out;
    for (unsigned char C : bytes) {
        char Pair[3];
        snprintf(Pair, sizeof Pair, "%02x", C);
        Out += Pair;
    }
    return Out;
}

TEST_F(ItemOperationsTest, ACompoundPageGoesUpWithItsTwoImagesAsPartsAndComesDownAgain)
{
    const std::string One = std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13) + std::string(1, '\0') + "one";
    const std::string Two = std::string("GIF89a\x02\x00\x02\x00\x80\x00\x00", 13) + std::string(3, '\xff') + "two";
    ASSERT_TRUE(CreateDirectoryW(u"C:\\cache", NULL));
    LVClientRegistryKey(u"Location").SetString(u"C:\\cache", u"Cache");
    ASSERT_TRUE(CreateDirectoryW(u"C:\\w", NULL));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\w\\Report_files", NULL));
    WriteLocal(u"C:\\w\\Report.htm", ComPage);
    WriteLocal(u"C:\\w\\Report_files\\one.gif", One);
    WriteLocal(u"C:\\w\\Report_files\\two.gif", Two);

    // A new document of Docs: the page, its companion folder as its
    // compound container, pre-processed (no plug-in: its links are
    // rewritten to the parts).
    IItemObj* Page = InDocs(3, 0);
    PutText(Page, &IItemObj::put_Name, u"C:\\w\\Report.htm");
    PutText(Page, &IItemObj::put_MimeType, u"text/html");
    VARIANT Content;
    VariantInit(&Content);
    Content.vt = VT_BSTR;
    Content.bstrVal = SysAllocString(u"C:\\w\\Report.htm");
    ASSERT_EQ(Page->put_Contents(Content), S_OK);
    VariantClear(&Content);
    ASSERT_EQ(Page->put_Options((LONG)(0x80000000 | 0x10000000)), S_OK);
    IDispatch* Container = NULL;
    ASSERT_EQ(Page->get_CompoundContainer(&Container), S_OK);
    ASSERT_NE(Container, nullptr);
    IItemObj* Folder = NULL;
    ASSERT_EQ(Container->QueryInterface(IID_IItemObj, (void**)&Folder), S_OK);
    Container->Release();
    PutText(Folder, &IItemObj::put_Name, u"C:\\w\\Report_files");
    Folder->Release();
    LONG Status = 99;
    ASSERT_EQ(Page->LVUpload(&Status), S_OK) << Status;
    EXPECT_EQ(Status, 0);
    LONG Handle = 0;
    Page->get_HandleNum(&Handle);
    Page->Release();
    ASSERT_GT(Handle, 0);
    // The caller's page is as it was.
    EXPECT_EQ(ReadLocal(u"C:\\w\\Report.htm"), ComPage);

    // The server holds the page with its links to the parts, its one
    // rendition with the images as content elements, bytes as sent.
    int Ran = -1;
    std::string Held = PlvTest_RunProgram(
        {"/usr/bin/python3", "-c",
         "import json,sys; r=sys.argv[1]; items={i['handle']: i for i in json.load(open(r+'/repository.json'))"
         "['items']}; d=items[sys.argv[2]]; c=lambda h: open(r+'/content/'+h,'rb').read().hex(); "
         "print(d['name'], items[d['parent']]['name'], len(d['renditions']), "
         "*[e['document'] + ':' + c(e['handle']) for e in d['renditions'][0]['elements']])",
         Repository, "File-" + std::to_string(Handle)},
        &Ran, {}, -1, -1, true);
    EXPECT_EQ(Ran, 0) << Held;
    EXPECT_EQ(Held, "Report.htm Docs 1 one.gif:" + Hex(One) + " two.gif:" + Hex(Two) + "\n");
    // The drive has the new document with the page as sent.
    EXPECT_EQ(ServerItem("Docs/Report.htm", std::string("1\n") + ComSent), std::string("1\n") + ComSent);
    EXPECT_EQ(PlvTest_ReadFile(Home + "/Docs/Report.htm"), ComSent);

    // A new item of the stored document, downloaded with its object tree:
    // the page as stored, its properties file and the two images, the
    // content elements of the tree's rendition, beside it with their bytes.
    ASSERT_TRUE(CreateDirectoryW(u"C:\\dl", NULL));
    IItemObj* Back = NewItem(3, Handle, Handler);
    ASSERT_EQ(Back->put_Options((LONG)(0x80000000 | 0x800)), S_OK);
    ASSERT_EQ(Back->put_Reload(VARIANT_TRUE), S_OK);
    ASSERT_EQ(Back->LVLoadProps(&Status), S_OK) << Status;
    PutText(Back, &IItemObj::put_Name, u"C:\\dl\\Report.htm");
    EXPECT_EQ(Back->LVDownload(0x40000000, &Status), S_OK) << Status;
    EXPECT_EQ(Status, 0);
    Back->Release();
    EXPECT_EQ(ReadLocal(u"C:\\dl\\Report.htm"), ComSent);
    EXPECT_NE(ReadLocal(u"C:\\dl\\_Properties\\Report.xml").find("Report.htm"), std::string::npos);
    EXPECT_EQ(Hex(ReadLocal(u"C:\\dl\\one.gif")), Hex(One));
    EXPECT_EQ(Hex(ReadLocal(u"C:\\dl\\two.gif")), Hex(Two));
}

}  // namespace
