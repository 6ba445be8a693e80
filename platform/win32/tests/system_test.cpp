/*
 * Checks the process-wide Win32 services: memory blocks, environment variables, string tables,
 * system messages, the translation of statuses into errors, and some run-time functions. Much of
 * this state is shared by the whole process, such as the last error, the current directory and the
 * registered tables. One test therefore changes several of these at once and verifies that
 * NtTest_ResetPlatform brings them back to their start. Many checks read GetLastError directly
 * after the call in question, and that order has to be kept.
 */
#include "win32/win32.h"
#include "win32/win32int.h"
#include "win32/win32test.h"

#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <string>

namespace {
class SystemTest : public PlvRootTest {};

TEST_F(SystemTest, GlobalMemory)
{
    char* Fixed = (char*)GlobalAlloc(GPTR, 10);
    ASSERT_NE(Fixed, nullptr);
    EXPECT_EQ(std::string(Fixed, 10), std::string(10, '\0'));
    // For a fixed block the handle is the address itself, so locking it gives back the same
    // pointer.
    EXPECT_EQ(GlobalLock(Fixed), Fixed);
    EXPECT_EQ(GlobalSize(Fixed), 10u);
    EXPECT_EQ(GlobalFree(Fixed), nullptr);

    HGLOBAL Moveable = GlobalAlloc(GHND, 4);
    ASSERT_NE(Moveable, nullptr);
    char* Data = (char*)GlobalLock(Moveable);
    ASSERT_NE(Data, nullptr);
    EXPECT_NE((void*)Data, Moveable);
    memcpy(Data, "abcd", 4);
    // FALSE has two meanings here, told apart by the last error. The first unlock brings the lock
    // count to 0 and leaves NO_ERROR, the second finds nothing locked.
    EXPECT_FALSE(GlobalUnlock(Moveable));
    EXPECT_EQ(GetLastError(), (DWORD)NO_ERROR);
    EXPECT_FALSE(GlobalUnlock(Moveable));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_LOCKED);
    // The block grows from 4 to 8 bytes under the same handle. Its contents stay and the added
    // bytes are zero, but the address must be fetched anew by another lock.
    ASSERT_EQ(GlobalReAlloc(Moveable, 8, GMEM_MOVEABLE | GMEM_ZEROINIT), Moveable);
    Data = (char*)GlobalLock(Moveable);
    EXPECT_EQ(std::string(Data, 8), std::string("abcd\0\0\0\0", 8));
    GlobalUnlock(Moveable);
    EXPECT_EQ(GlobalFree(Moveable), nullptr);

    // Makes just the next allocation fail, so the LocalAlloc after it works again.
    Win32Test_FailAllocations(1);
    EXPECT_EQ(GlobalAlloc(GPTR, 1), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ENOUGH_MEMORY);
    HLOCAL Local = LocalAlloc(LPTR, 3);
    EXPECT_NE(Local, nullptr);
    EXPECT_EQ(LocalFree(Local), nullptr);
}

TEST_F(SystemTest, EnvironmentVariables)
{
    ASSERT_TRUE(SetEnvironmentVariableW(u"PlvTestVar", u"C:\\Some"));
    WCHAR Value[32];
    // Names are compared without case. The result is the length without the terminating null, 7
    // for this value.
    EXPECT_EQ(GetEnvironmentVariableW(u"PLVTESTVAR", Value, 32), 7u);
    EXPECT_EQ(std::u16string(Value), u"C:\\Some");
    // With too small a buffer the result is the size needed including the null, 7 + 1 = 8.
    EXPECT_EQ(GetEnvironmentVariableW(u"plvtestvar", Value, 4), 8u);
    // Unknown names and a lone percent sign stay as they are. In the last case the first percent
    // sign is kept and the second one opens the name.
    struct Case {
        const WCHAR* In;
        const WCHAR* Out;
    } Cases[] = {
        {u"%PLVTESTVAR%\\x", u"C:\\Some\\x"},
        {u"a%plvTestVar%b%PLVTESTVAR%", u"aC:\\SomebC:\\Some"},
        {u"%NoSuchPlvVar%\\y", u"%NoSuchPlvVar%\\y"},
        {u"50%", u"50%"},
        {u"%%PLVTESTVAR%", u"%C:\\Some"},
    };
    for (const auto& C : Cases) {
        WCHAR Out[64];
        DWORD N = ExpandEnvironmentStringsW(C.In, Out, 64);
        EXPECT_EQ(std::u16string(Out), std::u16string(C.Out));
        EXPECT_EQ(N, wcslen(C.Out) + 1);
    }
    WCHAR Small[4] = u"old";
    EXPECT_EQ(ExpandEnvironmentStringsW(u"%PLVTESTVAR%", Small, 4), 8u);
    // A NULL value deletes the variable, again whatever the case of its name.
    ASSERT_TRUE(SetEnvironmentVariableW(u"plvtestvar", NULL));
    EXPECT_EQ(GetEnvironmentVariableW(u"PlvTestVar", Value, 32), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ENVVAR_NOT_FOUND);
}

