// The access data: its property rules, the connection and address helpers,
// the cookie merge, the user key and the values the server's version gives.
#include "gateway/http/accessdata.h"
#include "gateway/http/clientrequest.h"
#include "gateway/base/gatewaysettings.h"
#include "gateway/http/httpheader.h"

#include "support/comptr.h"
#include "support/regkey.h"
#include "support/variantholder.h"

#include "testing/plvtest.h"

#include <string>

namespace {

class AccessDataTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        Settings = LvComPtr_Make<CGatewaySettings>();
        Access.SetSettings(Settings.Get());
    }
    void TearDown() override
    {
        // Access outlives this method, so it lets go of the settings before they are released.
        Access.SetSettings(NULL);
        Settings.Reset();
        PlvRootTest::TearDown();
    }

    CLVAccessData Access{FALSE};
    LvComPtr<CGatewaySettings> Settings;
};

// The major number fills the high word and the minor the low word: "6.2b13" gives 0x60002, kind 1
// for the b and build 13, while an a gives kind 2. A third number or a later one in the text is
// the build as well, as in "4.0.3" and "3.5 build 77". An oversized major loses its upper bits:
// 70000 is 0x11170, and shifted by 16 in 32 bits it leaves 0x11700000.
TEST(ParseLvVersionTest, MajorMinorKindAndBuild)
{
    struct Case {
        const char* Text;
        DWORD Version, Kind, Build;
    } Cases[] = {
        {"6.2b13", 0x60002, 1, 13}, {"7", 0x70000, 0, 0},       {"", 0, 0, 0},
        {"5.1a2", 0x50001, 2, 2},   {"4.0.3", 0x40000, 0, 3},    {"3.5 build 77", 0x30005, 0, 77},
        {"2.2", 0x20002, 0, 0},     {"70000.1", 0x11700001, 0, 0}, {"1.0b", 0x10000, 1, 0},
    };
    for (const Case& C : Cases) {
        // Both start at 9, a value no row expects, so an output that is not written shows up even
        // where 0 is right.
        DWORD Kind = 9, Build = 9;
        EXPECT_EQ(ParseLvVersion(C.Text, &Kind, &Build), C.Version) << C.Text;
        EXPECT_EQ(Kind, C.Kind) << C.Text;
        EXPECT_EQ(Build, C.Build) << C.Text;
    }
}

TEST_F(AccessDataTest, TheServersVersionSetsItsFlagBits)
{
    EXPECT_EQ(Access.flags, 0x13u);
    EXPECT_EQ(Access.protocol, u"http://");
    // Version 1.0 leaves only 0x1, and noLv15 adds 0x10 to it. 1.5 has 0x2 as well, 2.2 has 0x13,
    // 2.3 adds 0x80 and 3.0 adds 0x20000. The revision is the build number, 3 for "1.5b3".
    struct Case {
        const char* Version;
        BOOL NoLv15;
        DWORD Flags;
        DWORD Revision;
    } Cases[] = {
        {"1.0", FALSE, 0x1, 0},          {"1.0", TRUE, 0x11, 0},         {"1.5b3", FALSE, 0x3, 3},
        {"2.2", FALSE, 0x13, 0},         {"2.3a9", FALSE, 0x93, 9},      {"3.0", FALSE, 0x20093, 0},
        {"", FALSE, 0x20093, 0},
    };
    // All rows use the same Access, so their order matters. The empty version in the last row
    // leaves the flags of 3.0 in place, and the version number checked after the loop is still
    // 0x30000.
    for (const Case& C : Cases) {
        CHttpMessageHeader Answer;
        Answer.LvVersion = C.Version;
        Access.noLv15 = C.NoLv15;
        Access.ReadServerVersion(Answer);
        EXPECT_EQ(Access.flags, C.Flags) << C.Version;
        EXPECT_EQ(Access.revision, C.Revision) << C.Version;
    }
    EXPECT_EQ(Access.versionNumber, 0x30000u);
}

