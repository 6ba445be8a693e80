// The bulk download of server trees against the emulated server
// (tests/server/samples/trees.json) through the real item library: the
// local tree equals the repository's by sha256, with every version beside
// its document when asked; hostile titles and links planted in the
// download folder write nothing outside it; an over-long name is cut.
#include "gateway/tasks/docenumdownload.h"
#include "gateway/tasks/docenumreplicator.h"
#include "gateway/base/gatewayapp.h"
#include "gateway/client/httpclientget.h"
#include "requestfixture.h"
#include "resolvertesting.h"

#include "support/comptr.h"
#include "support/dispatchroot.h"
#include "support/filelog.h"
#include "support/records/itemhandle.h"
#include "support/records/lvxinfobuild.h"

#include "win32/win32test.h"

#include <openssl/sha.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Answers each ResolveLocalName with the result the test sets, and writes
// the call down.
class LocalNameResolver : public ResolverStub {
public:
    struct Call {
        std::u16string Path;
        LONG Size, IsLast, CanShowError, CanAsk, CanCheckModified;
    };
    // The answer to a rename: its action and the title it leaves in the item.
    struct Renamed {
        LONG Action;
        std::u16string Title;
    };
    // What Rename was given: the item's type and name and the dialog kind.
    struct RenameCall {
        LONG Type;
        std::u16string Name;
        LONG Kind;
    };
    HRESULT ResolveLocalName(BSTR path, LONG size, DATE, LONG isLast, LONG canShowError, LONG canAsk,
                             LONG canCheckModified, NAMECONFRES* result) override
    {
        Calls.push_back({path != NULL ? path : u"", size, isLast, canShowError, canAsk, canCheckModified});
        *result = Calls.size() == 1 ? Result : Later;
        return S_OK;
    }
    HRESULT Rename(IDispatch* item, VARIANT statusUI, LONG* action) override
    {
        LONG Kind = -1, Index = 0;
        if (statusUI.vt == (VT_ARRAY | VT_I4))
            SafeArrayGetElement(statusUI.parray, &Index, &Kind);
        RenameCalls.push_back(
            {ItemLibrary_GetLong(item, u"TypeNum"), WString_Text(ItemLibrary_GetText(item, u"Name")), Kind});
        if (Renames.empty())
            return E_FAIL;
        Renamed Next = Renames.front();
        Renames.erase(Renames.begin());
        if (!Next.Title.empty())
            ItemLibrary_PutText(item, u"Title", Next.Title.c_str());
        *action = Next.Action;
        return S_OK;
    }
    HRESULT get_ErrorDisplayType(LVX_ERRDISP* value) override
    {
        *value = ERRDISP_NONE;
        return S_OK;
    }

    // The first answer, and that of every later question.
    NAMECONFRES Result = NAMECONFRES_NONE, Later = NAMECONFRES_NONE;
    std::vector<Call> Calls;
    std::vector<Renamed> Renames;
    std::vector<RenameCall> RenameCalls;
};

std::string Sha256(const std::string& Bytes)
{
    unsigned char Digest[SHA256_DIGEST_LENGTH];
    SHA256((const unsigned char*)Bytes.data(), Bytes.size(), Digest);
    static const char Hex[] = "0123456789abcdef";
    std::string Out;
    for (unsigned char B : Digest) {
        Out += Hex[B >> 4];
        Out += Hex[B & 15];
    }
    return Out;
}

std::string ReadFile(const fs::path& Path)
{
    std::ifstream In(Path, std::ios::binary);
    std::stringstream Bytes;
    Bytes << In.rdbuf();
    return Bytes.str();
}

// Every file below a Linux folder: its path below it ("/" separated) and
// its sha256; links are listed as "->" and never followed.
std::map<std::string, std::string> TreeOf(const fs::path& Folder)
{
    std::map<std::string, std::string> Out;
    if (!fs::exists(Folder))
        return Out;
    for (auto It = fs::recursive_directory_iterator(Folder); It != fs::recursive_directory_iterator(); ++It) {
        std::string Relative = fs::relative(It->path(), Folder).generic_string();
        if (It->is_symlink())
            Out[Relative] = "->";
        else if (It->is_regular_file() && Relative.find(':') == std::string::npos)
            Out[Relative] = Sha256(ReadFile(It->path()));
    }
    return Out;
}

class BulkDownloadTest : public RequestTest {
protected:
    std::vector<std::string> MoreModules() override { return {"ITEMCAT.DLL", "PlvOutsideObjects.dll"}; }
    void SetUp() override
    {
        RequestTest::SetUp();
        if (HasFatalFailure())
            return;
        Server.Stop();
        ASSERT_TRUE(Server.Start(Root() + "/trees", {"--guest", "--repository", Repository(), "--seed",
                                                     PlvTest_SourceDir() + "/tests/server/samples/trees.json"}));
        Settings->NoErrorDialog = 1;
        Settings->AddLVCGI = 1;
        std::string Address = Url("/");
        Access->serverAddress.assign(Address.begin(), Address.end());
        // The guest server reads no token; one is there so that no login is asked for.
        Access->cookieText = "Visitor=1";
        Access->flags |= CLVAccessData::FlagLv2OrNoLv15;
        ASSERT_TRUE(CreateDirectoryW(u"C:\\down", NULL));
        ASSERT_TRUE(CreateDirectoryW(u"C:\\outside", NULL));
        std::ofstream(Linux("outside/victim.txt")) << "keep me";
    }
    void TearDown() override
    {
        for (BYTE* Block : Blocks)
            GlobalFree(Block);
        RequestTest::TearDown();
    }
    std::string Repository() { return Root() + "/repository"; }
    std::string Linux(const std::string& Below) { return Root() + "/C/" + Below; }