TEST_F(SystemTest, PlatformResetReturnsUserModeStateToItsStart)
{
    static const WIN32_STRING_RESOURCE Table[] = {{7, u"Left"}};
    // The address of the table serves as a module handle: it only has to match between registering
    // and loading.
    HMODULE Module = (HMODULE)&Table;
    Win32_SetStringTable(Module, Table, 1);
    ASSERT_TRUE(SetEnvironmentVariableW(u"PlvResetProbe", u"set"));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\work", NULL));
    ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\work"));
    // The file is left open on purpose, so that the handle count of 0 after the reset means
    // something.
    HANDLE File = CreateFileW(u"left.txt", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(File, INVALID_HANDLE_VALUE);
    std::u16string Other = std::u16string(Root().begin(), Root().end()) + u"/other";
    ASSERT_TRUE(SetEnvironmentVariableW(u"PLV_ROOT", Other.c_str()));
    // Two failures are still pending at the reset. If they survived it, the GlobalAlloc below
    // would return NULL.
    Win32Test_FailAllocations(2);
    SetLastError(ERROR_ACCESS_DENIED);

    NtTest_ResetPlatform();

    // Read first, because the calls that follow may change the last error.
    EXPECT_EQ(GetLastError(), (DWORD)NO_ERROR);
    EXPECT_EQ(Win32Test_OpenHandleCount(), 0u);
    HGLOBAL Block = GlobalAlloc(GPTR, 1);
    EXPECT_NE(Block, nullptr);
    GlobalFree(Block);
    WCHAR Value[256];
    EXPECT_EQ(GetEnvironmentVariableW(u"PlvResetProbe", Value, 256), 0u);
    ASSERT_GT(GetEnvironmentVariableW(u"PLV_ROOT", Value, 256), 0u);
    EXPECT_EQ(std::u16string(Value), std::u16string(Root().begin(), Root().end()));
    EXPECT_EQ(GetCurrentDirectoryW(256, Value), 3u);
    EXPECT_EQ(std::u16string(Value), u"C:\\");
    WCHAR Buffer[8];
    EXPECT_EQ(LoadStringW(Module, 7, Buffer, 8), 0);
}

TEST_F(SystemTest, StringResourcesAndSystemMessages)
{
    static const WIN32_STRING_RESOURCE Table[] = {{101, u"Hallo"}, {102, u""}};
    HMODULE Module = (HMODULE)&Table;
    Win32_SetStringTable(Module, Table, 2);
    WCHAR Buffer[8];
    EXPECT_EQ(LoadStringW(Module, 101, Buffer, 8), 5);
    EXPECT_EQ(std::u16string(Buffer), u"Hallo");
    // A buffer of 3 holds two characters and the null, so the text is cut and the result is 2.
    EXPECT_EQ(LoadStringW(Module, 101, Buffer, 3), 2);
    EXPECT_EQ(std::u16string(Buffer), u"Ha");
    EXPECT_EQ(LoadStringW(Module, 103, Buffer, 8), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(Buffer[0], 0);
    const WCHAR* ReadOnly = NULL;
    // With a size of 0 nothing is copied. The buffer argument is then taken as the address of a
    // pointer, which receives the table's own text, to be read only and not freed.
    EXPECT_EQ(LoadStringW(Module, 101, (LPWSTR)&ReadOnly, 0), 5);
    EXPECT_EQ(ReadOnly, Table[0].Text);
    EXPECT_EQ(LoadStringW((HMODULE)Buffer, 101, Buffer, 8), 0);

    WCHAR* Text = NULL;
    // With the allocate flag the function makes the buffer itself and stores its address in Text,
    // hence the cast. The caller frees it with LocalFree.
    DWORD Flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER;
    ASSERT_GT(FormatMessageW(Flags, NULL, ERROR_FILE_NOT_FOUND, LANG_USER_DEFAULT, (LPWSTR)&Text, 0, NULL), 0u);
    EXPECT_EQ(std::u16string(Text), u"The system cannot find the file specified.\r\n");
    LocalFree(Text);
    EXPECT_EQ(FormatMessageW(Flags, NULL, 12345, LANG_USER_DEFAULT, (LPWSTR)&Text, 0, NULL), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MR_MID_NOT_FOUND);
}

// A status of the lower layers becomes its nearest Win32 error; one with
// none becomes "message not found" and is logged, never "incorrect function".
TEST_F(SystemTest, StatusesBecomeTheirNearestErrors)
{
    // A status that carries a Win32 error holds it in the low 16 bits: 0xC0070057 gives 0x57,
    // which is 87, ERROR_INVALID_PARAMETER.
    struct Case {
        NTSTATUS Status;
        DWORD Error;
    } Cases[] = {
        {STATUS_SUCCESS, ERROR_SUCCESS},
        {STATUS_TIMEOUT, ERROR_SUCCESS},
        {STATUS_OBJECT_NAME_NOT_FOUND, ERROR_FILE_NOT_FOUND},
        {STATUS_NOT_IMPLEMENTED, ERROR_INVALID_FUNCTION},
        {STATUS_IO_TIMEOUT, ERROR_SEM_TIMEOUT},
        {STATUS_CONNECTION_REFUSED, ERROR_CONNECTION_REFUSED},
        {STATUS_CONNECTION_RESET, 64},
        {STATUS_ALREADY_DISCONNECTED, 2250},
        {STATUS_WRONG_PASSWORD, ERROR_INVALID_PASSWORD},
        {STATUS_LOCK_NOT_GRANTED, 33},
        {STATUS_NETWORK_CREDENTIAL_CONFLICT, 1219},
        {STATUS_REDIRECTOR_NOT_STARTED, ERROR_PATH_NOT_FOUND},
        // A Win32 error carried in a status of its facility.
        {(NTSTATUS)0xC0070057L, ERROR_INVALID_PARAMETER},
        {(NTSTATUS)0xC00002FEL, ERROR_MR_MID_NOT_FOUND},
        {(NTSTATUS)0x80001234L, ERROR_MR_MID_NOT_FOUND},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(Win32_ErrorFromStatus(C.Status), C.Error) << std::hex << (unsigned)C.Status;
    // Capturing starts after the loop, so only the message of the single call below is compared.
    testing::internal::CaptureStderr();
    Win32_ErrorFromStatus((NTSTATUS)0xC00002FEL);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Win32_ErrorFromStatus: no Win32 error for status 0xC00002FE\n");
}

TEST_F(SystemTest, RunTimePiecesAndErrorCodes)
{
    // Parsing skips leading blanks, takes a sign and stops at the first character that is no
    // digit. Values out of range end at the limits of a 32-bit int.
    struct Case {
        const WCHAR* Text;
        int Value;
    } Numbers[] = {{u"42", 42}, {u"  -17x", -17}, {u"+0100", 100}, {u"abc", 0}, {u"99999999999", 2147483647},
                   {u"-99999999999", (int)0x80000000}};
    for (const auto& C : Numbers)
        EXPECT_EQ(_wtoi(C.Text), C.Value);
    WCHAR Out[16];
    // In a wide format %S takes a narrow string, and in the narrow format below %ws takes a wide
    // one.
    EXPECT_EQ(swprintf_s(Out, 16, u"%S-%u", "File", 7u), 6);
    EXPECT_EQ(std::u16string(Out), u"File-7");
    // Seven characters and a null do not fit into 4, so the call returns -1 and leaves an empty
    // string instead of a cut one.
    EXPECT_EQ(swprintf_s(Out, 4, u"%s", u"toolong"), -1);
    EXPECT_EQ(Out[0], 0);
    char Narrow[8];
    EXPECT_EQ(sprintf_s(Narrow, 8, "%ws", u"ab"), 2);
    EXPECT_EQ(std::string(Narrow), "ab");
    WCHAR* Copy = _wcsdup(u"dup");
    EXPECT_EQ(std::u16string(Copy), u"dup");
    free(Copy);

    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), (HRESULT)0x80070002);
    // Only the low 16 bits of the code are kept, so 0x12345678 becomes 0x5678 under the prefix
    // 0x8007. Zero is exempt and stays S_OK.
    EXPECT_EQ(HRESULT_FROM_WIN32(0x12345678), (HRESULT)0x80075678);
    EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
    EXPECT_EQ(GetVersion() & 0xFF, 10u);
}
}
