// The bulk tasks end to end through the handler made by its ProgID, as
// another program drives them against the emulated server: a local tree
// goes into a collection (a file whose name the collection holds becomes
// its new version) and the repository then equals the tree by SHA-256; the
// item arguments' forms, patterns and refusals; and the alternate handler
// of mode bit 0x1000.
#include "handlertesting.h"
#include "gateway/base/lvostatus.h"
#include "resolvertesting.h"
#include "uploadtesting.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/variantholder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Every file below a folder of the test's root: its path below it ("/"
// separated) and its SHA-256.
std::map<std::string, std::string> LocalTree(const fs::path& folder)
{
    // A folder that does not exist gives the same empty map as a folder without files, so a
    // download that made nothing shows up as a failed comparison and not as an exception from the
    // iterator.
    std::map<std::string, std::string> Out;
    if (!fs::exists(folder))
        return Out;
    for (auto It = fs::recursive_directory_iterator(folder); It != fs::recursive_directory_iterator(); ++It) {
        // is_regular_file() follows links, so a link to a file would pass it; the second test
        // keeps links out. The iterator does not descend into linked folders by default either, so
        // the map holds only files that really lie below the folder.
        if (!It->is_regular_file() || It->is_symlink())
            continue;
        std::ifstream In(It->path(), std::ios::binary);
        std::stringstream Bytes;
        Bytes << In.rdbuf();
        // The key is relative and uses "/" so that it compares directly with the paths
        // RepositoryTree builds from the script's output.
        Out[fs::relative(It->path(), folder).generic_string()] = Sha256(Bytes.str());
    }
    return Out;
}

// Fixture for the bulk tasks: a logged-in handler with a name conflict resolver set and an empty
// C:\tree. Tests write local files with Put and PutFolder, which note in Expected the line the
// repository must list afterwards, run BulkUpload or BulkDownload to the end, and then read the
// repository through the two Python scripts, so the handler's own answers are not the only
// evidence.
class BulkTransferTest : public GatewayHandlerTest {
protected:
    std::vector<std::string> MoreModules() override { return {"ITEMCAT.DLL"}; }
    void SetUp() override
    {
        GatewayHandlerTest::SetUp();
        // A failed ASSERT in the base SetUp leaves only that function, so this one has to stop by
        // itself before it uses the handler.
        if (HasFatalFailure())
            return;
        // The session comes first, because the bulk calls below pass its token.
        ASSERT_EQ(Login(), 0);
        UseXmlInterface(true);
        Resolver = LvComPtr_Make<SameNameResolver>();
        LvComPtr<IGatewaySettings> Settings;
        ASSERT_EQ(Handler->get_GatewaySettings(Settings.Put()), S_OK);
        ASSERT_EQ(Settings->put_NameConflictResolver(Resolver.Get()), S_OK);
        Settings.Reset();
        ASSERT_TRUE(CreateDirectoryW(u"C:\\tree", NULL));
    }
    void TearDown() override
    {
        LvComPtr<IGatewaySettings> Settings;
        // TearDown also runs when SetUp failed early, so there may be no handler here. The
        // resolver is taken out of the settings before the fixture drops its own reference and the
        // base class tears down the rest.
        if (Handler.Get() != nullptr && SUCCEEDED(Handler->get_GatewaySettings(Settings.Put()))) {
            Settings->put_NameConflictResolver(NULL);
            Settings.Reset();
        }
        Resolver.Reset();
        GatewayHandlerTest::TearDown();
    }

