// The module that sharedplatform_test loads: what it reads of the platform.
#pragma once

#include "nt/nt.h"

struct TestModuleView {
    LONGLONG SystemTime;
    ULONGLONG InterruptTime;
    KIRQL Irql;
    BOOLEAN AllocationFailed;    // its one pool allocation
};

typedef void (*TESTMODULE_LOOK)(TestModuleView* View);
typedef NTSTATUS (*TESTMODULE_CLOSE)(HANDLE Handle);
