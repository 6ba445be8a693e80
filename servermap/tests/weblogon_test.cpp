// Web-logon tokens written and read back, the refused ones, the method
// names, CDATA replies, the logon mode setting and the sealed root folder.
#include "servermap/logonmode.h"
#include "servermap/mapcredentials.h"
#include "servermap/mapstore.h"
#include "servermap/weblogon.h"

#include "cipherkit.h"
#include "support/bstring.h"
#include "support/regkey.h"
#include "testing/peers.h"
#include "testing/plvtest.h"

#include <string>

namespace {

std::u16string TextOf(BSTR text) { return text != NULL ? std::u16string(text) : u"<null>"; }

struct Parsed {
    HRESULT Result;
    DWORD Method = 0xFFFF;
    std::u16string User, Domain, Password, Realm;
};

Parsed Parse(const std::u16string& token)
{
    std::u16string Copy = token;
    Parsed Out;
    LvBstr User, Domain, Password, Realm;
    Out.Result = ParseWebLogonToken(Copy.data(), &Out.Method, User.Put(), Domain.Put(), Password.Put(), Realm.Put());
    Out.User = TextOf(User.Get());
    Out.Domain = TextOf(Domain.Get());
    Out.Password = TextOf(Password.Get());
    Out.Realm = TextOf(Realm.Get());
    return Out;
}

TEST(WebLogonToken, ParsesEachForm)
{
    struct Case {
        const char* What;
        std::u16string Token;
        HRESULT Result;
        DWORD Method;
        std::u16string User, Domain, Password, Realm;
    } Cases[] = {
        {"all parts", u"$WWWAuth$4;jdoe/CORP:se:cr/et", S_OK, 4, u"jdoe", u"CORP", u"se:cr/et", u""},
        {"with a realm", u"$WWWAuth$6@intranet;jdoe/CORP:pw", S_OK, 6, u"jdoe", u"CORP", u"pw", u"intranet"},
        {"an @ after the ; is the user's", u"$WWWAuth$1;j@doe/CORP:pw", S_OK, 1, u"j@doe", u"CORP", u"pw", u""},
        {"neither / nor :", u"$WWWAuth$4;jdoe", S_FALSE, 4, u"jdoe", u"", u"", u""},
        {"no ;", u"$WWWAuth$2/CORP:pw", S_OK, 2, u"<null>", u"CORP", u"pw", u""},
        {"no method number", u"$WWWAuth$;u/d:p", S_OK, 0, u"u", u"d", u"p", u""},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        Parsed Out = Parse(C.Token);
        EXPECT_EQ(Out.Result, C.Result);
        EXPECT_EQ(Out.Method, C.Method);
        EXPECT_EQ(Out.User, C.User);
        EXPECT_EQ(Out.Domain, C.Domain);
        EXPECT_EQ(Out.Password, C.Password);
        EXPECT_EQ(Out.Realm, C.Realm);
    }
}

TEST(WebLogonToken, WithoutThePrefixSetsNoOut)
{
    for (std::u16string Token : {u"$wwwauth$4;u/d:p", u"4;u/d:p", u"$WWWAuth", u"$", u""}) {
        SCOPED_TRACE(std::string(Token.begin(), Token.end()));
        DWORD Method = 77;
        BSTR User = (BSTR)u"untouched";
        EXPECT_EQ(ParseWebLogonToken(Token.data(), &Method, &User, NULL, NULL, NULL), E_INVALIDARG);
        EXPECT_EQ(Method, 77u);
        EXPECT_EQ(std::u16string(User), u"untouched");
    }
}

TEST(WebLogonToken, BuiltTokensReadBack)
{
    struct Case {
        DWORD Method;
        const WCHAR *Realm, *User, *Domain, *Password;
        std::u16string Token;
    } Cases[] = {
        {4, u"", u"jdoe", u"CORP", u"pw", u"$WWWAuth$4;jdoe/CORP:pw"},
        {6, u"intranet", u"jdoe", u"CORP", u"a;b/c:d@e", u"$WWWAuth$6@intranet;jdoe/CORP:a;b/c:d@e"},
        {1, NULL, u"", u"", u"", u"$WWWAuth$1;/:"},
        {2, u"r@alm", u"j@doe", u"", u"x", u"$WWWAuth$2@r@alm;j@doe/:x"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Token.begin(), C.Token.end()));
        LvBstr Token;
        ASSERT_EQ(BuildWebLogonToken(C.Method, C.Realm, C.User, C.Domain, C.Password, Token.Put()), S_OK);
        EXPECT_EQ(TextOf(Token.Get()), C.Token);
        WipeBstr(&Token.Bstr);
        EXPECT_EQ(Token.Get(), nullptr);
        Parsed Out = Parse(C.Token);
        EXPECT_EQ(Out.Result, S_OK);
        EXPECT_EQ(Out.Method, C.Method);
        EXPECT_EQ(Out.User, C.User);
        EXPECT_EQ(Out.Domain, C.Domain);
        EXPECT_EQ(Out.Password, C.Password);
        EXPECT_EQ(Out.Realm, C.Realm != NULL ? C.Realm : u"");
    }
}