    // A starting item's record: its title, class and number.
    BYTE* Record(const WCHAR* title, int type, DWORD number)
    {
        const WCHAR* Name = u"title";
        BYTE* Block = NULL;
        EXPECT_EQ(LvxInfo_Build(&Name, &title, 1, NULL, &Block), 0);
        Lvx_Put16(Block + LvxAtClass, (WORD)type);
        Lvx_Put32(Block + LvxAtId, number);
        Blocks.push_back(Block);
        return Block;
    }

    // Downloads the starting items into C:\down: Start's answer, and the
    // owner's one completion when a request ran.
    int Download(const std::vector<BYTE*>& items, BOOL versions = FALSE, const WCHAR* root = u"C:\\down")
    {
        std::vector<BYTE> Packed;
        for (BYTE* R : items)
            Packed.insert(Packed.end(), R, R + LvxInfoBlock_Size(R));
        Settings->CopyAllVersions = versions;
        auto Task =
            std::make_unique<CDocEnumVersionsDownloader>(Access.Get(), &Source->User, Sink.get(), Settings.Get());
        EXPECT_EQ(Task->SetItems(root, Packed.data(), (int)items.size(), FALSE), 1);
        int Completions = Sink->Completions;
        int Started = Task->Start(Access->GetCgiBaseUrl().c_str(), ItemClassCollection, 0, FALSE);
        if (Started == LVOSTR_INPROG) {
            Started = AwaitCompletion(Completions);
        } else {
            EXPECT_EQ(Sink->Completions, Completions);
        }
        Handled = Task->handledItems.entries.size();
        return Started;
    }

    // The repository's documents below a collection, by treecheck.py.
    std::map<std::string, std::string> Expected(const std::string& command, const std::string& handle,
                                                const std::string& prefix)
    {
        int Status = -1;
        std::string Out = PlvTest_RunProgram({"/usr/bin/python3", PlvTest_SourceDir() + "/gateway/tests/treecheck.py",
                                              command, Repository(), handle},
                                             &Status);
        EXPECT_EQ(Status, 0) << Out;
        std::map<std::string, std::string> Lines;
        std::istringstream In(Out);
        std::string Path, Version, Digest;
        while (In >> Path) {
            if (command == "versions") {
                In >> Version >> Digest;
                size_t Slash = Path.rfind('/');
                std::string Folder = Slash == std::string::npos ? "" : Path.substr(0, Slash + 1);
                std::string Name = Path.substr(Folder.size());
                Lines[prefix + Folder + "[File-" + DocumentNumber(Path) + "_" + Version + "]" + Name] = Digest;
            } else {
                In >> Digest;
                Lines[prefix + Path] = Digest;
            }
        }
        return Lines;
    }
    // The seed's document numbers of the versioned tree.
    static std::string DocumentNumber(const std::string& path)
    {
        static const std::map<std::string, std::string> Numbers = {{"a.txt", "31"}, {"B/x.txt", "33"}};
        auto It = Numbers.find(path);
        return It != Numbers.end() ? It->second : "?";
    }

