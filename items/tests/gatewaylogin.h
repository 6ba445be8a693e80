// What the item tests that bind to a gateway share: a handler made by
// ProgID that shows no dialogs, and its login to the emulated server.
#pragma once

#include "lvgateway.h"

#include "support/bstring.h"
#include "support/comptr.h"

#include "testing/peers.h"

#include <gtest/gtest.h>

#include <string>

// A silent handler; NULL when it cannot be made.
inline IGatewayHandler* GatewayLogin_NewHandler()
{
    CLSID Class;
    IGatewayHandler* Handler = NULL;
    EXPECT_EQ(CLSIDFromProgID(u"LVGateway.GatewayHandler", &Class), S_OK);
    EXPECT_EQ(CoCreateInstance(Class, NULL, CLSCTX_INPROC_SERVER, IID_IGatewayHandler, (void**)&Handler), S_OK);
    LvComPtr<IGatewaySettings> Settings;
    if (Handler != NULL && Handler->get_GatewaySettings(Settings.Put()) == S_OK) {
        Settings->put_Silent(1);
        Settings->put_NoErrorDialog(1);
    }
    return Handler;
}

// Logs the handler in as the user at the address (a narrow URL); the login
// status, 99 when the login could not be started.
inline LONG GatewayLogin_As(IGatewayHandler* Handler, const WCHAR* user, const WCHAR* password,
                            const std::string& url)
{
    LvBstr User(user), Password(password);
    LvBstr Address(std::u16string(url.begin(), url.end()).c_str());
    LONG Status = 99;
    if (Handler->InitiateUserAuth(User.Get(), Password.Get(), Address.Get(), NULL, &Status) == S_OK)
        Handler->AwaitCompletion(&Status);
    return Status;
}

// Logs the handler in as alice of the demo repository; the login status.
inline LONG GatewayLogin_AsAlice(IGatewayHandler* Handler, PlvEmulatedServer& Server)
{
    std::string Url = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/lvcgi/lv.py/";
    return GatewayLogin_As(Handler, u"alice", u"alice-demo", Url);
}