TEST_F(AccessDataTest, CredentialPropertiesAndTheWebPrefix)
{
    // Web authentication off: the whole text is the product's; a web-logon
    // text is never the session's cookie text, nor with web authentication
    // on, where the bare prefix clears (nothing to clear without a map).
    ASSERT_EQ(Access.put_Domain(u"$WWWAuth$CORP\nrealm"), S_OK);
    EXPECT_EQ(Access.domain, u"$WWWAuth$CORP\nrealm");
    EXPECT_EQ(Access.webDomain, u"");
    // This cookie text is the marker: each refused token below must leave it untouched.
    ASSERT_EQ(Access.put_AuthToken(u"VelinUser=kept"), S_OK);
    for (const WCHAR* Token : {u"$WWWAuth$4;u/d:secret", u"$WWWAuth$"}) {
        EXPECT_EQ(Access.put_AuthToken(Token), E_INVALIDARG);
        EXPECT_EQ(Access.cookieText, "VelinUser=kept");
    }

    // With the flag set, the prefix is taken off and the rest split at the line break into domain
    // and realm. A text without a line break, such as OTHER, changes the domain and keeps the
    // earlier realm.
    Access.flags |= CLVAccessData::FlagWebAuth;
    ASSERT_EQ(Access.put_Domain(u"$WWWAuth$CORP\nIntranet"), S_OK);
    EXPECT_EQ(Access.webDomain, u"CORP");
    EXPECT_EQ(Access.webRealm, u"Intranet");
    ASSERT_EQ(Access.put_Domain(u"$WWWAuth$OTHER"), S_OK);
    EXPECT_EQ(Access.webDomain, u"OTHER");
    EXPECT_EQ(Access.webRealm, u"Intranet");
    Access.put_UserName(u"$WWWAuth$web-alice");
    Access.put_Password(u"$WWWAuth$web-secret");
    EXPECT_EQ(Access.webUserName, u"web-alice");
    EXPECT_EQ(Access.webPassword, u"web-secret");
    EXPECT_EQ(Access.put_AuthToken(u"$WWWAuth$x"), E_INVALIDARG);
    EXPECT_EQ(Access.put_AuthToken(u"$WWWAuth$"), S_FALSE);
    EXPECT_EQ(Access.cookieText, "VelinUser=kept");

    // A different name clears the password, the same one keeps it.
    Access.put_UserName(u"alice");
    Access.put_Password(u"alice-pw");
    Access.put_UserName(u"alice");
    EXPECT_EQ(Access.password, u"alice-pw");
    // The comparison is case-sensitive, so "Alice" counts as a different name from "alice" and the
    // password goes.
    Access.put_UserName(u"Alice");
    EXPECT_EQ(Access.password, u"");
    EXPECT_EQ(Access.userName, u"Alice");

    ASSERT_EQ(Access.put_AuthToken(u"VelinUser=abc; Theme=x"), S_OK);
    EXPECT_EQ(Access.cookieText, "VelinUser=abc; Theme=x");
    EXPECT_EQ(Access.get_AuthToken(), u"VelinUser=abc; Theme=x");
}

