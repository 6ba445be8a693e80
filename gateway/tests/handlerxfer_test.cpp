// The handler's transfers end to end, as another program uses them: the
// handler made by its ProgID logs in, uploads a document and a new version,
// downloads it whole, as version 1 and by range, and locks and unlocks it,
// meeting another user's lock; each step is read back from the repository
// and the request log, and a cancel from another thread ends a download.
#include "handlertesting.h"

#include "clienttesting.h"
#include "gateway/base/lvostatus.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "testing/waitfor.h"
#include "testing/localfile.h"

#include <fstream>
#include <sstream>
#include <thread>

namespace {

// Makes repeatable binary content with a linear congruential generator, so that a test can compare
// a transfer with what it sent. The state wraps at 32 bits and bits 16 to 23 become the next byte:
// seed 5 steps to 1222621274, which gives 0xDF as the first byte. Another seed gives other bytes,
// which tells versions apart.
std::string Pattern(size_t size, unsigned seed)
{
    std::string Bytes;
    for (unsigned State = seed; Bytes.size() < size;) {
        State = State * 1103515245u + 12345u;
        Bytes += (char)(State >> 16);
    }
    return Bytes;
}

// Replaces a file that is already there. The ASSERT returns from this helper alone, so the calling
// test runs on after a failure to create the file.
void WriteLocal(const WCHAR* path, const std::string& bytes)
{
    HANDLE File = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(File, INVALID_HANDLE_VALUE);
    DWORD Written = 0;
    EXPECT_TRUE(WriteFile(File, bytes.data(), (DWORD)bytes.size(), &Written, NULL));
    CloseHandle(File);
}

std::string ReadLocal(const WCHAR* path) { return PlvTest_ReadLocalFile(path); }

// Adds a local directory for transfers, a fault queue for the server and helpers that start an
// operation and wait for it. The helpers return the start's status when it is not 0, otherwise the
// status of the finished operation, so a test checks one number for both.
class HandlerTransferTest : public GatewayHandlerTest {
protected:
    // Tests write a line into this file before a request: the command, then the fault the server
    // is to show on it.
    std::vector<std::string> ServerOptions() override { return {"--fault-queue", Root() + "/faults"}; }
    void SetUp() override
    {
        GatewayHandlerTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function. Without this check
        // the code below would go on with a half-built test ground.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(CreateDirectoryW(u"C:\\up", NULL));
    }
    // A rendition upload's reply is read as an item list.
    std::vector<std::string> MoreModules() override { return {"GatewayItems.dll"}; }
    // A field of the document the repository keeps ("locked_by", the
    // preferred version's "content" path).
    std::string Document(int number, const std::string& what)
    {
        // The script indexes the items by handle and picks one. For "content" it takes the
        // preferred version, which counts from 1, hence the -1, and writes that version's bytes as
        // hex. Other fields are printed as Python shows them, so a missing or null one comes back
        // as "None".
        std::vector<std::string> Argv{
            "/usr/bin/python3", "-c",
            "import json,sys,os; r=sys.argv[1]; i={i['handle']: i for i in json.load(open(r+'/repository.json'))"
            "['items']}[sys.argv[2]]\n"
            "if sys.argv[3] == 'content':\n"
            " v=i['versions'][i['preferred']-1]; sys.stdout.write(open(r+'/content/'+v['handle'],'rb').read().hex())\n"
            "else: print(i.get(sys.argv[3]))",
            Root() + "/repository", "File-" + std::to_string(number), what};
        int Status = -1;
        std::string Out = PlvTest_RunProgram(Argv, &Status, {}, -1, -1, true);
        EXPECT_EQ(Status, 0) << Out;
        // Cuts the line feed that print adds. The hex output has none, so find gives npos and the
        // whole text is kept.
        return Out.substr(0, Out.find('\n'));
    }
    // Matches the form of Python's bytes.hex(), lower case and two digits a byte, so the result
    // compares directly with Document's "content". The loop variable is unsigned so that bytes
    // above 0x7F index the table correctly: 0xDF gives 13 and 15, "df".
    static std::string Hex(const std::string& bytes)
    {
        static const char Digits[] = "0123456789abcdef";
        std::string Out;
        for (unsigned char C : bytes)
            Out += {Digits[C >> 4], Digits[C & 0xF]};
        return Out;
    }
    // The number behind the last dash of the handler's current object, 30 for "File-30". A NULL
    // handle or one without a dash gives 0, which the tests take as no object made.
    int ObjectNumber()
    {
        LvBstr Handle;
        EXPECT_EQ(Handler->get_LVObjectHandle(Handle.Put()), S_OK);
        std::u16string Text(Handle.Get() != NULL ? Handle.Get() : u"");
        size_t Dash = Text.rfind(u'-');
        return Dash == std::u16string::npos ? 0 : std::stoi(std::string(Text.begin() + Dash + 1, Text.end()));
    }
    // The token is fetched anew at each call, so an upload runs in the session of the latest
    // login. The HRESULT is not looked at; the status decides whether there is anything to wait
    // for.
    LONG Upload(LONG flags, LONG parent, const WCHAR* path, const WCHAR* title)
    {
        TestBstr Path(std::u16string{path}), Title(std::u16string{title}), Url(ServerUrl()), Token(AuthToken());
        LONG Status = 99;
        Handler->InitiateUpload(flags, parent, Path, NULL, Title, NULL, NULL, NULL, NULL, NULL, Url, Token, NULL,
                                &Status);
        return Status == 0 ? Await() : Status;
    }
    // What data means depends on the call: 0 asks for the whole document, 1 for version 1, and
    // with the range flags it is the first byte wanted.
    LONG Download(LONG flags, LONG number, LONG data, const WCHAR* local)
    {
        TestBstr Local(std::u16string{local}), Title(std::u16string{u"Big"}), Url(ServerUrl()), Token(AuthToken());
        LONG Status = 99;
        Handler->InitiateDownload(flags, number, data, Local, Title, Url, Token, NULL, &Status);
        return Status == 0 ? Await() : Status;
    }
    // Takes the handler and token as arguments, unlike the other helpers, so that a second user's
    // handler can try the same lock.
    LONG Lock(IGatewayHandler* handler, VARIANT_BOOL lock, LONG number, const std::u16string& token)
    {
        TestBstr Url(ServerUrl()), Token(token);
        LONG Status = 99;
        handler->InitiateLock(lock, number, Url, Token, NULL, &Status);
        if (Status != 0)
            return Status;
        handler->AwaitCompletion(&Status);
        return Status;
    }
    // The last request for a path's command, as the log has it.
    std::string LastRequestFor(const std::string& start)
    {
        std::vector<std::string> All = Requests();
        // Searches from the newest entry back, as a test may send the same command several times.
        // Callers end the text with the space that follows the path, so that "File-2 " does not
        // match a request for File-20.
        for (auto At = All.rbegin(); At != All.rend(); ++At)
            if (At->rfind(start, 0) == 0)
                return *At;
        return "";
    }
};

TEST_F(HandlerTransferTest, AProgramUploadsDownloadsAndLocksADocument)
{
    ASSERT_EQ(Login(), 0);
    // The two contents differ in length as well as in bytes, so neither version can pass for the
    // other.
    std::string First = Pattern(3000, 5), Second = Pattern(3400, 6);
    WriteLocal(u"C:\\up\\Big.bin", First);
    WriteLocal(u"C:\\up\\Next.bin", Second);
    // A new document in "Harbour bridge" (Collection-11), by the XML form
    // in the login's session.
    ASSERT_EQ(Upload(0, 11, u"C:\\up\\Big.bin", u"Big report"), 0);
    int Number = ObjectNumber();
    // The steps below all address this document, so the test stops here without one.
    ASSERT_GT(Number, 0);
    EXPECT_EQ(Document(Number, "name"), "Big report");
    EXPECT_EQ(Document(Number, "content"), Hex(First));
    // The line breaks on both sides make the search match the whole header line, port included.
    std::string Host = "\r\nHost: 127.0.0.1:" + std::to_string(Server.Port()) + "\r\n";
    std::string Sent = LastRequestFor("POST /lvcgi/lv.py/ApplyUpload/Collection-11 ");
    for (const char* Line : {"\r\nLumavault-Version: ", "\r\nUser-Agent: LvOstra/", "\r\nAccept: */*, text/html\r\n",
                             "\r\nContent-Type: multipart/form-data; boundary="})
        EXPECT_NE(Sent.find(Line), std::string::npos) << Line << Sent;
    EXPECT_NE(Sent.find(Host), std::string::npos) << Sent;
    // A new version of it.
    ASSERT_EQ(Login(), 0);
    // With flag 1 the parent is the document itself rather than a collection, and the file becomes
    // its new preferred version.
    ASSERT_EQ(Upload(1, Number, u"C:\\up\\Next.bin", u"Big report"), 0);
    EXPECT_EQ(Document(Number, "content"), Hex(Second));
    ASSERT_EQ(Login(), 0);

    // Whole, as version 1, and 8192 bytes from byte 100 (two pages).
    EXPECT_EQ(Download(0, Number, 0, u"C:\\up\\whole.bin"), 0);
    // Compared inside EXPECT_TRUE so that a mismatch does not print thousands of binary bytes.
    EXPECT_TRUE(ReadLocal(u"C:\\up\\whole.bin") == Second);
    Sent = LastRequestFor("GET /lvcgi/lv.py/Get/File-" + std::to_string(Number) + " ");
    for (const char* Line : {"\r\nLumavault-Version: ", "\r\nUser-Agent: LvOstra/", "\r\nAccept: */*, text/html\r\n"})
        EXPECT_NE(Sent.find(Line), std::string::npos) << Line << Sent;
    EXPECT_NE(Sent.find(Host), std::string::npos) << Sent;
    EXPECT_EQ(Download(0, Number, 1, u"C:\\up\\v1.bin"), 0);
    EXPECT_TRUE(ReadLocal(u"C:\\up\\v1.bin") == First);
    EXPECT_NE(LastRequestFor("GET /lvcgi/lv.py/GetVersion/File-" + std::to_string(Number) + "/1 "), "");
    // The upper word holds the page count. Two pages of 4096 bytes from byte 100 end at 100 + 8192
    // - 1 = 8291, the end of the Range header checked below. The document has only 3400 bytes, so
    // the file receives the 3300 that remain.
    EXPECT_EQ(Download(0x1000 | 0x800 | (2 << 16), Number, 100, u"C:\\up\\range.bin"), 0);
    EXPECT_TRUE(ReadLocal(u"C:\\up\\range.bin") == Second.substr(100));
    // A ranged download goes to the /lvweb/ path, not below the CGI base like the two before it.
    Sent = LastRequestFor("GET /lvweb/Get/File-" + std::to_string(Number) + " ");
    EXPECT_NE(Sent.find("\r\nRange: bytes=100-8291\r\n"), std::string::npos) << Sent;

    // Locks by the XML interface: bob meets alice's lock with her name.
    UseXmlInterface(true);
    EXPECT_EQ(Lock(Handler.Get(), VARIANT_TRUE, Number, AuthToken()), 0);
    EXPECT_EQ(Document(Number, "locked_by"), "User-5");
    LvComPtr<IGatewayHandler> Bob;
    CLSID Class;
    ASSERT_EQ(CLSIDFromProgID(u"LVGateway.GatewayHandler", &Class), S_OK);
    // Bob needs a handler of his own, since a login belongs to the handler that made it and
    // alice's session must stay usable for the unlock.
    ASSERT_EQ(CoCreateInstance(Class, NULL, CLSCTX_INPROC_SERVER, IID_IGatewayHandler, Bob.PutVoid()), S_OK);
    LvComPtr<IGatewaySettings> Settings;
    ASSERT_EQ(Bob->get_GatewaySettings(Settings.Put()), S_OK);
    Settings->put_Silent(1);
    Settings->put_NoErrorDialog(1);
    Settings.Reset();
    LONG Before = 0, Status = 99;
    Bob->SetMode(0x80, 0x80, &Before);
    TestBstr User(std::u16string{u"bob"}), Password(std::u16string{u"bob-demo"}), Url(ServerUrl());
    Bob->InitiateUserAuth(User, Password, Url, NULL, &Status);
    Bob->AwaitCompletion(&Status);
    ASSERT_EQ(Status, 0);
    LvBstr BobToken;
    LONG BobUser = 0;
    Bob->GetAuthToken(BobToken.Put(), &BobUser, &Status);
    // The status only says that the server refused; who holds the lock stands in the error
    // description of the response read next.
    EXPECT_EQ(Lock(Bob.Get(), VARIANT_TRUE, Number, BobToken.Get()), LVOSTR_E_HTTP);
    LvComPtr<IServerResponse> Response;
    LvBstr Text;
    ASSERT_EQ(Bob->get_ServerResponse(Response.Put()), S_OK);
    Response->get_ErrorDescription(Text.Put());
    EXPECT_NE(std::u16string{Text.Get() != NULL ? Text.Get() : u""}.find(u"Alice Archer"), std::u16string::npos);
    Response.Reset();
    Bob.Reset();
    // Bob's refused attempt must leave alice's lock in place.
    EXPECT_EQ(Document(Number, "locked_by"), "User-5");
    EXPECT_EQ(Lock(Handler.Get(), VARIANT_FALSE, Number, AuthToken()), 0);
    // Python's None as the script prints it: nobody holds the lock.
    EXPECT_EQ(Document(Number, "locked_by"), "None");

    // A GET of a web path relative to the server's CGI base.
    UseXmlInterface(false);
    TestBstr Path("lvweb/GetVersion/File-" + std::to_string(Number) + "/1"), Out(std::u16string{u"C:\\up\\get.bin"}),
        Token(AuthToken());
    Status = 99;
    Handler->InitiateGet(Path, Token, NULL, Out, &Status);
    ASSERT_EQ(Status, 0);
    EXPECT_EQ(Await(), 0);
    EXPECT_TRUE(ReadLocal(u"C:\\up\\get.bin") == First);
    // The path was given without a leading slash and goes out from the server's top, not below
    // /lvcgi/lv.py/.
    EXPECT_NE(LastRequestFor("GET /lvweb/GetVersion/File-" + std::to_string(Number) + "/1 "), "");
}

// A field list uploaded to an upload address: NUL-separated lists by
// reference make a new document, quoted lists a new version of it.
TEST_F(HandlerTransferTest, AFieldListGoesToTheUploadAddress)
{
    ASSERT_EQ(Login(), 0);
    std::string First = Pattern(1200, 7), Second = Pattern(900, 8);
    WriteLocal(u"C:\\up\\Fields.bin", First);
    WriteLocal(u"C:\\up\\Again.bin", Second);
    // Also checks at each call that the HRESULT agrees with the status: S_OK for a started upload,
    // S_FALSE for a refused one.
    auto UploadEx = [this](LONG count, VARIANT names, VARIANT values, const WCHAR* path, const std::string& url) {
        TestBstr Path(std::u16string{path}), Url(url), Token(AuthToken()), Out(std::u16string{u"C:\\up\\reply.txt"});
        LONG Status = 99;
        HRESULT Hr = Handler->InitiateUploadEx(count, names, values, Path, NULL, Url, Token, NULL, Out, &Status);
        EXPECT_EQ(Hr, Status == 0 ? S_OK : S_FALSE);
        return Status == 0 ? Await() : Status;
    };
    // The lengths are given because the literals contain NULs, at which a plain conversion would
    // stop. The names take 7 + 6 + 8 = 21 units and the values 14 + 13 + 12 = 39, the NUL behind
    // each entry included.
    TestBstr Names(std::u16string(u"parent\0title\0summary\0", 21)),
        Values(std::u16string(u"Collection-11\0Field report\0from a list\0", 39));
    // The VARIANTs below point at these variables, not at the strings, so both have to live as
    // long as the calls use them.
    BSTR NamesText = Names, ValuesText = Values;
    VARIANT ByName, ByValue;
    ByName.vt = ByValue.vt = VT_BYREF | VT_BSTR;
    ByName.pbstrVal = &NamesText;
    ByValue.pbstrVal = &ValuesText;
    ASSERT_EQ(UploadEx(3, ByName, ByValue, u"C:\\up\\Fields.bin", ServerUrl() + "ApplyUpload/Collection-11"), 0);
    int Number = ObjectNumber();
    ASSERT_GT(Number, 0);
    EXPECT_EQ(Document(Number, "name"), "Field report");
    EXPECT_EQ(Document(Number, "content"), Hex(First));
    EXPECT_NE(LastRequestFor("POST /lvcgi/lv.py/ApplyUpload/Collection-11 "), "");

    std::string Target = "File-" + std::to_string(Number);
    // Here the parent is the document made above, which turns the upload into a new version.
    TestBstr QuotedNames(std::string("\"parent\" \"file1_comment\"")),
        QuotedValues("\"" + Target + "\" \"second take\"");
    VARIANT Quoted, QuotedValue;
    Quoted.vt = QuotedValue.vt = VT_BSTR;
    // The VARIANTs borrow the strings of the two holders, which must outlive the calls.
    Quoted.bstrVal = QuotedNames;
    QuotedValue.bstrVal = QuotedValues;
    // A count other than the lists' sends no field: the server misses the parent.
    ASSERT_EQ(Login(), 0);
    EXPECT_EQ(UploadEx(3, Quoted, QuotedValue, u"C:\\up\\Again.bin", ServerUrl() + "ApplyUpload/" + Target),
              LVOSTR_E_HTTP);
    // The refused upload must not have added a version.
    EXPECT_EQ(Document(Number, "content"), Hex(First));
    ASSERT_EQ(Login(), 0);
    ASSERT_EQ(UploadEx(2, Quoted, QuotedValue, u"C:\\up\\Again.bin", ServerUrl() + "ApplyUpload/" + Target), 0);
    EXPECT_EQ(Document(Number, "content"), Hex(Second));
    EXPECT_NE(LastRequestFor("POST /lvcgi/lv.py/ApplyUpload/" + Target + " "), "");

    // Refused before anything is sent.
    size_t Sent = Requests().size();
    VARIANT Number4;
    Number4.vt = VT_I4;
    Number4.lVal = 4;
    // The rows go wrong in turn by a count of 513, a command other than ApplyUpload, a missing
    // handle, an address 240 characters longer, names by reference paired with values that are
    // not, and numbers in place of strings.
    const struct {
        LONG Count;
        VARIANT Names, Values;
        std::string Url;
    } Refused[] = {
        {513, ByName, ByValue, ServerUrl() + "ApplyUpload/Collection-11"},
        {3, ByName, ByValue, ServerUrl() + "Upload/Collection-11"},
        {3, ByName, ByValue, ServerUrl() + "ApplyUpload/"},
        {3, ByName, ByValue, ServerUrl() + "ApplyUpload/Collection-11" + std::string(240, 'x')},
        {2, ByName, QuotedValue, ServerUrl() + "ApplyUpload/Collection-11"},
        {1, Number4, Number4, ServerUrl() + "ApplyUpload/Collection-11"},
    };
    for (const auto& Case : Refused)
        EXPECT_EQ(UploadEx(Case.Count, Case.Names, Case.Values, u"C:\\up\\Fields.bin", Case.Url), LVOSTR_E_BADPARAM)
            << Case.Url;
    // Requests are counted rather than searched for, so a request to an unexpected address would
    // show as well.
    EXPECT_EQ(Requests().size(), Sent);
}

// A rendition sent to a document: the server's upload reply names the new
// rendition, which becomes the handler's object; a reply naming only
// another MIME type fails the upload with 20016.
TEST_F(HandlerTransferTest, ARenditionUploadYieldsTheNewRendition)
{
    std::string Pdf = "%PDF-1.4 " + Pattern(700, 9);
    WriteLocal(u"C:\\up\\Plan.pdf", Pdf);
    // Counted with their NULs again: 7 + 13 = 20 for the names, 8 + 16 = 24 for the values.
    TestBstr Names(std::u16string(u"parent\0content_type\0", 20)),
        Values(std::u16string(u"File-21\0application/pdf\0", 24));
    BSTR NamesText = Names, ValuesText = Values;
    VARIANT ByName, ByValue;
    ByName.vt = ByValue.vt = VT_BYREF | VT_BSTR;
    ByName.pbstrVal = &NamesText;
    ByValue.pbstrVal = &ValuesText;
    // Run twice with the same arguments, so that the second outcome differs through the server's
    // fault alone. The token is read inside, after the login that precedes each run.
    auto UploadRendition = [&]() {
        TestBstr Path(std::u16string{u"C:\\up\\Plan.pdf"}), Url(ServerUrl() + "ApplyUpload/File-21/Rendition"),
            Token(AuthToken()), Out(std::u16string{u"C:\\up\\reply.txt"});
        LONG Status = 99;
        Handler->InitiateUploadEx(2, ByName, ByValue, Path, NULL, Url, Token, NULL, Out, &Status);
        return Status == 0 ? Await() : Status;
    };
    ASSERT_EQ(Login(), 0);
    ASSERT_EQ(UploadRendition(), 0);
    LvBstr Handle;
    ASSERT_EQ(Handler->get_LVObjectHandle(Handle.Put()), S_OK);
    std::u16string Made(Handle.Get() != NULL ? Handle.Get() : u"");
    // Checks the prefix, since the handle must be the new rendition's and not that of its parent
    // File-21.
    ASSERT_EQ(Made.rfind(u"Rendition-", 0), 0u) << std::string(Made.begin(), Made.end());
    EXPECT_NE(LastRequestFor("POST /lvcgi/lv.py/ApplyUpload/File-21/Rendition "), "");
    // The rendition the server keeps under that handle holds the file, of
    // the type the upload named.
    std::vector<std::string> Argv{
        "/usr/bin/python3", "-c",
        "import json,sys; r=sys.argv[1]; i={i['handle']: i for i in json.load(open(r+'/repository.json'))"
        "['items']}['File-21']\n"
        "print(' '.join(x['content_type'] for x in i['renditions'] if x['handle'] == sys.argv[2]))\n"
        "sys.stdout.write(open(r+'/content/'+sys.argv[2],'rb').read().hex())",
        Root() + "/repository", std::string(Made.begin(), Made.end())};
    int Status = -1;
    std::string Kept = PlvTest_RunProgram(Argv, &Status, {}, -1, -1, true);
    ASSERT_EQ(Status, 0) << Kept;
    // The script prints the type on a line of its own, then the bytes as hex. A handle missing
    // from File-21's renditions would leave the first line empty.
    EXPECT_EQ(Kept, "application/pdf\n" + Hex(Pdf));

    // The temporary stream closes at the end of the statement, so the line is on disk before the
    // next request is sent.
    std::ofstream(Root() + "/faults") << "ApplyUpload rendition-type=image/png\n";
    ASSERT_EQ(Login(), 0);
    EXPECT_EQ(UploadRendition(), LVOSTR_E_BADLVCMD);
    LvComPtr<IServerResponse> Response;
    ASSERT_EQ(Handler->get_ServerResponse(Response.Put()), S_OK);
    LONG Code = 0;
    Response->get_errorCode(&Code);
    EXPECT_EQ(Code, 20016);
}

TEST_F(HandlerTransferTest, ACancelFromAnotherThreadEndsADownload)
{
    ASSERT_EQ(Login(), 0);
    // The reply stops for five seconds inside its body.
    std::ofstream(Root() + "/faults") << "Get midstall=5000;midat=10\n";
    TestBstr Local(std::u16string{u"C:\\up\\plan.txt"}), Title(std::u16string{u"Plan"}), Url(ServerUrl()),
        Token(AuthToken());
    LONG Status = 99;
    ASSERT_EQ(Handler->InitiateDownload(0, 20, 0, Local, Title, Url, Token, NULL, &Status), S_OK);
    ASSERT_EQ(Status, 0);
    ULONGLONG Started = GetTickCount64();
    // The cancel comes once the download has begun its file.
    std::thread Canceller([this] {
        // An EXPECT, not an ASSERT, so that the cancel goes out even when the file does not appear
        // in time.
        EXPECT_TRUE(PlvTest_WaitFor([] { return GetFileAttributesW(u"C:\\up\\plan.txt") != INVALID_FILE_ATTRIBUTES; }));
        LONG Result = 99;
        Handler->Cancel(&Result);
    });
    LONG Final = Await();
    // Joined before any check, since destroying a thread that is still joinable ends the program.
    Canceller.join();
    EXPECT_EQ(Final, LVOSTR_E_CANCEL);
    // The stall alone lasts 5000 ms, so an end within 4000 shows that the cancel broke the wait
    // and not the reply's completion.
    EXPECT_LT(GetTickCount64() - Started, 4000u);
    // The partial file is gone.
    EXPECT_EQ(GetFileAttributesW(u"C:\\up\\plan.txt"), INVALID_FILE_ATTRIBUTES);
}

// The request names just a method and a relative path; the handler supplies the base address and
// the session. It is sent once synchronously, where the result is there when Submit returns, and
// once asynchronously, where Await has to follow.
TEST_F(HandlerTransferTest, ACallerComposedRequestGoesOutBelowTheBase)
{
    ASSERT_EQ(Login(), 0);
    LvComPtr<IClientRequest> Request;
    ASSERT_EQ(CoCreateInstance(CLSID_ClientRequest, NULL, CLSCTX_INPROC_SERVER, IID_IClientRequest, Request.PutVoid()),
              S_OK);
    TestBstr Method(std::string("GET")), Path(std::string("Get/File-20"));
    Request->put_Method(Method);
    Request->put_RequestURI(Path);
    LONG Status = 99;
    EXPECT_EQ(Handler->Submit(Request.Get(), &Status), S_OK);
    EXPECT_EQ(Status, 0);
    std::string Sent = LastRequestFor("GET /lvcgi/lv.py/Get/File-20 ");
    // The test set no cookie on the request, so this one comes from the login.
    EXPECT_NE(Sent.find("\r\nCookie: VelinUser="), std::string::npos) << Sent;
    LvComPtr<IServerResponse> Response;
    ASSERT_EQ(Handler->get_ServerResponse(Response.Put()), S_OK);
    LONG Code = 0;
    Response->get_HTTPResultCode(&Code);
    EXPECT_EQ(Code, 200);
    Response.Reset();
    Request.Reset();

    // Asynchronously the start answers S_FALSE with status 0.
    ASSERT_EQ(CoCreateInstance(CLSID_ClientRequest, NULL, CLSCTX_INPROC_SERVER, IID_IClientRequest, Request.PutVoid()),
              S_OK);
    Request->put_Method(Method);
    Request->put_RequestURI(Path);
    LvComPtr<IGatewaySettings> Settings;
    ASSERT_EQ(Handler->get_GatewaySettings(Settings.Put()), S_OK);
    Settings->put_Asynchronous(1);
    size_t Before = RequestLines().size();
    Status = 99;
    EXPECT_EQ(Handler->Submit(Request.Get(), &Status), S_FALSE);
    EXPECT_EQ(Status, 0);
    // Submit has returned before the request is done, so the log can be counted only after this
    // wait.
    EXPECT_EQ(Await(), 0);
    EXPECT_EQ(RequestLines().size(), Before + 1);
    // Only the gateway's own request objects are sent.
    Status = 99;
    EXPECT_EQ(Handler->Submit(Settings.Get(), &Status), S_FALSE);
    EXPECT_EQ(Status, LVOSTR_E_BADPARAM);
}

}  // namespace
