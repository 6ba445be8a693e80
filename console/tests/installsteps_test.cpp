// Post-setup and uninstall processing over the real registry and C:, with
// their set-up logs: the old server list deleted only by setup's own run
// and only when the installer does not import it, the first map's drive
// disconnected only when setup mounted it on D-Z, no log without a
// temporary folder; and the provider-order check, which asks only when the
// order lacks the provider as a whole entry.
#include "console/installsteps.h"

#include "console/tests/logframe.h"
#include "console/tests/registryvalues.h"
#include "support/productkeys.h"
#include "support/regkey.h"
#include "testing/peers.h"
#include "testing/plvtest.h"
#include "win32/win32test.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Sets up registry values and a temporary folder, runs the set-up steps and checks what they leave
// in the registry, in their log files and in the frame. The fixture points TMP at C:\temp, and
// SetupLog reads the same folder back through its path under Root(). The table tests run their
// rows one after another in the same root, so a row writes again what an earlier one may have
// deleted or changed. Shutdowns and log lines gather in the frame, which is why tests compare
// against a count taken before or use a new frame.
const WCHAR Servers[] = u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers";
const WCHAR Options[] = u"SOFTWARE\\Pelam\\LumavaultDrive\\Installer\\Options";
const WCHAR MrxParameters[] = u"SYSTEM\\CurrentControlSet\\services\\PLVMRX\\Parameters";
const WCHAR OrderKey[] = u"SYSTEM\\CurrentControlSet\\Control\\NetworkProvider\\Order";

class InstallStepsTest : public PlvRootTest {
protected:
    // The base set-up comes first because the folder is made under Root(). The folder exists on
    // disk before TMP names it by its Windows path.
    void SetUp() override
    {
        PlvRootTest::SetUp();
        std::filesystem::create_directories(Root() + "/C/temp");
        ASSERT_TRUE(SetEnvironmentVariableW(u"TMP", u"C:\\temp"));
    }
    void TearDown() override
    {
        // NULL removes the variable, so a TMP set by one test, such as the unusable one below,
        // does not reach the next test in the process.
        SetEnvironmentVariableW(u"TMP", NULL);
        EXPECT_EQ(Win32Test_TakeMessageBoxFailures(), "");
        PlvRootTest::TearDown();
    }
    // Relative is joined to a host path and so uses forward slashes, also for the uninstall log,
    // which lies in a subfolder of its own.
    std::string SetupLog(const std::string& Relative) { return PlvTest_ReadFile(Root() + "/C/temp/" + Relative); }

    LogFrame Frame;
};