TEST_F(AccessDataTest, UserHandleAsNumberOrText)
{
    // A text is accepted when it holds a user handle, in either case and also in parentheses after
    // a name. A group's handle and a floating-point type are refused, and both rows expect 7
    // because a refusal keeps the handle of the row before.
    struct Put {
        VARTYPE Type;
        LONG Number;
        const WCHAR* Text;
        HRESULT Result;
        DWORD Handle;
    } Puts[] = {
        {VT_I4, 17, NULL, S_OK, 17},           {VT_I2, 5, NULL, S_OK, 5},
        {VT_BSTR, 0, u"USER-42", S_OK, 42},    {VT_BSTR, 0, u"alice (User-7)", S_OK, 7},
        {VT_BSTR, 0, u"Group-9", E_INVALIDARG, 7}, {VT_R8, 0, NULL, E_INVALIDARG, 7},
    };
    for (const Put& P : Puts) {
        LvVariant Value;
        Value.Value.vt = P.Type;
        if (P.Type == VT_I4)
            Value.Value.lVal = P.Number;
        else if (P.Type == VT_I2)
            Value.Value.iVal = (SHORT)P.Number;
        else if (P.Type == VT_BSTR)
            Value.Value.bstrVal = SysAllocString(P.Text);
        EXPECT_EQ(Access.put_UserHandle(Value.Value), P.Result) << &P - Puts;
        EXPECT_EQ(Access.userHandle, P.Handle) << &P - Puts;
    }
    LvVariant Out;
    // The type set on the way in selects the form of the answer: VT_I4 asks for the number,
    // VT_EMPTY gets the handle text, and VT_R8 is refused.
    Out.Value.vt = VT_I4;
    ASSERT_EQ(Access.get_UserHandle(Out.Get()), S_OK);
    EXPECT_EQ(Out.Value.lVal, 7);
    Out.Value.vt = VT_EMPTY;
    ASSERT_EQ(Access.get_UserHandle(Out.Get()), S_OK);
    ASSERT_EQ(Out.Value.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(Out.Value.bstrVal), u"User-7");
    // The string has to be let go before the type is overwritten, or nothing would free it.
    Out.Reset();
    Out.Value.vt = VT_R8;
    EXPECT_EQ(Access.get_UserHandle(Out.Get()), E_INVALIDARG);
    EXPECT_EQ(Access.get_UserHandle(NULL), E_POINTER);

    // A login needs both a user handle and a VelinUser cookie. The handle is 7 from the table
    // above, so the first two checks fail for want of the cookie and the last one for want of the
    // handle.
    EXPECT_FALSE(Access.get_IsUserLoggedIn());
    Access.cookieText = "Theme=x";
    EXPECT_FALSE(Access.get_IsUserLoggedIn());
    Access.cookieText = "Theme=x; VelinUser=abc";
    EXPECT_TRUE(Access.get_IsUserLoggedIn());
    Access.userHandle = 0;
    EXPECT_FALSE(Access.get_IsUserLoggedIn());
}

TEST_F(AccessDataTest, SetCookieMergeAndExpiry)
{
    // Each row merges into the cookies the row before left. An attribute such as path is kept
    // behind its cookie as $path and goes when that cookie is replaced, and a replaced cookie
    // moves to the end. Losing the VelinUser cookie to an expiry gives FALSE, while losing Theme
    // gives TRUE; a NULL text changes nothing and gives TRUE.
    struct Step {
        const char* Text;
        const char* Cookies;
        BOOL Result;
    } Steps[] = {
        {"VelinUser=one; path=/", "VelinUser=one; $path=/", TRUE},
        {"Theme=dark", "VelinUser=one; $path=/; Theme=dark", TRUE},
        // The last of a repeated name wins (the answer's Set-Cookie lines
        // joined by "; ").
        {"VelinUser=two; path=/; VelinUser=three", "Theme=dark; VelinUser=three", TRUE},
        // An expired cookie removes the current one of its name.
        {"Theme=gone; expires=Thu, 01 Jan 1970 00:00:01 GMT", "VelinUser=three", TRUE},
        {"VelinUser=x; max-age=-10", "", FALSE},
        {NULL, "", TRUE},
    };
    for (const Step& S : Steps) {
        EXPECT_EQ(Access.MergeCookieText(S.Text), S.Result) << (S.Text != NULL ? S.Text : "(null)");
        EXPECT_EQ(Access.cookieText, S.Cookies) << (S.Text != NULL ? S.Text : "(null)");
    }
}