    // A second server with its own repository and port, holding the
    // collection Target (Collection-90), with alice's session there.
    struct Destination {
        PlvEmulatedServer Server;
        std::string Repository, Faults;
        LvComPtr<CGatewaySettings> Settings;
        LvComPtr<CLVAccessData> Access;
        ~Destination()
        {
            Access.Reset();
            Settings.Reset();
            Server.Stop();
        }
    };
    void StartDestination(Destination& to)
    {
        to.Repository = Root() + "/destination-repository";
        to.Faults = Root() + "/destination-faults";
        std::ofstream(Root() + "/destination.json")
            << R"({"users": [{"username": "alice", "password": "alice-demo", "handle": "User-5"}],
                   "items": [{"kind": "Collection", "name": "Target", "handle": "Collection-90"}]})";
        ASSERT_TRUE(to.Server.Start(Root() + "/destination", {"--guest", "--repository", to.Repository, "--seed",
                                                              Root() + "/destination.json", "--fault-queue",
                                                              to.Faults}));
        ASSERT_NE(to.Server.Port(), Server.Port());
        to.Settings = LvComPtr_Make<CGatewaySettings>(GatewayApp);
        to.Settings->Silent = 1;
        to.Settings->NoErrorDialog = 1;
        to.Settings->AddLVCGI = 1;
        to.Access = LvComPtr_Make<CLVAccessData>(FALSE);
        to.Access->SetSettings(to.Settings.Get());
        std::string Address = "http://127.0.0.1:" + std::to_string(to.Server.Port()) + "/";
        to.Access->serverAddress.assign(Address.begin(), Address.end());
        to.Access->flags |= CLVAccessData::FlagLv2OrNoLv15;
        // Creating needs alice's session there.
        std::unique_ptr<CHttpClientXmlPost> Login(Bind<CHttpClientXmlPost>(Address + "lvcgi/lv.py/Login"));
        ASSERT_EQ(Login->SetBody(u"<?xml version=\"1.0\"?><authorization><username>alice</username>"
                                 u"<password>alice-demo</password></authorization>"),
                  0);
        ASSERT_EQ(Login->Start(), 0);
        Run();
        CHttpMessageHeaderBuffer* Answer = Login->GetResponse()->EnsureContentData();
        ASSERT_EQ(Answer->Status, 200u);
        to.Access->TakeLoginCookies(*Answer);
    }
    // Replicates the starting item through the work folder C:\<work> into
    // the destination's Collection-90: Start's answer, else the owner's
    // one completion.
    int Replicate(Destination& to, const std::string& work, BYTE* item, BOOL renameFirst = FALSE)
    {
        std::u16string Folder = u"C:\\" + std::u16string(work.begin(), work.end());
        EXPECT_TRUE(CreateDirectoryW(Folder.c_str(), NULL));
        auto Task = std::make_unique<CDocEnumReplicator>(Access.Get(), &Source->User, Sink.get(), Settings.Get());
        EXPECT_EQ(Task->InitFromAccessData(ItemClassCollection, 90, to.Access.Get(), to.Settings.Get()), 1);
        EXPECT_EQ(Task->SetItems(Folder.c_str(), item, 1, FALSE), 1);
        int Completions = Sink->Completions;
        int Started = Task->Start(Access->GetCgiBaseUrl().c_str(), ItemClassCollection, 0, renameFirst ? 0x10000 : 0);
        return Started == LVOSTR_INPROG ? AwaitCompletion(Completions) : Started;
    }
    // The owner's one completion after the count given: its status.
    int AwaitCompletion(int completions)
    {
        ULONGLONG Deadline = GetTickCount64() + 30000;
        MSG Message;
        while (Sink->Completions == completions && GetTickCount64() < Deadline) {
            if (PeekMessageW(&Message, NULL, 0, 0, PM_REMOVE))
                DispatchMessageW(&Message);
            else
                MsgWaitForMultipleObjects(0, NULL, FALSE, 10, QS_ALLINPUT);
        }
        EXPECT_EQ(Sink->Completions, completions + 1);
        return Sink->Status;
    }

    std::vector<BYTE*> Blocks;
    size_t Handled = 0;
};

TEST_F(BulkDownloadTest, ACollectionComesDownAsTheSameTree)
{
    ASSERT_EQ(Download({Record(u"Tree", ItemClassCollection, 30)}), LVOSTR_SUCCESS);
    std::map<std::string, std::string> Want = Expected("tree", "Collection-30", "Tree/");
    ASSERT_EQ(Want.size(), 2u);
    EXPECT_EQ(TreeOf(Linux("down")), Want);
    // Every collection is a folder, the empty one and the workspace too.
    for (const char* Folder : {"down/Tree/B", "down/Tree/Empty", "down/Tree/Desk"})
        EXPECT_TRUE(fs::is_directory(Linux(Folder))) << Folder;
    // The collections and documents handled: Tree, B, Empty, Desk, a.txt, x.txt.
    EXPECT_EQ(Handled, 6u);
    // Every file made is in the file-creation log, once, by the gateway.
    WCHAR LogPath[LogPathChars] = {};
    LvsupFileCreationLog::GetPath(LogPath, TRUE);
    CFileLogLock Lock;
    CFileLog Log(LogPath);
    ASSERT_TRUE(Lock.IsHeld());
    ASSERT_EQ(Log.Open(FALSE), 1);
    std::multiset<std::u16string> Logged;
    for (int Position = Log.FirstRecord(TRUE); Position != 0;) {
        std::unique_ptr<CFileInfo> Entry(Log.NextRecord(Position));
        ASSERT_NE(Entry, nullptr);
        WCHAR Path[MAX_PATH], Creator[32];
        ASSERT_NE(Entry->GetPath(Path, MAX_PATH), nullptr);
        ASSERT_NE(Entry->GetCreator(Creator, 32), nullptr);
        EXPECT_EQ(std::u16string(Creator), u"LVGateway");
        std::u16string Lower(Path);
        for (char16_t& C : Lower)
            C = C >= u'A' && C <= u'Z' ? (char16_t)(C - u'A' + u'a') : C;
        Logged.insert(Lower);
    }
    EXPECT_EQ(Logged, (std::multiset<std::u16string>{u"c:\\down\\tree\\a.txt", u"c:\\down\\tree\\b\\x.txt"}));

    // Again into the same folder: what the first download made is replaced,
    // a file the user put there stays.
    std::ofstream(Linux("down/Tree/B/mine.txt")) << "my own notes";
    ASSERT_EQ(Download({Record(u"Tree", ItemClassCollection, 30)}), LVOSTR_SUCCESS);
    Want["Tree/B/mine.txt"] = Sha256("my own notes");
    EXPECT_EQ(TreeOf(Linux("down")), Want);
}