    // What the test writes, as the repository must then hold it.
    void Put(const std::u16string& path, const std::string& bytes, const std::string& stored)
    {
        // Notes "path hash", the form in which Tree returns a document. Entries keep the order of
        // the calls, and tests rely on it: Expected[0] is the first file put.
        WriteLocal(path.c_str(), bytes);
        Expected.push_back(stored + " " + Sha256(bytes));
    }
    void PutFolder(const std::u16string& path, const std::string& stored)
    {
        // A failed ASSERT returns from this helper only; the caller learns of it through
        // ASSERT_NO_FATAL_FAILURE around the outer call.
        ASSERT_TRUE(CreateDirectoryW(path.c_str(), NULL));
        // A folder's line is its path with a trailing "/" and no hash.
        Expected.push_back(stored + "/");
    }
    // Runs uploadcheck.py and returns its output. A non-zero exit is recorded as a failure with
    // the output as its message, but the text is still returned, since a function with a return
    // value cannot use ASSERT.
    std::string Check(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> Argv{"/usr/bin/python3", PlvTest_SourceDir() + "/gateway/tests/uploadcheck.py"};
        Argv.insert(Argv.end(), arguments.begin(), arguments.end());
        int Status = -1;
        std::string Out = PlvTest_RunProgram(Argv, &Status, {}, -1, -1, true);
        EXPECT_EQ(Status, 0) << Out;
        return Out;
    }
    std::vector<std::string> Tree(const std::string& handle)
    {
        std::vector<std::string> Found = Lines(Check({"tree", Root() + "/repository", handle}));
        std::sort(Found.begin(), Found.end());
        return Found;
    }
    // Makes a variant that owns a new BSTR. The caller has to release it, either by holding it in
    // an LvVariant or with VariantClear, as the tables of refusals do.
    static VARIANT Text(const std::u16string& value)
    {
        VARIANT V;
        VariantInit(&V);
        V.vt = VT_BSTR;
        V.bstrVal = SysAllocStringLen(value.data(), (UINT)value.size());
        return V;
    }
    // InitiateBulkUpload into a collection with the session's token; the
    // start's status, and the end's when it ran.
    LONG BulkUpload(LONG collection, LONG* count, const VARIANT& list, HRESULT* result = nullptr)
    {
        TestBstr Url(ServerUrl()), Token(AuthToken());
        // 99 is a start value that shows whether the call wrote a status at all.
        LONG Status = 99;
        HRESULT Hr = Handler->InitiateBulkUpload(collection, count, list, Url, Token, NULL, &Status);
        if (result != nullptr)
            *result = Hr;
        // Only a start that returned S_OK with status 0 is awaited. After a refusal there is no
        // task to wait for, so the start's status is the result and the HRESULT goes out through
        // the optional pointer.
        if (Hr != S_OK || Status != 0)
            return Status;
        return Await();
    }

    // InitiateBulkDownload below a local folder; as BulkUpload.
    LONG BulkDownload(LONG collection, LONG count, const VARIANT& list, const std::u16string& folder,
                      HRESULT* result = nullptr)
    {
        // Unlike the upload, the download takes its count by value, so no number of items comes
        // back to the caller.
        TestBstr Url(ServerUrl()), Token(AuthToken()), Folder(folder);
        LONG Status = 99;
        HRESULT Hr = Handler->InitiateBulkDownload(collection, count, list, Folder, Url, Token, NULL, &Status);
        if (result != nullptr)
            *result = Hr;
        if (Hr != S_OK || Status != 0)
            return Status;
        return Await();
    }
    // The repository's documents below a collection (treecheck.py): each
    // path with its preferred version's SHA-256, or each version's line.
    std::map<std::string, std::string> RepositoryTree(const std::string& handle, const std::string& prefix)
    {
        // The output is read as pairs separated by white space, so this works for paths without
        // blanks. The prefix stands for the folder a download creates for the collection: with
        // "Templates/" the path "sub/b.bin" becomes "Templates/sub/b.bin".
        std::map<std::string, std::string> Out;
        std::istringstream In(TreeCheck({"tree", Root() + "/repository", handle}));
        for (std::string Path, Digest; In >> Path >> Digest;)
            Out[prefix + Path] = Digest;
        return Out;
    }
    std::string TreeCheck(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> Argv{"/usr/bin/python3", PlvTest_SourceDir() + "/gateway/tests/treecheck.py"};
        Argv.insert(Argv.end(), arguments.begin(), arguments.end());
        int Status = -1;
        std::string Out = PlvTest_RunProgram(Argv, &Status, {}, -1, -1, true);
        EXPECT_EQ(Status, 0) << Out;
        return Out;
    }
    // The local tree of the upload tests, sent into Collection-13.
    void UploadTree()
    {
        // Five entries go into Expected: three files and two folders. The hash covers the carriage
        // return too, so a changed line ending would be noticed.
        Put(u"C:\\tree\\a.txt", "alpha\r\n", "a.txt");
        PutFolder(u"C:\\tree\\sub", "sub");
        // 70003 bytes, more than one block of 64 KiB, with an end that differs from the filling.
        Put(u"C:\\tree\\sub\\b.bin", std::string(70000, '\x5A') + "end", "sub/b.bin");
        PutFolder(u"C:\\tree\\sub\\deep", "sub/deep");
        Put(u"C:\\tree\\sub\\deep\\c.txt", "gamma", "sub/deep/c.txt");
        // Collection-13 holds Letter.txt (File-23) already.
        WriteLocal(u"C:\\tree\\Letter.txt", "Dear reader,\r\nnew text.\r\n");
        // With a pattern the count goes in as -1 and comes back as the number of direct matches.
        // C:\tree\* matches a.txt, sub and Letter.txt, hence 3; the files and the folder below sub
        // travel with it and are not counted.
        LONG Count = -1;
        LvVariant Pattern;
        Pattern.Value = Text(u"C:\\tree\\*");
        ASSERT_EQ(BulkUpload(13, &Count, Pattern.Value), 0);
        Pattern.Reset();
        EXPECT_EQ(Count, 3);
    }
    // Takes the setter as a pointer to a member, so one helper serves each setting of type LONG.
    // The settings pointer is fetched for the call and released on return.
    void SetSetting(HRESULT (IGatewaySettings::*put)(LONG), LONG value)
    {
        LvComPtr<IGatewaySettings> Settings;
        ASSERT_EQ(Handler->get_GatewaySettings(Settings.Put()), S_OK);
        (Settings.Get()->*put)(value);
    }
    // Gives the real path behind drive C, for checks with std::filesystem that go round the
    // emulated Windows calls. The argument uses "/" and is relative to the drive; an empty one
    // gives the drive's root.
    std::string Linux(const std::string& below) const { return Root() + "/C/" + below; }