TEST_F(AccessDataTest, TheConnectionAndItsAddresses)
{
    CClientRequest Request;
    ASSERT_EQ(Request.SetUrl(u"https://lv.example:8443/lvcgi/lv.py/Login"), S_OK);
    // The URL names only the host, so the IP address is set by hand. CopyRequestEndpoint takes it
    // from this field and the protocol, host and port from the URL.
    Request.Address.Assign(u"192.0.2.7");
    Access.CopyRequestEndpoint(Request);
    EXPECT_EQ(Access.protocol, u"https://");
    EXPECT_EQ(Access.hostName, u"lv.example");
    EXPECT_EQ(Access.ipAddress, u"192.0.2.7");
    EXPECT_EQ(Access.port, 8443u);

    // A result of 1 and the loss of the cached token go together, here for a new address or a new
    // VelinUser value. An added Theme cookie or a proxy is no such change. A NULL address keeps
    // the server while the user stays the same, but empties it when VelinUser goes from a to b.
    struct Case {
        const WCHAR* Address;
        const char* Cookie;
        const WCHAR* Proxy;
        int Result;
        const char16_t* ServerAfter;
        bool TokenKept;
    } Cases[] = {
        {u"http://lv/", "VelinUser=a", u"", 1, u"http://lv/", false},
        {u"http://lv/", "VelinUser=a; Theme=x", u"proxy:3128", 0, u"http://lv/", true},
        {u"", "", u"", 0, u"http://lv/", true},
        {u"http://other/", "VelinUser=a", u"", 1, u"http://other/", false},
        {NULL, "VelinUser=a", u"", 0, u"http://other/", true},
        {NULL, "VelinUser=b", u"", 1, u"", false},
        {NULL, "", NULL, 0, u"", true},
    };
    for (const Case& C : Cases) {
        // The token is put back for each row, so that a row shows its own effect and not that of
        // an earlier one.
        Access.cachedToken = "token";
        EXPECT_EQ(Access.SetConnection(C.Address, C.Cookie, C.Proxy), C.Result) << &C - Cases;
        EXPECT_EQ(Access.serverAddress, C.ServerAfter) << &C - Cases;
        EXPECT_EQ(Access.cachedToken == "token", C.TokenKept) << &C - Cases;
    }

    struct Url {
        LONG VirtualRootSwitch;
        LONG AddCgi;
        const WCHAR* Address;
        const char16_t* Server;
        const char16_t* Root;
        const char16_t* Cgi;
        const char16_t* RootUrl;
    } Urls[] = {
        {0, 0, u"http://lv:8480", u"http://lv:8480/", u"", u"http://lv:8480/", u"http://lv:8480/"},
        {0, 1, u"http://lv/base", u"http://lv/base/", u"", u"http://lv/base/lvcgi/lv.py/", u"http://lv/base/"},
        {0, 1, u"http://lv/lvcgi/lv.py", u"http://lv/lvcgi/lv.py/", u"", u"http://lv/lvcgi/lv.py/",
         u"http://lv/lvcgi/lv.py/"},
        {1, 0, u"https://lv/docs/team", u"https://lv/", u"docs/team/", u"https://lv/", u"https://lv/docs/team/"},
        {1, 1, u"https://lv", u"https://lv/", u"", u"https://lv/lvcgi/lv.py/", u"https://lv/"},
        {0, 1, u"", u"", u"", u"", u""},
    };
    for (const Url& U : Urls) {
        // The switches are set before SetServerUrl, because the split into server and root depends
        // on VirtualRoot.
        Settings->VirtualRoot = U.VirtualRootSwitch;
        Settings->AddLVCGI = U.AddCgi;
        Access.SetServerUrl(U.Address);
        EXPECT_EQ(Access.serverAddress, U.Server) << &U - Urls;
        EXPECT_EQ(Access.virtualRoot, U.Root) << &U - Urls;
        EXPECT_EQ(Access.GetCgiBaseUrl(), U.Cgi) << &U - Urls;
        EXPECT_EQ(Access.GetRootUrl(), U.RootUrl) << &U - Urls;
    }
    std::u16string Root;
    // With the switch off there is no root to report, hence S_FALSE. Putting a root turns the
    // switch on in the shared settings object, not just in Access.
    Settings->VirtualRoot = 0;
    EXPECT_EQ(Access.get_VirtualRoot(Root), S_FALSE);
    EXPECT_EQ(Access.put_VirtualRoot(u"team/"), S_OK);
    EXPECT_EQ(Settings->VirtualRoot, 1);
    EXPECT_EQ(Access.get_VirtualRoot(Root), S_OK);
    EXPECT_EQ(Root, u"team/");

    // Use of the proxy takes both an address and the switch: the address alone is not enough, and
    // clearing it ends the use although the switch is still on.
    Access.proxyAddress = u"proxy:3128";
    EXPECT_FALSE(Access.get_UseProxy());
    EXPECT_EQ(Access.put_UseProxy(TRUE), S_OK);
    EXPECT_TRUE(Access.get_UseProxy());
    Access.proxyAddress.clear();
    EXPECT_FALSE(Access.get_UseProxy());
    // This object never gets settings, so there is nowhere to keep the switch and the put fails.
    CLVAccessData Bare(FALSE);
    EXPECT_EQ(Bare.put_UseProxy(TRUE), E_FAIL);
}

