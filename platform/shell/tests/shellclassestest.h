// The fixture of the tests that make the shell's objects through their
// registered classes: the root's registry gets shellclasses.dll's classes.
#pragma once

#include "ole32/ole32.h"
#include "testing/plvtest.h"

// Registers shellclasses.dll's classes in the root's registry.
inline void ShellTest_RegisterShellClasses()
{
    HMODULE Module = LoadLibraryW(u"shellclasses.dll");
    ASSERT_NE(Module, nullptr);
    auto Register = (HRESULT(*)())GetProcAddress(Module, "DllRegisterServer");
    ASSERT_NE(Register, nullptr);
    ASSERT_EQ(Register(), S_OK);
    FreeLibrary(Module);
}

class ShellClassesTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        ShellTest_RegisterShellClasses();
    }
    void TearDown() override
    {
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }
};
