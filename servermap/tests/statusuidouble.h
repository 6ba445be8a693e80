// A status UI of a server object for tests: it writes down each call and
// answers IsCanceled as told.
#pragma once

#include "itemcat.h"
#include "support/comroot.h"

#include <string>

// A status UI that writes down each call and answers IsCanceled as told.
class StatusUiDouble : public MyIUnknownImpl2<ILvAcessStatusUI, IID_ILvAcessStatusUI> {
public:
    LONG IsCanceled() override
    {
        Log += "IsCanceled;";
        return Cancel;
    }
    LONG GetOwnerWindow() override { return 0; }
    LONG GetContext() override { return 0; }
    LONG OnOpen(IUnknown*) override { return 0; }
    LONG OnConnect() override { return Note("OnConnect;"); }
    LONG OnConnectComplete() override { return Note("OnConnectComplete;"); }
    LONG OnSend(LONG total, LONG done) override { return Note("OnSend " + Pair(total, done)); }
    LONG OnReceive(LONG total, LONG done) override { return Note("OnReceive " + Pair(total, done)); }
    LONG OnClose() override { return Note("OnClose;"); }
    LONG OnStatus(LONG code, LPCWSTR text) override
    {
        std::u16string Wide = text != NULL ? text : u"";
        return Note("OnStatus " + std::to_string(code) + " " + std::string(Wide.begin(), Wide.end()) + ";");
    }
    LONG SetGateway(IUnknown*) override { return 0; }

    std::string Log;
    LONG Cancel = 0;

private:
    LONG Note(const std::string& line)
    {
        Log += line;
        return 0;
    }
    static std::string Pair(LONG a, LONG b) { return std::to_string(a) + "/" + std::to_string(b) + ";"; }
};
