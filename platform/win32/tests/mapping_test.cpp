/*
 * Tests file mappings that have no file behind them, within one process, between processes and
 * between users. A mapping's name leads to a page file under the test root, and that page names
 * the shared-memory object in /dev/shm that holds the bytes. The tests read both directly, so they
 * can tell whether memory has really gone and not merely that a call refused it. Forked children
 * and a separate child program play the other processes, and their exit status carries the result
 * back. Names are shared state, so each handle and view must be released before its name is
 * expected to vanish.
 */
#include "fs/sharedfolder.h"
#include "win32/win32.h"
#include "inchild.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <cstring>
#include <fcntl.h>
#include <functional>
#include <pwd.h>
#include <string>
#include <sys/stat.h>

namespace {
class MappingTest : public PlvRootTest {
protected:
    // The shared-memory object behind a name of this user, from the name's page.
    std::string SectionOf(const std::string& Name)
    {
        std::string Page = PlvTest_ReadFile(Root() + "/objects/" + std::to_string(getuid()) + "/" + Name);
        // A page too short to hold the section's name yields an empty string, which SectionExists
        // reports as no section.
        if (Page.size() < 72)
            return "";
        // The name starts at byte 32 of the page and ends at the first zero byte, because the
        // string is built from a C pointer and not from a length.
        return std::string(Page.c_str() + 32);
    }
};

// Section brings its own leading slash, as it is appended straight to /dev/shm. An empty one is
// turned away first: otherwise stat would find the directory itself and report success. Mode is
// written only when the section exists, with the file type bits masked off.
bool SectionExists(const std::string& Section, mode_t* Mode = nullptr)
{
    struct stat St;
    if (Section.empty() || stat(("/dev/shm" + Section).c_str(), &St) != 0)
        return false;
    if (Mode != nullptr)
        *Mode = St.st_mode & 07777;
    return true;
}

TEST_F(MappingTest, NamedMappingIsOneMemoryForEveryProcessWhileAnyHoldsIt)
{
    HANDLE First = CreateFileMappingW(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, 8192, u"PlvBlock");
    ASSERT_NE(First, nullptr);
    // A create that opens an existing mapping also returns a valid handle, so only the last error
    // tells a new mapping from an old one. It has to be read before another call changes it.
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
    auto* View = (unsigned char*)MapViewOfFile(First, FILE_MAP_WRITE, 0, 0, 0);
    ASSERT_NE(View, nullptr);
    EXPECT_EQ(View[0], 0);
    EXPECT_EQ(View[8191], 0);
    memcpy(View + 4000, "parent", 6);
    // Kept in a string now, because the section is looked up again after the name is gone.
    std::string Section = SectionOf("PlvBlock");
    mode_t Mode = 0;
    ASSERT_TRUE(SectionExists(Section, &Mode)) << Section;
    EXPECT_EQ(Mode, 0600u);

    // Another process sees the same bytes and its writes come back; a
    // second create of the name opens it, with its first size.
    EXPECT_EQ(Win32Test_InChild([] {
                  // Asks for 65536 bytes, but the mapping keeps the 8192 it was made with.
                  HANDLE Again = CreateFileMappingW(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, 65536, u"PlvBlock");
                  if (Again == NULL || GetLastError() != ERROR_ALREADY_EXISTS)
                      return false;
                  auto* Other = (char*)MapViewOfFile(Again, FILE_MAP_ALL_ACCESS, 0, 0, 0);
                  if (Other == NULL || memcmp(Other + 4000, "parent", 6) != 0)
                      return false;
                  // Five letters and the terminator fill bytes 8186 to 8191, the very end of the
                  // 8192-byte mapping.
                  memcpy(Other + 8186, "child", 6);
                  return FlushViewOfFile(Other + 8186, 6) && UnmapViewOfFile(Other) && CloseHandle(Again);
              }),
              0);
    EXPECT_EQ(memcmp(View + 8186, "child", 6), 0);

    // The view alone keeps the mapping once the handle is closed.
    ASSERT_TRUE(CloseHandle(First));
    // Maps just the first 6 bytes, which are still zero since the writes so far began at 4000 and
    // 8186.
    EXPECT_EQ(Win32Test_InChild([] {
                  HANDLE Open = OpenFileMappingW(FILE_MAP_READ, FALSE, u"PlvBlock");
                  auto* Other = Open != NULL ? (char*)MapViewOfFile(Open, FILE_MAP_READ, 0, 0, 6) : NULL;
                  return Other != NULL && memcmp(Other, "\0\0\0\0\0\0", 6) == 0 && UnmapViewOfFile(Other) &&
                         CloseHandle(Open);
              }),
              0);
    // The children have closed their own views and handles, so this view is the last thing holding
    // the mapping.
    ASSERT_TRUE(UnmapViewOfFile(View));
    // Gone with its last holder: the name and its memory.
    EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, u"PlvBlock"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(SectionExists(Section));
    HANDLE Fresh = CreateFileMappingW(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, 8192, u"PlvBlock");
    ASSERT_NE(Fresh, nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
    View = (unsigned char*)MapViewOfFile(Fresh, FILE_MAP_READ, 0, 0, 0);
    ASSERT_NE(View, nullptr);
    // The old memory held the p of "parent" here, so a zero proves that the new mapping did not
    // reuse it.
    EXPECT_EQ(View[4000], 0);
    UnmapViewOfFile(View);
    CloseHandle(Fresh);
}

TEST_F(MappingTest, MappingOfAHolderThatEndedIsMadeAnew)
{
    // The child ends without closing anything.
    EXPECT_EQ(Win32Test_InChild([] {
                  HANDLE M = CreateFileMappingW(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, 4096, u"PlvLeft");
                  char* V = M != NULL ? (char*)MapViewOfFile(M, FILE_MAP_WRITE, 0, 0, 0) : NULL;
                  if (V == NULL)
                      return false;
                  strcpy(V, "left behind");
                  // Leaves at once with status 0, skipping the unmap and the close, so the name's
                  // page and its section stay behind.
                  _exit(0);
                  return true;
              }),
              0);
    std::string Section = SectionOf("PlvLeft");
    // The section outlives its holder; it is the failed open that follows which must notice the
    // dead holder and clear the section away.
    ASSERT_TRUE(SectionExists(Section));
    EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, u"PlvLeft"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(SectionExists(Section));

    EXPECT_EQ(Win32Test_InChild([] {
                  HANDLE M = CreateFileMappingW(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, 4096, u"PlvLeft");
                  char* V = M != NULL ? (char*)MapViewOfFile(M, FILE_MAP_WRITE, 0, 0, 0) : NULL;
                  if (V == NULL)
                      return false;
                  strcpy(V, "left again");
                  _exit(0);
                  return true;
              }),
              0);
    // Read before the create below, which gives the name a new section. This time the create, not
    // an open, has to remove what was left.
    Section = SectionOf("PlvLeft");
    HANDLE M = CreateFileMappingW(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, 4096, u"PlvLeft");
    ASSERT_NE(M, nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
    EXPECT_FALSE(SectionExists(Section));
    char* V = (char*)MapViewOfFile(M, FILE_MAP_READ, 0, 0, 0);
    ASSERT_NE(V, nullptr);
    // Reused memory would show the l of "left again" here.
    EXPECT_EQ(V[0], 0);
    UnmapViewOfFile(V);
    CloseHandle(M);
}

TEST_F(MappingTest, RefusedArguments)
{
    // Two units of 64 KiB, 131072 bytes, so that offset 65536 is valid. The view past the end asks
    // for 65537 bytes from there and so reaches 131073, one too many.
    HANDLE Block = CreateFileMappingW(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, 65536 * 2, u"PlvArgs");
    ASSERT_NE(Block, nullptr);
    HANDLE ReadOnly = CreateFileMappingW(INVALID_HANDLE_VALUE, NULL, PAGE_READONLY, 0, 4096, u"PlvReadOnly");
    ASSERT_NE(ReadOnly, nullptr);
    HANDLE Mutex = CreateMutexW(NULL, FALSE, u"PlvTaken");
    ASSERT_NE(Mutex, nullptr);
    // Names the same mapping as Block but carries read access only, so a write view through it
    // must fail although the mapping itself is writable.
    HANDLE ReadHandle = OpenFileMappingW(FILE_MAP_READ, FALSE, u"PlvArgs");
    ASSERT_NE(ReadHandle, nullptr);

    // One refused call with the error it must leave. The lambdas that use the handles above
    // capture them by reference, so those handles stay open until the loop has run.
    struct Case {
        const char* What;
        std::function<bool()> Call;    // true when it failed
        DWORD Error;
    } Cases[] = {
        {"size 0", [] { return CreateFileMappingW(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, 0, u"PlvZero") == NULL; },
         ERROR_INVALID_PARAMETER},
        {"a file handle", [&] { return CreateFileMappingW(Mutex, NULL, PAGE_READWRITE, 0, 4096, NULL) == NULL; },
         ERROR_INVALID_PARAMETER},
        {"a name of a mutex",
         [] { return CreateFileMappingW(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, 4096, u"PlvTaken") == NULL; },
         ERROR_INVALID_HANDLE},
        {"a bad name",
         [] { return CreateFileMappingW(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, 4096, u"Other\\x") == NULL; },
         ERROR_PATH_NOT_FOUND},
        {"opening a missing name", [] { return OpenFileMappingW(FILE_MAP_READ, FALSE, u"PlvNone") == NULL; },
         ERROR_FILE_NOT_FOUND},
        {"writing a read-only mapping",
         [] { return OpenFileMappingW(FILE_MAP_WRITE, FALSE, u"PlvReadOnly") == NULL; }, ERROR_ACCESS_DENIED},
        {"a write view of a read handle", [&] { return MapViewOfFile(ReadHandle, FILE_MAP_WRITE, 0, 0, 0) == NULL; },
         ERROR_ACCESS_DENIED},
        {"an unaligned offset", [&] { return MapViewOfFile(Block, FILE_MAP_READ, 0, 4096, 16) == NULL; },
         ERROR_MAPPED_ALIGNMENT},
        {"a view past the end", [&] { return MapViewOfFile(Block, FILE_MAP_READ, 0, 65536, 65537) == NULL; },
         ERROR_ACCESS_DENIED},
        {"a view of a mutex", [&] { return MapViewOfFile(Mutex, FILE_MAP_READ, 0, 0, 0) == NULL; },
         ERROR_INVALID_HANDLE},
        {"unmapping what is no view", [&] { return !UnmapViewOfFile(&Block); }, ERROR_INVALID_ADDRESS},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        // Clears the error of the previous case, which could otherwise pass for this one's.
        SetLastError(0);
        EXPECT_TRUE(C.Call());
        EXPECT_EQ(GetLastError(), C.Error);
    }

    // A view at the second 64 KiB sees what a whole view wrote there.
    char* Whole = (char*)MapViewOfFile(Block, FILE_MAP_WRITE, 0, 0, 0);
    // Length 0 maps from the offset to the end, here the last 65536 bytes. Byte 10 of this view is
    // therefore byte 65546 of the whole one.
    char* Second = (char*)MapViewOfFile(ReadHandle, FILE_MAP_READ, 0, 65536, 0);
    ASSERT_NE(Whole, nullptr);
    ASSERT_NE(Second, nullptr);
    strcpy(Whole + 65536 + 10, "second");
    EXPECT_STREQ(Second + 10, "second");
    // Length 0 flushes to the end of the mapping, and the start need not lie on a page boundary.
    EXPECT_TRUE(FlushViewOfFile(Whole + 100, 0));
    UnmapViewOfFile(Second);
    UnmapViewOfFile(Whole);
    for (HANDLE H : {Block, ReadOnly, Mutex, ReadHandle})
        CloseHandle(H);
}

// Another user reaches neither this user's names nor the memory of a
// global one.
TEST_F(MappingTest, MappingsBelongToTheirUser)
{
    passwd* Other = getpwnam("plvtest2");
    // The children switch to the second user, which takes root. A missing setup fails in CI, so
    // the test cannot be skipped there unnoticed, and is only skipped elsewhere.
    if (getuid() != 0 || Other == nullptr) {
        if (PlvTest_InCi())
            FAIL() << "CI runs as root with the user plvtest2";
        GTEST_SKIP() << "needs root and the user plvtest2";
    }
    // Lets the second user's processes pass through the test root.
    chmod(Root().c_str(), 0755);
    // The system makes each user's shared folders.
    ASSERT_EQ(plvfs::PrepareUserFolders(Other->pw_uid), STATUS_SUCCESS);
    HANDLE Mine = CreateFileMappingW(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, 4096, u"PlvOwn");
    HANDLE Global = CreateFileMappingW(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, 4096, u"Global\\PlvOwn");
    ASSERT_NE(Mine, nullptr);
    ASSERT_NE(Global, nullptr);
    char* V = (char*)MapViewOfFile(Mine, FILE_MAP_WRITE, 0, 0, 0);
    ASSERT_NE(V, nullptr);
    strcpy(V, "mine");
    int Uid = (int)Other->pw_uid, Gid = (int)Other->pw_gid;
    // The other user's plain name is a mapping of its own, new and empty.
    EXPECT_EQ(Win32Test_InChild([] {
                  HANDLE M = CreateFileMappingW(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, 4096, u"PlvOwn");
                  // Success as the last error shows that the name was created and not opened; the
                  // zero byte confirms it, since this user's mapping starts with the m of "mine".
                  char* W = M != NULL && GetLastError() == ERROR_SUCCESS ? (char*)MapViewOfFile(M, FILE_MAP_READ, 0, 0, 0)
                                                                         : NULL;
                  return W != NULL && W[0] == 0;
              },
                      Uid, Gid),
              0);
    // A global name is common to all users, so the other user does find it and gets access denied,
    // not file not found.
    EXPECT_EQ(Win32Test_InChild([] { return OpenFileMappingW(FILE_MAP_READ, FALSE, u"Global\\PlvOwn") == NULL &&
                                            GetLastError() == ERROR_ACCESS_DENIED; },
                                Uid, Gid),
              0);
    EXPECT_STREQ(V, "mine");
    UnmapViewOfFile(V);
    CloseHandle(Mine);
    CloseHandle(Global);
}
}

namespace {
TEST_F(MappingTest, AViewTellsItsRegionInWholePages)
{
    HANDLE Section = CreateFileMappingW(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, 100, NULL);
    ASSERT_NE(Section, nullptr);
    auto* View = (BYTE*)MapViewOfFile(Section, FILE_MAP_READ, 0, 0, 0);
    ASSERT_NE(View, nullptr);
    // Taken from the system, so the test holds for other page sizes. With 4096-byte pages the
    // 100-byte mapping reports a region of 4096.
    SIZE_T Page = (SIZE_T)sysconf(_SC_PAGESIZE);
    MEMORY_BASIC_INFORMATION Info;
    // An address inside the page is rounded down, so View + 10 reports View as its base.
    ASSERT_EQ(VirtualQuery(View + 10, &Info, sizeof Info), sizeof Info);
    EXPECT_EQ(Info.BaseAddress, View);
    EXPECT_EQ(Info.AllocationBase, View);
    EXPECT_EQ(Info.RegionSize, Page);
    EXPECT_EQ(Info.Type, (DWORD)MEM_MAPPED);
    // Past the view, and an address no view holds.
    EXPECT_EQ(VirtualQuery(View + Page, &Info, sizeof Info), 0u);
    int Local = 0;
    EXPECT_EQ(VirtualQuery(&Local, &Info, sizeof Info), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    // A buffer one byte too small is refused even for a valid view.
    EXPECT_EQ(VirtualQuery(View, &Info, sizeof Info - 1), 0u);
    UnmapViewOfFile(View);
    CloseHandle(Section);
}
}  // namespace

namespace {
// A mapping keeps its maker's integrity level: a low-integrity program is
// refused one made above it, for reading too, and makes its own freely.
TEST_F(MappingTest, AMappingMadeAboveALowProgramIsRefusedToIt)
{
    // Held open through the loop, so that the children find the name in use.
    HANDLE Made = CreateFileMappingW(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, 4096, u"PlvMadeAbove");
    ASSERT_NE(Made, nullptr);
    // Exit is the child program's exit code, a Windows error or 0. The same name is tried at both
    // levels: ERROR_ALREADY_EXISTS at the normal one shows that the level, not the name, causes
    // the refusal. The last case shows that a low program can still make a mapping of its own.
    struct Case {
        const char16_t* Line;
        bool Low;
        DWORD Exit;
    } const Cases[] = {
        {u"plvtestchild.exe mapping PlvMadeAbove", true, ERROR_ACCESS_DENIED},
        {u"plvtestchild.exe readmapping PlvMadeAbove", true, ERROR_ACCESS_DENIED},
        {u"plvtestchild.exe mapping PlvMadeAbove", false, ERROR_ALREADY_EXISTS},
        {u"plvtestchild.exe readmapping PlvMadeAbove", false, 0},
        {u"plvtestchild.exe mapping PlvMadeLow", true, 0},
    };
    for (const Case& C : Cases) {
        std::u16string Line = C.Line;
        SCOPED_TRACE(std::string(Line.begin(), Line.end()) + (C.Low ? " (low)" : ""));
        EXPECT_EQ(Win32Test_RunChildProgram(Line, Root(), C.Low ? "low" : nullptr), C.Exit);
    }
    CloseHandle(Made);
}
}
