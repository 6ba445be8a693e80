// Bulk-task figures against the emulated server, beside curl on the same
// server: the bulk upload of a local folder of small files (1,000 unless
// BULK_FILES says otherwise) into a collection that already holds 5,000
// documents (BULK_EXISTING), each file checked against the collection's
// listing for a name conflict as the upload does by default; once without
// and once with EnableCache (the listing from the directory cache). Beside
// them curl sends the same files as ApplyUpload forms, one process and one
// kept connection for all. Every run starts from a new repository of the
// same seed. Prints each time, the files per second and the ratios against
// curl's time. Run by hand:
//
//     build/bench/plv_bulk_bench
//     BULK_FILES=200 BULK_EXISTING=1000 build/bench/plv_bulk_bench
#include "fileenumuploader.h"
#include "gatewaysettings.h"
#include "requesttesting.h"
#include "resolvertesting.h"
#include "uploadtesting.h"

#include "support/itemhandle.h"
#include "support/lvxinfobuild.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

int EnvNumber(const char* name, int fallback)
{
    const char* Text = getenv(name);
    int Value = Text != NULL ? atoi(Text) : 0;
    return Value > 0 ? Value : fallback;
}

const int Files = EnvNumber("BULK_FILES", 1000);
const int Existing = EnvNumber("BULK_EXISTING", 5000);
constexpr int Collection = 14;

std::string FileName(int index)
{
    char Name[32];
    snprintf(Name, sizeof Name, "f%05d.txt", index);
    return Name;
}

std::string FileBytes(int index) { return "small file " + std::to_string(index) + "\n" + std::string(index % 200, 'x'); }

