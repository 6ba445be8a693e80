// The map command on a store another writer holds: Retry waits for the
// holder and asks again, and the holder's protection is never broken;
// the proxy-field policy of the map dialogs.
#include "console/mapcommands.h"

#include "console/tests/logframe.h"
#include "servermap/tests/storefixture.h"

#include "win32/win32test.h"

namespace {

// Message boxes go to the test's answers; alerts are kept.
class MapCommandFrame : public LogFrame {
public:
    int ShowMessage(const WCHAR* Text, UINT Type) override { return MessageBoxW(NULL, Text, u"Lumavault Drive", Type); }
    void Alert(const WCHAR* Text, const WCHAR*, const BYTE*) override { Alerts.emplace_back(Text != NULL ? Text : u""); }
    std::vector<std::u16string> Alerts;
};

class MapCommandsTest : public StoreFixture {
protected:
    void TearDown() override
    {
        EXPECT_EQ(Win32Test_TakeMessageBoxFailures(), "");
        StoreFixture::TearDown();
    }
    MapCommandFrame Frame;
};

TEST_F(MapCommandsTest, RetryOnALockedStoreWaitsAndLeavesTheHoldersLock)
{
    LvComPtr<IStore> Holder = LoadedStore();
    LONG Result = -1;
    ASSERT_EQ(Holder->Protect(&Result), S_OK);
    ASSERT_EQ(Result, 0);

    // Retry, and the holder still holds it after the wait: asked again, Cancel.
    Win32Test_AnswerMessageBox(IDRETRY, u"Serverzuweisungstabelle gesperrt ist");
    Win32Test_AnswerMessageBox(IDCANCEL, u"Serverzuweisungstabelle gesperrt ist");
    DriveMappingState State(&Frame);
    EXPECT_EQ(DlgMapServer(&Frame, State), E_FAIL) << Frame.Log();
    EXPECT_EQ(Win32Test_MessageBoxes().size(), 2u);
    ASSERT_EQ(Frame.Alerts.size(), 1u);
    EXPECT_NE(Frame.Alerts[0].find(u"Serverzuweisungstabelle ist gesperrt"), std::u16string::npos);
    EXPECT_FALSE(Frame.Logged("Wiz.Init: HR=0, RES=0")) << "no wizard on a store that was never ours";
    EXPECT_EQ(Frame.GetFlags() & DRVUIFLAG_EXITCONFIRM, 0u) << "the command's flag is cleared";

    // The holder's protection is his still: only his own release ends it.
    Result = -1;
    EXPECT_EQ(Holder->Unprotect(&Result), S_OK);
    EXPECT_EQ(Result, 0);
    LvComPtr<IStore> Next = LoadedStore();
    EXPECT_EQ(Next->Protect(&Result), S_OK);
    EXPECT_EQ(Result, 0) << "free once the holder let go";
    Next->Unprotect(&Result);
}

TEST_F(MapCommandsTest, TheProxyFieldPolicyOfTheMachineComesBeforeTheUsers)
{
    const WCHAR Policy[] = u"SOFTWARE\\Policies\\Pelam\\LumavaultDrive\\Console";
    const WCHAR Preference[] = u"Software\\Pelam\\LumavaultDrive\\Preferences\\Console";
    struct Case {
        const char* Name;
        LONG Machine;  // -2: none
        LONG User;     // -2: none
        int Wanted;
    } Cases[] = {
        {"neither", -2, -2, 0},       {"user only", -2, 3, 3},   {"machine over user", 1, 3, 1},
        {"machine 0 holds", 0, 3, 0}, {"negative machine", -1, 2, 2},
    };
    for (const Case& C : Cases) {
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, Policy);
        RegDeleteKeyW(HKEY_CURRENT_USER, Preference);
        if (C.Machine != -2)
            RegistryKey(HKEY_LOCAL_MACHINE, Policy).SetDword(u"ProxyMapUI", (DWORD)C.Machine);
        if (C.User != -2)
            RegistryKey(HKEY_CURRENT_USER, Preference).SetDword(u"ProxyMapUI", (DWORD)C.User);
        EXPECT_EQ(ReadProxyMapUIPolicy(), C.Wanted) << C.Name;
    }
}

}
