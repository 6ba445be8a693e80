// The troubleshooting switches reach the gateway loaded from the client's
// programs folder: its dumps on with 7 or 0x2, off otherwise; without a
// programs folder nothing is loaded.
#include "console/gatewayparams.h"

#include "support/lvsupcore.h"
#include "testing/plvtest.h"

#include <cstring>

namespace {

class GatewayParamsTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        std::memcpy(Saved, LvsupModuleCore.ProgramsFolder, sizeof Saved);
    }
    void TearDown() override
    {
        std::memcpy(LvsupModuleCore.ProgramsFolder, Saved, sizeof Saved);
        PlvRootTest::TearDown();
    }
    WCHAR Saved[MAX_PATH];
};

TEST_F(GatewayParamsTest, TheSwitchesReachTheGatewayOfTheProgramsFolder)
{
    static const WCHAR Folder[] = u"C:\\Program Files\\Pelam\\LVClient";
    std::memcpy(LvsupModuleCore.ProgramsFolder, Folder, sizeof Folder);
    // The test's own load keeps the module, and so its switches, between calls.
    HMODULE Gateway = LoadLibraryW(u"C:\\Program Files\\Pelam\\LVClient\\LVGateway.dll");
    ASSERT_NE(Gateway, nullptr);
    auto Get = (HRESULT(*)(DWORD, GatewayParamBlock*))GetProcAddress(Gateway, "GetParam");
    ASSERT_NE(Get, nullptr);
    auto Read = [&](DWORD Id) {
        GatewayParamBlock Value = {0, NULL};
        EXPECT_EQ(Get(Id, &Value), S_OK);
        DWORD Flag = Value.Data ? *(DWORD*)Value.Data : 0xDEAD;
        GlobalFree(Value.Data);
        return Flag;
    };
    struct Case {
        int Flags;
        DWORD Dumps;
    } Cases[] = {{7, 1}, {0, 0}, {0x2, 1}, {0x5, 0}};
    for (const Case& C : Cases) {
        EXPECT_EQ(CallGatewaySetParam(C.Flags), 1) << C.Flags;
        EXPECT_EQ(Read(2), C.Dumps) << C.Flags;
    }
    FreeLibrary(Gateway);

    // No programs folder known: no gateway, nothing called.
    LvsupModuleCore.ProgramsFolder[0] = 0;
    EXPECT_EQ(CallGatewaySetParam(7), 0);
}

}