TEST_F(InstallStepsTest, OnlySetupsOwnRunDeletesAServerListItDoesNotImport)
{
    struct Case {
        const char* Name;
        bool FromSetup;
        DWORD Import, Count;
        bool Deleted;
    };
    // A deletion needs all three conditions at once: setup's run, no import and a count above 0.
    // The last row has the same registry values as the one before it and differs only in the flag.
    const Case Cases[] = {
        {"imported", true, 1, 3, false},
        {"empty list", true, 0, 0, false},
        {"not imported", true, 0, 2, true},
        {"menu's re-initialisation", false, 0, 2, false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        TestRegistry_SetNumber(HKEY_LOCAL_MACHINE, Options, u"ImportServermaps", C.Import);
        // Written in each round because the "not imported" row ends with the key gone; this brings
        // it back for the last row.
        TestRegistry_SetNumber(HKEY_CURRENT_USER, Servers, u"Count", C.Count);
        // The first argument takes the bit off and the second puts it on, so the last row loses
        // the flag that the earlier rows left set in the shared frame.
        Frame.ModifyFlags(DRVUIFLAG_INSTALLING, C.FromSetup ? (DWORD)DRVUIFLAG_INSTALLING : 0u);
        OnInstall(&Frame, nullptr);
        HKEY Key = NULL;
        LSTATUS Open = RegOpenKeyExW(HKEY_CURRENT_USER, Servers, 0, KEY_READ, &Key);
        if (Key != NULL)
            RegCloseKey(Key);
        // Only "file not found" counts as deleted; a key that fails to open for another reason is
        // not taken for a deleted one.
        EXPECT_EQ(Open == ERROR_FILE_NOT_FOUND, C.Deleted);
        std::string Log = SetupLog("LVDrivePostSetup.log");
        // rfind with position 0 can match only at the start, so this asks for the heading as a
        // prefix, directly followed by the bracket of the first entry.
        EXPECT_EQ(Log.rfind("Pelam Lumavault Drive Log for Post-Setup Processing\n[", 0), 0u) << Log;
        EXPECT_NE(Log.find("] StartLVDrive started\n"), std::string::npos) << Log;
        EXPECT_NE(Log.find("] StartLVDrive stopped\n"), std::string::npos) << Log;
        // The last row expects no such line although the three rows before it wrote one to the
        // same file, so this also requires each run to begin its log anew.
        EXPECT_EQ(Log.find("ImportServermaps: ") != std::string::npos, C.FromSetup) << Log;
        EXPECT_EQ(Log.find("DeleteSubKey(Servers) returned 0\n") != std::string::npos, C.Deleted) << Log;
        EXPECT_NE(Log.find("CreateLVLibrary returned 1\n"), std::string::npos) << Log;
        EXPECT_NE(Log.find("ConfigProductPerUser"), std::string::npos) << Log;
    }
}

TEST_F(InstallStepsTest, UninstallDisconnectsSetupsFirstMapOnlyOnDToZ)
{
    struct Case {
        DWORD Result;
        const char16_t* Drive;
        bool Disconnected;
    };
    // The first row shows that a lower-case letter counts, the second has a letter below D, and
    // the third has a letter in range but a recorded result other than 0.
    const Case Cases[] = {{0, u"e:", true}, {0, u"C:", false}, {1, u"E:", false}};
    TestRegistry_SetText(HKEY_LOCAL_MACHINE, MrxParameters, u"FirstMap.ServerName", u"demo");
    for (const Case& C : Cases) {
        // Narrows exactly two characters, so a Drive in the table must be a letter and a colon.
        SCOPED_TRACE(std::string(C.Drive, C.Drive + 2));
        ProductKey(u"Install").WriteDword(u"FirstDriveMapResult", C.Result);
        // The uninstall deletes this marker, so it is put back in each round; otherwise the
        // deletion could not return 0 in the later rows.
        ProductKey(u"Install").WriteDword(u"CheckinForms.Installed", 1);
        TestRegistry_SetText(HKEY_LOCAL_MACHINE, MrxParameters, u"FirstMap.Drive", C.Drive);
        // The frame is shared by the rows and its counter keeps growing, so each round checks for
        // one more shutdown rather than for a total.
        int Before = Frame.Shutdowns;
        OnUninstall(&Frame);
        EXPECT_EQ(Frame.Shutdowns, Before + 1);
        DWORD Marker = 0;
        EXPECT_EQ(ProductKey(u"Install").QueryValue(u"CheckinForms.Installed", &Marker), ERROR_FILE_NOT_FOUND);
        std::string Log = SetupLog("LVDriveUninstall/LVDriveUninstall.log");
        EXPECT_EQ(Log.rfind("Pelam Lumavault Drive Log for Product Uninstallation Processing\n[", 0), 0u) << Log;
        // Entries that stop after "returned " leave the result open; the others fix the exact code
        // as well.
        for (const char* Line : {"] StopLVDrive started\n", "DeleteEntry(CheckinForms.Installed) returned 0\n",
                                 "RemoveSearchConnectors returned ", "DeleteLVLibrary returned 0x80070002\n",
                                 "DisconnectNetworkDrives returned ", "UpdateMrxParam(TROUBLESHOOTFLAGS) returned 0x80004001\n",
                                 "UpdateMrxParam(SYSEVENTLOGFLAGS) returned 0x80004001\n", "] StopLVDrive stopped\n"})
            EXPECT_NE(Log.find(Line), std::string::npos) << Line << "\n" << Log;
        EXPECT_NE(Log.find("FirstDriveMapResult: " + std::to_string(C.Result) + "\n"), std::string::npos) << Log;
        // The two entries are searched as one text, so the disconnect must follow the server name
        // directly. In the rows that expect no disconnection the pair must be absent.
        EXPECT_EQ(Log.find("FirstMap.ServerName: demo\nDisconnectNetworkDrive returned ") != std::string::npos,
                  C.Disconnected)
            << Log;
    }
}

TEST_F(InstallStepsTest, WithoutATemporaryFolderBothRunAndWriteNoLog)
{
    // A plain file stands where TMP's parent folder should be, so the temporary folder neither
    // exists nor can be created.
    std::ofstream(Root() + "/C/notafolder") << "x";
    ASSERT_TRUE(SetEnvironmentVariableW(u"TMP", u"C:\\notafolder\\temp"));
    Frame.ModifyFlags(0, DRVUIFLAG_INSTALLING);
    OnInstall(&Frame, nullptr);
    OnUninstall(&Frame);
    // One shutdown over both calls: the install run adds none.
    EXPECT_EQ(Frame.Shutdowns, 1);
    EXPECT_TRUE(Frame.Logged("OnInstall")) << Frame.Log();
    EXPECT_TRUE(Frame.Logged("ConfigLVDrivePerUser")) << Frame.Log();
    EXPECT_TRUE(Frame.Logged("OnUninstall")) << Frame.Log();
    // C:\temp still exists from SetUp, so a log written there in spite of TMP would be found by
    // these two checks.
    EXPECT_FALSE(std::filesystem::exists(Root() + "/C/temp/LVDrivePostSetup.log"));
    EXPECT_FALSE(std::filesystem::exists(Root() + "/C/temp/LVDriveUninstall"));
}

TEST_F(InstallStepsTest, TheProviderOrderIsCheckedByWholeEntries)
{
    struct Case {
        const char16_t* Order;    // nullptr: missing
        int Answer;               // 0: no question
        HRESULT Result;
    };
    // A blank after the comma and lower case still match, while PLVMRXX and XPLVMRX contain the
    // name only as part of a longer entry. A repaired order is told from one that was already
    // right by its result, 1 instead of S_OK.
    const Case Cases[] = {
        {u"LanmanWorkstation, plvmrx", 0, S_OK},
        {u"PLVMRX", 0, S_OK},
        {u"PLVMRXX,RDPNP", IDCANCEL, E_ABORT},
        {u"XPLVMRX", IDCANCEL, E_ABORT},
        {nullptr, IDCANCEL, E_ABORT},
        // The provider's own fix-up repairs it.
        {u"RDPNP", IDOK, 1},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Order ? std::string(C.Order, C.Order + std::u16string(C.Order).size()) : "missing");
        // Deleting the whole key leaves the "missing" row without any value and keeps one row's
        // order from reaching the next.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, OrderKey);
        if (C.Order)
            TestRegistry_SetText(HKEY_LOCAL_MACHINE, OrderKey, u"ProviderOrder", C.Order);
        // The answer has to be queued before the call that asks. The expected text quotes the
        // current order, for example ProviderOrder='RDPNP', and a missing value appears as empty
        // quotes.
        if (C.Answer != 0)
            Win32Test_AnswerMessageBox(C.Answer, (u"ProviderOrder='" + std::u16string(C.Order ? C.Order : u"") + u"'")
                                                     .c_str());
        // A new frame for each row, so that "User canceled" from an earlier row is not found
        // again.
        LogFrame Asked;
        EXPECT_EQ(VerifyNetProviderOrder(&Asked), C.Result);
        // Taken inside the loop so that a failure is reported under the row that caused it, not
        // first in TearDown.
        EXPECT_EQ(Win32Test_TakeMessageBoxFailures(), "");
        EXPECT_EQ(Asked.Logged("User canceled"), C.Answer == IDCANCEL) << Asked.Log();
        if (C.Answer == IDOK) {
            WCHAR Order[300] = {};
            RegistryKey(HKEY_LOCAL_MACHINE, OrderKey).QueryString(u"ProviderOrder", 300, Order);
            EXPECT_TRUE(ProviderOrder_HasEntry(Order, u"PLVMRX")) << std::string(Order, Order + std::u16string(Order).size());
        }
    }
}

}
