// The user's data after a logon, from a real item object of the item
// library: each value type's stored text and flags, the derived record
// roles, the display-name options, and the password-expiry notice.
#include "fakeconsole.h"
#include "serverfixture.h"

#include "servermap/gateway.h"

#include "support/regkey.h"

#include <ctime>

namespace {

// Fills an item object with a user's properties, has the server store them, and reads the results
// back from the "UserInfo" values kept under the server's handle. The order is fixed: saved
// server, item, properties, then StoreUserInformation; registry options and the console window
// must exist before that last call, as it is the one that uses them. The tests take different
// handles, from 0x41 to 0x48, so that one's stored values are not mistaken for another's. Text
// gives out a VARIANT whose string the caller must clear; the dates own nothing.
class UserInfoTest : public ItemLibraryFixture {
protected:
    static LvComPtr<IItemObj> NewUser()
    {
        LvComPtr<IItemObj> Item;
        // EXPECT rather than ASSERT, because gtest's fatal checks can only be used in functions
        // that return void.
        EXPECT_EQ(CoCreateInstance(CLSID_ItemObj, NULL, CLSCTX_INPROC_SERVER, IID_IItemObj, Item.PutVoid()), S_OK);
        return Item;
    }
    static void Put(IItemObj* user, const WCHAR* name, LONG type, const VARIANT& value)
    {
        LvBstr Name(name);
        // A failure here leaves Put only; the calling test goes on.
        ASSERT_EQ(user->put_CustomProp(Name.Get(), type, value), S_OK);
    }
    // The caller owns the BSTR and frees it with VariantClear.
    static VARIANT Text(const WCHAR* text)
    {
        VARIANT V;
        V.vt = VT_BSTR;
        V.bstrVal = SysAllocString(text);
        return V;
    }
    // Month and day count from 1. A VT_DATE holds a plain number, so the result can be passed on
    // without being cleared.
    static VARIANT Date(int year, int month, int day, int hour, int minute, int second)
    {
        SYSTEMTIME Time = {};
        Time.wYear = (WORD)year;
        Time.wMonth = (WORD)month;
        Time.wDay = (WORD)day;
        Time.wHour = (WORD)hour;
        Time.wMinute = (WORD)minute;
        Time.wSecond = (WORD)second;
        VARIANT V;
        V.vt = VT_DATE;
        EXPECT_TRUE(SystemTimeToVariantTime(&Time, &V.date));
        return V;
    }
    // The date of a calendar time (UTC).
    static VARIANT DateOf(time_t when)
    {
        // Copied at once, since gmtime returns a buffer that later calls reuse. tm_year counts
        // from 1900 and tm_mon from 0: January 2027 is 127 and 0.
        tm Parts = *gmtime(&when);
        return Date(Parts.tm_year + 1900, Parts.tm_mon + 1, Parts.tm_mday, Parts.tm_hour, Parts.tm_min,
                    Parts.tm_sec);
    }
    // The alerts of the console whose caption is the expiry notice's.
    static size_t Notices(const PlvConsoleWindow& console)
    {
        std::u16string Caption = u"Your Lumavault password will expire";
        // The records hold raw bytes, so the caption is searched for as its UTF-16 bytes, two to a
        // character. A record counts once, however often it contains them.
        std::string Bytes((const char*)Caption.data(), Caption.size() * 2);
        size_t Count = 0;
        for (const auto& Record : console.Records)
            Count += Record.Bytes.find(Bytes) != std::string::npos;
        return Count;
    }
};

TEST_F(UserInfoTest, TheAnsweredValuesAreStoredWithTheirTypesFlags)
{
    CServer* Server = SavedServer(0x41, 11, u"Docs");
    LvComPtr<IItemObj> User = NewUser();
    // The item keeps each value in the type it is asked in: texts, a
    // date, and the role from which two switches follow.
    const struct {
        const WCHAR* Name;
        LONG Type;
        const WCHAR* Value;
    } Texts[] = {{u"first_name", 1, u"Ann"},
                 {u"email", 9, u"ann@example.com"},
                 {u"phone", 1, u"555-0100"},
                 {u"getrmrole", 1, u"ISRMCONTRIBUTOR"}};
    for (const auto& T : Texts) {
        VARIANT Value = Text(T.Value);
        Put(User.Get(), T.Name, T.Type, Value);
        // The string is freed before the server reads the item, so the item must hold a copy of
        // its own.
        VariantClear(&Value);
    }
    Put(User.Get(), u"passwordExpiration", 8, Date(2027, 1, 31, 12, 34, 56));
    ASSERT_EQ(Server->StoreUserInformation(User.Get(), 0), S_OK);

    // A value that was not stored reads back as an empty text with flags -1. The role
    // ISRMCONTRIBUTOR yields can_classify 1 and can_declare 0, both flagged 0x20000; the date is
    // written month first and flagged 0x40000.
    struct Case {
        const WCHAR* Id;
        bool Found;
        const WCHAR* Value;
        LONG Flags;
    } Cases[] = {
        {u"first_name", true, u"Ann", 0},
        {u"email", true, u"ann@example.com", 0},
        {u"phone", true, u"555-0100", 0},
        {u"mailstop", false, u"", -1},
        {u"last_name", false, u"", -1},
        {u"passwordExpiration", true, u"01/31/2027-12:34:56", 0x40000},
        {u"can_classify", true, u"1", 0x20000},
        {u"can_declare", true, u"0", 0x20000},
        {u"getclassificationdatalist", false, u"", -1},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Id, C.Id + wcslen(C.Id)));
        StoredProp Stored = StoredProperty(0x41, u"UserInfo", C.Id);
        EXPECT_EQ(Stored.Found, C.Found);
        EXPECT_EQ(Stored.Value, C.Value);
        EXPECT_EQ(Stored.Flags, C.Flags);
    }
    // Nothing put create_date on the item: storing adds it. The last test relies on this to tell
    // that nothing was stored.
    EXPECT_TRUE(StoredProperty(0x41, u"UserInfo", u"create_date").Found);
}