TEST_F(BulkDownloadTest, TheResolverDecidesAboutALocalFileTheUserMade)
{
    struct Case {
        NAMECONFRES Answer;
        int Status;
        BOOL Replaced;
    } Cases[] = {
        {NAMECONFRES_SKIP, LVOSTR_SUCCESS, FALSE},
        {NAMECONFRES_REPLACE, LVOSTR_SUCCESS, TRUE},
        {NAMECONFRES_ALWAYSREPLACE, LVOSTR_SUCCESS, TRUE},
        {NAMECONFRES_CANCEL, LVOSTR_E_CANCEL, FALSE},
        {NAMECONFRES_FILEOPENERROR, LVOSTR_E_CREATEFILE, FALSE},
        {NAMECONFRES_FILELOCKED, LVOSTR_E_LOCALLOCK, FALSE},
        // Without dialogs a rename downloads over the old file.
        {NAMECONFRES_RENAME, LVOSTR_SUCCESS, TRUE},
    };
    std::string Served = Expected("tree", "Collection-30", "Tree/")["Tree/a.txt"];
    for (const auto& C : Cases) {
        // A folder of its own each time: what one download made is not the user's file of the next.
        std::string Folder = "down" + std::to_string(C.Answer);
        std::u16string Root16 = u"C:\\" + std::u16string(Folder.begin(), Folder.end());
        fs::create_directories(Linux(Folder + "/Tree"));
        std::ofstream(Linux(Folder + "/Tree/a.txt")) << "my own a";
        LvComPtr<LocalNameResolver> Resolver = LvComPtr_Make<LocalNameResolver>();
        Resolver->Result = C.Answer;
        ASSERT_EQ(Settings->put_NameConflictResolver(Resolver.Get()), S_OK);
        Sink->Heard.clear();
        EXPECT_EQ(Download({Record(u"Tree", ItemClassCollection, 30)}, FALSE, Root16.c_str()), C.Status) << C.Answer;
        Settings->put_NameConflictResolver(NULL);
        ASSERT_EQ(Resolver->Calls.size(), 1u) << C.Answer;
        const LocalNameResolver::Call& Asked = Resolver->Calls[0];
        EXPECT_EQ(Asked.Path, u"C:\\DOWN" + std::u16string(1, u'0' + C.Answer) + u"\\Tree\\a.txt");
        EXPECT_EQ(Asked.Size, 9);
        EXPECT_EQ(Asked.IsLast, 0);
        EXPECT_EQ(Asked.CanShowError, 0);    // NoErrorDialog is on
        EXPECT_EQ(Asked.CanAsk, 0);          // no name-clash prompt
        EXPECT_EQ(Asked.CanCheckModified, 1);
        Resolver.Reset();
        EXPECT_EQ(TreeOf(Linux(Folder))["Tree/a.txt"], C.Replaced ? Served : Sha256("my own a")) << C.Answer;
        // A file kept is still reported as handled: the download's status, then its end as a skip.
        auto Status = std::find(Sink->Heard.begin(), Sink->Heard.end(), "status");
        EXPECT_EQ(Status != Sink->Heard.end(), C.Answer == NAMECONFRES_SKIP) << C.Answer;
        if (Status != Sink->Heard.end()) {
            ASSERT_NE(Status + 1, Sink->Heard.end());
            EXPECT_EQ(*(Status + 1), "closed");
        }
    }
}

TEST_F(BulkDownloadTest, TheResolversRenameGivesTheDownloadANewNameBesideTheUsersFile)
{
    Settings->NoErrorDialog = 0;
    std::string Served = Expected("tree", "Collection-30", "Tree/")["Tree/a.txt"];
    fs::create_directories(Linux("down/Tree"));
    std::ofstream(Linux("down/Tree/a.txt")) << "my own a";
    LvComPtr<LocalNameResolver> Resolver = LvComPtr_Make<LocalNameResolver>();
    Resolver->Result = NAMECONFRES_RENAME;
    // No answer (a beep), a name too long for the folder (box 2700, asked
    // again), then a name without extension, which takes the old one.
    Resolver->Renames = {{0, u""}, {NAMECONFRES_RENAME, std::u16string(250, u'n')}, {NAMECONFRES_RENAME, u"mine"}};
    ASSERT_EQ(Settings->put_NameConflictResolver(Resolver.Get()), S_OK);
    Win32Test_AnswerMessageBox(IDOK, u"Dateiname ist zu lang");
    EXPECT_EQ(Download({Record(u"Tree", ItemClassCollection, 30)}), LVOSTR_SUCCESS);
    EXPECT_EQ(Win32Test_Beeps(), 1u);
    ASSERT_EQ(Resolver->RenameCalls.size(), 3u);
    for (const auto& Call : Resolver->RenameCalls) {
        EXPECT_EQ(Call.Type, ItemClassFile);
        EXPECT_EQ(Call.Name, u"C:\\DOWN\\Tree\\a.txt");
        EXPECT_EQ(Call.Kind, 3);
    }
    std::vector<WIN32TEST_MESSAGEBOX> Shown = Win32Test_MessageBoxes();
    ASSERT_EQ(Shown.size(), 1u);
    // C:\DOWN\Tree\ leaves 246 characters, the extension 242 of them.
    EXPECT_NE(Shown[0].Text.find(u"weniger als 242 Zeichen"), std::u16string::npos);
    // The new name is asked about again before it is written.
    ASSERT_EQ(Resolver->Calls.size(), 2u);
    EXPECT_EQ(Resolver->Calls[1].Path, u"C:\\DOWN\\Tree\\mine.txt");
    std::map<std::string, std::string> Got = TreeOf(Linux("down"));
    EXPECT_EQ(Got["Tree/a.txt"], Sha256("my own a"));
    EXPECT_EQ(Got["Tree/mine.txt"], Served);

    // A rename the user cancels ends the task; his file stays.
    Resolver->Calls.clear();
    Resolver->Renames = {{NAMECONFRES_CANCEL, u""}};
    fs::remove(Linux("down/Tree/mine.txt"));
    EXPECT_EQ(Download({Record(u"Tree", ItemClassCollection, 30)}), LVOSTR_E_CANCEL);
    EXPECT_EQ(ReadFile(Linux("down/Tree/a.txt")), "my own a");
    // A resolver whose rename fails ends it as a failure.
    Resolver->Calls.clear();
    Resolver->Renames.clear();
    EXPECT_EQ(Download({Record(u"Tree", ItemClassCollection, 30)}), LVOSTR_E_FAIL);
    EXPECT_EQ(ReadFile(Linux("down/Tree/a.txt")), "my own a");
    Settings->put_NameConflictResolver(NULL);
}

