#include "nptest.h"

namespace {
const char16_t* const UserMaps = u"SOFTWARE\\Pelam\\LumavaultDrive\\UserMaps\\";

class HandoverTest : public NpTest {
protected:
    static std::u16string Own()
    {
        WCHAR Name[64];
        DWORD Size = 64;
        GetUserNameW(Name, &Size);
        return Name;
    }
    static BOOL Send(std::u16string User, const WCHAR* Station = u"WinSta0")
    {
        std::u16string Domain = u"HOME", Password = u"secret";
        MSV1_0_INTERACTIVE_LOGON Logon = {};
        Logon.MessageType = MsV1_0InteractiveLogon;
        auto Counted = [](UNICODE_STRING& S, std::u16string& Text) {
            S.Buffer = Text.data();
            S.Length = S.MaximumLength = (USHORT)(Text.size() * 2);
        };
        Counted(Logon.UserName, User);
        Counted(Logon.LogonDomainName, Domain);
        Counted(Logon.Password, Password);
        LUID Id = {};
        return PlvNp_SendLogonCredentials(&Id, &Logon, Station, 0);
    }
};

TEST_F(HandoverTest, ServiceAccountsAreNotHandedOver)
{
    struct Case {
        const WCHAR* User;
        BOOL Excluded;
    } Cases[] = {
        {u"network service", TRUE}, {u"SYSTEM", TRUE},        {u"mssql$express", TRUE}, {u"MSSQLSERVER", TRUE},
        {u"postgres", TRUE},        {u"iusr_web", TRUE},      {u"IWAM_X", TRUE},        {u"local service", TRUE},
        {u"nosqlfan", FALSE},       {u"systems", FALSE},      {u"alice", FALSE},        {u"service", FALSE},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(PlvNp_IsExcludedUser(C.User, FALSE), C.Excluded) << Narrow(C.User);
    SetNumber(HKEY_LOCAL_MACHINE, std::u16string(UserMaps) + u"batch", u"NonInteractive", 1);
    EXPECT_FALSE(PlvNp_IsExcludedUser(u"batch", FALSE));
    EXPECT_TRUE(PlvNp_IsExcludedUser(u"batch", TRUE));
}

TEST_F(HandoverTest, OnlyTheCallersOwnLogonGoesToTheDriver)
{
    // No driver runs here: the record is sent and lost, the answer says
    // whether it was sent at all.
    EXPECT_TRUE(Send(Own()));
    EXPECT_FALSE(Send(u"plvtest2"));
    EXPECT_FALSE(Send(Own(), u"SvcCtl"));
    EXPECT_FALSE(Send(Own(), u"svcctl"));
    PlvNp_Module.Options = PLVNP_OPT_SERVICE_STATION;
    EXPECT_TRUE(Send(Own(), u"SvcCtl"));
    // The user map's name is what the exclusion looks at.
    PlvNp_Module.Options = PLVNP_OPT_USER_MAP;
    SetText(HKEY_LOCAL_MACHINE, std::u16string(UserMaps) + Own(), u"LogonUserName", u"SYSTEM");
    EXPECT_FALSE(Send(Own()));
    PlvNp_Module.Options = 0;
    EXPECT_TRUE(Send(Own()));
    // The notifications never fail towards Windows.
    std::u16string User = u"plvtest2";
    MSV1_0_INTERACTIVE_LOGON Logon = {};
    Logon.UserName.Buffer = User.data();
    Logon.UserName.Length = (USHORT)(User.size() * 2);
    LPWSTR Script = (LPWSTR)u"x";
    EXPECT_EQ(NPLogonNotify(nullptr, u"msv1_0:interactive", &Logon, nullptr, nullptr, nullptr, nullptr, &Script), 0u);
    EXPECT_EQ(Script, nullptr);
    EXPECT_EQ(NPPasswordChangeNotify(u"Kerberos:Interactive", &Logon, nullptr, nullptr, nullptr, nullptr, 0), 0u);
}
}