TEST_F(UserInfoTest, TheDisplayNameOptionsMarkTheLastName)
{
    LVClientRegistryKey Options(u"LvKvt\\RootFolder");
    ASSERT_EQ(Options.Create(), ERROR_SUCCESS);
    // The 3 must come back as the flags of last_name, and the separator as the name stored beside
    // its value; the value itself stays "Lee".
    Options.SetDword(u"UserDisplayName.OptionFlags", 3);
    Options.SetString(u", ", u"UserDisplayName.Separator");
    CServer* Server = SavedServer(0x42, 12, u"Docs");
    LvComPtr<IItemObj> User = NewUser();
    VARIANT Last = Text(u"Lee"), Role = Text(u"records");
    Put(User.Get(), u"last_name", 1, Last);
    Put(User.Get(), u"getrmrole", 1, Role);
    VariantClear(&Last);
    VariantClear(&Role);
    ASSERT_EQ(Server->StoreUserInformation(User.Get(), 0), S_OK);
    StoredProp Stored = StoredProperty(0x42, u"UserInfo", u"last_name");
    EXPECT_EQ(Stored.Value, u"Lee");
    EXPECT_EQ(Stored.Flags, 3);
    EXPECT_EQ(Stored.Name, u", ");
    EXPECT_EQ(StoredProperty(0x42, u"UserInfo", u"can_declare").Value, u"1") << "a role other than a contributor's";
}

TEST_F(UserInfoTest, AnExpirySoonIsNoticedUnlessTheFlagOrTheDistanceSaysNo)
{
    // Read once for all cases. Three and eight days lie on either side of the notice's limit, far
    // enough from it that the seconds the test takes do not matter.
    time_t Now = time(nullptr);
    struct Case {
        const char* Name;
        time_t Expires;
        DWORD Flags;
        size_t Notices;
    } Cases[] = {
        {"in three days", Now + 3 * 86400, 0, 1},
        {"in three days, notice barred", Now + 3 * 86400, 0x20000, 0},
        {"in eight days", Now + 8 * 86400, 0, 0},
        {"yesterday", Now - 86400, 0, 0},
    };
    DWORD Handle = 0x43;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // The second number runs from 0x43 - 0x30 = 19 to 22, apart from the 11, 12 and 18 of the
        // other tests.
        CServer* Server = SavedServer(Handle, (SHORT)(Handle - 0x30), u"Docs");
        LvComPtr<IItemObj> User = NewUser();
        Put(User.Get(), u"passwordExpiration", 8, DateOf(C.Expires));
        // A new window for every case, so that Notices counts the alerts of this case alone. It
        // has to be there before the store that may send one.
        PlvConsoleWindow Console;
        Console.Create(u"LumavaultDriveUI", false);
        ASSERT_EQ(Server->StoreUserInformation(User.Get(), C.Flags), S_OK);
        EXPECT_EQ(Notices(Console), C.Notices);
        Handle++;
    }
}

TEST_F(UserInfoTest, AnItemDescribingMapAsksNothing)
{
    CServer* Server = SavedServer(0x48, 18, u"Docs");
    Server->put_Options((LONG)ServerOptServerItem);
    CGateway Session(Server->GetIServer());
    // S_FALSE says that nothing was done, and the missing create_date confirms that no store took
    // place.
    EXPECT_EQ(Server->UpdateUserInformation(Session, 0), S_FALSE);
    EXPECT_FALSE(StoredProperty(0x48, u"UserInfo", u"create_date").Found);
}

}  // namespace