TEST_F(BulkDownloadTest, AFolderNameTooLongForThePathIsRenamedByTheUser)
{
    Server.Stop();
    std::string Long(250, u'L');
    std::ofstream(Root() + "/folders.json") << R"({"items": [{"kind": "Collection", "name": "Folders",
        "handle": "Collection-100", "children": [{"kind": "Collection", "name": ")"
                                            << Long << R"(", "handle": "Collection-101", "children": [
        {"kind": "File", "name": "f.txt", "handle": "File-102", "versions": [{"content": "in the long folder\n"}]}]}]}]})";
    ASSERT_TRUE(Server.Start(Root() + "/folders", {"--guest", "--repository", Root() + "/folders-repository",
                                                   "--seed", Root() + "/folders.json"}));
    std::string Address = Url("/");
    Access->serverAddress.assign(Address.begin(), Address.end());
    Settings->NoErrorDialog = 0;
    LvComPtr<LocalNameResolver> Resolver = LvComPtr_Make<LocalNameResolver>();
    ASSERT_EQ(Settings->put_NameConflictResolver(Resolver.Get()), S_OK);
    std::u16string Long16(Long.begin(), Long.end());

    // OK, and the user's new name: the folder is made under it and filled.
    Resolver->Renames = {{NAMECONFRES_RENAME, u"Short"}};
    Win32Test_AnswerMessageBox(IDOK, u"Ordnername ist zu lang");
    EXPECT_EQ(Download({Record(u"Folders", ItemClassCollection, 100)}), LVOSTR_SUCCESS);
    std::vector<WIN32TEST_MESSAGEBOX> Shown = Win32Test_MessageBoxes();
    ASSERT_EQ(Shown.size(), 1u);
    // C:\DOWN\Folders leaves 240 of 255 characters.
    EXPECT_NE(Shown[0].Text.find(u"weniger als 240 Zeichen"), std::u16string::npos);
    EXPECT_NE(Shown[0].Text.find(u"Fehler bei Ordner: " + Long16), std::u16string::npos);
    EXPECT_EQ(Shown[0].Type & MB_TYPEMASK, (UINT)MB_OKCANCEL);
    ASSERT_EQ(Resolver->RenameCalls.size(), 1u);
    EXPECT_EQ(Resolver->RenameCalls[0].Type, ItemClassCollection);
    EXPECT_EQ(Resolver->RenameCalls[0].Name, Long16);
    EXPECT_EQ(TreeOf(Linux("down")), (std::map<std::string, std::string>{
                                         {"Folders/Short/f.txt", Sha256("in the long folder\n")}}));

    // Cancel in the box, or an answer that gives no name: the task ends cancelled.
    struct Case {
        int Box;
        std::vector<LocalNameResolver::Renamed> Renames;
    } Cases[] = {{IDCANCEL, {}}, {IDOK, {{NAMECONFRES_CANCEL, u""}}}};
    for (const Case& C : Cases) {
        fs::remove_all(Linux("down/Folders"));
        Resolver->Renames = C.Renames;
        Win32Test_AnswerMessageBox(C.Box, u"Ordnername ist zu lang");
        EXPECT_EQ(Download({Record(u"Folders", ItemClassCollection, 100)}), LVOSTR_E_CANCEL) << C.Box;
        EXPECT_TRUE(TreeOf(Linux("down")).empty()) << C.Box;
    }

    // Without dialogs the folder cannot be made and the task ends.
    size_t Boxes = Win32Test_MessageBoxes().size();
    Settings->NoErrorDialog = 1;
    EXPECT_EQ(Download({Record(u"Folders", ItemClassCollection, 100)}), LVOSTR_E_BADDIR);
    EXPECT_EQ(Win32Test_MessageBoxes().size(), Boxes);

    // A download folder whose path leaves no room for one more folder: box 2702.
    Settings->NoErrorDialog = 0;
    std::u16string Deep = u"C:\\" + std::u16string(252, u'd');
    ASSERT_TRUE(CreateDirectoryW(Deep.c_str(), NULL));
    Win32Test_AnswerMessageBox(IDOK, u"kein weiterer verzweigter Ordner");
    EXPECT_EQ(Download({Record(u"Folders", ItemClassCollection, 100)}, FALSE, Deep.c_str()), LVOSTR_E_BADDIR);
    Shown = Win32Test_MessageBoxes();
    ASSERT_EQ(Shown.size(), Boxes + 1);
    EXPECT_NE(Shown.back().Text.find(u"Fehler bei Ordner: Folders"), std::u16string::npos);
    Settings->put_NameConflictResolver(NULL);
}