    // The fixture's own reference to the resolver that SetUp hands to the settings.
    LvComPtr<SameNameResolver> Resolver;
    // Lines the repository must list after the upload, filled by Put and PutFolder in the order of
    // their calls.
    std::vector<std::string> Expected;
};

TEST_F(BulkTransferTest, ALocalTreeArrivesWholeAndAKnownNameBecomesANewVersion)
{
    // Taken before the upload, because the seeded collection is not empty and the size check below
    // needs its starting point.
    std::vector<std::string> Before = Tree("Collection-13");
    ASSERT_NO_FATAL_FAILURE(UploadTree());

    // Letter.txt is not in Expected, since UploadTree writes it without Put. The list may
    // therefore grow by exactly five lines; a second Letter.txt would make it six.
    std::vector<std::string> After = Tree("Collection-13");
    for (const std::string& Line : Expected)
        EXPECT_TRUE(std::find(After.begin(), After.end(), Line) != After.end()) << Line;
    // The clash is a new version of the document, not a second document.
    EXPECT_EQ(After.size(), Before.size() + Expected.size());
    // The first line must be the new version, under the old handle and with its name and media
    // type.
    EXPECT_EQ(Lines(Check({"stored", Root() + "/repository", "File-23"}))[0],
              "version " + Sha256("Dear reader,\r\nnew text.\r\n") + " Letter.txt text/plain");
    std::vector<std::string> Sent = RequestLines();
    // The blank after the handle ends the path in the request line, so that File-230, for example,
    // would not count as File-23.
    auto Version = [](const std::string& Line) { return Line.find("/ApplyUpload/File-23 ") != std::string::npos; };
    EXPECT_NE(std::find_if(Sent.begin(), Sent.end(), Version), Sent.end());
    // The handled items stand in LVHandleList.
    LvBstr Handled;
    ASSERT_EQ(Handler->get_LVHandleList(Handled.Put()), S_OK);
    std::u16string List(Handled.Get() != NULL ? Handled.Get() : u"");
    EXPECT_NE(List.find(u"File-23"), std::u16string::npos) << std::string(List.begin(), List.end());
}

