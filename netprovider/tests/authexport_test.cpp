// The web-login export over the double of the login loops: what it checks
// before a login, the map it hands the loop, and what it hands out.
#include "doubles.h"
#include "nptest.h"
#include "netprovider/weblogin.h"

#include <cstring>

namespace {

class AuthExportTest : public NpTest {
protected:
    static PLVNP_AUTH_REQUEST Request(ULONG Flags, const char* User)
    {
        PLVNP_AUTH_REQUEST R = {};
        R.Flags = Flags;
        strcpy(R.ServerAddress, "https://docs.plv.test:8443/");
        strcpy(R.Domain, "HOME");
        strcpy(R.UserName, User);
        strcpy(R.Password, "s\xc3\xa9" "cret");
        return R;
    }
};

TEST_F(AuthExportTest, TheLoginGetsTheRequestsServerAndCredentials)
{
    char* const Untouched = (char*)"untouched";
    char *Data = Untouched, *User = Untouched, *Password = Untouched;
    ULONGLONG Session = 7;
    PLVNP_AUTH_REQUEST Bad = Request(0x80, "bob");
    EXPECT_EQ(PLVNPRespondToAuthChallenge(NULL, 0, &Bad, "page", &Data, &User, &Password, &Session), 87u);
    EXPECT_TRUE(FakeWebLogin().Pages.empty());

    // The loop's error comes back and nothing is handed out.
    FakeWebLogin().Result = 1317;
    PLVNP_AUTH_REQUEST R = Request(0x100, "bob");
    EXPECT_EQ(PLVNPRespondToAuthChallenge(NULL, 0, &R, "page", &Data, &User, &Password, &Session), 1317u);
    EXPECT_EQ(Data, Untouched);
    EXPECT_EQ(User, Untouched);
    EXPECT_EQ(Session, 7u);
    ASSERT_EQ(FakeWebLogin().Maps.size(), 1u);
    const PlvServerMap& Map = FakeWebLogin().Maps[0];
    EXPECT_EQ(std::u16string(Map.ServerAddress), u"https://docs.plv.test:8443/");
    EXPECT_EQ(std::u16string(Map.WwwAuthDomain), u"HOME");
    EXPECT_EQ(std::u16string(Map.WwwAuthUserName), u"bob");
    EXPECT_EQ(std::u16string(Map.WwwAuthPassword), u"s\u00e9cret");
    EXPECT_EQ(Map.StateFlags, 0x80000000u);
    EXPECT_EQ(Map.AccessFlags, 0x40u);

    // Without a user the caller's own logon is the loop's to take; the
    // session goes to the caller, and no credentials were taken.
    FakeWebLogin().Result = 0;
    R = Request(0x100, "");
    ASSERT_EQ(PLVNPRespondToAuthChallenge(NULL, 0, &R, "page", nullptr, &User, &Password, &Session), 0u);
    EXPECT_EQ(Session, 0x1234u);
    EXPECT_EQ(User, nullptr);
    EXPECT_EQ(Password, nullptr);
    EXPECT_EQ(FakeWebLogin().Maps[1].StateFlags, 0u);
    EXPECT_EQ(FakeWebLogin().Maps[1].WwwAuthPassword[0], 0);
}

}
