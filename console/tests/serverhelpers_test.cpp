// The server helpers over real Server objects of the server-map library:
// no server, the folder class rules, the full name with the options put
// back, and the password expiration a map's "UserInfo" holds as a date.
#include "console/serverhelpers.h"

#include "console/tests/customprops.h"
#include "servermap/tests/serverfixture.h"

#include "support/records/itemhandle.h"
#include "support/regkey.h"
#include "support/variantholder.h"

namespace {
class ServerHelpersTest : public ServerFixture {
protected:
    // The map's "UserInfo" with passwordExpiration of the value and flags.
    static void SetExpiration(CServer* Server, const WCHAR* Value, LONG Flags)
    {
        SaveCustomProp(Server, u"UserInfo", u"passwordExpiration", Value, Flags);
    }
};

TEST_F(ServerHelpersTest, NoServer)
{
    EXPECT_EQ(GetServerInstanceId(nullptr), 0u);
    EXPECT_EQ(GetServerFolderClass(nullptr), 1);
    EXPECT_EQ(GetServerFullName(nullptr), nullptr);
    EXPECT_EQ(HasPasswordExpiration(nullptr), 0);
}

TEST_F(ServerHelpersTest, IdFolderClassAndFullName)
{
    CServer* Server = SavedServer(0x7101, 2, u"Docs");
    EXPECT_EQ(GetServerInstanceId(Server), 0x7101u);
    struct Case {
        SHORT Type;
        int Class;
    } Cases[] = {{0, 1}, {2, 2}, {5, 5}, {300, 300}, {-1, -1}, {40, 40}};
    for (const Case& C : Cases) {
        ASSERT_EQ(Server->put_FolderType(C.Type), S_OK);
        EXPECT_EQ(GetServerFolderClass(Server), C.Class) << C.Type;
    }
    // The full name is the server's name, not the title Name gives.
    Server->Map.Text(SlotServerName).SetText(u"docs.example as jo");
    // A custom class of a server resolves to its built-in base type;
    // "Invoice" is class 32 + 3, a document class.
    LVClientRegistryKey(u"LVSUP\\CustomTypes\\Maps").SetDword(u"0049006E0076006F006900630065", 3);
    LVClientRegistryKey(u"LVSUP\\CustomTypes\\Classes\\http://docs/\\Invoice").SetString(u"Document", NULL);
    ASSERT_EQ(Server->put_FolderType(ItemClassCustomBase + 3), S_OK);
    EXPECT_EQ(GetServerFolderClass(Server), ItemClassFile);
    LONG Before = 0;
    Server->get_Options(&Before);
    WCHAR* Full = GetServerFullName(Server);
    ASSERT_NE(Full, nullptr);
    EXPECT_EQ(std::u16string(Full), u"docs.example as jo");
    EXPECT_EQ(GetText(Server, &IServer::get_Name), u"Docs");
    free(Full);
    LONG After = 0;
    Server->get_Options(&After);
    EXPECT_EQ(After, Before);
    LONG Param = -1;
    Server->get_ConnectionParam(31, &Param);
    EXPECT_EQ(GetServerConnectionParam31(Server), (ULONG)Param);
}

TEST_F(ServerHelpersTest, APasswordExpirationIsADate)
{
    CServer* Server = SavedServer(0x7102, 3, u"Docs");
    EXPECT_EQ(HasPasswordExpiration(Server), 0);
    ASSERT_NO_FATAL_FAILURE(SetExpiration(Server, u"12/31/2026 23:59:58", CustomPropDate));
    EXPECT_EQ(HasPasswordExpiration(Server), 1);
    // The library reads the property as a date whatever its flags say; a
    // text that is no date, or a date that cannot be, is no expiration.
    CServer* Plain = SavedServer(0x7103, 4, u"Plain");
    ASSERT_NO_FATAL_FAILURE(SetExpiration(Plain, u"12/31/2026 23:59:58", 0));
    EXPECT_EQ(HasPasswordExpiration(Plain), 1);
    CServer* Never = SavedServer(0x7105, 6, u"Never");
    ASSERT_NO_FATAL_FAILURE(SetExpiration(Never, u"never", CustomPropDate));
    EXPECT_EQ(HasPasswordExpiration(Never), 0);
    CServer* Broken = SavedServer(0x7104, 5, u"Broken");
    ASSERT_NO_FATAL_FAILURE(SetExpiration(Broken, u"13/45/2026 99:00:00", CustomPropDate));
    EXPECT_EQ(HasPasswordExpiration(Broken), 0);
}
}