TEST_F(BulkTransferTest, TheItemArgumentsFormsAndTheirRefusals)
{
    Put(u"C:\\tree\\one.txt", "one", "one.txt");
    Put(u"C:\\tree\\two.log", "two", "two.log");
    LvComPtr<IGatewaySettings> Settings;
    ASSERT_EQ(Handler->get_GatewaySettings(Settings.Put()), S_OK);
    TestBstr Filter(std::u16string(u"*.txt"));
    // The filter stays set for the rest of the test. It decides what a bare folder sends, but the
    // quoted list further down still delivers two.log.
    Settings->put_FileFilter(Filter);
    Settings.Reset();

    // A folder without a wildcard takes the settings' filter.
    LONG Count = -1;
    LvVariant Folder;
    // Of the two files only one.txt fits "*.txt", so the count comes back as 1, Expected[0] is
    // stored and Expected[1] is not.
    Folder.Value = Text(u"C:\\tree");
    ASSERT_EQ(BulkUpload(13, &Count, Folder.Value), 0);
    Folder.Reset();
    EXPECT_EQ(Count, 1);
    std::vector<std::string> Stored = Tree("Collection-13");
    EXPECT_TRUE(std::find(Stored.begin(), Stored.end(), Expected[0]) != Stored.end());
    EXPECT_TRUE(std::find(Stored.begin(), Stored.end(), Expected[1]) == Stored.end());

    // A quoted list of paths with its count.
    Count = 2;
    LvVariant Quoted;
    // Goes to another collection than the folder did, so the copy of one.txt already sent cannot
    // satisfy the check.
    Quoted.Value = Text(u"\"C:\\tree\\two.log\",\"C:\\tree\\one.txt\"");
    ASSERT_EQ(BulkUpload(11, &Count, Quoted.Value), 0);
    Quoted.Reset();
    Stored = Tree("Collection-11");
    for (const std::string& Line : Expected)
        EXPECT_TRUE(std::find(Stored.begin(), Stored.end(), Line) != Stored.end()) << Line;

    // A missing folder is a bad parameter, while an existing folder in which nothing matches is
    // "no change". Each row owns its variant until the loop clears it.
    struct {
        const char* Case;
        LONG Count;
        VARIANT List;
        LONG Expected;
    } Refusals[] = {
        {"a count other than the list's", 3, Text(u"\"C:\\tree\\one.txt\",\"C:\\tree\\two.log\""), LVOSTR_E_BADPARAM},
        {"a pattern below no folder", -1, Text(u"C:\\none\\*.txt"), LVOSTR_E_BADPARAM},
        {"a pattern that matches nothing", -1, Text(u"C:\\tree\\*.pdf"), LVOSTR_NOCHANGE},
        {"neither text nor bytes", 1, ItemLibrary_Long(7), LVOSTR_E_BADPARAM},
    };
    for (auto& Refusal : Refusals) {
        // The number of requests has to stay the same across the call: these refusals are decided
        // locally, before the server is asked anything.
        size_t Sent = RequestLines().size();
        // The upload takes a pointer to the count, so it gets a copy and the table stays as
        // written.
        LONG Asked = Refusal.Count;
        HRESULT Hr = S_OK;
        EXPECT_EQ(BulkUpload(13, &Asked, Refusal.List, &Hr), Refusal.Expected) << Refusal.Case;
        // A refusal comes as S_FALSE with its reason in the status, not as a failing HRESULT.
        EXPECT_EQ(Hr, S_FALSE) << Refusal.Case;
        EXPECT_EQ(RequestLines().size(), Sent) << Refusal.Case;
        VariantClear(&Refusal.List);
    }
}

TEST_F(BulkTransferTest, ModeBit0x1000HandsBulkUploadsToTheAlternateHandlerUnlessThisIsItsWorker)
{
    Put(u"C:\\tree\\one.txt", "one", "one.txt");
    LONG Before = 0;
    ASSERT_EQ(Handler->SetMode(0x1000, 0x1000, &Before), S_OK);
    // No alternate handler is installed here: its creation's failure is the answer.
    LONG Count = 1;
    LvVariant One;
    One.Value = Text(u"\"C:\\tree\\one.txt\"");
    HRESULT Hr = S_OK;
    // The status is ignored here; what matters is that the error of creating the alternate handler
    // comes back unchanged as the call's own HRESULT.
    BulkUpload(13, &Count, One.Value, &Hr);
    EXPECT_EQ(Hr, REGDB_E_CLASSNOTREG);

    // The alternate handler's own worker runs the upload itself.
    TestBstr Name(std::u16string(u"{653dc1b2-d459-4df7-89f9-e105a2b69cca}"));
    LONG Cookie = 0, Status = 99;
    // The mode bit is still set. Only this registration under the worker's name changes, and with
    // it the same list is uploaded by the handler itself and not handed on.
    ASSERT_EQ(Handler->RegisterClient(VARIANT_TRUE, 7, Name, &Cookie, &Status), S_OK);
    ASSERT_EQ(BulkUpload(13, &Count, One.Value, &Hr), 0);
    EXPECT_EQ(Hr, S_OK);
    One.Reset();
    std::vector<std::string> Stored = Tree("Collection-13");
    EXPECT_TRUE(std::find(Stored.begin(), Stored.end(), Expected[0]) != Stored.end());
}

