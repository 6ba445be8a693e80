// A server map's credentials taken over from the driver's copy and the map
// written back, against a control device of the test's own: the requests
// byte for byte, the server object (of the real server-map module) as the
// answers leave it, and the stored web login as a web-logon token.
#include "shellext/drivepaths.h"
#include "shellext/serverresolve.h"

#include "netdrv/mrx/inc/plvmrxio.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/regkey.h"
#include "support/weblogontoken.h"

#include "testing/ctldevice.h"
#include "testing/peers.h"
#include "testing/plvtest.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Packs server maps and their texts into raw answers, queues them on the test control device, runs
// the shell extension's load and save functions, then checks both the recorded request bytes and
// the properties of the IServer object. The fixture registers the COM modules, starts the device
// and creates the one server that all cases of a test share, so an answer must be queued before
// the call that uses it, and the case loops clear the recorded calls first. The web-logon token
// test needs neither device nor server and works from a PlvServerMap alone.
void PutWide(WCHAR* slot, const std::u16string& text) { memcpy(slot, text.c_str(), (text.size() + 1) * 2); }

// LOADMAP's answer: the map, then the logon token and the user handle in
// the text area.
std::string LoadMapAnswer(const PlvServerMap& map, const std::string& token, const std::string& user)
{
    // The zero fill ends both texts with a NUL, for which the 2 extra bytes make room. Text
    // offsets count from the text area: with "cookie=abc" (10 bytes) and "User-5" (6 bytes) the
    // entries are {0, 10} and {11, 6}.
    std::vector<BYTE> Bytes(sizeof(PlvSaveMapRequest) + token.size() + user.size() + 2, 0);
    PlvSaveMapRequest* Reply = (PlvSaveMapRequest*)Bytes.data();
    Reply->Map = map;
    Reply->Texts[0] = {0, (USHORT)token.size()};
    Reply->Texts[1] = {(USHORT)(token.size() + 1), (USHORT)user.size()};
    memcpy(Bytes.data() + PLV_SAVEMAP_TEXT_AREA, token.data(), token.size());
    memcpy(Bytes.data() + PLV_SAVEMAP_TEXT_AREA + token.size() + 1, user.data(), user.size());
    return std::string((const char*)Bytes.data(), Bytes.size());
}

ULONG U32At(const std::string& bytes, size_t at)
{
    // Copied out because the offset into the byte string need not be aligned for a ULONG. The
    // offset is not checked, so callers assert the request's size first.
    ULONG Value = 0;
    memcpy(&Value, bytes.data() + at, 4);
    return Value;
}

std::u16string WideAt(const std::string& bytes, size_t at)
{
    std::u16string Out;
    // Stops at a NUL or at the last whole character, so a text without a terminator is not read
    // past the request.
    for (size_t I = at; I + 1 < bytes.size(); I += 2) {
        WCHAR C;
        memcpy(&C, bytes.data() + I, 2);
        if (C == 0)
            break;
        Out.push_back(C);
    }
    return Out;
}

class DriverMapTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        // The base fixture comes first, as the registry value and the module registration are made
        // on top of it. Registration must in turn precede CoCreateInstance, which finds the server
        // class through it.
        PlvRootTest::SetUp();
        LVClientRegistryKey(u"LvKvt\\Settings").SetDword(u"CanWarnServerMapError", 0);
        int Status = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "LVSvrMap.dll", "CipherKit.dll"}, &Status);
        ASSERT_EQ(Status, 0) << Out;
        ASSERT_TRUE(Device.Start());
        ASSERT_EQ(CoCreateInstance(CLSID_Server, NULL, CLSCTX_INPROC_SERVER, IID_IServer, Server.PutVoid()), S_OK);
        // This id comes back in the requests: at offset 40 when a map is loaded and at 1192 when
        // one is saved.
        ASSERT_EQ(Server->put_InstanceId(0x2C), S_OK);
        // The web login is kept under the server's address.
        LvBstr Address(u"http://demo.example/");
        ASSERT_EQ(Server->put_LumavaultAddress(Address.Get()), S_OK);
        GetSysuserId(&Caller);
    }
    void TearDown() override
    {
        // The server is released before CoFreeUnusedLibraries, because a COM module with a live
        // object does not agree to be unloaded.
        Server.Reset();
        Device.Stop();
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }

    std::u16string Text(HRESULT (IServer::*get)(BSTR*), LONG options = 0)
    {
        // The extra options hold only for this one getter call and are put back afterwards, so
        // reading a property leaves the server as it was. A failed getter or a NULL string gives
        // "(none)", which keeps a missing value apart from an empty one.
        LONG Saved = 0;
        Server->get_Options(&Saved);
        Server->put_Options(Saved | options);
        LvBstr Value;
        HRESULT Hr = (Server.Get()->*get)(Value.Put());
        Server->put_Options(Saved);
        return SUCCEEDED(Hr) && Value.Get() != NULL ? Value.Get() : u"(none)";
    }

    PlvTestControlDevice Device;
    LvComPtr<IServer> Server;
    SysuserId Caller;
};

