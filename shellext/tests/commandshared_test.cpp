// The commands' shared routines: the base folder of a path, the texts of
// file-operation results, the caption, a file's times, and the offline
// page's comparison of a server file with its copy.
#include "shellext/commandshared.h"
#include "shellext/offlinepage.h"

#include "support/lvsupcore.h"

#include "testing/plvtest.h"

#include <string>

namespace {

// Splits a count of 100-nanosecond ticks into the two halves of a FILETIME.
FILETIME Time(ULONGLONG ticks) { return FILETIME{(DWORD)ticks, (DWORD)(ticks >> 32)}; }

TEST(BaseFolderList, APrefixCountsOnlyBeforeABackslash)
{
    // The index is the order of adding. The first path lies under both folders and must get 0, the
    // deeper folder; the whole path of that folder lies only under C:\Offline and gets 1.
    BaseFolderList List;
    List.Add(u"C:\\Offline\\demo");
    List.Add(u"C:\\Offline");
    const struct {
        const WCHAR* path;
        int index;
    } Cases[] = {
        {u"C:\\Offline\\demo\\Plan.txt", 0},
        {u"c:\\OFFLINE\\DEMO\\sub\\x", 0},
        {u"C:\\Offline\\other\\x", 1},
        {u"C:\\Offline\\demo", 1},    // the whole path is no prefix of itself
        {u"C:\\Offline", -1},
        {u"C:\\Offlines\\x", -1},
        {u"D:\\x", -1},
    };
    // The path's length is printed on failure to tell the rows apart.
    for (const auto& C : Cases)
        EXPECT_EQ(List.FindPrefix(C.path), C.index) << std::u16string(C.path).size();
}

TEST(OfflineCompare, TimesCountInFiveMinuteUnits)
{
    const ULONGLONG Minute = 600000000ull, Unit = 5 * Minute;
    // Dividing and multiplying back rounds down to a whole unit, so the offsets in the rows show
    // directly whether a time crosses into the next one.
    const ULONGLONG Base = 133000000000000000ull / Unit * Unit;    // the start of a unit
    const struct {
        ULONGLONG server, local, serverSize, localSize;
        UINT text;
    } Cases[] = {
        {Base + 3 * Minute, Base, 10, 10, 1202},           // three minutes apart, one unit: in sync
        {Base + 3 * Minute, Base, 10, 11, 1203},           // in sync, sizes differ
        {Base + 6 * Minute, Base, 10, 10, 1200},           // the server's is newer
        {Base, Base + 5 * Minute, 10, 10, 1201},           // the copy is newer
        {Base + Unit - 1, Base, 10, 10, 1202},
    };
    // The boundary decides: Base + 5 minutes is already the next unit and makes the copy newer,
    // while Base + Unit - 1, one tick less, still equals Base.
    for (const auto& C : Cases)
        EXPECT_EQ(OfflineCompareText(Time(C.server), Time(C.local), C.serverSize, C.localSize), C.text);
}

class CommandTextsTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // The texts of the module's string table.
        Module = LoadLibraryW(u"PLVSHEXT.DLL");
        ASSERT_NE(Module, (HMODULE)NULL);
        // The text routines load their strings from this module, so it must be set before a test
        // asks for a text.
        LvsupModuleCore.ResourceModule = Module;
    }
    void TearDown() override
    {
        // Cleared before the library is freed, so that the shared module record never points to an
        // unloaded one.
        LvsupModuleCore.ResourceModule = NULL;
        // TearDown also runs after a failed assertion in SetUp, when the module may be NULL.
        if (Module != NULL)
            FreeLibrary(Module);
        PlvRootTest::TearDown();
    }
    HMODULE Module = NULL;
};

TEST_F(CommandTextsTest, FileOperationResultsGetTheirTextsAndOthersTheirCode)
{
    // 119 is close to codes with a text but has none itself, so it falls back to the general
    // message with its code in hex, 0x77.
    const struct {
        int code;
        std::u16string text;
    } Cases[] = {
        {113, u"Quell- und Zieldatei sind identisch."},
        {117, u"Der Vorgang wurde vom Benutzer abgebrochen bzw. im Hintergrund abgebrochen, wenn die entsprechenden "
              u"Parameter an SHFileOperation übergeben wurden."},
        {0x10074, u"Fehler beim Schreiben des Ziels."},
        {119, u"Fehler bei SHFileOperation (Fehlercode: 0x77)"},
        {5, u"Fehler bei SHFileOperation (Fehlercode: 0x5)"},
    };
    for (const auto& C : Cases) {
        WString Text;
        MapCommandMessage(C.code, Text);
        EXPECT_EQ(std::u16string(Text.GetText()), C.text) << C.code;
    }
    PlvMessageboxCaption Caption(1189);
    EXPECT_EQ(std::u16string(Caption.GetText()), u"Lumavault Drive - Lumavault offline");
}

TEST_F(CommandTextsTest, AFilesTimesAreSetAndAMissingFileAnswersItsError)
{
    std::u16string Path = u"C:\\times.txt";
    HANDLE File = CreateFileW(Path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    ASSERT_NE(File, INVALID_HANDLE_VALUE);
    // The handle shares nothing, so the file could not be opened again for setting its times while
    // it is open.
    CloseHandle(File);
    // Two different times, so that swapped arguments would show in the write time, the one
    // compared below.
    FILETIME Created = Time(132000000000000000ull), Written = Time(133000000000000000ull);
    ASSERT_EQ(SetFileTimes(Path.c_str(), &Created, &Written), 0u);
    File = CreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    BY_HANDLE_FILE_INFORMATION Info = {};
    ASSERT_TRUE(GetFileInformationByHandle(File, &Info));
    CloseHandle(File);
    EXPECT_EQ(Info.ftLastWriteTime.dwHighDateTime, Written.dwHighDateTime);
    EXPECT_EQ(Info.ftLastWriteTime.dwLowDateTime, Written.dwLowDateTime);
    // The answer is a plain Win32 error code, with 0 for success, not an HRESULT.
    EXPECT_EQ(SetFileTimes(u"C:\\missing.txt", &Created, &Written), (DWORD)ERROR_FILE_NOT_FOUND);
}

}  // namespace
