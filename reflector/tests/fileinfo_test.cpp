// The item attribute of a drive file as the host reads it. The mount is a
// plain folder here whose "PLVEAINFO1" xattr the test sets; the real mount
// answers the same call in the end-to-end tests.
#include "reflector/k2udriver.h"
#include "reflector/k2uwindow.h"

#include "testing/plvtest.h"
#include "win32/win32test.h"

#include <filesystem>
#include <memory>
#include <string>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

class FileInfoTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        Share = Root() + "/mount/" + std::to_string(geteuid()) + "/PLV@srv/Home";
        std::filesystem::create_directories(Share + "/Docs");
        FILE* F = fopen((Share + "/Docs/Letter.txt").c_str(), "w");
        ASSERT_NE(F, nullptr);
        fclose(F);
        Host = std::make_unique<k2uWindow>();
    }
    void TearDown() override
    {
        Host.reset();
        PlvRootTest::TearDown();
    }
    // The attribute's 52 bytes of value: attributes, and the user numbers
    // at the answer's bytes 40, 44 and 48.
    void SetInfo(const std::string& Below, ULONG Attributes, ULONG At40, ULONG At44, ULONG At48, size_t Size = 52)
    {
        std::string Value(Size, '\0');
        const ULONG Fields[][2] = {{0, Attributes}, {20, At40}, {24, At44}, {28, At48}};
        for (const auto& Field : Fields)
            if (Field[0] + 4 <= Size)
                memcpy(&Value[Field[0]], &Field[1], 4);
        ASSERT_EQ(setxattr((Share + "/" + Below).c_str(), "user.PLVEAINFO1", Value.data(), Value.size(), 0), 0);
    }

    std::string Share;
    std::unique_ptr<k2uWindow> Host;
};

TEST_F(FileInfoTest, TheValuesComeFromTheAnswersOffsets)
{
    SetInfo("Docs/Letter.txt", 0x1000001, 5, 6, 7);
    SetInfo("Docs", 0x10, 0, 0, 0);
    ULONG Attributes = 1, At48 = 1, At44 = 1, At40 = 1;
    EXPECT_EQ(Host->QueryFileInfoEa(u"\\\\PLV@srv\\Home\\Docs\\Letter.txt", &Attributes, &At48, &At44, &At40), S_OK);
    EXPECT_EQ(Attributes, 0x1000001u);
    EXPECT_EQ(At40, 5u);
    EXPECT_EQ(At44, 6u);
    EXPECT_EQ(At48, 7u);
    // Any one of the user numbers is enough to ask; a folder answers too.
    At48 = 1;
    EXPECT_EQ(Host->QueryFileInfoEa(u"\\\\PLV@srv\\Home\\Docs", NULL, &At48, NULL, NULL), S_OK);
    EXPECT_EQ(At48, 0u);
}

TEST_F(FileInfoTest, FailuresLeaveTheOutputsAsTheyWere)
{
    SetInfo("Docs/Letter.txt", 0x1, 5, 6, 7);
    ULONG Attributes = 99, At48 = 99;
    struct Case {
        const char* What;
        const WCHAR* Path;
        ULONG* Asked;
        HRESULT Result;
    } Cases[] = {
        {"nothing asked", u"\\\\PLV@srv\\Home\\Docs\\Letter.txt", NULL, E_FAIL},
        {"no attribute", u"\\\\PLV@srv\\Home\\Docs", &At48, E_FAIL},
        {"no file", u"\\\\PLV@srv\\Home\\Docs\\Gone.txt", &At48, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        EXPECT_EQ(Host->QueryFileInfoEa(C.Path, &Attributes, C.Asked, NULL, NULL), C.Result);
        EXPECT_EQ(Attributes, 99u);
        EXPECT_EQ(At48, 99u);
    }
    // An answer too short to hold the values is none.
    SetInfo("Docs/Letter.txt", 0x1, 5, 6, 7, 30);
    EXPECT_EQ(Host->QueryFileInfoEa(u"\\\\PLV@srv\\Home\\Docs\\Letter.txt", &Attributes, &At48, NULL, NULL), E_FAIL);
    EXPECT_EQ(At48, 99u);
}

TEST_F(FileInfoTest, WithoutTheNativeLibraryTheQueryIsNotImplemented)
{
    SetInfo("Docs/Letter.txt", 0x1, 5, 6, 7);
    Win32Test_RemoveImage(u"NTDLL.DLL");
    HANDLE File = CreateFileW(u"\\\\PLV@srv\\Home\\Docs\\Letter.txt", FILE_READ_ATTRIBUTES | FILE_READ_EA,
                              FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    ASSERT_NE(File, INVALID_HANDLE_VALUE);
    alignas(8) BYTE Buffer[76] = {};
    memcpy(Buffer + 8, "PLVEAINFO1", 10);
    IO_STATUS_BLOCK Io = {};
    EXPECT_EQ(CallNtQueryEaFile(File, &Io, Buffer, 0), (NTSTATUS)0xC0000002);
    CloseHandle(File);
    ULONG At48 = 99;
    EXPECT_EQ(Host->QueryFileInfoEa(u"\\\\PLV@srv\\Home\\Docs\\Letter.txt", NULL, &At48, NULL, NULL), E_FAIL);
    EXPECT_EQ(At48, 99u);
}
}