TEST_F(BulkDownloadTest, ADownloadFolderOnADriveNotReadyCanBeTriedAgain)
{
    Settings->NoErrorDialog = 0;
    // Retry once the drive is ready: the download goes on.
    Win32Test_DriveNotReady(u'C', 1);
    Win32Test_AnswerMessageBox(IDRETRY, u"is not accessible");
    EXPECT_EQ(Download({Record(u"Tree", ItemClassCollection, 30)}), LVOSTR_SUCCESS);
    std::vector<WIN32TEST_MESSAGEBOX> Shown = Win32Test_MessageBoxes();
    ASSERT_EQ(Shown.size(), 1u);
    EXPECT_EQ(Shown[0].Text.rfind(u"C:\\DOWN is not accessible.", 0), 0u);
    EXPECT_EQ(Shown[0].Type & MB_TYPEMASK, (UINT)MB_RETRYCANCEL);
    EXPECT_EQ(TreeOf(Linux("down")), Expected("tree", "Collection-30", "Tree/"));

    // Cancel ends the task before anything is written.
    fs::remove_all(Linux("down/Tree"));
    Win32Test_DriveNotReady(u'C', 1);
    Win32Test_AnswerMessageBox(IDCANCEL, u"is not accessible");
    EXPECT_EQ(Download({Record(u"Tree", ItemClassCollection, 30)}), LVOSTR_E_BADDIR);
    EXPECT_TRUE(TreeOf(Linux("down")).empty());

    // Any other error offers no retry.
    fs::remove_all(Linux("down"));
    Win32Test_AnswerMessageBox(IDOK, u"is not accessible");
    EXPECT_EQ(Download({Record(u"Tree", ItemClassCollection, 30)}), LVOSTR_E_BADDIR);
    Shown = Win32Test_MessageBoxes();
    ASSERT_EQ(Shown.size(), 3u);
    EXPECT_EQ(Shown[2].Type & MB_TYPEMASK, (UINT)MB_OK);
}

TEST_F(BulkDownloadTest, EveryVersionLiesBesideItsDocumentWhenAsked)
{
    ASSERT_EQ(Download({Record(u"Tree", ItemClassCollection, 30)}, TRUE), LVOSTR_SUCCESS);
    std::map<std::string, std::string> Want = Expected("tree", "Collection-30", "Tree/");
    for (const auto& [Path, Digest] : Expected("versions", "Collection-30", "Tree/"))
        Want[Path] = Digest;
    ASSERT_EQ(Want.size(), 2u + 4u);
    EXPECT_EQ(TreeOf(Linux("down")), Want);
}

TEST_F(BulkDownloadTest, HostileTitlesAndPlantedLinksWriteNothingOutsideTheRoot)
{
    std::map<std::string, std::string> Outside = TreeOf(Linux("outside"));
    std::vector<std::string> TopLevel;
    auto Entries = [&]() {
        std::vector<std::string> Names;
        for (const auto& E : fs::directory_iterator(Root() + "/C"))
            Names.push_back(E.path().filename().string());
        std::sort(Names.begin(), Names.end());
        return Names;
    };
    TopLevel = Entries();

    // Titles "..\..\x", "a/b", "CON", "trail. " and "..": each one safe name inside the folder.
    ASSERT_EQ(Download({Record(u"Hostile", ItemClassCollection, 70)}), LVOSTR_SUCCESS);
    std::map<std::string, std::string> Got = TreeOf(Linux("down"));
    ASSERT_EQ(Got.size(), 5u);
    for (const auto& [Path, Digest] : Got) {
        EXPECT_EQ(Path.rfind("Hostile/", 0), 0u) << Path;
        std::string Name = Path.substr(8);
        EXPECT_EQ(Name.find('/'), std::string::npos) << Path;
        EXPECT_NE(Name, "..");
        EXPECT_NE(Name, "CON");
        EXPECT_NE(Name.back(), '.');
        EXPECT_NE(Name.back(), ' ');
    }

    // A link in place of a document leads outside: the task stops there,
    // the link and its target as they were.
    fs::create_directories(Linux("down/Tree"));
    fs::create_symlink(Linux("outside/victim.txt"), Linux("down/Tree/a.txt"));
    EXPECT_EQ(Download({Record(u"Tree", ItemClassCollection, 30)}), LVOSTR_E_BADDIR);
    EXPECT_TRUE(fs::is_symlink(Linux("down/Tree/a.txt")));

    // A link in place of a collection's folder stops the task before anything is written through it.
    fs::remove_all(Linux("down/Tree"));
    fs::create_directories(Linux("down/Tree"));
    fs::create_directory_symlink(Linux("outside"), Linux("down/Tree/B"));
    EXPECT_EQ(Download({Record(u"Tree", ItemClassCollection, 30)}), LVOSTR_E_BADDIR);

    EXPECT_EQ(TreeOf(Linux("outside")), Outside);
    EXPECT_EQ(ReadFile(Linux("outside/victim.txt")), "keep me");
    EXPECT_EQ(Entries(), TopLevel);
}

TEST_F(BulkDownloadTest, AnOverLongNameIsCutToThePathLimitKeepingItsExtension)
{
    ASSERT_EQ(Download({Record(u"Long", ItemClassCollection, 60)}), LVOSTR_SUCCESS);
    std::map<std::string, std::string> Got = TreeOf(Linux("down"));
    ASSERT_EQ(Got.size(), 2u);
    EXPECT_EQ(Got.count("Long/short.txt"), 1u);
    for (const auto& [Path, Digest] : Got) {
        if (Path == "Long/short.txt")
            continue;
        // C:\down\Long\ and the name: 259 characters exactly.
        EXPECT_EQ(std::string("C:\\down\\").size() + Path.size(), 259u) << Path;
        EXPECT_EQ(Path.substr(Path.size() - 4), ".txt");
    }
}