TEST_F(DriverMapTest, TheDriversCredentialsAndStoredWebLoginGoIntoTheServer)
{
    const struct {
        const char* name;
        ULONG accessFlags;
        const char16_t* realm;
        std::u16string token;    // AuthToken afterwards: the driver's stored token
    } Cases[] = {
        // No stored web login: the driver's stored token stays.
        {"product login", 0x0, u"", u"cookie=abc"},
        // The web login goes to the credential parts, not the token.
        {"web login, method 1, with realm", 0x1, u"Intranet", u"cookie=abc"},
        {"web login, method 4, without realm", 0x10, u"", u"cookie=abc"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.name);
        // Drops the previous case's requests, so that Calls[0] below is the first request of this
        // case.
        Device.ClearCalls();
        Server->put_WWWAuth(C.accessFlags != 0);
        PlvServerMap Map;
        // Zeroing gives every field that is not filled a defined value. PutWide takes no slot
        // size, so each text must fit its field together with its NUL.
        memset(&Map, 0, sizeof Map);
        PutWide(Map.Domain, u"HOME");
        PutWide(Map.UserName, u"alice");
        PutWide(Map.Password, u"alice-demo");
        PutWide(Map.WwwAuthRealm, C.realm);
        PutWide(Map.WwwAuthDomain, u"CORP");
        PutWide(Map.WwwAuthUserName, u"a.archer");
        PutWide(Map.WwwAuthPassword, u"w3b:pw");
        Map.AccessFlags = C.accessFlags;
        Device.Queue(LoadMapAnswer(Map, "cookie=abc", "User-5"));
        ASSERT_EQ(LoadServerCredentialsFromDriver(Server.Get()), S_OK);

        std::vector<PlvTestControlDevice::Call> Calls = Device.Calls();
        // Only the first request is pinned; the load may send more after it.
        ASSERT_FALSE(Calls.empty());
        EXPECT_EQ(Calls[0].Code, IOCTL_PLVMRX_LOADMAP);
        // Asserted before the fields are read, since U32At does no bounds check of its own. The
        // first 32 bytes must be the caller's id as GetSysuserId gave it.
        ASSERT_EQ(Calls[0].In.size(), 48u);
        EXPECT_EQ(Calls[0].In.substr(0, 32), std::string((const char*)&Caller, 32));
        EXPECT_EQ(U32At(Calls[0].In, 36), 0x30010u);
        EXPECT_EQ(U32At(Calls[0].In, 40), 0x2Cu);
        EXPECT_EQ(U32At(Calls[0].In, 44), 0u);
        EXPECT_EQ(Calls[0].OutLength, 5368u);

        EXPECT_EQ(Text(&IServer::get_Domain), u"HOME");
        EXPECT_EQ(Text(&IServer::get_UserName), u"alice");
        EXPECT_EQ(Text(&IServer::get_Password), u"alice-demo");
        LONG User = 0;
        EXPECT_EQ(Server->get_UserHandle(&User), S_OK);
        // The driver hands the user over as the text "User-5"; the server keeps just the number.
        EXPECT_EQ(User, 5);
        EXPECT_EQ(Text(&IServer::get_AuthToken), C.token);
    }
}

