// The gateway log: its file in the Gateway folder, its switch, per-thread
// files, and the secrets it never writes.
#include "gateway/base/gatewayapp.h"
#include "gateway/base/gatewaylog.h"
#include "gateway/http/httpdump.h"
#include "gateway/base/secretmask.h"

#include "support/gatewayoptions.h"
#include "support/regkey.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Gives each test a root whose registry names C:\logs as the log folder. The logs then appear in
// its Gateway subfolder and the dumps in its HttpDump subfolder.
class GatewayLogTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        ASSERT_TRUE(CreateDirectoryW(u"C:\\logs", NULL));
        RegistryKey(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\services\\PLVMRX\\Parameters")
            .SetString(u"C:\\logs", u"LogFolder");
    }
    // The files of a folder below the root's drive C.
    std::vector<std::string> Files(const std::string& Folder) const
    {
        // The names come in the order readdir gives them, which is not sorted, and a folder that
        // cannot be opened gives an empty list.
        std::vector<std::string> Names;
        DIR* Dir = opendir((Root() + "/C/" + Folder).c_str());
        if (Dir == NULL)
            return Names;
        while (dirent* Entry = readdir(Dir))
            if (Entry->d_name[0] != '.')
                Names.push_back(Entry->d_name);
        closedir(Dir);
        return Names;
    }
    // Log started with CanLog on.
    static void StartLog(GatewayOptions& Options, GatewayLog& Log)
    {
        // The switch must be in the registry before Init, which decides whether the log is on.
        // Callers wrap this in ASSERT_NO_FATAL_FAILURE, as the ASSERT below ends only this
        // function.
        LVClientRegistryKey(u"LvOstra\\Settings").SetDword(u"CanLog", 1);
        Log.Init(&Options);
        ASSERT_TRUE(Log.IsEnabled());
    }
    std::string Read(const std::string& Path) const
    {
        // Opened as binary so that the \r\n of the lines is compared as written. A file that is
        // not there reads as an empty string.
        std::ifstream In(Root() + "/C/" + Path, std::ios::binary);
        std::stringstream Out;
        Out << In.rdbuf();
        return Out.str();
    }
};

TEST_F(GatewayLogTest, WritesIntoTheGatewayFolderWhileCanLogIsOn)
{
    GatewayOptions Off;
    GatewayLog Quiet;
    // CanLog has not been set in this root yet, so the log stays off and Write reports 0.
    Quiet.Init(&Off);
    EXPECT_FALSE(Quiet.IsEnabled());
    EXPECT_EQ(Quiet.Write("nothing", TRUE, FALSE), 0);

    LVClientRegistryKey(u"LvOstra\\Settings").SetDword(u"CanLog", 1);
    GatewayOptions On;
    GatewayLog Log;
    Log.Init(&On);
    ASSERT_TRUE(Log.IsEnabled());
    Log.PrintfNoTime("first %d", 1);
    Log.Printf("second");
    // Unlike the two calls before it, this one adds no line end, which is why the text below ends
    // right after the words.
    Log.PrintfWRaw(u"third %s", u"wide");
    std::vector<std::string> Names = Files("logs/Gateway");
    ASSERT_EQ(Names.size(), 1u);
    SYSTEMTIME Now;
    GetLocalTime(&Now);
    char Expected[64];
    // Month, day and the process id in upper-case hex: on 5 March, process 6699 gives
    // -0305-1A2B.log.
    snprintf(Expected, sizeof Expected, "-%02d%02d-%X.log", Now.wMonth, Now.wDay, GetCurrentProcessId());
    // The test program is no image of the system, so its name is unknown.
    EXPECT_EQ(Names[0], "LVX" + std::string(Expected));
    std::string Text = Read("logs/Gateway/" + Names[0]);
    ASSERT_EQ(Text.rfind("first 1\r\n", 0), 0u) << Text;
    // hh:mm:ss and a blank before a stamped line.
    EXPECT_EQ(Text.substr(9 + 2, 1), ":");
    // The first line, with its \r\n, takes 9 characters, so the stamp starts at 9. Its first colon
    // stands at 9 + 2, and after the 8 characters of hh:mm:ss the blank and the text begin at 9 +
    // 8.
    EXPECT_EQ(Text.substr(9 + 8, 8), " second\r");
    EXPECT_EQ(Text.substr(Text.size() - 10), "third wide");

    // An empty folder turns the log off.
    EXPECT_EQ(Log.Open(u""), S_FALSE);
    EXPECT_FALSE(Log.IsEnabled());
}

