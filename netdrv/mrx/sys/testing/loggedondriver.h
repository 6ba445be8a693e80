// The loaded driver with one control handle on which bob and then alice have
// logged on; alice is the caller after SetUp.
#pragma once

#include "loadeddriver.h"

#include <vector>

class PlvLoggedOnDriverTest : public PlvLoadedDriverTest {
protected:
    void SetUp() override
    {
        PlvLoadedDriverTest::SetUp();
        File = Open();
        NtTest_SetCallerIdentity(1001, "bob", 9);
        ASSERT_EQ(Logon(File, u"bob"), STATUS_SUCCESS);
        NtTest_SetCallerIdentity(1000, "alice", 7);
        ASSERT_EQ(Logon(File, u"alice"), STATUS_SUCCESS);
    }

    // One control call on File with In as its input.
    NTSTATUS Call(ULONG Code, const std::vector<UCHAR>& In, ULONG OutLength = 0, std::vector<UCHAR>* Out = nullptr,
                  ULONG_PTR* Information = nullptr)
    {
        return Control(File, Code, In.data(), (ULONG)In.size(), OutLength, Out, Information);
    }

    PFILE_OBJECT File = nullptr;
};