TEST_F(AccessDataTest, UserKeySessionResetAndSecureFlags)
{
    // The cookie rule: position plus character code, as signed bytes.
    Access.cookieText = "Theme=x; VelinUser=ab\xE9";
    // Only the value of VelinUser counts, not the other cookie. 'a' gives 97, 'b' gives 1 + 98 =
    // 99, and 0xE9 is -23 as a signed byte, giving 2 - 23 = -21, so the key is 175. Read as
    // unsigned, the last byte would make it 431.
    const DWORD CookieKey = (0 + 'a') + (1 + 'b') + (DWORD)(2 + (signed char)'\xE9');
    // The value's name ends in the map id in hexadecimal, so this one serves map id 0x1A and not
    // 0x1B.
    LVClientRegistryKey(u"LvOstra\\User\\CacheAccess").SetDword(u"AlternateId-1A", 0x77);
    // Mode 0 takes the cookie key even when there is a map id. Mode 1 takes the map id, or the
    // cookie key when the id is 0. Mode 2 takes the registry's alternate, or the map id when there
    // is none, as for 0x1B. Mode 5 behaves like mode 1.
    struct Case {
        LONG MapId;
        DWORD Mode;
        DWORD Key;
    } Cases[] = {
        {0, 1, CookieKey}, {0x1A, 1, 0x1A}, {0x1A, 0, CookieKey}, {0x1A, 2, 0x77}, {0x1B, 2, 0x1B}, {0x1A, 5, 0x1A},
    };
    for (const Case& C : Cases) {
        Access.serverMapId = C.MapId;
        EXPECT_EQ(Access.UserKeyOf(C.Mode), C.Key) << &C - Cases;
    }
    // Without the value the per-process default is 1: the map id.
    Access.serverMapId = 0x1A;
    EXPECT_EQ(Access.GetUserKey(), 0x1Au);
    Access.cookieText.clear();
    Access.serverMapId = 0;
    EXPECT_EQ(Access.GetUserKey(), 0u);

    // A session reset keeps an external login's cookies, unless full.
    Access.cookieText = "VelinUser=a; SMSESSION=s";
    Access.userHandle = 9;
    Access.serverMapId = 3;
    Access.flags |= CLVAccessData::FlagWebAuth | (6 << 8);
    Access.cachedToken = "t";
    // This reset clears the user handle but keeps cookies and token. The full one also clears the
    // map id, the token and the VelinUser cookie, and SMSESSION goes only with
    // ClearSessionCookie(TRUE).
    Access.ResetSession(FALSE);
    EXPECT_EQ(Access.userHandle, 0u);
    EXPECT_EQ(Access.cookieText, "VelinUser=a; SMSESSION=s");
    EXPECT_EQ(Access.cachedToken, "t");
    Access.ResetSession(TRUE);
    EXPECT_EQ(Access.serverMapId, 0);
    EXPECT_EQ(Access.cookieText, "SMSESSION=s");
    EXPECT_EQ(Access.cachedToken, "");
    Access.ClearSessionCookie(TRUE);
    EXPECT_EQ(Access.cookieText, "");

    // The secure flags use other bit positions than Access.flags: 0x10 appears as 0x80, and 0x40
    // as 0x100000.
    Access.flags = 0x13;
    EXPECT_EQ(Access.GetSecureFlags(), 0x80u);
    Access.flags = 0x71;
    EXPECT_EQ(Access.GetSecureFlags(), 0x100180u);
    // The first argument holds the new values and the second the mask of bits to change. Here
    // 0x100000 is cleared, so 0x71 loses 0x40 and becomes 0x31. In the next call 0x100000 is set
    // but lies outside the mask, so only 0x80 is cleared and 0x31 becomes 0x21.
    Access.ApplySecureFlags(0, 0x100000);
    EXPECT_EQ(Access.flags, 0x31u);
    Access.ApplySecureFlags(0x100000, 0x80);
    EXPECT_EQ(Access.flags, 0x21u);
    Access.ApplySecureFlags(0x100080, 0x100080);
    EXPECT_EQ(Access.flags, 0x71u);
}

