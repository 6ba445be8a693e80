// The web-logon method names, CDATA replies, the logon mode setting and
// the sealed root folder.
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

TEST(WebLogonToken, MethodNames)
{
    // Names match whatever their case; unknown, empty and null names all give 0.
    struct Case {
        const WCHAR* Name;
        DWORD Method;
    } Cases[] = {{u"ntlm", 1}, {u"Kerberos", 2}, {u"NEGOTIATE", 3}, {u"Basic", 4},
                 {u"digest", 5}, {u"J5", 6}, {u"SiteMinder", 0}, {u"", 0}, {NULL, 0}};
    // Failures are told apart by their index, as the name itself may be null.
    for (const Case& C : Cases)
        EXPECT_EQ(WebAuthMethodFromName(C.Name), C.Method) << "case " << (&C - Cases);
}

TEST(UnwrapCData, TakesTheContentOrHandsTheTextOn)
{
    // S_OK needs a closed section with something in it; a lone "]" inside does not end it. An
    // empty or unclosed section is handed on whole, markup included, with S_FALSE.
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
        // The old text would show up in the comparison if the call left Out alone.
        LvBstr Out(u"old");
        EXPECT_EQ(UnwrapCData(&Reply.Bstr, &Out.Bstr), C.Result);
        // The reply is used up in both outcomes: the caller's pointer comes back null and must not
        // be used again.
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
    // A value of text type does not count as a mode: "4" reads as 0.
    Network.SetString(u"4", u"LogonMode");
    EXPECT_EQ(GetLogonMode(), 0u);
}

TEST_F(LogonModeTest, TheRootFolderIsSealedInModeThreeOnly)
{
    const WCHAR Folder[] = u"/Projects/North Wing";
    // The mode is checked before the crypt object: mode 0 is refused with E_ACCESSDENIED although
    // nothing is registered yet, while mode 3 gets as far as E_FAIL.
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
    // The text came from the crypt object and goes back to it, so this must happen before Work
    // lets go of that object.
    Work.Crypt->FreeMemory(Clear);
    Work.Release();

    // Read back, the free entry's second time stamp of the store cleared.
    LvServerMapStore Store;
    ASSERT_TRUE(Store.OpenIpcStore());
    LVSERVERMAPINFO Removed;    // a removed map's entry is the free one
    Removed.Set<DWORD>(MapHandle, 0x10);
    ASSERT_EQ(Store.UpdateEntry(0, &Removed, NULL), S_OK);
    ASSERT_EQ(Store.RemoveEntry(0, 0x10), S_OK);
    // Sets the time stamp to -1, so that the 0 found further down can only come from
    // GetRootFolder. The call that fetches the old value sets -1 again.
    ASSERT_EQ(Store.SetSpareEntryTime(-1, NULL), S_OK);
    WCHAR Read[RootFolderChars];
    EXPECT_EQ(GetRootFolder(&Store, Read), S_OK);
    EXPECT_EQ(std::u16string(Read), Folder);
    LONGLONG Old = -1;
    ASSERT_EQ(Store.SetSpareEntryTime(-1, &Old), S_OK);
    EXPECT_EQ(Old, 0);
    // A folder of 100 characters is accepted, but only its first 79 come back.
    const std::u16string Long(100, u'x');
    ASSERT_EQ(SetRootFolder(Long.c_str()), S_OK);
    EXPECT_EQ(GetRootFolder(&Store, Read), S_OK);
    EXPECT_EQ(std::u16string(Read), Long.substr(0, 79));
    // A stored text that cannot be unsealed counts as no folder: S_FALSE and an empty result, not
    // an error.
    LVClientRegistryKey(u"LvKvt\\RootFolder").SetString(u"not sealed", u"UserData");
    EXPECT_EQ(GetRootFolder(&Store, Read), S_FALSE);
    EXPECT_EQ(Read[0], 0);
    LVClientRegistryKey(u"LvKvt\\RootFolder").SetString(u"", u"UserData");
    EXPECT_EQ(GetRootFolder(NULL, Read), S_FALSE) << "none stored";

    Network.SetDword(u"LogonMode", 4);
    EXPECT_EQ(SetRootFolder(u"/Other"), E_ACCESSDENIED);
    // The buffer was already empty from the call before; the x shows that a refusal clears it too.
    Read[0] = u'x';
    EXPECT_EQ(GetRootFolder(&Store, Read), E_ACCESSDENIED);
    EXPECT_EQ(Read[0], 0);
    CoFreeUnusedLibraries();
}

TEST_F(LogonModeTest, AppliedTokensChangeTheMethodOnlyWhenStored)
{
    LVSERVERMAPINFO Map;
    Map.Set<DWORD>(MapUserHandle, 7);
    // The map starts with method 1 while the tokens name method 4, so a 1 afterwards proves that
    // the token was not taken. S_OK is returned even then.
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
        // Neither 0 nor 1, so a call that does not write its answer fails in every mode.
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
    // Raises a to z only; other letters stay as they are.
    for (const WCHAR* P = User; *P != 0; P++)
        Upper += (*P >= u'a' && *P <= u'z') ? (WCHAR)(*P - 32) : *P;
    // 0 means that the account begins with the user's name in either case, 1 that it does not, and
    // 2 that there is no account. For a user ANN, "ANN.SMITH" gives 0, while "AN" and "xANN" give
    // 1.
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
        // The characters belong to the string in Cases, so Work must not still point at them when
        // it is destroyed.
        Work.Account2 = NULL;
    }
}

}  // namespace
