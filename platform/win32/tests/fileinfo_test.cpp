#include "win32/win32.h"

#include "testing/plvtest.h"

namespace {
class FileInfoTest : public PlvRootTest {};

TEST_F(FileInfoTest, TellsSizeAttributesAndTimes)
{
    HANDLE File = CreateFileW(u"C:\\info.txt", GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_HIDDEN, NULL);
    ASSERT_NE(File, INVALID_HANDLE_VALUE);
    DWORD Written;
    ASSERT_TRUE(WriteFile(File, "twelve bytes", 12, &Written, NULL));
    BY_HANDLE_FILE_INFORMATION Info;
    ASSERT_TRUE(GetFileInformationByHandle(File, &Info));
    EXPECT_EQ(Info.nFileSizeLow, 12u);
    EXPECT_EQ(Info.nFileSizeHigh, 0u);
    EXPECT_EQ(Info.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN, (DWORD)FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(Info.nNumberOfLinks, 1u);
    FILETIME Now;
    GetSystemTimeAsFileTime(&Now);
    ULONGLONG Written100ns = ((ULONGLONG)Info.ftLastWriteTime.dwHighDateTime << 32) | Info.ftLastWriteTime.dwLowDateTime;
    ULONGLONG Now100ns = ((ULONGLONG)Now.dwHighDateTime << 32) | Now.dwLowDateTime;
    EXPECT_LE(Now100ns - Written100ns, 600000000ull);
    EXPECT_NE(Info.ftCreationTime.dwHighDateTime, 0u);
    EXPECT_FALSE(GetFileInformationByHandle(File, NULL));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    CloseHandle(File);
    EXPECT_FALSE(GetFileInformationByHandle(File, &Info));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}
}