// Each line is appended to what the file holds at that moment: a log that
// was there keeps its text, one deleted between lines is made again, and
// one moved away keeps what it had while the next line starts a new file.
TEST_F(GatewayLogTest, LinesFollowTheFileOfTheNameAsItIsAtEachWrite)
{
    GatewayOptions Options;
    GatewayLog Log;
    ASSERT_NO_FATAL_FAILURE(StartLog(Options, Log));
    WString Name;
    Log.GetFileName(Name);
    // Puts text at the log's own name before its first line, as a log from earlier would have.
    ASSERT_EQ(GatewayFile_Append(Name.GetText(), "earlier\r\n"), 1);
    Log.PrintfNoTime("one");
    Log.PrintfNoTime("two");
    std::vector<std::string> Names = Files("logs/Gateway");
    ASSERT_EQ(Names.size(), 1u);
    const std::string Path = "logs/Gateway/" + Names[0];
    EXPECT_EQ(Read(Path), "earlier\r\none\r\ntwo\r\n");

    ASSERT_TRUE(DeleteFileW(Name.GetText()));
    Log.PrintfNoTime("three");
    EXPECT_EQ(Read(Path), "three\r\n");

    // The moved file must keep just the line it had, and the next line must start a new file at
    // the old name.
    ASSERT_TRUE(MoveFileExW(Name.GetText(), u"C:\\logs\\moved.log", 0));
    Log.PrintfNoTime("four");
    EXPECT_EQ(Read("logs/moved.log"), "three\r\n");
    EXPECT_EQ(Read(Path), "four\r\n");
}

