// Bulk-task figures against the emulated server, beside curl on the same
// server: the bulk upload of a local folder of small files (1,000 unless
// BULK_FILES says otherwise) into a collection that already holds 5,000
// documents (BULK_EXISTING), each file checked against the collection's
// listing for a name conflict as the upload does by default; once without
// and once with EnableCache (the listing from the directory cache). Beside
// them curl sends the same files as ApplyUpload forms, one process and one
// kept connection for all. Every run starts from a new repository of the
// same seed. Then the bulk download of the 1,000 uploaded documents into
// an empty folder, beside curl fetching the same documents' bytes by the
// same Get command over one kept connection; the download once more with
// the gateway keeping its connections (LibOptions 0x1). Prints each time, the files
// per second and the ratios against curl's time; for the download also the
// client's processor time per file (curl's, or this process's), which the
// machine's load moves less than the times. Run by hand:
//
//     build/bench/plv_bulk_bench
//     BULK_FILES=200 BULK_EXISTING=1000 build/bench/plv_bulk_bench
#include "gateway/tasks/docenumdownload.h"
#include "gateway/tasks/fileenumuploader.h"
#include "gateway/base/gatewayapp.h"
#include "gateway/base/gatewaysettings.h"
#include "gateway/client/httpclient.h"
#include "gateway/tests/requesttesting.h"
#include "gateway/tests/resolvertesting.h"
#include "gateway/tests/uploadtesting.h"

