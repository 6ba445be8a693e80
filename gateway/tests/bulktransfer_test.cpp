// The bulk tasks end to end through the handler made by its ProgID, as
// another program drives them against the emulated server: a local tree
// goes into a collection (a file whose name the collection holds becomes
// its new version) and the repository then equals the tree by SHA-256; the
// item arguments' forms, patterns and refusals; and the alternate handler
// of mode bit 0x1000.
#include "handlertesting.h"
#include "lvostatus.h"
#include "nameresolver.h"
#include "uploadtesting.h"

#include <algorithm>

namespace {

class BulkTransferTest : public GatewayHandlerTest {
protected:
    void SetUp() override
    {
        GatewayHandlerTest::SetUp();
        if (HasFatalFailure())
            return;
        int Status = -1;
        std::string Out = PlvTest_RunProgram({PLV_REGSVR, "ITEMCAT.DLL"}, &Status, {}, -1, -1, true);
        ASSERT_EQ(Status, 0) << Out;
        ASSERT_EQ(Login(), 0);
        UseXmlInterface(true);
        Resolver = new SameNameResolver;
        IGatewaySettings* Settings = nullptr;
        ASSERT_EQ(Handler->get_GatewaySettings(&Settings), S_OK);
        ASSERT_EQ(Settings->put_NameConflictResolver(Resolver), S_OK);
        Settings->Release();
        ASSERT_TRUE(CreateDirectoryW(u"C:\\tree", NULL));
    }
    void TearDown() override
    {
        IGatewaySettings* Settings = nullptr;
        if (Handler != nullptr && SUCCEEDED(Handler->get_GatewaySettings(&Settings))) {
            Settings->put_NameConflictResolver(NULL);
            Settings->Release();
        }
        if (Resolver != nullptr)
            Resolver->Release();
        GatewayHandlerTest::TearDown();
    }

    // What the test writes, as the repository must then hold it.
    void Put(const std::u16string& path, const std::string& bytes, const std::string& stored)
    {
        WriteLocal(path.c_str(), bytes);
        Expected.push_back(stored + " " + Sha256(bytes));
    }
    void PutFolder(const std::u16string& path, const std::string& stored)
    {
        ASSERT_TRUE(CreateDirectoryW(path.c_str(), NULL));
        Expected.push_back(stored + "/");
    }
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
        LONG Status = 99;
        HRESULT Hr = Handler->InitiateBulkUpload(collection, count, list, Url, Token, NULL, &Status);
        if (result != nullptr)
            *result = Hr;
        if (Hr != S_OK || Status != 0)
            return Status;
        return Await();
    }

    SameNameResolver* Resolver = nullptr;
    std::vector<std::string> Expected;
};

TEST_F(BulkTransferTest, ALocalTreeArrivesWholeAndAKnownNameBecomesANewVersion)
{
    Put(u"C:\\tree\\a.txt", "alpha\r\n", "a.txt");
    PutFolder(u"C:\\tree\\sub", "sub");
    Put(u"C:\\tree\\sub\\b.bin", std::string(70000, '\x5A') + "end", "sub/b.bin");
    PutFolder(u"C:\\tree\\sub\\deep", "sub/deep");
    Put(u"C:\\tree\\sub\\deep\\c.txt", "gamma", "sub/deep/c.txt");
    // Collection-13 holds Letter.txt (File-23) already.
    WriteLocal(u"C:\\tree\\Letter.txt", "Dear reader,\r\nnew text.\r\n");
    std::vector<std::string> Before = Tree("Collection-13");

    LONG Count = -1;
    VARIANT Pattern = Text(u"C:\\tree\\*");
    ASSERT_EQ(BulkUpload(13, &Count, Pattern), 0);
    VariantClear(&Pattern);
    EXPECT_EQ(Count, 3);

    std::vector<std::string> After = Tree("Collection-13");
    for (const std::string& Line : Expected)
        EXPECT_TRUE(std::find(After.begin(), After.end(), Line) != After.end()) << Line;
    // The clash is a new version of the document, not a second document.
    EXPECT_EQ(After.size(), Before.size() + Expected.size());
    EXPECT_EQ(Lines(Check({"stored", Root() + "/repository", "File-23"}))[0],
              "version " + Sha256("Dear reader,\r\nnew text.\r\n") + " Letter.txt text/plain");
    std::vector<std::string> Sent = RequestLines();
    auto Version = [](const std::string& Line) { return Line.find("/ApplyUpload/File-23 ") != std::string::npos; };
    EXPECT_NE(std::find_if(Sent.begin(), Sent.end(), Version), Sent.end());
    // The handled items stand in LVHandleList.
    BSTR Handled = NULL;
    ASSERT_EQ(Handler->get_LVHandleList(&Handled), S_OK);
    std::u16string List(Handled != NULL ? Handled : u"");
    SysFreeString(Handled);
    EXPECT_NE(List.find(u"File-23"), std::u16string::npos) << std::string(List.begin(), List.end());
}