// The file stays open between lines, yet another program appending to it,
// moving it away, removing it or putting another file at its name sees
// the same as between two opens: each line whole, in order, in the file
// that has the name at the time of its write.
TEST_F(GatewayLogTest, LinesStayWholeAndInOrderBesideOtherProgramsChangingTheFile)
{
    GatewayOptions Options;
    GatewayLog Log;
    ASSERT_NO_FATAL_FAILURE(StartLog(Options, Log));
    Log.PrintfNoTime("start");
    std::vector<std::string> Names = Files("logs/Gateway");
    ASSERT_EQ(Names.size(), 1u);
    const std::string Folder = Root() + "/C/logs/Gateway/", Name = Names[0];
    // Long lines, so that a line cut or mixed with another cannot go unseen.
    const std::string Padding(300, 'x');
    constexpr int Lines = 400;
    PlvClientProgram Other;
    // The shell opens the file anew for each line through >>, so its appends fall between the
    // log's own. The word sh after the script fills $0 and the path becomes $1; the doubled
    // backslashes leave \r\n for printf to expand.
    ASSERT_TRUE(Other.Start({"/bin/sh", "-c",
                             "i=0; while [ $i -lt " + std::to_string(Lines) + " ]; do printf 'other %d " + Padding +
                                 "\\r\\n' $i >> \"$1\"; i=$((i+1)); done",
                             "sh", Folder + Name}));
    auto Writer = [&](const char* Who) {
        for (int I = 0; I < Lines; I++)
            Log.PrintfNoTime("%s %d %s", Who, I, Padding.c_str());
    };
    std::thread Second(Writer, "second");
    // The first writer runs on this thread while the second thread and the shell are writing, so
    // three writers overlap on one file.
    Writer("first");
    Second.join();
    int Status = -1;
    Other.Finish(&Status);
    ASSERT_EQ(Status, 0);
    std::map<std::string, int> Next;
    std::istringstream Text(Read("logs/Gateway/" + Name));
    std::string Line;
    // This line was written before the other writers started, so it has to be the first. Reading
    // up to \n leaves the \r at the end of each line.
    ASSERT_TRUE(std::getline(Text, Line));
    EXPECT_EQ(Line, "start\r");
    while (std::getline(Text, Line)) {
        char Who[16];
        int Number = -1, End = 0;
        // %n stores how far the scan came and does not count in the result, hence 2. For a line
        // starting with "first 12 " End is 9, where the padding has to begin.
        ASSERT_EQ(sscanf(Line.c_str(), "%15s %d %n", Who, &Number, &End), 2) << Line;
        ASSERT_EQ(Line.substr((size_t)End), Padding + "\r") << Line;
        // Each writer's count starts at 0 and goes up by one per line, so a lost, repeated or
        // swapped line fails here, while the writers may mix freely among themselves.
        ASSERT_EQ(Number, Next[Who]++) << Line;
    }
    // Also catches lines missing at the end of a writer's run, which the check in the loop cannot
    // see.
    EXPECT_EQ(Next, (std::map<std::string, int>{{"first", Lines}, {"second", Lines}, {"other", Lines}}));

    // The steps build on each other: each one acts on the file that the step before left at the
    // log's name.
    struct Step {
        const char* Command;      // run by another program in the Gateway folder; $1 is the log's name
        const char* Moved;        // where the log's text went, or NULL
        const char* Line;         // the next line written
        const char* Name;         // what the name holds then
    } Steps[] = {
        {"mv \"$1\" moved.log", "moved.log", "after a move", "after a move\r\n"},
        {"rm \"$1\"", NULL, "after a removal", "after a removal\r\n"},
        {"printf 'put there\\r\\n' > new.log && mv new.log \"$1\"", NULL, "after a replacement",
         "put there\r\nafter a replacement\r\n"},
    };
    // All the text so far, which must turn up unchanged in moved.log after the first step.
    const std::string Before = Read("logs/Gateway/" + Name);
    for (const Step& S : Steps) {
        // The script gets the log's name as $1 and the folder as $2. It has ended before the next
        // line is logged, so the change is complete by then.
        std::string Out = PlvTest_RunProgram({"/bin/sh", "-c", std::string("cd \"$2\" && ") + S.Command, "sh", Name,
                                              Folder},
                                             &Status, {}, -1, -1, true);
        ASSERT_EQ(Status, 0) << S.Command << ": " << Out;
        Log.PrintfNoTime("%s", S.Line);
        // The name holds only what the step left there and the new line; after the removal, for
        // instance, nothing of the earlier text comes back.
        EXPECT_EQ(Read("logs/Gateway/" + Name), S.Name) << S.Command;
        if (S.Moved != NULL) {
            EXPECT_EQ(Read("logs/Gateway/" + std::string(S.Moved)), Before) << S.Command;
        }
    }
    // The file kept open goes with the logging switch.
    Log.Init(NULL);
    EXPECT_FALSE(Log.IsEnabled());
    // Each entry in this folder is a link to what a descriptor has open, so a log file still held
    // would show by its path.
    DIR* Descriptors = opendir("/proc/self/fd");
    ASSERT_NE(Descriptors, nullptr);
    while (dirent* Entry = readdir(Descriptors)) {
        char Path[4096];
        // readlinkat writes no terminating zero, so the path is built from the length N. Entries
        // that are not links, such as the dot entries, give -1 and are passed over.
        ssize_t N = readlinkat(dirfd(Descriptors), Entry->d_name, Path, sizeof Path - 1);
        if (N > 0) {
            EXPECT_EQ(std::string(Path, (size_t)N).find("/logs/Gateway/"), std::string::npos) << Entry->d_name;
        }
    }
    closedir(Descriptors);
}

TEST_F(GatewayLogTest, GivenFolderIsRememberedAndThreadsGetFilesOfTheirOwn)
{
    ASSERT_TRUE(CreateDirectoryW(u"C:\\alt", NULL));
    // With this value set, the two threads below write to files of their own; in the test above,
    // without it, both threads share one file.
    LVClientRegistryKey(u"LvOstra\\Settings").SetDword(u"CanAppendToLog", 1);
    GatewayOptions Options;
    GatewayLog Log;
    Log.Init(&Options);
    EXPECT_FALSE(Log.IsEnabled());
    // CanLog is not set here, so Init leaves the log off and it is the given folder that turns it
    // on.
    EXPECT_EQ(Log.Open(u"C:\\alt"), S_OK);
    EXPECT_TRUE(Log.IsEnabled());
    WCHAR Folder[MAX_PATH];
    EXPECT_EQ(Log.GetLogFolder(Folder, MAX_PATH), 1);
    // The folder comes back as it was given, without the Gateway subfolder in which the files are
    // made.
    EXPECT_EQ(std::u16string(Folder), u"C:\\alt");
    Log.PrintfNoTime("main");
    // Joined at once, so the worker's line is written before the folder is read.
    std::thread([&] { Log.PrintfNoTime("worker"); }).join();
    std::vector<std::string> Names = Files("alt/Gateway");
    ASSERT_EQ(Names.size(), 2u);
    EXPECT_NE(Names[0], Names[1]);
    for (const std::string& Name : Names)
        EXPECT_EQ(Name.rfind("LVX-", 0), 0u) << Name;
}

