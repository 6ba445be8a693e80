// The fixture of the tests that make the shell's objects through their
// registered classes: the root's registry gets shellclasses.dll's classes.
#pragma once

#include "ole32/ole32.h"
#include "testing/plvtest.h"

class ShellClassesTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        HMODULE Module = LoadLibraryW(u"shellclasses.dll");
        ASSERT_NE(Module, nullptr);
        auto Register = (HRESULT(*)())GetProcAddress(Module, "DllRegisterServer");
        ASSERT_NE(Register, nullptr);
        ASSERT_EQ(Register(), S_OK);
        FreeLibrary(Module);
    }
    void TearDown() override
    {
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }
};
