// The external login: a single sign-on front end's auto-submitting page in
// place of the answer turns the request into an external login, handed to
// the network provider's web-login export with the page; the provider's
// failure ends the request with kind 22 and its code.
#include "clienttesting.h"
#include "gateway/client/httpclientget.h"

#include "support/regkey.h"
#include "win32/win32test.h"

#include <memory>

namespace {

class ExternalAuthTest : public HttpClientTest {
protected:
    void SetUp() override
    {
        // Read once by the process: set before its first request.
        RegistryKey Parameters(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\PLVMRX\\Parameters");
        HttpClientTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(Parameters.Create(), ERROR_SUCCESS);
        Parameters.SetDword(u"ExternalAuthOptions", 1);
        Serve("Plan.txt", PlanDocument);
    }
};

TEST_F(ExternalAuthTest, TheAutoSubmitPageGoesToTheProviderAndItsFailureEndsTheRequest)
{
    CLVAccessData Access(FALSE);
    Access.serverAddress = u"http://127.0.0.1/";
    std::unique_ptr<CHttpClientGet> Client(Bind<CHttpClientGet>(Url("/Plan.txt?plv-fault=autosubmit=plain"), &Access));
    ASSERT_EQ(Client->Start(), 0);
    Run(20000);
    EXPECT_EQ(Owner.Completions, 1);
    EXPECT_EQ(Owner.Kind, HttpKind_ExternalLogin);
    EXPECT_NE(Owner.Code, 0);
    EXPECT_EQ((Access.flags >> 8) & 0xF, (DWORD)AuthKind_External);
    EXPECT_TRUE(Access.flags & CLVAccessData::FlagWebAuth);
    std::string Log = LogText();
    EXPECT_NE(Log.find("External login is requested (ResubmitAfterExternalLogin=0)"), std::string::npos) << Log;
    EXPECT_EQ(Log.find("External login challenge data could not be saved."), std::string::npos) << Log;
    EXPECT_NE(Log.find(" SiteMinder login failed or canceled."), std::string::npos) << Log;
    // One request: the page was not fetched again.
    EXPECT_EQ(RequestLines().size(), 1u);
}

// Without the network provider's library the external login cannot run:
// the request ends with kind 22 and code 3, the page not fetched again.
TEST_F(ExternalAuthTest, WithoutTheProviderTheRequestEndsWithCodeThree)
{
    Win32Test_RemoveImage(u"PLVNP.dll");
    CLVAccessData Access(FALSE);
    Access.serverAddress = u"http://127.0.0.1/";
    std::unique_ptr<CHttpClientGet> Client(Bind<CHttpClientGet>(Url("/Plan.txt?plv-fault=autosubmit=upper"), &Access));
    ASSERT_EQ(Client->Start(), 0);
    Run(20000);
    EXPECT_EQ(Owner.Completions, 1);
    EXPECT_EQ(Owner.Kind, HttpKind_ExternalLogin);
    EXPECT_EQ(Owner.Code, 3);
    EXPECT_NE(LogText().find(" SiteMinder login failed or canceled."), std::string::npos) << LogText();
    EXPECT_EQ(RequestLines().size(), 1u);
}

}  // namespace