TEST_F(BulkDownloadTest, AMailMessageComesDownAsItsMessageFile)
{
    Server.Stop();
    ASSERT_TRUE(Server.Start(Root() + "/mail", {"--guest", "--repository", Root() + "/mail-repository", "--seed",
                                                PlvTest_SourceDir() + "/tests/server/samples/mail.json"}));
    std::string Address = Url("/");
    Access->serverAddress.assign(Address.begin(), Address.end());
    // The message's three phases into its folder's obj.dat, then the native
    // part moved into place as the message file beside it.
    ASSERT_EQ(Download({Record(u"Harbour bridge: budget?", ItemClassMailMessage, 40)}), LVOSTR_SUCCESS);
    std::map<std::string, std::string> Got = TreeOf(Linux("down"));
    size_t Messages = 0;
    for (const auto& [Path, Digest] : Got)
        if (Path.size() > 4 && Path.substr(Path.size() - 4) == ".msg") {
            Messages++;
            EXPECT_EQ(Digest, Sha256("native message bytes\n")) << Path;
        }
    EXPECT_EQ(Messages, 1u);
    EXPECT_EQ(Handled, 1u);
}

TEST_F(BulkDownloadTest, AStartThatCannotListEndsAtOnceWithoutACompletion)
{
    // Nothing to fetch: the folder is made and Start answers 0 at once.
    EXPECT_EQ(Download({Record(u"Empty", ItemClassCollection, 34)}), LVOSTR_SUCCESS);
    EXPECT_TRUE(fs::is_directory(Linux("down/Empty")));

    EXPECT_LT(Download({Record(u"Gone", ItemClassCollection, 999)}), 0);
    EXPECT_FALSE(fs::exists(Linux("down/Gone")));
    // A missing download folder.
    fs::remove_all(Linux("down"));
    EXPECT_EQ(Download({Record(u"Tree", ItemClassCollection, 30)}), LVOSTR_E_BADDIR);
}

TEST_F(BulkDownloadTest, ATreeReplicatedIntoASecondServerArrivesWholeAndTheWorkFolderGoes)
{
    Destination To;
    StartDestination(To);
    if (HasFatalFailure())
        return;
    const std::string& DestinationRepository = To.Repository;
    auto Replicate = [&](const std::string& work, BOOL renameFirst = FALSE) {
        return BulkDownloadTest::Replicate(To, work, Record(u"Tree", ItemClassCollection, 30), renameFirst);
    };

    int Replicated = Replicate("work1");
    std::string Requests;
    for (const std::string& Line : RequestLinesOf(To.Server))
        Requests += Line + "\n";
    ASSERT_EQ(Replicated, LVOSTR_SUCCESS) << Requests << LogText();
    EXPECT_FALSE(fs::exists(Linux("work1")));
    int Status = -1;
    std::string Copy = PlvTest_RunProgram({"/usr/bin/python3", PlvTest_SourceDir() + "/gateway/tests/treecheck.py",
                                           "find", DestinationRepository, "Collection-90", "Tree"},
                                          &Status);
    ASSERT_EQ(Status, 0);
    Copy.erase(Copy.find_last_not_of("\n") + 1);
    ASSERT_NE(Copy, "missing");
    auto TreeIn = [&](const std::string& repository, const std::string& handle) {
        return PlvTest_RunProgram({"/usr/bin/python3", PlvTest_SourceDir() + "/gateway/tests/treecheck.py", "tree",
                                   repository, handle},
                                  &Status);
    };
    std::string Want = TreeIn(Repository(), "Collection-30");
    EXPECT_FALSE(Want.empty());
    EXPECT_EQ(TreeIn(DestinationRepository, Copy), Want);
    // The source's properties went with every collection and document.
    auto PropsIn = [&](const std::string& repository, const std::string& handle) {
        return PlvTest_RunProgram({"/usr/bin/python3", PlvTest_SourceDir() + "/gateway/tests/treecheck.py", "props",
                                   repository, handle},
                                  &Status);
    };
    std::string Props = PropsIn(Repository(), "Collection-30");
    EXPECT_NE(Props.find("B description=the letter B keywords=bee\n"), std::string::npos) << Props;
    EXPECT_NE(Props.find("a.txt description=the first letter\n"), std::string::npos) << Props;
    std::string Copied = PropsIn(DestinationRepository, Copy);
    EXPECT_NE(Copied.find("B description=the letter B keywords=bee\n"), std::string::npos) << Copied;
    EXPECT_NE(Copied.find("a.txt description=the first letter "), std::string::npos) << Copied;

    // An upload refused half-way ends the task; the work folder goes all the same.
    std::ofstream(To.Faults) << "ApplyUpload status=500\n";
    EXPECT_LT(Replicate("work2"), 0);
    EXPECT_FALSE(fs::exists(Linux("work2")));

    // Again into the same target, without the upload name-clash prompt: the
    // collection of that title is used as it is and each document of the
    // same title gets a new version, so nothing is there twice.
    Settings->PromptOnUploadNameClash = 0;
    Settings->UploadAlwaysAsNewDoc = 0;
    size_t Before = RequestLinesOf(To.Server).size();
    ASSERT_EQ(Replicate("work3"), LVOSTR_SUCCESS);
    // A destination collection is listed once while the walk is in it: 90
    // for Tree, Tree's copy for a.txt and B, B's copy for x.txt, and Tree's
    // copy again for Empty once the walk is back.
    std::vector<std::string> Lines = RequestLinesOf(To.Server);
    size_t Listings = 0;
    for (size_t At = Before; At < Lines.size(); At++)
        Listings += Lines[At].find("PROPFIND") != std::string::npos ? 1 : 0;
    EXPECT_EQ(Listings, 4u);
    EXPECT_FALSE(fs::exists(Linux("work3")));
    EXPECT_EQ(TreeIn(DestinationRepository, Copy), Want);
    std::string Versions = PlvTest_RunProgram({"/usr/bin/python3", PlvTest_SourceDir() + "/gateway/tests/treecheck.py",
                                               "versions", DestinationRepository, Copy},
                                              &Status);
    EXPECT_EQ(CountOf(Versions, "a.txt 2 "), 1u) << Versions;
    EXPECT_EQ(CountOf(Versions, "B/x.txt 2 "), 1u) << Versions;
    EXPECT_EQ(CountOf(Versions, " 3 "), 0u) << Versions;
    std::string Comments = PlvTest_RunProgram({"/usr/bin/python3", PlvTest_SourceDir() + "/gateway/tests/treecheck.py",
                                               "comments", DestinationRepository, Copy},
                                              &Status);
    std::string Source = "Content data copied from " + Url("/lvcgi/lv.py/View/File-");
    EXPECT_EQ(CountOf(Comments, "a.txt 2 " + Source + "31\n"), 1u) << Comments;
    EXPECT_EQ(CountOf(Comments, "B/x.txt 2 " + Source + "33\n"), 1u) << Comments;

    // Renamed first: "Tree - Kopieren", then, that title being taken, "Tree - Kopieren (2)".
    auto Find = [&](const std::string& title) {
        std::string Found = PlvTest_RunProgram({"/usr/bin/python3", PlvTest_SourceDir() + "/gateway/tests/treecheck.py",
                                                "find", DestinationRepository, "Collection-90", title},
                                               &Status);
        Found.erase(Found.find_last_not_of("\n") + 1);
        return Found;
    };
    ASSERT_EQ(Replicate("work4", TRUE), LVOSTR_SUCCESS);
    ASSERT_EQ(Replicate("work5", TRUE), LVOSTR_SUCCESS);
    for (const char* Title : {"Tree - Kopieren", "Tree - Kopieren (2)"}) {
        std::string Renamed = Find(Title);
        ASSERT_NE(Renamed, "missing") << Title;
        EXPECT_EQ(TreeIn(DestinationRepository, Renamed), Want) << Title;
    }
    EXPECT_EQ(Find("Tree - Kopieren (3)"), "missing");
}