TEST_F(BulkTransferTest, TheUploadedTreeComesBackDownEqualByHashAndWithEveryVersionWhenAsked)
{
    ASSERT_NO_FATAL_FAILURE(UploadTree());
    ASSERT_TRUE(CreateDirectoryW(u"C:\\down", NULL));
    LvVariant Templates;
    // An item is written as handle and title in one pair of quotes. The title gives the local
    // folder its name, which is why the expected paths begin with "Templates/".
    Templates.Value = Text(u"\"Collection-13,Templates\"");
    ASSERT_EQ(BulkDownload(13, 1, Templates.Value, u"C:\\down"), 0);
    std::map<std::string, std::string> Want = RepositoryTree("Collection-13", "Templates/");
    // Letter.txt and the three uploaded files; folders are in neither map. The fixed number also
    // keeps two empty maps from passing as equal.
    ASSERT_EQ(Want.size(), 4u);
    EXPECT_EQ(LocalTree(Linux("down")), Want);

    // Every version beside its document: "[File-N_V]name" in its folder.
    SetSetting(&IGatewaySettings::put_CopyAllVersions, 1);
    // A fresh folder, so that files of the first download cannot be taken for results of this one.
    ASSERT_TRUE(CreateDirectoryW(u"C:\\all", NULL));
    ASSERT_EQ(BulkDownload(13, 1, Templates.Value, u"C:\\all"), 0);
    Templates.Reset();
    std::map<std::string, std::string> Local = LocalTree(Linux("all"));
    std::istringstream Versions(TreeCheck({"versions", Root() + "/repository", "Collection-13"}));
    size_t Found = 0;
    for (std::string Path, Version, Digest; Versions >> Path >> Version >> Digest; Found++) {
        // Splits the path into folder and name. "sub/b.bin" gives "Templates/sub/" and "b.bin";
        // "a.txt" has no slash and gives "Templates/" and the whole name.
        size_t Slash = Path.rfind('/');
        std::string Folder = "Templates/" + (Slash == std::string::npos ? "" : Path.substr(0, Slash + 1));
        std::string Name = Path.substr(Slash == std::string::npos ? 0 : Slash + 1);
        auto Beside = std::find_if(Local.begin(), Local.end(), [&](const auto& Entry) {
            const std::string& Key = Entry.first;
            std::string Tail = "_" + Version + "]" + Name;
            // The file's handle number is not in the script's line, so the key is matched from
            // both ends: for version 1 of sub/b.bin it begins with "Templates/sub/[File-" and ends
            // with "_1]b.bin". The size test must come before compare, because the unsigned
            // subtraction would wrap round for a shorter key. The search for a further slash rules
            // out files in deeper folders.
            return Key.rfind(Folder + "[File-", 0) == 0 && Key.size() > Tail.size() &&
                   Key.compare(Key.size() - Tail.size(), Tail.size(), Tail) == 0 &&
                   Key.find('/', Folder.size()) == std::string::npos && Entry.second == Digest;
        });
        EXPECT_NE(Beside, Local.end()) << Path << " version " << Version;
    }
    // Letter.txt has two versions, the three uploaded documents one each.
    EXPECT_EQ(Found, 5u);
    // The plain documents must be there beside the marked versions. A missing path makes
    // operator[] insert an empty string, which fails the comparison and names the path.
    for (const auto& [Path, Digest] : Want)
        EXPECT_EQ(Local[Path], Digest) << Path;
}

TEST_F(BulkTransferTest, ADownloadPatternTakesTheCollectionsDocumentsOfItsExtension)
{
    ASSERT_TRUE(CreateDirectoryW(u"C:\\down", NULL));
    // Collection-11 holds Plan.txt and Budget.csv.
    LvVariant Pattern;
    // Written in capitals although the document is Budget.csv: the extension is compared without
    // regard to case.
    Pattern.Value = Text(u"*.CSV");
    ASSERT_EQ(BulkDownload(11, -1, Pattern.Value, u"C:\\down"), 0);
    Pattern.Reset();
    std::map<std::string, std::string> Local = LocalTree(Linux("down"));
    // Has to stop the test when it fails, because the next lines dereference begin().
    ASSERT_EQ(Local.size(), 1u);
    EXPECT_EQ(Local.begin()->first, "Budget.csv");
    EXPECT_EQ(Local.begin()->second, Sha256("item,amount\nsurvey,12000\ndesign,48000\n"));

    // A download pattern is narrower than an upload's: only the form "*.extension" is taken, so
    // "Budget.*" is refused although it would fit a name. VARIANT{} has the type VT_EMPTY and
    // stands for a list that was not given.
    struct {
        const char* Case;
        LONG Count;
        VARIANT List;
        LONG Expected;
    } Refusals[] = {
        {"a pattern not beginning with *.", -1, Text(u"Budget.*"), LVOSTR_E_BADPARAM},
        {"an extension no document has", -1, Text(u"*.pdf"), LVOSTR_NOCHANGE},
        {"no list", 1, VARIANT{}, LVOSTR_E_BADPARAM},
        {"a count other than the list's", 2, Text(u"\"File-20,Plan.txt\""), LVOSTR_E_BADPARAM},
    };
    for (auto& Refusal : Refusals) {
        HRESULT Hr = S_OK;
        EXPECT_EQ(BulkDownload(11, Refusal.Count, Refusal.List, u"C:\\down", &Hr), Refusal.Expected) << Refusal.Case;
        EXPECT_EQ(Hr, S_FALSE) << Refusal.Case;
        VariantClear(&Refusal.List);
    }
}