// The stored web login as a web-logon token, read back by the parser every
// module reads tokens with.
TEST(StoredWebLogon, TheTokenReadsBackAsTheDriversTexts)
{
    // Flag 0x1 selects method 1 and 0x10 method 4; with both set (0x11) method 1 wins. Flags 0x0
    // and 0x8 select none, even when a realm is stored, and the result is then S_FALSE with no
    // token.
    const struct {
        ULONG accessFlags;
        const char16_t* realm;
        DWORD method;    // 0: no token
    } Cases[] = {{0x1, u"Intranet", 1}, {0x10, u"", 4}, {0x11, u"", 1}, {0x0, u"Intranet", 0}, {0x8, u"", 0}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.accessFlags);
        PlvServerMap Map;
        memset(&Map, 0, sizeof Map);
        PutWide(Map.WwwAuthRealm, C.realm);
        PutWide(Map.WwwAuthDomain, u"CORP");
        PutWide(Map.WwwAuthUserName, u"a.archer");
        // The colon is part of the password and must come back from the parser with the rest of
        // it.
        PutWide(Map.WwwAuthPassword, u"w3b:pw");
        Map.AccessFlags = C.accessFlags;
        LvBstr Token;
        ASSERT_EQ(StoredWebLogonToken(Map, Token.Put()), C.method != 0 ? S_OK : S_FALSE);
        if (C.method == 0) {
            EXPECT_EQ(Token.Get(), nullptr);
            continue;
        }
        std::u16string Text = Token.Get();
        DWORD Method = 0;
        LvBstr User, Domain, Password, Realm;
        ASSERT_EQ(ParseWebLogonToken(Text.data(), &Method, User.Put(), Domain.Put(), Password.Put(), Realm.Put()),
                  S_OK);
        EXPECT_EQ(Method, C.method);
        EXPECT_EQ(std::u16string(User.Get()), u"a.archer");
        EXPECT_EQ(std::u16string(Domain.Get()), u"CORP");
        EXPECT_EQ(std::u16string(Password.Get()), u"w3b:pw");
        // The parser may leave the realm NULL, which counts here as the empty realm the map held.
        EXPECT_EQ(std::u16string(Realm.Get() != NULL ? Realm.Get() : u""), C.realm);
    }
}

TEST_F(DriverMapTest, AMapTheDriverDoesNotAnswerLeavesTheServerAlone)
{
    // A refused request becomes E_FAIL, and the user name must still read as an empty string
    // afterwards.
    Device.Queue("", STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(LoadServerCredentialsFromDriver(Server.Get()), E_FAIL);
    EXPECT_EQ(Text(&IServer::get_UserName), u"");
    // A short answer is no map.
    Device.Queue(std::string(100, '\1'));
    EXPECT_EQ(LoadServerCredentialsFromDriver(Server.Get()), E_FAIL);
    EXPECT_EQ(Text(&IServer::get_UserName), u"");
}

TEST_F(DriverMapTest, SavingTheMapSendsItsNameHandleTokenAndPassword)
{
    LvBstr Name(u"demo"), Token(u"session=\u00e9t\u00e9");
    Server->put_Options(0x800000);
    ASSERT_EQ(Server->put_Name(Name.Get()), S_OK);
    Server->put_Options(0);
    ASSERT_EQ(Server->put_AuthToken(Token.Get()), S_OK);
    // Without a password the lowest flag bit is set (0x10FFF); with one it is clear (0x10FFE). The
    // 40-character password is refused as an invalid argument.
    const struct {
        const char16_t* password;
        HRESULT result;
        ULONG flags;
    } Cases[] = {
        {nullptr, S_OK, 0x10FFF},
        {u"new-secret", S_OK, 0x10FFE},
        {u"0123456789012345678901234567890123456789", E_INVALIDARG, 0},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.flags);
        Device.ClearCalls();
        // The refused case sends no request, so an answer queued for it would have nothing to use
        // it up.
        if (C.result == S_OK)
            Device.Queue("");
        ASSERT_EQ(SaveServerMapToDriver(Server.Get(), C.password), C.result);
        std::vector<PlvTestControlDevice::Call> Calls = Device.Calls();
        if (C.result != S_OK) {
            EXPECT_TRUE(Calls.empty());
            continue;
        }
        ASSERT_EQ(Calls.size(), 1u);
        const std::string& In = Calls[0].In;
        // The token travels as UTF-8: 11 characters become 13 bytes, as each accented letter takes
        // two. The request is thus 1285 bytes long, and the entry at 1252 is 13 << 16, with offset
        // 0 in its low half and the length in its high half.
        std::string Utf8 = "session=\xC3\xA9t\xC3\xA9";
        ASSERT_EQ(In.size(), 1272 + Utf8.size());
        EXPECT_EQ(Calls[0].Code, IOCTL_PLVMRX_SAVEMAP);
        EXPECT_EQ(WideAt(In, 0), u"demo");
        EXPECT_EQ(U32At(In, 1192), 0x2Cu);
        EXPECT_EQ(In.substr(1200, 32), std::string((const char*)&Caller, 32));
        EXPECT_EQ(U32At(In, 1248), C.flags);
        EXPECT_EQ(WideAt(In, 784), C.password != nullptr ? C.password : u"");
        EXPECT_EQ(U32At(In, 1252), (ULONG)Utf8.size() << 16);
        EXPECT_EQ(In.substr(1268, Utf8.size()), Utf8);
    }
    Device.Queue("", STATUS_INVALID_PARAMETER);
    EXPECT_EQ(SaveServerMapToDriver(Server.Get(), nullptr), E_FAIL);
}

}  // namespace
