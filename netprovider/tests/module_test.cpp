/*
 * Checks whether loading is refused to a process by name, which flags module start and cleanup set
 * and clear, and how the installer helpers read a property and log a line. The first test drives
 * the load entry point through registry values that it rewrites for each row and reads the outcome
 * from the shared PlvNp_Module. The second works on a test installer session and touches no
 * registry value itself.
 */
#include "nptest.h"

#include "win32/msi.h"

namespace {
const char16_t* const Options = u"SOFTWARE\\Pelam\\LumavaultDrive\\Installer\\Options";
const char16_t* const Network = u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\Network";

using ModuleTest = NpTest;

TEST_F(ModuleTest, ProcessesTheProviderRefuses)
{
    // The fixture zeroes PlvNp_Module, so the name has to be fetched before the rows below can be
    // built from it.
    ASSERT_TRUE(PlvNp_GetProcessName());
    std::u16string Own = PlvNp_Module.ProcessName;
    ASSERT_FALSE(Own.empty());
    std::u16string Upper = Own;
    // The upper-case copy shows that names are compared without regard to case.
    for (char16_t& C : Upper)
        C = towupper(C);
    struct Case {
        DWORD Options;
        std::u16string Apps;
        BOOL Loads;
    } Cases[] = {
        {0x80000000, u"other.exe; " + Upper, FALSE},
        {0x80000000, u"other.exe;" + Own + u";last.exe", FALSE},
        {0, u"other.exe; " + Upper, TRUE},
        // Blanks are skipped only before the second and later names.
        {0x80000000, u" " + Own, TRUE},
        {0x80000000, Own + u"x", TRUE},
        {0x80000000, u"", TRUE},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(Narrow(C.Apps));
        SetNumber(HKEY_LOCAL_MACHINE, Options, u"NetworkProviderOptions", C.Options);
        SetText(HKEY_LOCAL_MACHINE, Network, u"DisabledApps", C.Apps);
        EXPECT_EQ(PlvNp_DllMain(NULL, DLL_PROCESS_ATTACH, nullptr), C.Loads);
        // Options is expected to be filled even when loading was refused, so it is read before the
        // decision.
        EXPECT_EQ(PlvNp_Module.Options, C.Options);
        PlvNp_DllMain(NULL, DLL_PROCESS_DETACH, nullptr);
    }
    // The last row left 0x80000000 behind; clearing it lets the start below run without the
    // refusal option.
    SetNumber(HKEY_LOCAL_MACHINE, Options, u"NetworkProviderOptions", 0);
    SetNumber(HKEY_LOCAL_MACHINE, Options, u"LibrariesIntegration", 1);
    ASSERT_TRUE(PlvNp_ModuleInit(NULL));
    EXPECT_TRUE(PlvNp_Module.Flags & PLVNP_FLAG_LIBRARIES);
    EXPECT_TRUE(PlvNp_Module.Flags & PLVNP_FLAG_WINSOCK);
    PlvNp_ModuleCleanup();
    EXPECT_FALSE(PlvNp_Module.Flags & PLVNP_FLAG_WINSOCK);
}

TEST_F(ModuleTest, InstallerHelpers)
{
    MSIHANDLE Session = MsiTest_OpenSession({{u"NUMBER", u"6"}, {u"WORD", u"six"}});
    struct Case {
        MSIHANDLE Install;
        const WCHAR* Name;
        UINT Result;
        DWORD Value;
    } Cases[] = {
        {Session, u"NUMBER", 0, 6},
        {Session, u"MISSING", 0, 0},
        {Session, u"WORD", 0, 0},
        {0, u"NUMBER", ERROR_INVALID_HANDLE, 77},
    };
    for (const Case& C : Cases) {
        // With the null handle the variable starts at 77 and must still be 77 afterwards: a
        // refused call leaves the output alone.
        DWORD Value = 77;
        if (C.Install != 0)
            Value = 0;
        EXPECT_EQ(PlvNp_MsiGetNumberProperty(C.Install, C.Name, &Value), C.Result) << Narrow(C.Name);
        EXPECT_EQ(Value, C.Value) << Narrow(C.Name);
    }
    EXPECT_EQ(PlvNp_MsiLog(0, 0, u"nothing"), -2);
    EXPECT_EQ(PlvNp_MsiLog(Session, 0, u"line %d of %ws", 1, u"two"), 1);
    ASSERT_EQ(MsiTest_Messages(Session).size(), 1u);
    EXPECT_EQ(MsiTest_Messages(Session)[0].second, u"line 1 of two");
}
}
