// The platform reset returns every kernel stand-in's global state to where a
// fresh process starts, so nothing one test sets reaches the next.
#include "nt/nt.h"
#include "nt/ntio.h"
#include "nt/ntsec.h"
#include "nt/nttest.h"
#include "nls/nls.h"
#include "testing/plvtest.h"
#include "wsk/wsk.h"
#include "wsk/wsktest.h"

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

class ResetTest : public PlvRootTest {};

// Stays 0 in this program if the reset drops the routine: the one notification sent comes after
// it.
int ProcessNotifications;
void CountProcess(HANDLE, HANDLE, BOOLEAN) { ProcessNotifications++; }

const NT_OBJECT_TYPE PlainType = {"Plain", NULL};

// The query fills the buffer with a UNICODE_STRING header followed by the text it points to. A
// failed query gives a marker text, so it cannot be taken for an empty name.
std::u16string CurrentImageName()
{
    alignas(8) UCHAR Buffer[512];
    ULONG Needed = 0;
    if (ZwQueryInformationProcess(NtCurrentProcess(), ProcessImageFileName, Buffer, sizeof Buffer, &Needed) !=
        STATUS_SUCCESS)
        return u"<failed>";
    auto* Name = (PUNICODE_STRING)Buffer;
    return std::u16string(Name->Buffer, Name->Length / sizeof(WCHAR));
}

}    // namespace

TEST_F(ResetTest, EveryKernelStandInReturnsToItsStart)
{
    constexpr LONGLONG Second = 10000000;
    // Everything a test can set, set away from its start.
    NtTest_SetSystemTime(141734880000000000LL);
    NtTest_FailAllocations(3);
    NtTest_SetCurrentIds(77, 88);
    NtTest_SetCodePages(NLS_CP_UTF8, NLS_CP_UTF8);
    const NLS_TIME_ZONE Zone = {-60, 0, -60, {10, 5, 0, 3}, {3, 5, 0, 2}};
    ASSERT_TRUE(Nls_SetTimeZone(&Zone));
    // Set on process 4, which is the current process again after the reset, so a name left behind
    // would be seen by CurrentImageName.
    NtTest_SetProcessImageName(4, u"\\Device\\HarddiskVolume1\\left.exe");
    NtTest_SetCallerIdentity(1000, "alice", 5);
    NtTest_SetStackLow(0x1000);
    ASSERT_EQ(PsSetCreateProcessNotifyRoutine(CountProcess, FALSE), STATUS_SUCCESS);
    // The next steps need working allocations, so the failures armed above are cleared for now.
    // They are armed again below, to be pending at the reset.
    NtTest_FailAllocations(0);
    PVOID Entry = IoAllocateErrorLogEntry(NULL, sizeof(IO_ERROR_LOG_PACKET));
    ASSERT_NE(Entry, nullptr);
    IoWriteErrorLogEntry(Entry);
    HANDLE Handle;
    // The handle is left open on purpose; the reset has to close it.
    ASSERT_EQ(NtHandle_Insert(NtObject_Create(&PlainType, 8), &Handle), STATUS_SUCCESS);
    WskTest_FailNext(WskTestRegister, STATUS_INSUFFICIENT_RESOURCES);
    NtTest_FailAllocations(3);
    KIRQL Old;
    // Raised last and not lowered, so that the reset meets a thread still at APC_LEVEL.
    KeRaiseIrql(APC_LEVEL, &Old);

    NtTest_ResetPlatform();

    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    EXPECT_EQ(NtTest_PendingAllocationFailures(), 0u);
    LARGE_INTEGER Now;
    KeQuerySystemTime(&Now);
    LONGLONG Real = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::system_clock::now().time_since_epoch()).count() * 10 + 116444736000000000LL;
    EXPECT_LT(std::llabs(Now.QuadPart - Real), 5 * Second);
    EXPECT_EQ(PsGetCurrentProcessId(), (HANDLE)4);
    // The default thread id is not fixed, so the check is just that 88 is gone.
    EXPECT_NE(PsGetCurrentThreadId(), (HANDLE)88);
    EXPECT_EQ(Nls_AnsiCodePage(), NLS_CP_1252);
    EXPECT_EQ(Nls_OemCodePage(), NLS_CP_850);
    // This flag is on while the ANSI code page is UTF-8, so it must go back together with the code
    // page.
    EXPECT_FALSE(NLS_MB_CODE_PAGE_TAG);
    NLS_TIME_ZONE After;
    Nls_GetTimeZone(&After);
    EXPECT_EQ(After.Bias, 0);
    EXPECT_EQ(After.DaylightDate.Month, 0);
    EXPECT_EQ(CurrentImageName(), u"");
    SECURITY_SUBJECT_CONTEXT Context;
    SeCaptureSubjectContext(&Context);
    // The caller was alice with id 1000 before; now it must count as the system again.
    EXPECT_TRUE(SeTokenIsSystem(SeQuerySubjectContextToken(&Context)));
    SeReleaseSubjectContext(&Context);
    ULONG_PTR Low, High;
    IoGetStackLimits(&Low, &High);
    EXPECT_NE(Low, 0x1000u);
    // Announces a process, which would call CountProcess if it were still registered.
    PsHost_NotifyProcess(4, 1234, TRUE);
    EXPECT_EQ(ProcessNotifications, 0);
    EXPECT_EQ(NtTest_ErrorLogCount(), 0u);
    EXPECT_EQ(NtHandle_OpenCount(), 0u);

    WSK_CLIENT_DISPATCH Dispatch = {MAKE_WSK_VERSION(1, 0), 0, NULL};
    WSK_CLIENT_NPI Npi = {NULL, &Dispatch};
    WSK_REGISTRATION Registration = {};
    // A failure was armed for the next registration, so success shows that the reset took it back.
    EXPECT_EQ(WskRegister(&Npi, &Registration), STATUS_SUCCESS);
    WskDeregister(&Registration);
}