// The folders named LVX below the test's root (the replications' work
// folders lie in them) that still hold anything.
std::vector<std::string> LeftWorkFolders(const std::string& root)
{
    // An LVX folder that is left behind empty is accepted; only one with contents is reported. The
    // walk covers the whole root, so work folders are found wherever below it they were made.
    std::vector<std::string> Left;
    for (auto It = fs::recursive_directory_iterator(root); It != fs::recursive_directory_iterator(); ++It)
        if (It->is_directory() && !It->is_symlink() && It->path().filename() == "LVX" && !fs::is_empty(It->path()))
            Left.push_back(It->path().string());
    return Left;
}

TEST_F(BulkTransferTest, ATreeReplicatedIntoASecondServerArrivesWholeAndTheWorkFolderGoesAlsoAfterAFault)
{
    // A second server with its own repository and port, holding the target collection.
    PlvEmulatedServer Destination;
    std::string DestinationRepository = Root() + "/destination-repository", Faults = Root() + "/destination-faults";
    // The stream is a temporary and closes at the end of the statement, so the seed is completely
    // written before the server starts and reads it.
    std::ofstream(Root() + "/destination.json")
        << R"({"users": [{"username": "alice", "password": "alice-demo", "handle": "User-5"}],
               "items": [{"kind": "Collection", "name": "Target", "handle": "Collection-90"}]})";
    ASSERT_TRUE(Destination.Start(Root() + "/destination", {"--repository", DestinationRepository, "--seed",
                                                           Root() + "/destination.json", "--fault-queue", Faults}));
    // Two servers on one port would make the source look like a correct copy of itself.
    ASSERT_NE(Destination.Port(), Server.Port());
    std::string DestinationUrl = "http://127.0.0.1:" + std::to_string(Destination.Port()) + "/lvcgi/lv.py/";
    // alice's session there, from a handler of its own.
    CLSID Class;
    ASSERT_EQ(CLSIDFromProgID(u"LVGateway.GatewayHandler", &Class), S_OK);
    LvComPtr<IGatewayHandler> There;
    ASSERT_EQ(CoCreateInstance(Class, NULL, CLSCTX_INPROC_SERVER, IID_IGatewayHandler, There.PutVoid()), S_OK);
    LvComPtr<IGatewaySettings> ThereSettings;
    ASSERT_EQ(There->get_GatewaySettings(ThereSettings.Put()), S_OK);
    ThereSettings->put_Silent(1);
    ThereSettings->put_NoErrorDialog(1);
    ThereSettings.Reset();
    LONG Status = 99;
    TestBstr User(std::u16string(u"alice")), Password(std::u16string(u"alice-demo")), ThereUrl(DestinationUrl);
    ASSERT_EQ(There->InitiateUserAuth(User, Password, ThereUrl, NULL, &Status), S_OK) << Status;
    There->AwaitCompletion(&Status);
    ASSERT_EQ(Status, 0);
    LvBstr ThereToken;
    LONG UserNumber = 0;
    ASSERT_EQ(There->GetAuthToken(ThereToken.Put(), &UserNumber, &Status), S_OK);
    // The second handler is gone before the replication begins; from here on only its token and
    // the address stand for alice's session there.
    There.Reset();

    // Replicates one item into Collection-90 of the second server and returns the start's status
    // if it was refused, otherwise the end's. The source token is read anew on each call, as the
    // lambda runs twice.
    auto Replicate = [&]() {
        TestBstr SourceUrl(ServerUrl()), SourceToken(AuthToken());
        LvVariant Bridge;
        Bridge.Value = Text(u"\"Collection-11,Harbour bridge\"");
        LONG Started = 99;
        HRESULT Hr = Handler->InitiateBulkReplicate(1, Bridge.Value, 10, SourceUrl, SourceToken, NULL, 90, ThereUrl,
                                                    ThereToken.Get(), NULL, &Started);
        Bridge.Reset();
        if (Hr != S_OK || Started != 0)
            return Started;
        return Await();
    };
    // The destination's map is looked up in the server-map store (its test
    // double, which writes down what it was asked) by address and token.
    int Registered = -1;
    std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "PlvServerMaps.dll"}, &Registered);
    ASSERT_EQ(Registered, 0) << Out;
    // Address, line break and token form the key of the lookup. The test stores the destination's
    // address under exactly this name before the first run, then checks that the same string was
    // asked for.
    std::u16string Criterion = std::u16string(ThereUrl) + u"\r\n" + ThereToken.Get();
    HKEY Maps = NULL;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\PlvTest\\ServerMaps\\Known", 0, NULL, 0, KEY_ALL_ACCESS,
                              NULL, &Maps, NULL),
              ERROR_SUCCESS);
    // The size is in bytes and includes the terminating zero, as REG_SZ data requires.
    RegSetValueExW(Maps, Criterion.c_str(), 0, REG_SZ, (const BYTE*)(const WCHAR*)ThereUrl,
                   (DWORD)((std::u16string(ThereUrl).size() + 1) * sizeof(WCHAR)));
    RegCloseKey(Maps);
    ASSERT_EQ(Replicate(), 0);
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\PlvTest\\ServerMaps", 0, KEY_QUERY_VALUE, &Maps),
              ERROR_SUCCESS);
    WCHAR Asked[1024] = {};
    // The size offered is one character less than the zeroed buffer, so the text is terminated
    // whatever is stored.
    DWORD Size = sizeof Asked - sizeof(WCHAR), Flags = 0, FlagsSize = sizeof Flags;
    EXPECT_EQ(RegQueryValueExW(Maps, u"LastFind", NULL, NULL, (LPBYTE)Asked, &Size), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(Maps, u"LastFlags", NULL, NULL, (LPBYTE)&Flags, &FlagsSize), ERROR_SUCCESS);
    RegCloseKey(Maps);
    EXPECT_EQ(std::u16string(Asked), Criterion);
    EXPECT_EQ(Flags, 0x80000082u);
    std::string Copy = TreeCheck({"find", DestinationRepository, "Collection-90", "Harbour bridge"});
    // Cuts the line break off the handle the script prints. For output of nothing but line breaks
    // find_last_not_of returns npos, npos + 1 is 0, and the whole string is erased.
    Copy.erase(Copy.find_last_not_of('\n') + 1);
    ASSERT_NE(Copy, "missing");
    std::string Want = TreeCheck({"tree", Root() + "/repository", "Collection-11"});
    // Guards the next comparison, which two empty lists would also pass. The lists can be compared
    // as they are although the copy has a handle of its own on the second server.
    EXPECT_FALSE(Want.empty());
    EXPECT_EQ(TreeCheck({"tree", DestinationRepository, Copy}), Want);
    EXPECT_TRUE(LeftWorkFolders(Root()).empty());
    // The handler's own connection is the source's again.
    EXPECT_FALSE(AuthToken().empty());

    // An upload refused half-way ends the task; the work folder goes all the same.
    std::ofstream(Faults) << "ApplyUpload status=500\n";
    // Only the sign is checked: the task must end in an error, whichever one the refused upload
    // leads to.
    EXPECT_LT(Replicate(), 0);
    EXPECT_TRUE(LeftWorkFolders(Root()).empty());
    Destination.Stop();
}