TEST_F(GatewayLogTest, CompressionLines)
{
    GatewayOptions Options;
    GatewayLog Log;
    ASSERT_NO_FATAL_FAILURE(StartLog(Options, Log));
    // A size of ~0ULL means that there is none: as the first argument the data could not be
    // expanded, as the second it could not be compressed. 3000000000 lies above the signed 32-bit
    // range and must still print in full.
    Log.LogCompression(~0ULL, 3000000000ULL);
    Log.LogCompression(10, ~0ULL);
    // With both sizes known the ratio is printed: 50 of 200 bytes is 25.0%.
    Log.LogCompression(200, 50);
    std::vector<std::string> Names = Files("logs/Gateway");
    ASSERT_EQ(Names.size(), 1u);
    EXPECT_EQ(Read("logs/Gateway/" + Names[0]),
              "Content data is compressed (3000000000 bytes) but could not be expanded\r\n"
              "Content data (10 bytes) could not be compressed\r\n"
              "Compression statistics:\r\n Original data: 200 bytes\r\n Packed data: 50 bytes (compressed to 25.0% of "
              "original)\r\n\r\n");
}

TEST(GatewaySecretTest, EverySecretOfHeadersFormsAndXmlIsMasked)
{
    // Names match in any case, and also as the end of a longer name, as in X-PassWord=. A header's
    // continuation line is masked too, keeping its leading blank, and a CDATA wrapper stays around
    // the mask. An element merely starting with the name, such as passwords, is left alone. The
    // \xC9 literals are split because the C of Cookie would otherwise be read as another hex
    // digit.
    struct Case {
        const char* Text;
        const char* Masked;
    } Cases[] = {
        {"GET / HTTP/1.1\r\nAuthorization: Basic dXNlcjpwdw==\r\nHost: srv\r\n",
         "GET / HTTP/1.1\r\nAuthorization: [VALUE-HIDDEN-INTENTIONALLY]\r\nHost: srv\r\n"},
        {"Proxy-Authorization: NTLM abc\r\nauthorization: Negotiate def\r\n",
         "Proxy-Authorization: [VALUE-HIDDEN-INTENTIONALLY]\r\nauthorization: [VALUE-HIDDEN-INTENTIONALLY]\r\n"},
        {"Cookie: LVSESSION=42\r\nSet-Cookie: a=1;\r\n path=/\r\nServer: x\r\n",
         "Cookie: [VALUE-HIDDEN-INTENTIONALLY]\r\nSet-Cookie: [VALUE-HIDDEN-INTENTIONALLY]\r\n "
         "[VALUE-HIDDEN-INTENTIONALLY]\r\nServer: x\r\n"},
        {"Authorization: Basic x", "Authorization: [VALUE-HIDDEN-INTENTIONALLY]"},
        {"user=me&password=s3cret&newpassword=n3w&x=1", "user=me&password=*******&newpassword=*******&x=1"},
        {"COOKIE: a=1\r\nX-PassWord=no\r\nPASSWORD=s3cret\r\n\xC9" "Cookie: b=2",
         "COOKIE: [VALUE-HIDDEN-INTENTIONALLY]\r\nX-PassWord=*******\r\nPASSWORD=*******\r\n"
         "\xC9" "Cookie: [VALUE-HIDDEN-INTENTIONALLY]"},
        {"<login><user>me</user><password><![CDATA[s3cret]]></password><newpassword>n3w</newpassword>"
         "<password>again</password></login>",
         "<login><user>me</user><password><![CDATA[*******]]></password><newpassword>*******</newpassword>"
         "<password>*******</password></login>"},
        {"<passwords>kept</passwords>", "<passwords>kept</passwords>"},
        {"no secrets here", "no secrets here"},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(GatewaySecret_Mask(C.Text), C.Masked) << C.Text;

    // Works on the string in place, keeps the element's attributes, and returns whether there was
    // anything to mask.
    std::string One = "<a><password x=\"1\">pw</password></a>";
    EXPECT_TRUE(MaskXmlElementText("password", One));
    EXPECT_EQ(One, "<a><password x=\"1\">*******</password></a>");
    std::string None = "<a>pw</a>";
    EXPECT_FALSE(MaskXmlElementText("password", None));
}

TEST_F(GatewayLogTest, NoSecretReachesTheFile)
{
    GatewayOptions Options;
    GatewayLog Log;
    ASSERT_NO_FATAL_FAILURE(StartLog(Options, Log));
    // The secrets come in as arguments, apart from the names that mark them, so they can be
    // recognised only in the finished text. This holds for the raw call as well.
    Log.PrintfRaw("POST /lvcgi/lv.py/ApplyLogin HTTP/1.1\r\nAuthorization: Basic %s\r\nCookie: %s\r\n\r\n%s",
                  "dXPvrjmhM5NsYBI=", "LVSESSION=abc", "user=me&password=s3cret");
    Log.PrintfW(u"<password>%s</password>", u"s3cret");
    std::vector<std::string> Names = Files("logs/Gateway");
    ASSERT_EQ(Names.size(), 1u);
    std::string Text = Read("logs/Gateway/" + Names[0]);
    for (const char* Secret : {"dXPvrjmhM5NsYBI=", "LVSESSION=abc", "s3cret"})
        EXPECT_EQ(Text.find(Secret), std::string::npos) << Secret << " in " << Text;
    // Shows that the lines were written at all; an empty file would pass the loop above.
    EXPECT_NE(Text.find("password=*******"), std::string::npos) << Text;
}

}  // namespace

