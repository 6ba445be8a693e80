// NtQueryEaFile as programs load it from NTDLL.DLL, on files of the
// redirector's namespace. The mount is a plain folder here whose xattrs
// the test sets; the real mount answers through the driver in the
// end-to-end tests.
#include "win32/ntdll.h"

#include "testing/plvtest.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

typedef decltype(&NtQueryEaFile) QueryEaRoutine;

constexpr size_t Guard = 8;

class NtQueryEaTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        std::string Share = Root() + "/mount/" + std::to_string(geteuid()) + "/PLV@srv/Home";
        std::filesystem::create_directories(Share + "/Reports");
        FILE* F = fopen((Share + "/Reports/a.txt").c_str(), "w");
        ASSERT_NE(F, nullptr);
        fclose(F);
        for (int i = 0; i < 52; i++)
            m_info.push_back((char)(i + 1));
        for (const std::string& Path : {Share + "/Reports/a.txt", Share + "/Reports"})
            ASSERT_EQ(setxattr(Path.c_str(), "user.PLVEAINFO1", m_info.data(), m_info.size(), 0), 0);
        m_ntdll = LoadLibraryW(u"NTDLL.DLL");
        ASSERT_NE(m_ntdll, nullptr);
        m_query = (QueryEaRoutine)GetProcAddress(m_ntdll, "NtQueryEaFile");
        ASSERT_NE(m_query, nullptr);
    }
    void TearDown() override
    {
        if (m_ntdll != NULL)
            FreeLibrary(m_ntdll);
        PlvRootTest::TearDown();
    }
    static HANDLE Open(LPCWSTR Path)
    {
        return CreateFileW(Path, FILE_READ_ATTRIBUTES | FILE_READ_EA, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, NULL);
    }
    // A buffer of Size bytes and guard bytes behind it, the name at byte 8.
    static std::vector<UCHAR> Named(const char* Name, size_t Size)
    {
        std::vector<UCHAR> Buffer(Size + Guard, 0xCC);
        std::fill_n(Buffer.begin(), Size, 0);
        size_t Length = strlen(Name);
        std::copy_n(Name, Length + (Length + 8 < Size ? 1 : 0), Buffer.begin() + 8);
        return Buffer;
    }

    std::string m_info;
    HMODULE m_ntdll = NULL;
    QueryEaRoutine m_query = nullptr;
};

// The redirector's way: one entry, the name put in the buffer, no list.
// The answer is a full EA entry with the value behind the padded name; a
// buffer one byte short or an attribute the file lacks leaves the buffer as
// it was.
TEST_F(NtQueryEaTest, TheNameInTheBufferGetsItsValueBehindThePaddedName)
{
    struct Case {
        LPCWSTR Path;
        const char* Name;
        size_t Size;
        NTSTATUS Status;
    } Cases[] = {
        {u"\\\\PLV@srv\\Home\\Reports\\a.txt", "PLVEAINFO1", 76, STATUS_SUCCESS},
        {u"\\\\PLV@srv\\Home\\Reports", "PLVEAINFO1", 72, STATUS_SUCCESS},
        {u"\\\\PLV@srv\\Home\\Reports\\a.txt", "PLVEAINFO1", 71, STATUS_BUFFER_TOO_SMALL},
        {u"\\\\PLV@srv\\Home\\Reports\\a.txt", "PLVEAHNDL1", 116, STATUS_NONEXISTENT_EA_ENTRY},
        {u"\\\\PLV@srv\\Home\\Reports\\a.txt", "", 76, STATUS_INVALID_PARAMETER},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Name) + " " + std::to_string(C.Size));
        HANDLE File = Open(C.Path);
        ASSERT_NE(File, INVALID_HANDLE_VALUE);
        std::vector<UCHAR> Buffer = Named(C.Name, C.Size);
        std::vector<UCHAR> Before = Buffer;
        IO_STATUS_BLOCK Io{};
        Io.Information = 99;
        ULONG Index = 0;
        EXPECT_EQ(m_query(File, &Io, Buffer.data(), (ULONG)C.Size, TRUE, NULL, 0, &Index, FALSE), C.Status);
        EXPECT_EQ(Io.Status, C.Status);
        for (size_t i = C.Size; i < Buffer.size(); i++)
            ASSERT_EQ(Buffer[i], 0xCC) << "byte " << i;
        if (C.Status == STATUS_SUCCESS) {
            EXPECT_EQ(Io.Information, 72u);
            auto* Entry = (const FILE_FULL_EA_INFORMATION*)Buffer.data();
            EXPECT_EQ(Entry->NextEntryOffset, 0u);
            EXPECT_EQ(Entry->EaNameLength, 11);
            EXPECT_EQ(Entry->EaValueLength, 52);
            EXPECT_EQ(std::string((const char*)Buffer.data() + 8, 12), std::string("PLVEAINFO1\0\0", 12));
            EXPECT_EQ(std::string((const char*)Buffer.data() + 20, 52), m_info);
        } else {
            EXPECT_EQ(Io.Information, 0u);
            EXPECT_EQ(Buffer, Before);
        }
        CloseHandle(File);
    }
}

// A list names the attribute in its first entry; queries of several
// entries are not offered, and a handle that is no file, or a file outside
// the mount, has no attributes to give.
TEST_F(NtQueryEaTest, AListNamesItOtherwiseTheQueryIsRefused)
{
    HANDLE File = Open(u"\\\\PLV@srv\\Home\\Reports\\a.txt");
    ASSERT_NE(File, INVALID_HANDLE_VALUE);
    std::vector<UCHAR> List(16, 0);
    auto* Get = (PFILE_GET_EA_INFORMATION)List.data();
    Get->EaNameLength = 10;
    memcpy(Get->EaName, "PLVEAINFO1", 11);
    std::vector<UCHAR> Buffer(76, 0);
    IO_STATUS_BLOCK Io{};
    ASSERT_EQ(m_query(File, &Io, Buffer.data(), 76, TRUE, List.data(), (ULONG)List.size(), NULL, TRUE),
              STATUS_SUCCESS);
    EXPECT_EQ(std::string((const char*)Buffer.data() + 20, 52), m_info);
    EXPECT_EQ(m_query(File, &Io, Named("PLVEAINFO1", 76).data(), 76, FALSE, NULL, 0, NULL, TRUE),
              STATUS_NOT_SUPPORTED);

    LPCWSTR LocalPath = u"C:\\ea.txt";
    HANDLE LocalFile = CreateFileW(LocalPath, GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    ASSERT_NE(LocalFile, INVALID_HANDLE_VALUE);
    HANDLE Event = CreateEventW(NULL, TRUE, FALSE, NULL);
    struct Case {
        HANDLE Handle;
        NTSTATUS Status;
    } Cases[] = {{LocalFile, STATUS_EAS_NOT_SUPPORTED}, {Event, STATUS_INVALID_HANDLE}};
    for (const Case& C : Cases) {
        std::vector<UCHAR> Asked = Named("PLVEAINFO1", 76);
        EXPECT_EQ(m_query(C.Handle, &Io, Asked.data(), 76, TRUE, NULL, 0, NULL, TRUE), C.Status);
    }
    CloseHandle(Event);
    CloseHandle(LocalFile);
    DeleteFileW(LocalPath);
    CloseHandle(File);
}
}
