/*
 * Builds the surroundings of a gateway handler test, takes them down again and gives the tests
 * their helpers. SetUp registers the modules in the root, starts the emulated server, then creates
 * the handler through COM; a failed ASSERT ends it there, so later steps can rely on earlier ones.
 * Login starts a request and leaves the waiting to Await, while the reading helpers take the
 * outcome from the server's log or its repository file. Status variables start at 99, so a call
 * that writes no status is not taken for success.
 */
#include "handlertesting.h"

#include "clienttesting.h"

#include "support/bstring.h"
#include "support/comptr.h"

#include <fstream>
#include <sstream>

namespace {

// Widens byte by byte without decoding, so the text has to be ASCII.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

TestBstr::TestBstr(const std::string& text) : TestBstr(Wide(text)) {}

std::string GatewayHandlerTest::SeedFile() { return PlvTest_SourceDir() + "/tests/server/samples/demo.json"; }

void GatewayHandlerTest::SetUp()
{
    PlvRootTest::SetUp();
    PrepareRoot();
    // The module's thread record loads the XML and HTML filters.
    std::vector<std::string> Argv = {PLV_REGSVR, "msxml3.dll", "XmlKit.dll", "PlvHtmlFilter.dll", "LVGateway.dll"};
    for (const std::string& Module : MoreModules())
        Argv.push_back(Module);
    int Status = -1;
    std::string Out = PlvTest_RegisterModules(Argv, &Status);
    ASSERT_EQ(Status, 0) << Out;
    std::vector<std::string> Options = {"--repository", Root() + "/repository", "--seed", SeedFile()};
    for (const std::string& Option : ServerOptions())
        Options.push_back(Option);
    ASSERT_TRUE(Server.Start(Root() + "/peer", Options));
    CLSID Class;
    ASSERT_EQ(CLSIDFromProgID(u"LVGateway.GatewayHandler", &Class), S_OK);
    ASSERT_EQ(CoCreateInstance(Class, NULL, CLSCTX_INPROC_SERVER, IID_IGatewayHandler, Handler.PutVoid()), S_OK);
    // No status or error dialogs: what happens is the tests' to read.
    LvComPtr<IGatewaySettings> Settings;
    ASSERT_EQ(Handler->get_GatewaySettings(Settings.Put()), S_OK);
    Settings->put_Silent(1);
    Settings->put_NoErrorDialog(1);
}

void GatewayHandlerTest::TearDown()
{
    // The handler's reference has to go first: CoFreeUnusedLibraries unloads a DLL only once it
    // reports no live objects.
    Handler.Reset();
    Server.Stop();
    CoFreeUnusedLibraries();
    PlvRootTest::TearDown();
}

std::string GatewayHandlerTest::ServerUrl() const
{
    return "http://127.0.0.1:" + std::to_string(Server.Port()) + "/lvcgi/lv.py/";
}

void GatewayHandlerTest::UseXmlInterface(bool on)
{
    LONG Before = 0;
    // The mask 0x80 goes along in both cases; switching off passes 0 under the same mask.
    ASSERT_EQ(Handler->SetMode(on ? 0x80 : 0, 0x80, &Before), S_OK);
}

LONG GatewayHandlerTest::Login(const std::u16string& user, const std::u16string& password)
{
    TestBstr User(user), Password(password), Url(ServerUrl());
    LONG Status = 99;
    // S_FALSE counts as not started too, and its status is returned without waiting.
    if (Handler->InitiateUserAuth(User, Password, Url, NULL, &Status) != S_OK)
        return Status;
    return Await();
}

LONG GatewayHandlerTest::Await()
{
    LONG Status = 99;
    Handler->AwaitCompletion(&Status);
    return Status;
}

std::u16string GatewayHandlerTest::AuthToken()
{
    LvBstr Token;
    LONG User = 0, Status = 99;
    if (Handler->GetAuthToken(Token.Put(), &User, &Status) != S_OK)
        return u"";
    // SysStringLen gives 0 for a NULL BSTR, and embedded NULs are kept.
    std::u16string Text(Token.Get(), SysStringLen(Token.Get()));
    return Text;
}

std::vector<std::string> GatewayHandlerTest::RequestLines() const { return RequestLinesOf(Server); }

std::vector<std::string> GatewayHandlerTest::Requests() const
{
    std::vector<std::string> Out;
    for (const std::string& Line : Server.LogLines())
        Out.push_back(RequestTextOf(Line));
    return Out;
}

std::string GatewayHandlerTest::LastBody() const
{
    std::vector<std::string> Lines = Server.LogLines();
    // back() on an empty log would be undefined.
    return Lines.empty() ? "" : RequestBodyOf(Lines.back());
}

std::string GatewayHandlerTest::RepositoryText() const
{
    std::ifstream File(Root() + "/repository/repository.json");
    std::stringstream Text;
    // A file that cannot be opened leaves the text empty.
    Text << File.rdbuf();
    return Text.str();
}