namespace {

class HttpDumpTest : public GatewayLogTest {
protected:
    // GatewayApp outlives the test, so both option bits are cleared again, or a later test would
    // start with them on.
    void TearDown() override
    {
        GatewayApp.Options().Change(0x2000, 0);
        GatewayApp.Options().Change(0x4000, 0);
        GatewayLogTest::TearDown();
    }
    static void SetHeader(CHttpMessageHeaderBufferContiguous& Header, const char* Text)
    {
        ASSERT_EQ(Header.AppendRaw(Text, (DWORD)strlen(Text)), S_OK);
    }
};

TEST_F(HttpDumpTest, FileNamesOfDirectAndProxiedRequests)
{
    // The bracket holds the last two parts of the path, joined by an underscore. For a proxied
    // request the host comes from the full address in the path, without its port: srv.corp, not
    // proxy. The third name is cut after 39 characters, which leaves 16 of its 30 digits.
    struct Case {
        const char* Host;
        const char* Path;
        const char* Proxy;
        const char* Prefix;
    } Cases[] = {
        {"srv", "/lvcgi/lv.py/Get/Document-12", "", "srv[Get_Document-12]REQ_"},
        {"proxy", "http://srv.corp:8080/lvweb/View/Collection-1", "proxy:3128", "srv.corp[View_Collection-1]REQ_"},
        {"srv", "/lvcgi/lv.py/ApplyUpload/Collection-123456789012345678901234567890", "",
         "srv[ApplyUpload_Collection-1234567890123456]REQ_"},
    };
    for (const Case& C : Cases) {
        HttpDumpRequest Request;
        Request.Host = C.Host;
        Request.Path = C.Path;
        Request.Proxy = C.Proxy;
        std::u16string Path;
        ASSERT_EQ(HttpDump_MakeFileName(Request, "REQ", Path), 1);
        std::u16string Expected = std::u16string(u"C:\\logs\\HttpDump\\") + std::u16string(C.Prefix, C.Prefix + strlen(C.Prefix));
        // Only the start and the ending are compared; what stands between them is not laid down
        // here.
        EXPECT_EQ(Path.substr(0, Expected.size()), Expected) << C.Path;
        EXPECT_EQ(Path.substr(Path.size() - 4), u".log");
    }
}

TEST_F(HttpDumpTest, DumpsMaskSecretsAndLeaveBinaryContentOut)
{
    CHttpMessageHeaderBufferContiguous Header;
    SetHeader(Header, "POST /lvcgi/lv.py/ApplyUpload HTTP/1.1\r\nAuthorization: Basic dXPvrjmhM5NsYBI=\r\n"
                      "Cookie: VelinUser=abc\r\n\r\n");
    CHttpContentDataStream Body(&Header, FALSE);
    // 23 is the length of the text without its terminating zero.
    Body.Write("user=me&password=s3cret", 23);
    HttpDumpRequest Request;
    Request.Host = "srv";
    Request.Path = "/lvcgi/lv.py/ApplyUpload";
    Request.Header = &Header;
    Request.Body = &Body;
    HttpDump_WriteRequest(Request, FALSE);
    // The write has stored the name of its file in the request, and the appends below go to that
    // file.
    ASSERT_FALSE(Request.DumpPath.empty());
    // The last argument tells text from content. With FALSE only the size is noted, and with TRUE
    // the bytes go in as they are.
    HttpDump_AppendData("FILEBYTES", Request, 9, FALSE);
    HttpDump_AppendData("--boundary--\r\n", Request, 14, TRUE);
    // With this option on, the same call with FALSE writes the bytes themselves, which is why the
    // dump ends in FILEBYTES.
    GatewayApp.Options().Change(0x2000, 1);
    HttpDump_AppendData("FILEBYTES", Request, 9, FALSE);
    std::string Dump = Read("logs/HttpDump/" + std::string(Request.DumpPath.begin() + 17, Request.DumpPath.end()));
    for (const char* Secret : {"dXPvrjmhM5NsYBI=", "VelinUser=abc", "s3cret"})
        EXPECT_EQ(Dump.find(Secret), std::string::npos) << Secret << " in " << Dump;
    EXPECT_NE(Dump.find("Authorization: [VALUE-HIDDEN-INTENTIONALLY]\r\n"), std::string::npos) << Dump;
    // One string covers all three appends, so their order and the lack of anything between them
    // are checked too.
    EXPECT_NE(Dump.find("password=*******<<<CONTENT DATA 9 BYTES>>>\r\n--boundary--\r\nFILEBYTES"), std::string::npos)
        << Dump;

    // TRUE hides the whole body behind a fixed line, although the option that shows content is
    // still on.
    HttpDump_WriteRequest(Request, TRUE);
    Dump = Read("logs/HttpDump/" + std::string(Request.DumpPath.begin() + 17, Request.DumpPath.end()));
    EXPECT_NE(Dump.find("\r\n\r\n[content-data intentionally hidden]\r\n"), std::string::npos) << Dump;

    // A binary reply shows its header and its size only.
    CHttpMessageHeaderBuffer Reply;
    for (const char* Line : {"HTTP/1.1 200 OK", "Content-Type: application/octet-stream", "Set-Cookie: VelinUser=new"})
        Reply.AppendLine(Line, (DWORD)strlen(Line), FALSE);
    // The lines are added one by one and parsed together, before the content stream is built on
    // the header.
    Reply.Parse();
    CHttpContentDataStream Data(&Reply, FALSE);
    Data.Write("\x01\x02\x03", 3);
    HttpDump_WriteResponse(Request, &Reply, &Data);
    std::vector<std::string> Names = Files("logs/HttpDump");
    // The response file's name is not handed back here, so it is looked up by the RSP mark that
    // takes the place of REQ. If none is found, Response stays empty and the comparison fails.
    std::string Response;
    for (const std::string& Name : Names)
        if (Name.find("]RSP_") != std::string::npos)
            Response = Read("logs/HttpDump/" + Name);
    // Compared as a whole, so nothing of the three bytes can slip in; the content option is still
    // on and makes no difference for this reply.
    EXPECT_EQ(Response, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                        "Set-Cookie: [VALUE-HIDDEN-INTENTIONALLY]\r\n<<<CONTENT DATA 3 BYTES>>>\r\n");
}

}  // namespace