TEST_F(AccessDataTest, LoginAnswersAndWebChallenges)
{
    Access.userName = u"alice";
    Access.cookieText = "VelinUser=old; Theme=x";
    Access.userHandle = 4;
    // The rows build on each other. The known name alice keeps handle 4, and so does the same
    // handle in parentheses. User-8 is someone else, so the old VelinUser cookie goes while the
    // other cookies stay. A bare "bob" names no number, which leaves handle 0, and the new session
    // cookie is added at the end.
    struct Case {
        const char* User;
        const char* SetCookie;
        DWORD Handle;
        const char* Cookies;
    } Cases[] = {
        {"alice", "Lang=de", 4, "VelinUser=old; Theme=x; Lang=de"},
        {"alice (User-4)", "", 4, "VelinUser=old; Theme=x; Lang=de"},
        {"bob (User-8)", "", 8, "Theme=x; Lang=de"},
        {"bob", "VelinUser=new", 0, "Theme=x; Lang=de; VelinUser=new"},
    };
    for (const Case& C : Cases) {
        CHttpMessageHeader Answer;
        Answer.LvUser = C.User;
        Answer.SetCookie = C.SetCookie;
        Access.TakeLoginAnswer(Answer);
        EXPECT_EQ(Access.userHandle, C.Handle) << C.User;
        EXPECT_EQ(Access.cookieText, C.Cookies) << C.User;
    }

    // The handle a login answer names is the user number; another user's
    // cookies replace the session cookie.
    CHttpMessageHeader Login;
    // The last row left the handle at 0, so going to 8 is no change from one known user to another
    // and the old session cookie stays. Going from 8 to 12 is one, and VelinUser=fresh takes the
    // place of the old cookie.
    Login.HandleNumber = 8;
    Login.SetCookie = "Lang=en";
    Access.cookieText = "VelinUser=old; Theme=x";
    Access.TakeLoginCookies(Login);
    EXPECT_EQ(Access.userHandle, 8u);
    EXPECT_EQ(Access.cookieText, "VelinUser=old; Theme=x; Lang=en");
    Login.HandleNumber = 12;
    Login.SetCookie = "VelinUser=fresh";
    Access.TakeLoginCookies(Login);
    EXPECT_EQ(Access.userHandle, 12u);
    EXPECT_EQ(Access.cookieText, "Theme=x; Lang=en; VelinUser=fresh");

    // Only with AutoSetWWWAuth and while web authentication is not in effect.
    CHttpMessageHeader Challenge, Plain;
    Challenge.Texts[HttpText_WwwAuthenticate] = "Basic realm=\"lv\"";
    Settings->AutoSetWWWAuth = 0;
    Access.NoteWebAuthChallenge(Challenge);
    EXPECT_EQ(Access.flags & CLVAccessData::FlagWebAuth, 0u);
    Settings->AutoSetWWWAuth = 1;
    Access.NoteWebAuthChallenge(Challenge);
    EXPECT_NE(Access.flags & CLVAccessData::FlagWebAuth, 0u);
    // Once in effect, an answer without a challenge leaves it.
    Access.NoteWebAuthChallenge(Plain);
    EXPECT_NE(Access.flags & CLVAccessData::FlagWebAuth, 0u);
}

}  // namespace