class BulkBench : public UploadTest {
protected:
    void SetUp() override
    {
        UploadTest::SetUp();
        if (HasFatalFailure())
            return;
        int Status = -1;
        std::string Out = PlvTest_RunProgram({PLV_REGSVR, "ITEMCAT.DLL"}, &Status, {}, -1, -1, true);
        ASSERT_EQ(Status, 0) << Out;
        Seed = Root() + "/bulk-seed.json";
        std::ofstream(Seed) << R"({"users": [{"username": "alice", "password": "alice-demo", "domain": "Lumavault"}],
            "items": [{"kind": "Collection", "name": "Bulk", "handle": "Collection-14",
                       "generate": {"count": )"
                            << Existing << R"(, "entry": {"kind": "File", "name": "Old {n:05d}",
                       "versions": [{"document": "old.txt", "content": "old"}]}}}]})";
        // The same bytes for us (under C:\) and for curl (a folder of the host).
        ASSERT_TRUE(CreateDirectoryW(u"C:\\bulk", NULL));
        CurlFolder = Root() + "/curl-files";
        std::filesystem::create_directories(CurlFolder);
        for (int i = 0; i < Files; i++) {
            WString Path;
            Path.Format(u"C:\\bulk\\%S", FileName(i).c_str());
            WriteLocal(Path.GetText(), FileBytes(i));
            std::ofstream(CurlFolder + "/" + FileName(i), std::ios::binary) << FileBytes(i);
        }
        Access->SetSettings(Settings);
        Settings->Silent = 1;
        Settings->NoErrorDialog = 1;
        Settings->AddLVCGI = 1;
        // Each file is checked against the collection's listing.
        Resolver = new SameNameResolver;
        ASSERT_EQ(Settings->put_NameConflictResolver(Resolver), S_OK);
        Source = std::make_unique<TestEventSource>(Owner.Window, Access.get(), Settings);
        Sink = std::make_unique<RecordingSink>(Source.get());
    }
    void TearDown() override
    {
        if (Settings != NULL)
            Settings->put_NameConflictResolver(NULL);
        if (Resolver != NULL)
            Resolver->Release();
        Sink.reset();
        Source.reset();
        UploadTest::TearDown();
    }

    // The emulated server on a new repository of the seed, logged in.
    void FreshServer()
    {
        Server.Stop();
        Repository = Root() + "/repository-" + std::to_string(++Runs);
        // A run takes longer than the server's usual ten minutes.
        ASSERT_TRUE(Server.Start(Root() + "/served-" + std::to_string(Runs),
                                 {"--seed", Seed, "--repository", Repository, "--max-seconds", "7200"}));
        Access->ResetSession(TRUE);
        LogIn();
        std::string Address = Url("/");
        Access->serverAddress.assign(Address.begin(), Address.end());
        Access->flags |= 0x10;
    }

    // Documents in the collection now.
    size_t Stored()
    {
        size_t Count = 0;
        for (const std::string& Line : Lines(Check({"children", Repository, "Collection-14"})))
            Count += Line.rfind("  ", 0) != 0;
        return Count;
    }

    double BulkUpload(BOOL cache)
    {
        FreshServer();
        Settings->EnableCache = cache;
        const WCHAR* Names[] = {u"document"};
        const WCHAR* Values[] = {u"C:\\bulk"};
        BYTE* Record = NULL;
        EXPECT_EQ(LvxInfo_Build(Names, Values, 1, NULL, &Record), 0);
        Lvx_Put16(Record + LvxAtClass, ItemClassCollection);
        Lvx_Put32(Record + LvxAtId, Collection);
        std::string Wide = Url("/lvcgi/lv.py/");
        std::u16string Base(Wide.begin(), Wide.end());
        auto Task = std::make_unique<CFileEnumUploader>(Access.get(), &Source->User, Sink.get(), Settings);
        EXPECT_EQ(Task->Prepare(0, 1, Record), 1u);
        GlobalFree(Record);
        int Before = Sink->Completions;
        auto Start = std::chrono::steady_clock::now();
        int Started = Task->Run(Base.c_str(), ItemClassCollection, Collection, 0);
        EXPECT_EQ(Started, LVOSTR_INPROG) << LogText();
        MSG Message;
        while (Started == LVOSTR_INPROG && Sink->Completions == Before) {
            if (PeekMessageW(&Message, NULL, 0, 0, PM_REMOVE))
                DispatchMessageW(&Message);
            else
                MsgWaitForMultipleObjects(0, NULL, FALSE, 10, QS_ALLINPUT);
        }
        double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
        EXPECT_EQ(Sink->Status, 0) << LogText();
        EXPECT_EQ(Stored(), (size_t)(Existing + Files));
        return Seconds;
    }

    double CurlUpload()
    {
        FreshServer();
        std::string Jar = Root() + "/curl-cookies", Config = Root() + "/curl-uploads";
        std::string Login = Root() + "/curl-login.xml";
        std::ofstream(Login) << "<?xml version=\"1.0\"?><authorization><username>alice</username>"
                                "<password>alice-demo</password><domain>Lumavault</domain></authorization>";
        int Status = -1;
        std::string Out = PlvTest_RunProgram({"/usr/bin/curl", "-sS", "-o", "/dev/null", "-c", Jar, "-H",
                                              "Content-Type: text/xml", "--data-binary", "@" + Login,
                                              Url("/lvcgi/lv.py/Login")},
                                             &Status, {}, -1, -1, true);
        EXPECT_EQ(Status, 0) << Out;
        {
            std::ofstream Lines(Config);
            for (int i = 0; i < Files; i++) {
                if (i != 0)
                    Lines << "next\n";
                Lines << "url = \"" << Url("/lvcgi/lv.py/ApplyUpload/Collection-14") << "\"\n"
                      << "cookie = \"" << Jar << "\"\noutput = \"/dev/null\"\nsilent\nshow-error\nfail\n"
                      << "form = \"parent=Collection-14\"\nform = \"title=" << FileName(i) << "\"\n"
                      << "form = \"file1=@" << CurlFolder << "/" << FileName(i) << "\"\n";
            }
        }
        auto Start = std::chrono::steady_clock::now();
        Out = PlvTest_RunProgram({"/usr/bin/curl", "-K", Config}, &Status, {}, -1, -1, true);
        double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
        EXPECT_EQ(Status, 0) << Out;
        EXPECT_EQ(Stored(), (size_t)(Existing + Files));
        return Seconds;
    }

    std::string Seed, CurlFolder;
    int Runs = 0;
    SameNameResolver* Resolver = NULL;
    std::unique_ptr<TestEventSource> Source;
    std::unique_ptr<RecordingSink> Sink;
};

TEST_F(BulkBench, UploadOfSmallFilesIntoALargeCollection)
{
    struct Row {
        const char* Name;
        double Seconds;
    } Rows[] = {{"curl, ApplyUpload forms, one connection", CurlUpload()},
                {"bulk upload, EnableCache off", BulkUpload(FALSE)},
                {"bulk upload, EnableCache on", BulkUpload(TRUE)}};
    printf("\nBulk upload of %d small files into a collection of %d documents\n", Files, Existing);
    printf("%-42s %10s %10s %8s\n", "", "seconds", "files/s", "x curl");
    for (const Row& R : Rows)
        printf("%-42s %10.2f %10.1f %8.2f\n", R.Name, R.Seconds, Files / R.Seconds, R.Seconds / Rows[0].Seconds);
}

}  // namespace