TEST_F(BulkTransferTest, AReplicationIsRefusedBeforeItStarts)
{
    // The same address and token serve as source and destination, so that each call differs from a
    // usable one only in the argument its comment names. Nothing starts, so nothing is awaited.
    TestBstr Url(ServerUrl()), Token(AuthToken());
    LvVariant Bridge;
    Bridge.Value = Text(u"\"Collection-11,Harbour bridge\"");
    LONG Status = 99;
    // No destination.
    EXPECT_EQ(Handler->InitiateBulkReplicate(1, Bridge.Value, 10, Url, Token, NULL, 0, Url, Token, NULL, &Status),
              S_FALSE);
    EXPECT_EQ(Status, LVOSTR_E_BADPARAM);
    // A destination taken from an address without it.
    EXPECT_EQ(Handler->InitiateBulkReplicate(1, Bridge.Value, 10, Url, Token, NULL, -3, Url, Token, NULL, &Status),
              S_FALSE);
    EXPECT_EQ(Status, LVOSTR_E_BADPARAM);
    // An empty list.
    LvVariant Packed;
    // A byte array is a type the item list may have; here it has no elements and the count is 0.
    // The destination 13 is an acceptable one, which leaves the empty list as the reason for the
    // refusal.
    Packed.Value.vt = VT_ARRAY | VT_UI1;
    SAFEARRAYBOUND Bound = {0, 0};
    Packed.Value.parray = SafeArrayCreate(VT_UI1, 1, &Bound);
    EXPECT_EQ(Handler->InitiateBulkReplicate(0, Packed.Value, 10, Url, Token, NULL, 13, Url, Token, NULL, &Status),
        S_FALSE);
    EXPECT_EQ(Status, LVOSTR_E_BADPARAM);
    Packed.Reset();
    Bridge.Reset();
    EXPECT_TRUE(LeftWorkFolders(Root()).empty());
}

