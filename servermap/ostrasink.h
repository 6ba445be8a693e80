// The sink of a gateway handler's event records: each record becomes the
// matching call of the status interface it was made with, and while a
// wait runs a cancel of the status interface cancels the request. The
// gateway session makes one, advises it on the handler's point of advise
// sinks, waits through it and unadvises it before its last release.
#pragma once

#include "itemcat.h"
#include "lvgateway.h"
#include "support/comptr.h"
#include "support/comroot.h"

class COstraSink : public MyIUnknownImpl2<IAdviseSink, IID_IAdviseSink> {
public:
    // Takes a reference on the status interface (which may be NULL).
    explicit COstraSink(ILvAcessStatusUI* statusUI);
    ~COstraSink() override;

    // Connects to the source (the handler's point of advise sinks); TRUE
    // when it took the sink. Once the source is a connection point, result
    // becomes 1.
    BOOL Advise(IUnknown* source);
    void Unadvise();
    // Runs the handler's AwaitCompletion, the gateway client's window the
    // status interface's context meanwhile; the result.
    LONG WaitForCompletion(IUnknown* gateway);

    void OnDataChange(FORMATETC* format, STGMEDIUM* medium) override;
    void OnViewChange(DWORD, LONG) override {}
    void OnRename(IMoniker*) override {}
    void OnSave() override {}
    void OnClose() override {}

    LvComPtr<ILvAcessStatusUI> statusUI;
    LvComPtr<IConnectionPoint> connectionPoint;
    DWORD cookie;
    // 2 until advised, then 1; the last close record's status, a cancel's
    // result or the completion status.
    LONG result;
    // The last close record's error.
    LONG closeValue;
    // Held while WaitForCompletion runs.
    LvComPtr<IGatewayHandler> gatewayHandler;

private:
    void CancelIfAsked();
};
