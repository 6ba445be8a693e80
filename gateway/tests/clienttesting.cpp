/*
 * Runs HTTP client tests against an emulated server on the same machine and gives them the means
 * to look at both ends. SetUp registers the COM modules, starts the server, turns on the log and
 * attaches the thread to GatewayApp; TearDown undoes this, since GatewayApp outlives a single
 * test. A test starts a client and calls Run, which pumps messages until the owner has counted a
 * completion. What the client received is then read from its response, and what it sent from the
 * server's JSON log lines.
 */
#include "clienttesting.h"

#include "gateway/http/accessdata.h"
#include "gateway/base/gatewayapp.h"
#include "gateway/client/httpclientget.h"
#include "gateway/http/serverresponse.h"

#include "crypt/wincert.h"
#include "support/comptr.h"
#include "support/regkey.h"
#include "support/texthelpers.h"

#include <fstream>
#include <memory>

// The search resumes one character after each hit, so overlapping hits count: "aa" is found twice
// in "aaa".
size_t CountOf(const std::string& text, const std::string& what)
{
    size_t Found = 0;
    for (size_t At = text.find(what); At != std::string::npos; At = text.find(what, At + 1))
        Found++;
    return Found;
}

void HttpClientTest::SetUp()
{
    PlvRootTest::SetUp();
    // The thread record the socket cache lives in makes the thread's filters.
    std::vector<std::string> Argv = {PLV_REGSVR, "msxml3.dll", "XmlKit.dll", "PlvHtmlFilter.dll"};
    // Lets a derived fixture have further modules registered in the same run.
    for (const std::string& Module : MoreModules())
        Argv.push_back(Module);
    int Status = -1;
    std::string Out = PlvTest_RegisterModules(Argv, &Status);
    ASSERT_EQ(Status, 0) << Out;
    CachedConnection::Reset();
    ASSERT_TRUE(Server.Start(Root() + "/peer", {"--guest", "--seed", PlvTest_SourceDir() + "/tests/server/samples/demo.json"}));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\logs", NULL));
    RegistryKey(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\services\\PLVMRX\\Parameters")
        .SetString(u"C:\\logs", u"LogFolder");
    LVClientRegistryKey(u"LvOstra\\Settings").SetDword(u"CanLog", 1);
    // The module is initialised before the thread is attached, and both come before the log and
    // the options are used.
    ASSERT_EQ(GatewayApp.InitModule(GetModuleHandleW(NULL)), 1);
    ASSERT_NE(GatewayApp.AttachThread(NULL), nullptr);
    // The module keeps its log's name across tests; each root has its own.
    ASSERT_EQ(GatewayApp.Log().Open(u"C:\\logs"), S_OK);
    GatewayApp.Log().Init(&GatewayApp.Options());
    // The options belong to GatewayApp and last beyond this test, so TearDown puts this word back.
    SavedWord = GatewayApp.Options().GetWord();
    Owner.Window = Window.Create(GetModuleHandleW(NULL));
    ASSERT_NE(Owner.Window, nullptr);
    Settings = LvComPtr_Make<CGatewaySettings>(GatewayApp);
}

void HttpClientTest::TearDown()
{
    Settings.Reset();
    Server.Stop();
    GatewayThreadSocket* Kept = NULL;
    // The kept socket is closed before DetachThread, because the cache it lives in is part of the
    // thread record.
    if (GatewayApp.TakeThreadSocket(&Kept) == S_OK)
        GatewayApp.CloseThreadSocket(NULL, TRUE);
    GatewayApp.Options().SetWord(SavedWord);
    GatewayApp.DetachThread(NULL);
    // Closes the log's file while the handles of this test are still there.
    GatewayApp.Log().Init(NULL);
    // Comes after the detach, when the thread's objects no longer hold their modules loaded.
    CoFreeUnusedLibraries();
    PlvRootTest::TearDown();
}

// Gives no sign of whether it ended by a completion or by the time limit, so callers check the
// outcome themselves. It does not reset the count either: a value left above zero ends the next
// run once the queue is empty.
void HttpClientTest::Run(DWORD limitMs)
{
    ULONGLONG Deadline = GetTickCount64() + limitMs;
    MSG Message;
    while (GetTickCount64() < Deadline) {
        if (PeekMessageW(&Message, NULL, 0, 0, PM_REMOVE)) {
            // A message that IsDialogMessageW has handled must not be dispatched a second time.
            if (!IsDialogMessageW(Message.hwnd, &Message))
                DispatchMessageW(&Message);
            // The queue is drained before the completions are looked at, so messages already
            // waiting at a completion are still delivered.
            continue;
        }
        if (Owner.Completions > 0)
            return;
        // The wait is cut at 10 ms so that the completion count and the deadline are checked even
        // when no message arrives.
        MsgWaitForMultipleObjects(0, NULL, FALSE, 10, QS_ALLINPUT);
    }
}

std::string HttpClientTest::LogText()
{
    WString Name;
    GatewayApp.Log().GetFileName(Name);
    // Write sharing is needed because the log may still have the file open for writing.
    HANDLE File = CreateFileW(Name.GetText(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0,
                              NULL);
    if (File == INVALID_HANDLE_VALUE)
        return "";
    std::string Text;
    char Buffer[4096];
    DWORD Read = 0;
    while (ReadFile(File, Buffer, sizeof Buffer, &Read, NULL) && Read > 0)
        Text.append(Buffer, Read);
    CloseHandle(File);
    return Text;
}

// An empty text can mean an empty body, no body or a failed clone.
std::string HttpClientTest::BodyOf(CHttpClient* client)
{
    CHttpContentData* Body = client->GetResponse()->EnsureBody();
    LvComPtr<IStream> Stream;
    if (Body == NULL || FAILED(Body->CloneStream(Stream.Put())))
        return "";
    std::string Text;
    char Buffer[4096];
    ULONG Read = 0;
    // A stream may report its end with a success code, so the byte count has to end the loop.
    while (SUCCEEDED(Stream->Read(Buffer, sizeof Buffer, &Read)) && Read > 0)
        Text.append(Buffer, Read);
    Stream.Reset();
    return Text;
}

void HttpClientTest::Serve(const std::string& name, const std::string& bytes)
{
    // Binary mode keeps line ends as given, and the temporary stream closes the file at the end of
    // the statement, before a request can ask for it.
    std::ofstream(Server.Folder() + "/" + name, std::ios::binary) << bytes;
}

namespace {

// The text of a JSON line's string field, or the digits of a number field.
std::string Field(const std::string& line, const std::string& name)
{
    size_t At = line.find("\"" + name + "\": ");
    if (At == std::string::npos)
        return "";
    // The four are the two quotes, the colon and the space around the name, so At lands on the
    // value's first character.
    At += name.size() + 4;
    if (line[At] != '"')
        return line.substr(At, line.find_first_of(",}", At) - At);
    // Escapes are not looked at: the value ends at the next quote. RequestBodyOf does its own
    // decoding for that reason.
    size_t End = line.find('"', At + 1);
    return line.substr(At + 1, End - At - 1);
}

}  // namespace

std::vector<std::string> RequestLinesOf(const PlvEmulatedServer& server)
{
    std::vector<std::string> Lines;
    // A log line without the field still adds an empty entry, so the indexes match those of
    // LogLines.
    for (const std::string& Line : server.LogLines())
        Lines.push_back(Field(Line, "request_line"));
    return Lines;
}

std::string RequestBodyOf(const std::string& logLine)
{
    size_t At = logLine.find("\"body\": \"");
    if (At == std::string::npos)
        return "";
    std::string Body;
    // The log writes characters outside ASCII as \uXXXX, pairs of them for
    // a surrogate pair: collected and converted together.
    std::u16string Wide;
    // The nine characters skipped are the key, its colon and space, and the opening quote.
    for (size_t I = At + 9; I < logLine.size() && logLine[I] != '"'; I++) {
        bool Escape = logLine[I] == '\\' && I + 1 < logLine.size();
        if (Escape && logLine[I + 1] == 'u' && I + 5 < logLine.size()) {
            Wide += (char16_t)std::stoi(logLine.substr(I + 2, 4), nullptr, 16);
            I += 5;
            continue;
        }
        Body += Wide_ToUtf8(Wide);
        Wide.clear();
        if (!Escape) {
            Body += logLine[I];
            continue;
        }
        // Taking the escaped character here keeps an escaped quote from ending the loop.
        char C = logLine[++I];
        Body += C == 'r' ? '\r' : C == 'n' ? '\n' : C == 't' ? '\t' : C;
    }
    return Body + Wide_ToUtf8(Wide);
}

std::string ListingPeer(const std::vector<std::string>& words)
{
    std::vector<std::string> Argv = {"/usr/bin/python3", PlvTest_SourceDir() + "/xml/tests/listingpeer.py"};
    Argv.insert(Argv.end(), words.begin(), words.end());
    int Status = -1;
    std::string Out = PlvTest_RunProgram(Argv, &Status, {}, -1, -1, true);
    // ASSERT_EQ needs a function returning void, so a failure is recorded and the output is
    // returned all the same.
    EXPECT_EQ(Status, 0) << Out;
    return Out;
}

void HttpClientTest::LogIn(CLVAccessData* access)
{
    std::unique_ptr<CHttpClientXmlPost> Client(Bind<CHttpClientXmlPost>(Url("/lvcgi/lv.py/Login")));
    ASSERT_EQ(Client->SetBody(u"<?xml version=\"1.0\"?><authorization><username>alice</username>"
                              u"<password>alice-demo</password></authorization>"),
              0);
    ASSERT_EQ(Client->Start(), 0);
    Run();
    CHttpMessageHeaderBuffer* Answer = Client->GetResponse()->EnsureContentData();
    // A run that timed out shows up here, as Run itself reports nothing.
    ASSERT_EQ(Answer->Status, 200u);
    access->TakeLoginCookies(*Answer);
    ASSERT_FALSE(access->cookieText.empty());
}

std::vector<std::string> HttpClientTest::RequestLines() const { return RequestLinesOf(Server); }

std::vector<int> HttpClientTest::ClientPorts(const PlvEmulatedServer& server) const
{
    std::vector<int> Ports;
    // Equal ports in two entries point to requests sent over one kept connection, and a line
    // without the field gives 0.
    for (const std::string& Line : server.LogLines())
        Ports.push_back(atoi(Field(Line, "peer_port").c_str()));
    return Ports;
}

std::string HttpClientTest::LastRequest() const
{
    std::vector<std::string> Lines = Server.LogLines();
    return Lines.empty() ? "" : RequestTextOf(Lines.back());
}

std::string RequestTextOf(const std::string& Line)
{
    std::string Out = Field(Line, "request_line") + "\r\n";
    size_t At = Line.find("\"headers\": [");
    size_t End = At == std::string::npos ? At : Line.find("]", At);
    // Each header line is a JSON text; ours carry no escapes.
    for (size_t Quote = Line.find('"', At + 12); At != std::string::npos && Quote < End;
         Quote = Line.find('"', Quote + 1)) {
        size_t Close = Line.find('"', Quote + 1);
        Out += Line.substr(Quote + 1, Close - Quote - 1) + "\r\n";
        // Moves to the closing quote, so the loop's step finds the next header's opening one.
        Quote = Close;
    }
    return Out + "\r\n";
}

void HttpClientTest::TrustAuthority(const PlvTestCa& ca)
{
    std::string Der = ca.CaDer();
    PCCERT_CONTEXT Authority = CertCreateCertificateContext(X509_ASN_ENCODING, (const BYTE*)Der.data(), (DWORD)Der.size());
    ASSERT_NE(Authority, nullptr);
    HCERTSTORE Roots = CertOpenSystemStoreW(0, u"ROOT");
    ASSERT_NE(Roots, nullptr);
    // Not fatal, so the store and the context are still released below. CERT_STORE_ADD_NEW fails
    // if the authority is already there, so a test adds it once.
    EXPECT_TRUE(CertAddCertificateContextToStore(Roots, Authority, CERT_STORE_ADD_NEW, NULL));
    CertCloseStore(Roots, 0);
    CertFreeCertificateContext(Authority);
}
