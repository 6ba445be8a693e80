// The default browser test over the system's association registration
// (the browser module's), with the user's choice and the machine's command.
#include "console/defaultbrowser.h"

#include "com/com.h"
#include "support/regkey.h"

#include "testing/plvtest.h"

#include <gtest/gtest.h>

#include <string>

namespace {
// The current user's choice for http, held in the value ProgId of this key.
const WCHAR UserChoice[] = u"Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\http\\UserChoice";
// Lies under HKEY_CLASSES_ROOT. The command is the key's unnamed value, which is why the test
// passes NULL as the name.
const WCHAR MachineCommand[] = u"http\\shell\\open\\command";

// Registers the browser module's associations for each test and keeps the module loaded, so that a
// test can also call its unregistration.
class DefaultBrowserTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // S_OK and not S_FALSE: COM must not have been initialised on this thread before, so the
        // one CoUninitialize in TearDown balances it.
        ASSERT_EQ(CoInitializeEx(NULL, COINIT_APARTMENTTHREADED), S_OK);
        Module = LoadLibraryW(u"ieframe.dll");
        ASSERT_NE(Module, nullptr) << GetLastError();
        auto Register = (HRESULT(*)())(void*)GetProcAddress(Module, "DllRegisterServer");
        ASSERT_NE(Register, nullptr);
        ASSERT_EQ(Register(), S_OK);
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp stopped at a failed assertion, and Module may then still
        // be null.
        if (Module != nullptr)
            FreeLibrary(Module);
        CoUninitialize();
        PlvRootTest::TearDown();
    }

    static void SetText(HKEY Root, const WCHAR* Path, const WCHAR* Name, const WCHAR* Value)
    {
        RegistryKey Key(Root, Path);
        ASSERT_EQ(Key.Create(), ERROR_SUCCESS);
        Key.SetString(Value, Name);
    }

    HMODULE Module = nullptr;
};

// A user choice decides by itself, in either direction: "ie.http" wins over another program's
// command, and "ChromeHTML" wins over iexplore.exe. The machine's command counts when there is no
// choice. Letter case does not matter.
TEST_F(DefaultBrowserTest, TheUsersChoiceElseTheMachinesCommandDecides)
{
    struct Case {
        const WCHAR* User;       // NULL: no user choice
        const WCHAR* Machine;    // NULL: no machine command
        BOOL Expected;
    } Cases[] = {
        {NULL, NULL, FALSE},
        {u"IE.HTTP", NULL, TRUE},
        {u"ie.http", u"\"C:\\Program Files\\Other\\other.exe\" %1", TRUE},
        {u"ChromeHTML", u"\"C:\\Program Files\\Internet Explorer\\iexplore.exe\" %1", FALSE},
        {u"FirefoxURL", NULL, FALSE},
        {NULL, u"\"C:\\Program Files\\Internet Explorer\\iexplore.exe\" %1", TRUE},
        // A program's path that holds "IE" elsewhere is not the browser.
        {NULL, u"\"C:\\Program Files\\Viewer\\view.exe\" %1", FALSE},
        {u"C:\\Tools\\IExplore.EXE", NULL, TRUE},
    };
    for (const Case& C : Cases) {
        // Traced by index, since both texts of a case can be NULL.
        SCOPED_TRACE(std::string("case ") + std::to_string(&C - Cases));
        // Both keys go first, because a NULL in the table stands for a missing key and the
        // previous case may have left one. The results are ignored, as the keys may not exist.
        RegDeleteKeyW(HKEY_CURRENT_USER, UserChoice);
        RegDeleteKeyW(HKEY_CLASSES_ROOT, MachineCommand);
        if (C.User != NULL) {
            ASSERT_NO_FATAL_FAILURE(SetText(HKEY_CURRENT_USER, UserChoice, u"ProgId", C.User));
        }
        if (C.Machine != NULL) {
            ASSERT_NO_FATAL_FAILURE(SetText(HKEY_CLASSES_ROOT, MachineCommand, NULL, C.Machine));
        }
        EXPECT_EQ(IsDefaultBrowserIE(), C.Expected);
    }
}

TEST_F(DefaultBrowserTest, WithoutTheRegistrationTheAnswerIsNo)
{
    SetText(HKEY_CURRENT_USER, UserChoice, u"ProgId", u"IE.HTTP");
    // Shows that the same user choice gives TRUE while the registration is there, so the FALSE
    // below can be put down to its removal.
    ASSERT_EQ(IsDefaultBrowserIE(), TRUE);
    auto Unregister = (HRESULT(*)())(void*)GetProcAddress(Module, "DllUnregisterServer");
    ASSERT_NE(Unregister, nullptr);
    ASSERT_EQ(Unregister(), S_OK);
    EXPECT_EQ(IsDefaultBrowserIE(), FALSE);
}
}  // namespace