TEST_F(BulkTransferTest, AnOverLongLocalPathIsLeftOutAndTheRestArrives)
{
    Put(u"C:\\tree\\short.txt", "short", "short.txt");
    // A folder chain whose file's path runs past 259 characters.
    std::u16string Long = u"C:\\tree\\" + std::u16string(120, u'd');
    // The lengths: "C:\tree\" has 8 characters, the first folder brings the path to 128 and the
    // second to 249, still below the limit. The file adds a separator, 30 letters and ".txt",
    // which makes 284.
    ASSERT_TRUE(CreateDirectoryW(Long.c_str(), NULL));
    Long += u"\\" + std::u16string(120, u'e');
    ASSERT_TRUE(CreateDirectoryW(Long.c_str(), NULL));
    // Written through the real path, since the file's Windows path is beyond the limit the test is
    // about.
    std::ofstream(Linux("tree/" + std::string(120, 'd') + "/" + std::string(120, 'e') + "/" + std::string(30, 'f') +
                        ".txt"))
        << "too deep";
    LONG Count = -1;
    LvVariant Pattern;
    Pattern.Value = Text(u"C:\\tree\\*");
    // One file left out does not fail the upload, but the status has to say that it was not
    // complete.
    EXPECT_EQ(BulkUpload(13, &Count, Pattern.Value), LVOSTR_PARTIALSUCCESS);
    Pattern.Reset();
    std::vector<std::string> Stored = Tree("Collection-13");
    EXPECT_TRUE(std::find(Stored.begin(), Stored.end(), Expected[0]) != Stored.end());
    for (const std::string& Line : Stored)
        EXPECT_EQ(Line.find("fffff"), std::string::npos) << Line;
}

// The bulk download through the handler against the server's hostile titles.
class HostileDownloadTest : public BulkTransferTest {
protected:
    // Replaces only the seed; the login, the resolver and the helpers of the base fixture work on
    // it unchanged.
    std::string SeedFile() override { return PlvTest_SourceDir() + "/tests/server/samples/trees.json"; }
};

TEST_F(HostileDownloadTest, HostileTitlesAndAPlantedLinkWriteNothingOutsideTheRoot)
{
    ASSERT_TRUE(CreateDirectoryW(u"C:\\down", NULL));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\outside", NULL));
    std::ofstream(Linux("outside/victim.txt")) << "keep me";
    // Paths and hashes together, so the later comparison notices a changed victim.txt as well as
    // an added or removed file.
    std::map<std::string, std::string> Outside = LocalTree(Linux("outside"));
    // Listed after both folders were made, so a name that appears later beside them can only come
    // from the downloads. Directory order is unspecified, hence the sorting of both lists.
    std::vector<std::string> TopLevel;
    for (const auto& Entry : fs::directory_iterator(Linux("")))
        TopLevel.push_back(Entry.path().filename().string());
    std::sort(TopLevel.begin(), TopLevel.end());

    LvVariant Hostile;
    Hostile.Value = Text(u"\"Collection-70,Hostile\"");
    ASSERT_EQ(BulkDownload(70, 1, Hostile.Value, u"C:\\down"), 0);
    // Each title became one name inside the collection's folder.
    std::map<std::string, std::string> Got = LocalTree(Linux("down"));
    EXPECT_EQ(Got.size(), 5u);
    for (const auto& [Path, Digest] : Got) {
        // "Hostile/" is 8 characters long, so the search from position 8 looks only at what
        // follows the folder. Another slash there would mean that a title had been taken as a path
        // and had opened a folder of its own.
        EXPECT_EQ(Path.rfind("Hostile/", 0), 0u) << Path;
        EXPECT_EQ(Path.find('/', 8), std::string::npos) << Path;
    }

    // A link in place of the collection's folder stops the download before
    // anything is written through it.
    fs::remove_all(Linux("down/Hostile"));
    // The real folder had to be removed first, as a link cannot be created under a name that
    // exists.
    fs::create_directory_symlink(Linux("outside"), Linux("down/Hostile"));
    EXPECT_EQ(BulkDownload(70, 1, Hostile.Value, u"C:\\down"), LVOSTR_E_BADDIR);
    Hostile.Reset();
    // The link must still be a link: the download may neither replace it with a folder nor write
    // through it.
    EXPECT_TRUE(fs::is_symlink(Linux("down/Hostile")));
    EXPECT_EQ(LocalTree(Linux("outside")), Outside);
    std::vector<std::string> After;
    for (const auto& Entry : fs::directory_iterator(Linux("")))
        After.push_back(Entry.path().filename().string());
    std::sort(After.begin(), After.end());
    EXPECT_EQ(After, TopLevel);
}

}  // namespace
