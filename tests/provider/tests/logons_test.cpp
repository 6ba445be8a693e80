// The logons a connection goes through when the caller names no user: the
// guest of a server that lets guests read, and the credential prompt, asked
// again after a wrong password, whose accepted answer is stored for the
// server and whose cancel leaves no drive.
#include "providertest.h"

#include "cred/credtest.h"

namespace {

class GuestTest : public ProviderTest, public testing::WithParamInterface<const char*> {
protected:
    std::vector<std::string> ServerOptions() override { return {"--guest"}; }
};

// The server list names the map's user; no password anywhere.
TEST_P(GuestTest, OnlyTheGuestConnectsWithoutAPassword)
{
    std::u16string User(GetParam(), GetParam() + strlen(GetParam()));
    SetUserText(u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers\\Server0", u"UserName", User);
    bool Guest = User == u"Guest";
    EXPECT_EQ(Connect(u"X:", u"\\\\PLV@demo\\Home", nullptr, nullptr), Guest ? 0u : (DWORD)ERROR_NO_SUCH_USER);
    EXPECT_EQ(Read(u"X:\\Projects\\Harbour bridge\\Plan.txt"), Guest ? PlanText : "error 3");
    EXPECT_TRUE(CredTest_Prompts().empty());
    if (Guest) {
        EXPECT_EQ(WNetCancelConnection2W(u"X:", 0, FALSE), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Users, GuestTest, testing::Values("Guest", "guest", "alice"));

class PromptTest : public ProviderTest {
protected:
    // An interactive connect of X: without user or password.
    static DWORD ConnectInteractively()
    {
        NETRESOURCEW R = {};
        R.dwType = RESOURCETYPE_DISK;
        R.lpLocalName = (LPWSTR)u"X:";
        R.lpRemoteName = (LPWSTR)u"\\\\PLV@demo\\Home";
        return WNetAddConnection3W(NULL, &R, nullptr, nullptr, CONNECT_INTERACTIVE);
    }
    void SetUp() override
    {
        ProviderTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        SetUserText(u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers\\Server0", u"UserName", u"alice");
    }
};

TEST_F(PromptTest, AWrongPasswordIsAskedAgainAndTheAcceptedOneStored)
{
    CredTest_Answer(u"alice", u"wrong");
    CredTest_Answer(u"alice", u"pw");
    ASSERT_EQ(ConnectInteractively(), 0u);
    EXPECT_EQ(Read(u"X:\\Projects\\Harbour bridge\\Plan.txt"), PlanText);
    std::vector<CREDTEST_PROMPT> Prompts = CredTest_Prompts();
    ASSERT_EQ(Prompts.size(), 2u);
    // The map's user with its domain, which the prompt keeps.
    for (const CREDTEST_PROMPT& P : Prompts) {
        EXPECT_EQ(P.Target, u"PLV@demo");
        EXPECT_EQ(P.UserShown, u"Lumavault\\alice");
        EXPECT_NE(P.Flags & CREDUI_FLAGS_KEEP_USERNAME, 0u);
    }
    // The second prompt says the first password was wrong.
    EXPECT_EQ(Prompts[0].Flags & CREDUI_FLAGS_INCORRECT_PASSWORD, 0u);
    EXPECT_EQ(Prompts[1].AuthError, (DWORD)ERROR_LOGON_FAILURE);
    EXPECT_NE(Prompts[1].Flags & CREDUI_FLAGS_INCORRECT_PASSWORD, 0u);
    auto Confirmations = CredTest_Confirmations();
    ASSERT_EQ(Confirmations.size(), 1u);
    EXPECT_EQ(Confirmations[0], (std::pair<std::u16string, BOOL>{u"PLV@demo", FALSE}));
    // Only the accepted password is stored.
    PCREDENTIALW Stored = nullptr;
    ASSERT_TRUE(CredReadW(u"PLV@demo", CRED_TYPE_GENERIC, 0, &Stored));
    EXPECT_EQ(std::u16string(Stored->UserName), u"Lumavault\\alice");
    EXPECT_EQ(std::u16string((const WCHAR*)Stored->CredentialBlob, Stored->CredentialBlobSize / 2), u"pw");
    CredFree(Stored);
    EXPECT_EQ(WNetCancelConnection2W(u"X:", 0, FALSE), 0u);
}

TEST_F(PromptTest, ACancelledPromptLeavesNoDrive)
{
    CredTest_Answer(u"alice", u"wrong");
    CredTest_Cancel();
    EXPECT_EQ(ConnectInteractively(), (DWORD)ERROR_CANCELLED);
    EXPECT_EQ(CredTest_Prompts().size(), 2u);
    WCHAR Target[128];
    EXPECT_EQ(QueryDosDeviceW(u"X:", Target, 128), 0u);
    PCREDENTIALW Stored = nullptr;
    EXPECT_FALSE(CredReadW(u"PLV@demo", CRED_TYPE_GENERIC, 0, &Stored));
}

}
