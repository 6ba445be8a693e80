// A drive letter behind the SiteMinder front end: the server and its login
// pages answer over TLS on 127.0.0.2 (the test CA's certificate, which the
// driver is told to trust for both hosts) and the provider plays the
// browser; a login form that would send the password over http or to a
// foreign host sends nothing.
#include "providertest.h"

#include "cred/credtest.h"
#include "tests/driver/tests/drivertrust.h"

namespace {

const char* const Docs = "docs.plv.test";
const char* const Login = "login.plv.test";

class WebLoginTest : public ProviderTest {
protected:
    void PrepareServer() override
    {
        ASSERT_TRUE(Ca.Make(Root() + "/ca", {Docs, Login, "evil.plv.test"}));
        Server.UseTls(Ca);
        std::ofstream(Root() + "/hosts") << "127.0.0.2 " << Docs << " " << Login << " evil.plv.test\n";
    }
    std::vector<std::string> ServerOptions() override
    {
        std::vector<std::string> Options = {"--siteminder", Login};
        if (!Action.empty())
            Options.insert(Options.end(), {"--sm-action", Action});
        return Options;
    }
    std::string ServerUrl() override { return Server.TlsUrl(Docs); }

    // The driver trusts the test CA for Host at the TLS port.
    void TrustCa(const std::string& Host) { PlvTest_TrustInDriver(Ca.CaDer(), Host, Server.TlsPort()); }
    void SetUp() override
    {
        ProviderTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(TrustCa(Docs));
        ASSERT_NO_FATAL_FAILURE(TrustCa(Login));
        std::u16string List = u"login.plv.test";
        List.push_back(0);
        HKEY Key = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\Network");
        EXPECT_EQ(RegSetValueExW(Key, u"SingleSignOnHosts", 0, REG_MULTI_SZ, (const BYTE*)List.c_str(),
                                 (DWORD)(List.size() + 1) * 2),
                  ERROR_SUCCESS);
        RegCloseKey(Key);
    }
    // The requests of the log whose request line holds Text.
    std::vector<std::string> Requests(const std::string& Text)
    {
        std::vector<std::string> Found;
        for (const std::string& Line : Server.LogLines())
            if (Line.find(Text) != std::string::npos)
                Found.push_back(Line);
        return Found;
    }

    // The request lines of the log, for failure messages.
    std::string RequestLines()
    {
        std::string Lines;
        for (const std::string& Line : Server.LogLines())
            Lines += Line.substr(0, Line.find("\", \"headers\"")) + "\n";
        return Lines;
    }

    PlvTestCa Ca;
    std::string Action;
};

// The front end refuses the first answer of the prompt: the login form
// asks again, and the second answer connects.
struct FirstAnswer {
    const char* Name;
    const char16_t* User;
    const char16_t* Password;
};

class FrontEndTest : public WebLoginTest, public testing::WithParamInterface<FirstAnswer> {};

TEST_P(FrontEndTest, ADriveLetterBehindTheFrontEndReadsTheServersDocument)
{
    CredTest_Answer(GetParam().User, GetParam().Password);
    CredTest_Answer(u"alice", u"pw");
    ASSERT_EQ(Connect(u"X:", u"\\\\PLV@demo\\Home", u"alice", u"pw"), 0u) << RequestLines();
    EXPECT_EQ(CredTest_Prompts().size(), 2u);
    // Each round: the challenge form, then the login form.
    EXPECT_EQ(Requests("POST /siteminderagent/forms/login.fcc").size(), 4u) << RequestLines();
    // The driver's Login after the web login carries the front end's session.
    std::vector<std::string> Logins = Requests("POST /lvcgi/lv.py/Login");
    ASSERT_EQ(Logins.size(), 2u) << RequestLines();
    EXPECT_EQ(Logins[0].find("SMSESSION="), std::string::npos);
    EXPECT_NE(Logins[1].find("SMSESSION="), std::string::npos) << Logins[1];
    EXPECT_EQ(Read(u"X:\\Projects\\Harbour bridge\\Plan.txt"), PlanText);
    WCHAR Name[64];
    DWORD Length = 64;
    ASSERT_EQ(WNetGetConnectionW(u"X:", Name, &Length), 0u);
    EXPECT_EQ(std::u16string(Name), u"\\\\PLV@demo\\Home");
    ASSERT_EQ(WNetCancelConnection2W(u"X:", 0, FALSE), 0u);
    WCHAR Target[128];
    EXPECT_EQ(QueryDosDeviceW(u"X:", Target, 128), 0u);
}

INSTANTIATE_TEST_SUITE_P(Refusals, FrontEndTest,
                         testing::Values(FirstAnswer{"UnknownUser", u"mallory", u"guess"},
                                         FirstAnswer{"WrongPassword", u"alice", u"wrong"}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A cancelled prompt posts no login form and leaves no drive; the next
// attempt asks again and connects.
TEST_F(WebLoginTest, ACancelledPromptConnectsNothingAndTheNextAttemptConnects)
{
    CredTest_Cancel();
    EXPECT_EQ(Connect(u"X:", u"\\\\PLV@demo\\Home", u"alice", u"pw"), (DWORD)ERROR_CANCELLED);
    EXPECT_EQ(CredTest_Prompts().size(), 1u);
    EXPECT_EQ(Requests("POST /siteminderagent/forms/login.fcc").size(), 1u) << RequestLines();
    WCHAR Target[128];
    EXPECT_EQ(QueryDosDeviceW(u"X:", Target, 128), 0u);

    CredTest_Answer(u"alice", u"pw");
    ASSERT_EQ(Connect(u"X:", u"\\\\PLV@demo\\Home", u"alice", u"pw"), 0u) << RequestLines();
    EXPECT_EQ(CredTest_Prompts().size(), 2u);
    EXPECT_EQ(Read(u"X:\\Projects\\Harbour bridge\\Plan.txt"), PlanText);
    EXPECT_EQ(WNetCancelConnection2W(u"X:", 0, FALSE), 0u);
}

class RefusedFormTest : public WebLoginTest, public testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        Action = GetParam();
        WebLoginTest::SetUp();
    }
};

TEST_P(RefusedFormTest, SendsNothing)
{
    CredTest_Answer(u"alice", u"pw");
    EXPECT_NE(Connect(u"X:", u"\\\\PLV@demo\\Home", u"alice", u"pw"), 0u);
    // Only the challenge form went out: no prompt, no posted login.
    EXPECT_EQ(Requests("POST /siteminderagent/forms/login.fcc").size(), 1u) << RequestLines();
    EXPECT_TRUE(CredTest_Prompts().empty());
    WCHAR Target[128];
    EXPECT_EQ(QueryDosDeviceW(u"X:", Target, 128), 0u);
}

INSTANTIATE_TEST_SUITE_P(Forms, RefusedFormTest,
                         testing::Values("http://login.plv.test/siteminderagent/forms/login.fcc",
                                         "https://evil.plv.test/siteminderagent/forms/login.fcc"));

}
