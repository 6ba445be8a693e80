// The bulk tasks' end: the owner hears it first, then a held alternate
// handler is told, and nothing of the task is touched after its owner
// destroyed it in its OnComplete; an object that is no alternate handler
// is only let go.
#include "gateway/tasks/lvenumtask.h"

#include "gateway/http/accessdata.h"
#include "gateway/base/gatewaysettings.h"

#include "support/comptr.h"
#include "support/comroot.h"

#include "testing/plvtest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> Heard;

class Alternate : public MyIUnknownImpl2<IAlternateGatewayHandler, IID_IAlternateGatewayHandler> {
public:
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }
    HRESULT TaskEnded() override
    {
        Heard.push_back("task ended");
        return S_OK;
    }
};

// An object that is only an object.
class Plain : public MyIUnknownImpl<IUnknown> {};

// The owner destroys the task as the handler does when it hears the end.
class DestroyingOwner : public CAdviseSink {
public:
    void OnStart(LONG) override {}
    void OnConnected() override {}
    void OnTransfer(LONG, LONG, LONG*) override {}
    void OnProgress(LONG, LONG, LONG*) override {}
    void OnComplete(int status, int code) override
    {
        Heard.push_back("complete " + std::to_string(status) + " " + std::to_string(code));
        delete Task;
        Task = NULL;
    }
    void OnStatus(LONG, UINT, const WCHAR*, DWORD, LONG, LONG) override {}
    void OnClosed(int, int) override {}
    void OnStatusValues(LONG, LONG) override {}
    HRESULT GetEventSource(GatewayEventSource** out) override
    {
        *out = NULL;
        return E_FAIL;
    }
    CLvEnumTask* Task = NULL;
};

class EnumTaskTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        Heard.clear();
        Settings = LvComPtr_Make<CGatewaySettings>();
        Settings->Silent = 1;
        Access = LvComPtr_Make<CLVAccessData>(FALSE);
    }
    void TearDown() override
    {
        Access.Reset();
        Settings.Reset();
        PlvRootTest::TearDown();
    }
    LvComPtr<CGatewaySettings> Settings;
    LvComPtr<CLVAccessData> Access;
};

TEST_F(EnumTaskTest, TheOwnerHearsTheEndFirstAndAHeldAlternateHandlerIsToldAfter)
{
    const struct {
        const char* What;
        bool Alternate;
        std::vector<std::string> Expected;
    } Cases[] = {
        {"nothing held", false, {"complete -201 7"}},
        {"an alternate handler", true, {"complete -201 7", "task ended"}},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.What);
        Heard.clear();
        DestroyingOwner Owner;
        Owner.Task = new CLvEnumTask(Access.Get(), NULL, &Owner, Settings.Get());
        Alternate* Held = C.Alternate ? new Alternate : NULL;
        if (Held != NULL) {
            Owner.Task->HoldObject(Held);
            // The task holds the only reference left.
            EXPECT_EQ(Held->Release(), 1u);
        }
        Owner.Task->Finish(LVOSTR_E_FAIL, 7);
        EXPECT_EQ(Owner.Task, nullptr);
        EXPECT_EQ(Heard, C.Expected);
    }
    // Any other object is only let go.
    Heard.clear();
    DestroyingOwner Owner;
    Owner.Task = new CLvEnumTask(Access.Get(), NULL, &Owner, Settings.Get());
    Plain* Object = new Plain;
    Owner.Task->HoldObject(Object);
    Owner.Task->Finish(LVOSTR_SUCCESS, 0);
    EXPECT_EQ(Heard, (std::vector<std::string>{"complete 0 0"}));
    EXPECT_EQ(Object->Release(), 0u);
}

}  // namespace
