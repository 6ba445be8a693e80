// The user record: the profile under LvOstra\User read and written as its
// table says, and the new access data and settings pair of a connection.
#include "gateway/base/gatewaysettings.h"
#include "gateway/objects/lvuser.h"

#include "support/comptr.h"
#include "support/regkey.h"

#include "testing/plvtest.h"

#include <string>

namespace {

// Fixture for tests that check the record's registry traffic from the outside. A test seeds or
// reads the values under LvOstra\User with LVClientRegistryKey directly, and lets a CLvUser do the
// other half of the exchange. A mistake made alike in loading and saving therefore cannot hide
// itself.
class UserRecordTest : public PlvRootTest {
protected:
    // A failed query comes back as the text "(absent)", which keeps a value that was never written
    // apart from one stored as an empty string.
    static std::u16string Read(const WCHAR* name)
    {
        WCHAR Buffer[600] = {};
        if (LVClientRegistryKey(u"LvOstra\\User").QueryString(name, 600, Buffer) != ERROR_SUCCESS)
            return u"(absent)";
        return Buffer;
    }
    // The fallback 77 is neither 0 nor 1, so a missing value cannot pass for a stored switch.
    static DWORD ReadDword(const WCHAR* name) { return LVClientRegistryKey(u"LvOstra\\User").QueryDword(name, 77); }
};

TEST_F(UserRecordTest, TheProfileComesBackAsItWasSaved)
{
    {
        // The block ends this record's life before the registry is read. Nothing here calls
        // SaveProfile, so the values can only get there through the record's destruction with the
        // SaveProfile setting on.
        CLvUser User;
        ASSERT_NE(User.settings, nullptr);
        ASSERT_NE(User.accessData, nullptr);
        // The two halves of a pair refer to each other: the access data must name the very
        // settings object the record holds.
        EXPECT_EQ(User.accessData->GetSettings(), User.settings);
        // 0 marks a record that made its own pair; one constructed around a given pair shows 1, as
        // the connection test below checks.
        EXPECT_EQ(User.pairMark, 0);
        User.accessData->serverAddress = u"http://h:8080/";
        User.accessData->virtualRoot = u"docs/";
        User.accessData->proxyAddress = u"http://proxy:3128";
        User.accessData->userName = u"anna";
        User.accessData->password = u"secret";
        User.accessData->domain = u"CORP";
        User.settings->UseProxy = 1;
        User.settings->AddLVCGI = 1;
        User.settings->VirtualRoot = 0;
        User.settings->MemorizeUser = 1;
        // The save-profile switch writes at the end.
        User.settings->SaveProfile = 1;
    }
    EXPECT_EQ(Read(u"URL"), u"http://h:8080/");
    EXPECT_EQ(Read(u"Root"), u"docs/");
    EXPECT_EQ(Read(u"Proxy"), u"http://proxy:3128");
    EXPECT_EQ(Read(u"UserName"), u"anna");
    EXPECT_EQ(ReadDword(u"UseProxy"), 1u);
    EXPECT_EQ(ReadDword(u"LvCgi"), 1u);
    EXPECT_EQ(ReadDword(u"VirtualRoot"), 0u);
    EXPECT_EQ(ReadDword(u"MemorizeUser"), 1u);
    // No secret of the login is kept.
    for (const WCHAR* Secret : {u"Password", u"AuthToken", u"Domain"})
        EXPECT_EQ(Read(Secret), u"(absent)");

    // A second record starts from its own defaults, so whatever matches here came from the
    // registry. The password is empty because it was not written.
    CLvUser Again;
    Again.LoadProfile();
    EXPECT_EQ(Again.accessData->serverAddress, u"http://h:8080/");
    EXPECT_EQ(Again.accessData->virtualRoot, u"docs/");
    EXPECT_EQ(Again.accessData->proxyAddress, u"http://proxy:3128");
    EXPECT_EQ(Again.accessData->userName, u"anna");
    EXPECT_EQ(Again.accessData->password, u"");
    EXPECT_EQ(Again.settings->UseProxy, 1);
    EXPECT_EQ(Again.settings->AddLVCGI, 1);
    EXPECT_EQ(Again.settings->VirtualRoot, 0);
    EXPECT_EQ(Again.settings->MemorizeUser, 1);
}

TEST_F(UserRecordTest, WithoutMemorizeUserTheNameIsNeitherReadNorWritten)
{
    // The name is seeded past the record, so both directions show: saving must leave "stored" in
    // the registry, and loading must leave "kept" in memory.
    LVClientRegistryKey(u"LvOstra\\User").SetString(u"stored", u"UserName");
    CLvUser User;
    User.settings->MemorizeUser = 0;
    User.accessData->userName = u"other";
    User.SaveProfile();
    EXPECT_EQ(Read(u"UserName"), u"stored");
    // The switch itself is saved even when it is 0; the load that follows reads it back and skips
    // the name because of it.
    EXPECT_EQ(ReadDword(u"MemorizeUser"), 0u);
    User.accessData->userName = u"kept";
    User.LoadProfile();
    EXPECT_EQ(User.accessData->userName, u"kept");
}

TEST_F(UserRecordTest, AnAbsentMemorizeUserCountsAsSet)
{
    LVClientRegistryKey(u"LvOstra\\User").SetString(u"stored", u"UserName");
    CLvUser User;
    // Memory says 0 and the registry says nothing. The load must settle the switch to 1 before it
    // decides about the name, or "stored" would not be read.
    User.settings->MemorizeUser = 0;
    User.LoadProfile();
    EXPECT_EQ(User.settings->MemorizeUser, 1);
    EXPECT_EQ(User.accessData->userName, u"stored");
}

TEST_F(UserRecordTest, AnEmptyProfileLeavesTheDefaults)
{
    CLvUser User;
    // Values set beforehand show that a load resets what the registry lacks: "x" becomes empty and
    // UseProxy falls from 1 to 0, rather than both surviving.
    User.accessData->serverAddress = u"x";
    User.settings->UseProxy = 1;
    User.LoadProfile();
    EXPECT_EQ(User.accessData->serverAddress, u"");
    EXPECT_EQ(User.settings->UseProxy, 0);
    EXPECT_EQ(User.settings->MemorizeUser, 1);
    EXPECT_EQ(User.Login(), -201);
}

TEST_F(UserRecordTest, AConnectionGetsItsOwnPairWithTheHoldersOptions)
{
    CLvUser Holder;
    Holder.settings->AddLVCGI = 1;
    Holder.settings->VirtualRoot = 1;
    Holder.settings->MemorizeUser = 1;
    Holder.settings->UseProxy = 1;
    Holder.settings->CopyAllVersions = 1;
    Holder.settings->LoadDefaultProps = 1;
    // UseProxy follows the proxy argument and not the holder's 1: an empty text and NULL both give
    // 0, an address gives 1. CopyLoadable decides whether the holder's LoadDefaultProps is carried
    // over.
    struct Case {
        const WCHAR* Proxy;
        BOOL CopyLoadable;
        LONG UseProxy;
    } Cases[] = {{u"", TRUE, 0}, {NULL, FALSE, 0}, {u"http://p:3128", FALSE, 1}};
    for (const Case& C : Cases) {
        LvComPtr<CLVAccessData> Access;
        LvComPtr<CGatewaySettings> Settings;
        ASSERT_EQ(Holder.AttachAccessData(3, u"http://dest/", u"VelinUser=abc", C.Proxy, C.CopyLoadable, Access.Put(),
                                          Settings.Put()),
                  S_OK);
        ASSERT_NE(Access.Get(), nullptr);
        ASSERT_NE(Settings.Get(), nullptr);
        EXPECT_NE(Settings.Get(), Holder.settings);
        EXPECT_EQ(Access->GetSettings(), Settings.Get());
        EXPECT_EQ(Access->serverMapId, 3);
        EXPECT_EQ(Access->serverAddress, u"http://dest/");
        EXPECT_EQ(Access->cookieText, "VelinUser=abc");
        EXPECT_EQ(Settings->UseProxy, C.UseProxy);
        // MemorizeUser is not inherited: the holder has 1, the new pair 0.
        EXPECT_EQ(Settings->MemorizeUser, 0);
        EXPECT_EQ(Settings->AddLVCGI, 1);
        EXPECT_EQ(Settings->VirtualRoot, 1);
        EXPECT_EQ(Settings->CopyAllVersions, 1);
        EXPECT_EQ(Settings->LoadDefaultProps, C.CopyLoadable ? 1 : 0);
        // The pair goes to a task's record, which holds its own references.
        {
            CLvUser Task(Access.Get(), Settings.Get());
            EXPECT_EQ(Task.pairMark, 1);
            EXPECT_EQ(Task.accessData, Access.Get());
        }
        // AddRef answers 2, so one reference was left once Task had ended: the record gave back
        // exactly what it took. The Release restores the count for the smart pointer.
        EXPECT_EQ(Access->AddRef(), 2u);
        EXPECT_EQ(Access->Release(), 1u);
    }
}

TEST_F(UserRecordTest, TheProfileMatchesByAddressWithoutCaseAndByUserWhenBothHaveOne)
{
    // The address is compared without case, the user with it, so "Anna" does not match "anna". An
    // empty user on either side matches whatever the other one is.
    struct Case {
        const char16_t* ProfileUrl;
        const char16_t* ProfileUser;
        const char16_t* Address;
        const char16_t* User;
        BOOL Matches;
    } Cases[] = {
        {u"http://h/", u"anna", u"http://h/", u"anna", TRUE},
        {u"HTTP://H/", u"anna", u"http://h/", u"anna", TRUE},
        {u"http://other/", u"anna", u"http://h/", u"anna", FALSE},
        {u"http://h/", u"anna", u"http://h/", u"Anna", FALSE},
        {u"http://h/", u"anna", u"http://h/", u"", TRUE},
        {u"http://h/", u"", u"http://h/", u"anna", TRUE},
        // A profile without an address (or of another form) is a first
        // connection: only the users count.
        {u"", u"anna", u"http://h/", u"anna", TRUE},
        {u"", u"anna", u"http://h/", u"bert", FALSE},
        {u"h", u"", u"http://h/", u"anna", TRUE},
    };
    int Row = 0;
    for (const Case& C : Cases) {
        CLvUser User;
        User.settings->AddLVCGI = 0;
        User.accessData->serverAddress = C.Address;
        User.accessData->userName = C.User;
        // The profile's side is set by hand, so the comparison runs without a load from the
        // registry.
        User.profileUrl = C.ProfileUrl;
        User.profileUser = C.ProfileUser;
        EXPECT_EQ(User.MatchesAccessData(), C.Matches) << "row " << Row;
        ++Row;
    }
}

}  // namespace