TEST(WebLogonToken, RefusesWhatTheParserCannotReadBack)
{
    struct Case {
        const char* What;
        const WCHAR *Realm, *User, *Domain, *Password;
    } Cases[] = {
        {"user with ;", u"", u"j;doe", u"CORP", u"pw"},
        {"user with /", u"", u"j/doe", u"CORP", u"pw"},
        {"user with :", u"", u"j:doe", u"CORP", u"pw"},
        {"domain with ;", u"", u"jdoe", u"CO;RP", u"pw"},
        {"domain with /", u"", u"jdoe", u"CO/RP", u"pw"},
        {"domain with :", u"", u"jdoe", u"CO:RP", u"pw"},
        {"realm with ;", u"re;alm", u"jdoe", u"CORP", u"pw"},
        {"realm with :", u"http://x", u"jdoe", u"CORP", u"pw"},
        {"no user", u"", NULL, u"CORP", u"pw"},
        {"no password", u"", u"jdoe", u"CORP", NULL},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        BSTR Token = (BSTR)u"stale";
        EXPECT_EQ(BuildWebLogonToken(4, C.Realm, C.User, C.Domain, C.Password, &Token), E_INVALIDARG);
        EXPECT_EQ(Token, nullptr);
    }
}

TEST(WebLogonToken, MethodNames)
{
    struct Case {
        const WCHAR* Name;
        DWORD Method;
    } Cases[] = {{u"ntlm", 1}, {u"Kerberos", 2}, {u"NEGOTIATE", 3}, {u"Basic", 4},
                 {u"digest", 5}, {u"J5", 6}, {u"SiteMinder", 0}, {u"", 0}, {NULL, 0}};
    for (const Case& C : Cases)
        EXPECT_EQ(WebAuthMethodFromName(C.Name), C.Method) << "case " << (&C - Cases);
}

TEST(UnwrapCData, TakesTheContentOrHandsTheTextOn)
{
    struct Case {
        std::u16string Reply;
        HRESULT Result;
        std::u16string Out;
    } Cases[] = {
        {u"<v><![CDATA[abc]]></v>", S_OK, u"abc"},
        {u"<![CDATA[a]b]]>", S_OK, u"a]b"},
        {u"abc", S_FALSE, u"abc"},
        {u"<![CDATA[]]>", S_FALSE, u"<![CDATA[]]>"},
        {u"<![CDATA[abc", S_FALSE, u"<![CDATA[abc"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Reply.begin(), C.Reply.end()));
        LvBstr Reply(C.Reply.c_str());
        LvBstr Out(u"old");
        EXPECT_EQ(UnwrapCData(&Reply.Bstr, &Out.Bstr), C.Result);
        EXPECT_EQ(Reply.Get(), nullptr);
        EXPECT_EQ(TextOf(Out.Get()), C.Out);
    }
}

class LogonModeTest : public PlvRootTest {};