TEST_F(BulkDownloadTest, AMailMessageReplicatedArrivesWithItsMessageAndAttachment)
{
    Server.Stop();
    ASSERT_TRUE(Server.Start(Root() + "/mail", {"--guest", "--repository", Root() + "/mail-repository", "--seed",
                                                PlvTest_SourceDir() + "/tests/server/samples/mail.json"}));
    std::string Address = Url("/");
    Access->serverAddress.assign(Address.begin(), Address.end());
    Destination To;
    StartDestination(To);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(Replicate(To, "work", Record(u"Harbour bridge: budget?", ItemClassMailMessage, 40)), LVOSTR_SUCCESS)
        << LogText();
    EXPECT_FALSE(fs::exists(Linux("work")));
    // The one member of the target is the new message.
    int Status = -1;
    std::string Members = PlvTest_RunProgram({"/usr/bin/python3", PlvTest_SourceDir() + "/gateway/tests/treecheck.py",
                                              "members", To.Repository, "Collection-90"},
                                             &Status);
    ASSERT_EQ(Status, 0);
    ASSERT_EQ(CountOf(Members, "\n"), 1u) << Members;
    ASSERT_EQ(Members.rfind("MailMessage-", 0), 0u) << Members;
    std::string Found = Members.substr(0, Members.find(' '));
    // The message's parts, each stored with the source's bytes below the new message.
    std::string Parts = PlvTest_RunProgram({"/usr/bin/python3", PlvTest_SourceDir() + "/gateway/tests/uploadcheck.py",
                                            "parts", To.Repository, Found},
                                           &Status);
    EXPECT_EQ(Status, 0) << Parts;
    EXPECT_NE(Parts.find("nativemessage " + Sha256("native message bytes\n") + " "), std::string::npos) << Parts;
    EXPECT_NE(Parts.find("attachment " + Sha256("item,amount\nsteel,100\n") + " budget.csv " + Found),
              std::string::npos)
        << Parts;
    EXPECT_EQ(CountOf(Parts, "\n"), 2u) << Parts;
    // The message's own properties went with it, its title among them.
    std::string Props = PlvTest_RunProgram({"/usr/bin/python3", PlvTest_SourceDir() + "/gateway/tests/uploadcheck.py",
                                            "item", To.Repository, Found},
                                           &Status);
    for (const char* Want : {"property \"displayname\"=\"Harbour bridge: budget?\"\n", "property \"to\"=\"bob@example.org\"\n",
                             "property \"body\"=\"The budget is attached.\"\n"})
        EXPECT_NE(Props.find(Want), std::string::npos) << Want << Props;
}

}  // namespace
