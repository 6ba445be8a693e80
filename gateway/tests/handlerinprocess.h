// The handler made in the test's own process over the client tests'
// ground, without status or error dialogs, and a login waited for.
#pragma once

#include "clienttesting.h"
#include "gateway/handler/gatewayhandler.h"

#include "support/bstring.h"

class InProcessHandlerTest : public HttpClientTest {
protected:
    void SetUp() override
    {
        HttpClientTest::SetUp();
        if (HasFatalFailure())
            return;
        Handler = LvComPtr_Make<CGatewayHandler>();
        Handler->settings->Silent = 1;
        Handler->settings->NoErrorDialog = 1;
    }
    void TearDown() override
    {
        Handler.Reset();
        HttpClientTest::TearDown();
    }
    // InitiateUserAuth against a CGI base, waited for; the final status, or
    // the start's when it did not start.
    LONG Login(const std::string& url, const std::u16string& user = u"alice",
               const std::u16string& password = u"alice-demo")
    {
        std::u16string Wide(url.begin(), url.end());
        BSTR User = SysAllocStringLen(user.data(), (UINT)user.size());
        BSTR Password = SysAllocStringLen(password.data(), (UINT)password.size());
        LvBstr Address(Wide.c_str());
        LONG Status = 99;
        HRESULT Started = Handler->InitiateUserAuth(User, Password, Address.Get(), NULL, &Status);
        SysFreeString(User);
        SysFreeString(Password);
        if (Started == S_OK)
            Handler->AwaitCompletion(&Status);
        return Status;
    }

    LvComPtr<CGatewayHandler> Handler;
};