TEST_F(BulkTransferTest, TheItemArgumentsFormsAndTheirRefusals)
{
    Put(u"C:\\tree\\one.txt", "one", "one.txt");
    Put(u"C:\\tree\\two.log", "two", "two.log");
    IGatewaySettings* Settings = nullptr;
    ASSERT_EQ(Handler->get_GatewaySettings(&Settings), S_OK);
    TestBstr Filter(std::u16string(u"*.txt"));
    Settings->put_FileFilter(Filter);
    Settings->Release();

    // A folder without a wildcard takes the settings' filter.
    LONG Count = -1;
    VARIANT Folder = Text(u"C:\\tree");
    ASSERT_EQ(BulkUpload(13, &Count, Folder), 0);
    VariantClear(&Folder);
    EXPECT_EQ(Count, 1);
    std::vector<std::string> Stored = Tree("Collection-13");
    EXPECT_TRUE(std::find(Stored.begin(), Stored.end(), Expected[0]) != Stored.end());
    EXPECT_TRUE(std::find(Stored.begin(), Stored.end(), Expected[1]) == Stored.end());

    // A quoted list of paths with its count.
    Count = 2;
    VARIANT Quoted = Text(u"\"C:\\tree\\two.log\",\"C:\\tree\\one.txt\"");
    ASSERT_EQ(BulkUpload(11, &Count, Quoted), 0);
    VariantClear(&Quoted);
    Stored = Tree("Collection-11");
    for (const std::string& Line : Expected)
        EXPECT_TRUE(std::find(Stored.begin(), Stored.end(), Line) != Stored.end()) << Line;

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
        size_t Sent = RequestLines().size();
        LONG Asked = Refusal.Count;
        HRESULT Hr = S_OK;
        EXPECT_EQ(BulkUpload(13, &Asked, Refusal.List, &Hr), Refusal.Expected) << Refusal.Case;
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
    VARIANT One = Text(u"\"C:\\tree\\one.txt\"");
    HRESULT Hr = S_OK;
    BulkUpload(13, &Count, One, &Hr);
    EXPECT_EQ(Hr, REGDB_E_CLASSNOTREG);

    // The alternate handler's own worker runs the upload itself.
    TestBstr Name(std::u16string(u"{653dc1b2-d459-4df7-89f9-e105a2b69cca}"));
    LONG Cookie = 0, Status = 99;
    ASSERT_EQ(Handler->RegisterClient(VARIANT_TRUE, 7, Name, &Cookie, &Status), S_OK);
    ASSERT_EQ(BulkUpload(13, &Count, One, &Hr), 0);
    EXPECT_EQ(Hr, S_OK);
    VariantClear(&One);
    std::vector<std::string> Stored = Tree("Collection-13");
    EXPECT_TRUE(std::find(Stored.begin(), Stored.end(), Expected[0]) != Stored.end());
}

}  // namespace