TEST_F(LogonModeTest, ReadsTheSettingEachTime)
{
    EXPECT_EQ(GetLogonMode(), 0u);
    RegistryKey Network(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network");
    ASSERT_EQ(Network.Create(), ERROR_SUCCESS);
    for (DWORD Mode : {3u, 5u, 0u}) {
        Network.SetDword(u"LogonMode", Mode);
        EXPECT_EQ(GetLogonMode(), Mode);
    }
    Network.SetString(u"4", u"LogonMode");
    EXPECT_EQ(GetLogonMode(), 0u);
}

TEST_F(LogonModeTest, TheRootFolderIsSealedInModeThreeOnly)
{
    const WCHAR Folder[] = u"/Projects/North Wing";
    EXPECT_EQ(SetRootFolder(Folder), E_ACCESSDENIED) << "mode 0";
    RegistryKey Network(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network");
    ASSERT_EQ(Network.Create(), ERROR_SUCCESS);
    Network.SetDword(u"LogonMode", 3);
    EXPECT_EQ(SetRootFolder(Folder), E_FAIL) << "no crypt object";
    int Exit = -1;
    std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "CipherKit.dll"}, &Exit);
    ASSERT_EQ(Exit, 0) << Out;
    ASSERT_EQ(SetRootFolder(Folder), S_OK);
    WCHAR Stored[400] = {};
    ASSERT_EQ(LVClientRegistryKey(u"LvKvt\\RootFolder").QueryString(u"UserData", 400, Stored), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(Stored).find(u"North"), std::u16string::npos) << "never in the clear";
    CredentialWork Work;
    ASSERT_EQ(Work.Create(), S_OK);
    LPWSTR Clear = NULL;
    ASSERT_EQ(Work.Crypt->DecryptString(Stored, &Clear), S_OK);
    EXPECT_EQ(std::u16string(Clear), Folder);
    Work.Crypt->FreeMemory(Clear);
    Work.Release();

    // Read back, the free entry's second time stamp of the store cleared.
    LvServerMapStore Store;
    ASSERT_TRUE(Store.OpenIpcStore());
    LVSERVERMAPINFO Removed;    // a removed map's entry is the free one
    Removed.Set<DWORD>(MapHandle, 0x10);
    ASSERT_EQ(Store.UpdateEntry(0, &Removed, NULL), S_OK);
    ASSERT_EQ(Store.RemoveEntry(0, 0x10), S_OK);
    ASSERT_EQ(Store.SetSpareEntryTime(-1, NULL), S_OK);
    WCHAR Read[RootFolderChars];
    EXPECT_EQ(GetRootFolder(&Store, Read), S_OK);
    EXPECT_EQ(std::u16string(Read), Folder);
    LONGLONG Old = -1;
    ASSERT_EQ(Store.SetSpareEntryTime(-1, &Old), S_OK);
    EXPECT_EQ(Old, 0);
    const std::u16string Long(100, u'x');
    ASSERT_EQ(SetRootFolder(Long.c_str()), S_OK);
    EXPECT_EQ(GetRootFolder(&Store, Read), S_OK);
    EXPECT_EQ(std::u16string(Read), Long.substr(0, 79));
    LVClientRegistryKey(u"LvKvt\\RootFolder").SetString(u"not sealed", u"UserData");
    EXPECT_EQ(GetRootFolder(&Store, Read), S_FALSE);
    EXPECT_EQ(Read[0], 0);
    LVClientRegistryKey(u"LvKvt\\RootFolder").SetString(u"", u"UserData");
    EXPECT_EQ(GetRootFolder(NULL, Read), S_FALSE) << "none stored";

    Network.SetDword(u"LogonMode", 4);
    EXPECT_EQ(SetRootFolder(u"/Other"), E_ACCESSDENIED);
    Read[0] = u'x';
    EXPECT_EQ(GetRootFolder(&Store, Read), E_ACCESSDENIED);
    EXPECT_EQ(Read[0], 0);
    CoFreeUnusedLibraries();
}

TEST_F(LogonModeTest, AppliedTokensChangeTheMethodOnlyWhenStored)
{
    LVSERVERMAPINFO Map;
    Map.Set<DWORD>(MapUserHandle, 7);
    SetMapWebMethod(Map, 1);
    struct Case {
        const char* What;
        WORD Data;
        const WCHAR* Token;
    } Cases[] = {
        {"a map without web logon", 0, u"$WWWAuth$4;jdoe/CORP:pw"},
        {"no crypt object to take it", MapDataWebAuth, u"$WWWAuth$4;jdoe/CORP:pw"},
        {"a token that is not whole", MapDataWebAuth, u"$WWWAuth$4;jdoe"},
        {"no token", MapDataWebAuth, u"4;jdoe/CORP:pw"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        Map.Set<WORD>(MapDataLow, C.Data);
        EXPECT_EQ(ApplyWebLogonToken(Map, C.Token), S_OK);
        EXPECT_EQ(MapWebMethod(Map), 1u);
    }
}

TEST_F(LogonModeTest, TheSinglePasswordModeNeedsModeFourOrFive)
{
    LVSERVERMAPINFO Map;
    RegistryKey Network(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network");
    ASSERT_EQ(Network.Create(), ERROR_SUCCESS);
    for (DWORD Mode : {0u, 3u, 4u, 5u}) {
        SCOPED_TRACE(Mode);
        Network.SetDword(u"LogonMode", Mode);
        int Single = -1;
        // Without the crypt object the user's own credential cannot be read.
        EXPECT_EQ(CheckSinglePasswordMode(Map, &Single), 0);
        EXPECT_EQ(Single, Mode == 4 || Mode == 5 ? 1 : 0);
    }
}

TEST(WindowsUserName, TheOwnCredentialBeginsWithIt)
{
    WCHAR User[128];
    DWORD Chars = 128;
    ASSERT_TRUE(GetUserNameW(User, &Chars));
    std::u16string Upper;
    for (const WCHAR* P = User; *P != 0; P++)
        Upper += (*P >= u'a' && *P <= u'z') ? (WCHAR)(*P - 32) : *P;
    struct Case {
        std::u16string Account;
        HRESULT Result;
    } Cases[] = {
        {Upper + u".SMITH", 0}, {std::u16string(User), 0}, {Upper.substr(0, Upper.size() - 1), 1},
        {u"x" + Upper, 1},      {u"", 2},
    };
    for (Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Account.begin(), C.Account.end()));
        CredentialWork Work;
        Work.Account2 = C.Account.data();
        EXPECT_EQ(CompareWindowsUserName(Work), C.Result);
        Work.Account2 = NULL;
    }
}

}  // namespace