#include "support/records/itemhandle.h"
#include "support/records/lvxinfobuild.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/times.h>
#include <time.h>
#include <unistd.h>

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
        Access->SetSettings(Settings.Get());
        Settings->Silent = 1;
        Settings->NoErrorDialog = 1;
        Settings->AddLVCGI = 1;
        // Each file is checked against the collection's listing.
        Resolver = new SameNameResolver;
        Resolver->ThroughItemObj = true;
        ASSERT_EQ(Settings->put_NameConflictResolver(Resolver), S_OK);
        Source = std::make_unique<TestEventSource>(Owner.Window, Access.get(), Settings.Get());
        Sink = std::make_unique<RecordingSink>(Source.get());
    }
    void TearDown() override
    {
        if (Settings)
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
        auto Task = std::make_unique<CFileEnumUploader>(Access.get(), &Source->User, Sink.get(), Settings.Get());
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

    // alice's session for curl in its cookie jar.
    std::string CurlLogin()
    {
        std::string Jar = Root() + "/curl-cookies";
        std::string Login = Root() + "/curl-login.xml";
        std::ofstream(Login) << "<?xml version=\"1.0\"?><authorization><username>alice</username>"
                                "<password>alice-demo</password><domain>Lumavault</domain></authorization>";
        int Status = -1;
        std::string Out = PlvTest_RunProgram({"/usr/bin/curl", "-sS", "-o", "/dev/null", "-c", Jar, "-H",
                                              "Content-Type: text/xml", "--data-binary", "@" + Login,
                                              Url("/lvcgi/lv.py/Login")},
                                             &Status, {}, -1, -1, true);
        EXPECT_EQ(Status, 0) << Out;
        return Jar;
    }

    double CurlUpload()
    {
        FreshServer();
        std::string Jar = CurlLogin(), Config = Root() + "/curl-uploads";
        int Status = -1;
        std::string Out;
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

    // The documents the upload added: handle number, size and name.
    struct Uploaded {
        DWORD Number;
        DWORD Size;
        std::string Name;
    };
    std::vector<Uploaded> UploadedDocuments()
    {
        int Status = -1;
        std::string Out = PlvTest_RunProgram({"/usr/bin/python3", PlvTest_SourceDir() + "/gateway/tests/treecheck.py",
                                              "members", Repository, "Collection-14"},
                                             &Status);
        EXPECT_EQ(Status, 0) << Out;
        std::vector<Uploaded> Found;
        for (const std::string& Line : Lines(Out)) {
            size_t Dash = Line.find('-'), Blank = Line.find(' '), Second = Line.find(' ', Blank + 1);
            std::string Name = Line.substr(Second + 1);
            if (Name.rfind("f", 0) == 0)
                Found.push_back({(DWORD)std::stoul(Line.substr(Dash + 1, Blank - Dash - 1)),
                                 (DWORD)std::stoul(Line.substr(Blank + 1, Second - Blank - 1)), Name});
        }
        return Found;
    }

    // The uploaded documents as one list of starting items, into an empty C:\down.
    double BulkDownload(const std::vector<Uploaded>& documents)
    {
        std::vector<BYTE> Packed;
        for (const Uploaded& D : documents) {
            std::u16string Title(D.Name.begin(), D.Name.end());
            const WCHAR* Name = u"title";
            const WCHAR* Value = Title.c_str();
            BYTE* Record = NULL;
            EXPECT_EQ(LvxInfo_Build(&Name, &Value, 1, NULL, &Record), 0);
            Lvx_Put16(Record + LvxAtClass, ItemClassFile);
            Lvx_Put32(Record + LvxAtId, D.Number);
            Lvx_Put32(Record + LvxAtCount, D.Size);
            Packed.insert(Packed.end(), Record, Record + LvxInfoBlock_Size(Record));
            GlobalFree(Record);
        }
        std::filesystem::remove_all(Root() + "/C/down");
        EXPECT_TRUE(CreateDirectoryW(u"C:\\down", NULL));
        std::string Wide = Url("/lvcgi/lv.py/");
        std::u16string Base(Wide.begin(), Wide.end());
        auto Task = std::make_unique<CDocEnumVersionsDownloader>(Access.get(), &Source->User, Sink.get(), Settings.Get());
        EXPECT_EQ(Task->SetItems(u"C:\\down", Packed.data(), (int)documents.size(), FALSE), 1);
        int Before = Sink->Completions;
        auto Start = std::chrono::steady_clock::now();
        int Started = Task->Start(Base.c_str(), ItemClassCollection, Collection, FALSE);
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
        size_t Arrived = 0;
        for (int i = 0; i < Files; i++)
            Arrived += ReadLocalFile(Root() + "/C/down/" + FileName(i)) == FileBytes(i);
        EXPECT_EQ(Arrived, (size_t)Files);
        return Seconds;
    }

    // The same with connections kept between requests, as a user may switch on.
    double KeptDownload(const std::vector<Uploaded>& documents)
    {
        GatewayApp.Options().SetWord(SavedWord | HttpOption_KeepConnections);
        double Seconds = BulkDownload(documents);
        GatewayApp.Options().SetWord(SavedWord);
        return Seconds;
    }

    // newConnections: each Get asks the server to close after it, so curl
    // connects once per file as the client does by default.
    double CurlDownload(const std::vector<Uploaded>& documents, bool newConnections = false)
    {
        std::string Jar = CurlLogin(), Config = Root() + "/curl-downloads", Folder = Root() + "/curl-down";
        std::filesystem::remove_all(Folder);
        std::filesystem::create_directories(Folder);
        {
            std::ofstream Lines(Config);
            for (size_t i = 0; i < documents.size(); i++) {
                if (i != 0)
                    Lines << "next\n";
                Lines << "url = \"" << Url("/lvcgi/lv.py/Get/File-" + std::to_string(documents[i].Number)) << "\"\n"
                      << "cookie = \"" << Jar << "\"\noutput = \"" << Folder << "/" << documents[i].Name
                      << "\"\nsilent\nshow-error\nfail\n";
                if (newConnections)
                    Lines << "header = \"Connection: close\"\n";
            }
        }
        int Status = -1;
        auto Start = std::chrono::steady_clock::now();
        std::string Out = PlvTest_RunProgram({"/usr/bin/curl", "-K", Config}, &Status, {}, -1, -1, true);
        double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
        EXPECT_EQ(Status, 0) << Out;
        size_t Arrived = 0;
        for (int i = 0; i < Files; i++)
            Arrived += ReadLocalFile(Folder + "/" + FileName(i)) == FileBytes(i);
        EXPECT_EQ(Arrived, (size_t)Files);
        return Seconds;
    }

    static std::string ReadLocalFile(const std::string& path)
    {
        std::ifstream In(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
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

// Processor time, user and system, in seconds: of this process (the
// gateway's client), or of its children waited for (curl). Not getrusage:
// the platform's socket header gives timeval another layout.
enum class Whose { Self, Children };
double ProcessorSeconds(Whose whose)
{
    if (whose == Whose::Self) {
        timespec Now;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &Now);
        return (double)Now.tv_sec + Now.tv_nsec / 1e9;
    }
    tms Times;
    times(&Times);
    return (double)(Times.tms_cutime + Times.tms_cstime) / (double)sysconf(_SC_CLK_TCK);
}

TEST_F(BulkBench, DownloadOfTheUploadedFiles)
{
    BulkUpload(FALSE);
    std::vector<Uploaded> Documents = UploadedDocuments();
    ASSERT_EQ(Documents.size(), (size_t)Files);
    struct Row {
        const char* Name;
        double Seconds;
        double Processor;    // the client's: curl's, or this process's
    };
    auto Measure = [](const char* Name, Whose Who, const std::function<double()>& Run) {
        double Before = ProcessorSeconds(Who);
        double Seconds = Run();
        return Row{Name, Seconds, ProcessorSeconds(Who) - Before};
    };
    Row Rows[] = {Measure("curl, Get, one connection", Whose::Children, [&] { return CurlDownload(Documents); }),
                  Measure("curl, Get, a connection per file", Whose::Children,
                          [&] { return CurlDownload(Documents, true); }),
                  Measure("bulk download", Whose::Self, [&] { return BulkDownload(Documents); }),
                  Measure("bulk download, kept connections", Whose::Self, [&] { return KeptDownload(Documents); })};
    printf("\nBulk download of the %d uploaded files from a collection of %d documents\n", Files, Existing + Files);
    printf("%-42s %10s %10s %8s %14s\n", "", "seconds", "files/s", "x curl", "client ms/file");
    for (const Row& R : Rows)
        printf("%-42s %10.2f %10.1f %8.2f %14.3f\n", R.Name, R.Seconds, Files / R.Seconds, R.Seconds / Rows[0].Seconds,
               R.Processor * 1000 / Files);
}

}  // namespace
