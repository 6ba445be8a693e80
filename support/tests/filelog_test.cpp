/*
 * Tests the log of created files and the clean-ups that go by it. A test writes log text and files
 * into the folders SetUp makes, runs the log, the work-file walk or the tree deleter, and compares
 * the log and the folders with what has to be left. C:\Root\Clean is mostly the folder to be
 * emptied, and its neighbours have to keep their files. The last tests reach the same tree through
 * the host's file system, to place symbolic links and a network share.
 */
#include "support/filelog.h"
#include "support/gmttime.h"
#include "support/regkey.h"
#include "support/treedeleter.h"
#include "support/workfiles.h"

#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {
const WCHAR LogFile[] = u"C:\\Logs\\LvFileCreation.log";

class FileLogTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // The log takes its folder from this value, so it has to agree with the path in LogFile.
        RegistryKey(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\services\\PLVMRX\\Parameters")
            .SetString(u"C:\\Logs", u"LogFolder");
        // CreateDirectoryW makes one level at a time, so parents stand before their children.
        // CleanOther begins with the text of Clean, which shows up a comparison by mere prefix.
        for (const WCHAR* Folder : {u"C:\\Logs", u"C:\\Root", u"C:\\Root\\Clean", u"C:\\Root\\Clean\\Sub",
                                    u"C:\\Root\\Clean\\Sub\\Deeper", u"C:\\Root\\Outside", u"C:\\Root\\CleanOther"})
            CreateDirectoryW(Folder, NULL);
    }

    static void MakeFile(const WCHAR* Path, const char* Text = "x")
    {
        HANDLE File = CreateFileW(Path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        ASSERT_NE(File, INVALID_HANDLE_VALUE);
        DWORD Written;
        WriteFile(File, Text, (DWORD)strlen(Text), &Written, NULL);
        CloseHandle(File);
    }
    static bool Exists(const WCHAR* Path) { return GetFileAttributesW(Path) != INVALID_FILE_ATTRIBUTES; }
    static std::string ReadLog()
    {
        HANDLE File = CreateFileW(LogFile, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
        if (File == INVALID_HANDLE_VALUE)
            return "<none>";
        // One read of at most 8192 bytes. The largest log here, the hundred records of the
        // writers' test at some 70 bytes each, fits.
        char Buffer[8192];
        DWORD Read = 0;
        ReadFile(File, Buffer, sizeof(Buffer), &Read, NULL);
        CloseHandle(File);
        return std::string(Buffer, Read);
    }
    static void WriteLog(const std::string& Text)
    {
        HANDLE File = CreateFileW(LogFile, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        DWORD Written;
        WriteFile(File, Text.data(), (DWORD)Text.size(), &Written, NULL);
        CloseHandle(File);
    }
    // Builds a record as the log writes it. The time is month/day and hour:minute:second without
    // leading zeros, the moment the first test sets; '-' as the Status marks a record as deleted.
    static std::string Line(const char* Path, const char* Creator, char Status = '+')
    {
        return std::string("<<") + Status + "> <TIME=7/3 14:5:9> <PATH=" + Path + "> <CREATER=" + Creator + ">>\n";
    }
    // Turns NULL into a text, so a getter that found nothing fails a comparison instead of
    // crashing the test.
    static std::u16string Text(const WCHAR* P) { return P != NULL ? P : u"<null>"; }

    LvsupFileCreationLog Log;
};

TEST_F(FileLogTest, RecordLineOfACreatedFile)
{
    // The third number is the day of the week, which SystemTimeToFileTime ignores; the date is 3
    // July.
    SYSTEMTIME At = {2024, 7, 0, 3, 14, 5, 9, 0};
    FILETIME Ft;
    SystemTimeToFileTime(&At, &Ft);
    NtTest_SetSystemTime(((LONGLONG)Ft.dwHighDateTime << 32) | Ft.dwLowDateTime);
    ASSERT_EQ(Log.AddRecord(u"C:\\Root\\Clean\\a.doc", u"LVGW"), 1);
    ASSERT_EQ(Log.AddRecord(u"C:\\Root\\Clean\\b.doc", u"HSTASH"), 1);
    EXPECT_EQ(ReadLog(), Line("C:\\Root\\Clean\\a.doc", "LVGW") + Line("C:\\Root\\Clean\\b.doc", "HSTASH"));
    EXPECT_EQ(Text(Log.LogPath), Text(LogFile));
    // A text that would close its field early is refused.
    EXPECT_EQ(Log.AddRecord(u"C:\\x> <CREATER=FAKE", u"LVGW"), 0);
    EXPECT_EQ(Log.AddRecord(u"C:\\x", u"A>B"), 0);
}

TEST_F(FileLogTest, RecordsAreScannedFieldByField)
{
    // Behind five bytes of junk stand a full record, one without a creator and one that is cut off
    // before its end.
    WriteLog("junk " + Line("C:\\A\\one.txt", "LVGW") + "<<+> <TIME=1/1 0:0:0> <PATH=C:\\A\\two.txt>>" +
             "<<+> <TIME=1/1 0:0:0> <PATH=C:\\A\\cut");
    CFileLog File(Log.LogPath);
    ASSERT_EQ(File.Open(FALSE), 1);
    int Position = File.FirstRecord(TRUE);
    // The junk fills the positions 0 to 4 and "<<" stands at 5 and 6. The position found is that
    // of the second "<", where the record's own text begins.
    EXPECT_EQ(Position, 6);
    CFileInfo* First = File.NextRecord(Position);
    ASSERT_NE(First, nullptr);
    EXPECT_EQ(std::string(First->Text, First->Length), "<+> <TIME=7/3 14:5:9> <PATH=C:\\A\\one.txt> <CREATER=LVGW>");
    WCHAR Buffer[MAX_PATH];
    EXPECT_EQ(Text(First->GetPath(Buffer, MAX_PATH)), u"C:\\A\\one.txt");
    EXPECT_EQ(Text(First->GetCreator(Buffer, MAX_PATH)), u"LVGW");
    EXPECT_EQ(First->GetPath(Buffer, 12), nullptr);    // does not fit: no cut path
    // The path has 12 characters, so 13 is the smallest buffer that also holds the terminator.
    EXPECT_EQ(Text(First->GetPath(Buffer, 13)), u"C:\\A\\one.txt");
    CFileInfo* Second = File.NextRecord(Position);
    ASSERT_NE(Second, nullptr);
    EXPECT_EQ(Text(Second->GetCreator(Buffer, MAX_PATH)), u"<null>");
    EXPECT_NE(Position, 0);
    EXPECT_EQ(File.NextRecord(Position), nullptr);    // the last one never ends
    // NextRecord moves Position through its reference and sets it to 0 when no whole record is
    // left, which a loop can use as its end.
    EXPECT_EQ(Position, 0);
    // Records from NextRecord belong to the caller.
    delete First;
    delete Second;
}

TEST_F(FileLogTest, DeletedMarksAndTheSwappedWriter)
{
    MakeFile(u"C:\\Root\\Clean\\back.txt");
    // The second record has its fields the wrong way round: the creator stands as the path and the
    // path as the creator.
    WriteLog(Line("C:\\Root\\Clean\\back.txt", "LVGW", '-') + Line("LVCMS", "C:\\Root\\Clean\\cms.txt"));
    CFileLog File(Log.LogPath);
    ASSERT_EQ(File.Open(FALSE), 1);
    int Position = File.FirstRecord(TRUE);
    CFileInfo* Marked = File.NextRecord(Position);
    CFileInfo* Swapped = File.NextRecord(Position);
    ASSERT_NE(Swapped, nullptr);
    EXPECT_TRUE(Marked->IsDeleted(FALSE));
    EXPECT_FALSE(Marked->IsDeleted(TRUE));    // its file is there again
    EXPECT_FALSE(Swapped->IsDeleted(FALSE));
    EXPECT_TRUE(Swapped->IsDeleted(TRUE));    // its "path" LVCMS is no file
    // Normalise puts the two fields in their places and answers 1 for a change. The status
    // expected is '-' although the record was written with '+', as the check above found no file
    // of that name. A second call has nothing to swap and answers 0.
    ASSERT_EQ(Swapped->Normalise(), 1);
    EXPECT_EQ(std::string(Swapped->Text, Swapped->Length),
              "<-> <TIME=7/3 14:5:9> <PATH=C:\\Root\\Clean\\cms.txt> <CREATER=LVCMS>");
    EXPECT_EQ(Swapped->Normalise(), 0);
    delete Marked;
    delete Swapped;
}

TEST_F(FileLogTest, CompactionDropsTheMarkedRecords)
{
    MakeFile(u"C:\\Root\\Clean\\kept.txt");
    WriteLog(Line("C:\\Root\\Clean\\kept.txt", "LVGW") + Line("C:\\Root\\Clean\\gone.txt", "LVGW", '-') +
             Line("LVCMS", "C:\\Root\\Clean\\cms.txt"));
    // Without the file check the swapped record stays, its fields put right, even though cms.txt
    // was not made. That is why the next call, with the check, drops it.
    ASSERT_EQ(Log.Compact(FALSE), 1);
    EXPECT_EQ(ReadLog(), Line("C:\\Root\\Clean\\kept.txt", "LVGW") + Line("C:\\Root\\Clean\\cms.txt", "LVCMS"));
    // With the check, a record whose file is missing goes too.
    ASSERT_EQ(Log.Compact(TRUE), 1);
    EXPECT_EQ(ReadLog(), Line("C:\\Root\\Clean\\kept.txt", "LVGW"));
    WriteLog("");
    // An empty log is compacted with success, while a missing one is a failure.
    EXPECT_EQ(Log.Compact(FALSE), 1);
    DeleteFileW(LogFile);
    EXPECT_EQ(Log.Compact(FALSE), 0);
}

TEST_F(FileLogTest, ACompactionThatCannotWriteKeepsTheLog)
{
    const std::string Before =
        Line("C:\\Root\\Clean\\kept.txt", "LVGW") + Line("C:\\Root\\Clean\\gone.txt", "LVGW", '-');
    WriteLog(Before);
    // A folder where the new log would go: it cannot be written.
    std::u16string Blocked = std::u16string(LogFile) + u".new";
    ASSERT_TRUE(CreateDirectoryW(Blocked.c_str(), NULL));
    EXPECT_EQ(Log.Compact(FALSE), 0);
    EXPECT_EQ(ReadLog(), Before);
    ASSERT_TRUE(RemoveDirectoryW(Blocked.c_str()));
    // With the folder gone the same call succeeds, which shows that the folder was what stopped
    // it.
    EXPECT_EQ(Log.Compact(FALSE), 1);
    EXPECT_EQ(ReadLog(), Line("C:\\Root\\Clean\\kept.txt", "LVGW"));
}

TEST_F(FileLogTest, DeletesTheLoggedFilesBelowTheFolder)
{
    MakeFile(u"C:\\Root\\Clean\\a.txt");
    MakeFile(u"C:\\Root\\Clean\\Sub\\b.txt");
    MakeFile(u"C:\\Root\\Clean\\mine.txt");
    MakeFile(u"C:\\Root\\Clean\\other.txt");
    // A read-only file has to go as well, so the deletion must cope with the attribute.
    ASSERT_TRUE(SetFileAttributesW(u"C:\\Root\\Clean\\a.txt", FILE_ATTRIBUTE_READONLY));
    WriteLog(Line("C:\\ROOT\\CLEAN\\A.TXT", "LVGW") + Line("C:\\Root\\Clean\\Sub\\b.txt", "LVGW") +
             Line("C:\\Root\\Clean\\gone.txt", "LVGW") + Line("C:\\Root\\Clean\\other.txt", "HSTASH"));
    int Failures = 0;
    // A lower-case folder matches the upper-case logged path; the prefix
    // is the creator's beginning.
    ASSERT_EQ(Log.DeleteLoggedFiles(u"LV", u"c:\\root\\clean", &Failures, FALSE, TRUE), 1);
    // gone.txt was logged but does not exist, and a file already missing is no failure.
    EXPECT_EQ(Failures, 0);
    EXPECT_FALSE(Exists(u"C:\\Root\\Clean\\a.txt"));
    EXPECT_FALSE(Exists(u"C:\\Root\\Clean\\Sub\\b.txt"));
    EXPECT_TRUE(Exists(u"C:\\Root\\Clean\\mine.txt"));
    EXPECT_TRUE(Exists(u"C:\\Root\\Clean\\other.txt"));
    // The records of the deleted files are gone, and so is that of the missing one. The other
    // creator's record stays with its file.
    EXPECT_EQ(ReadLog(), Line("C:\\Root\\Clean\\other.txt", "HSTASH"));

    // An empty folder name is refused; it must not stand for every folder.
    EXPECT_EQ(Log.DeleteFolderFiles(u"", &Failures, FALSE, TRUE), 0);
    DeleteFileW(LogFile);
    EXPECT_EQ(Log.DeleteFolderFiles(u"C:\\Root\\Clean", &Failures, FALSE, TRUE), 0);
}

// Nothing outside the folder: not through ".." in a logged path or in the
// folder, not in a folder whose name only begins like it, not in one that
// only holds its text.
TEST_F(FileLogTest, CleanUpOfADotDotPathDeletesNothingOutside)
{
    for (const WCHAR* Keep : {u"C:\\Root\\Outside\\keep.txt", u"C:\\Root\\CleanOther\\keep.txt", u"C:\\Root\\keep.txt"})
        MakeFile(Keep);
    CreateDirectoryW(u"C:\\Root\\Outside\\C", NULL);
    CreateDirectoryW(u"C:\\Root\\Outside\\C\\Root", NULL);
    CreateDirectoryW(u"C:\\Root\\Outside\\C\\Root\\Clean", NULL);
    MakeFile(u"C:\\Root\\Outside\\C\\Root\\Clean\\keep.txt");
    MakeFile(u"C:\\Root\\Clean\\Sub\\Deeper\\inside.txt");
    // Resolved, the first and third paths lead to C:\Root\Outside\keep.txt and C:\Root\keep.txt,
    // outside the folder. The last one also has ".." in it but stays inside, so its file has to
    // go: dots alone are no reason to skip a record.
    WriteLog(Line("C:\\Root\\Clean\\..\\Outside\\keep.txt", "LVGW") + Line("C:\\Root\\CleanOther\\keep.txt", "LVGW") +
             Line("C:\\Root\\Clean\\Sub\\..\\..\\keep.txt", "LVGW") +
             Line("C:\\Root\\Outside\\C\\Root\\Clean\\keep.txt", "LVGW") + Line("Clean\\inside.txt", "LVGW") +
             Line("C:\\Root\\Clean\\Sub\\Deeper\\..\\Deeper\\inside.txt", "LVGW"));
    // Gives the relative path "Clean\inside.txt" a place to resolve to, below the folder being
    // cleaned.
    SetCurrentDirectoryW(u"C:\\Root");
    int Failures = 0;
    // The folder is given with ".." too and means C:\Root\Clean. Comparing the paths as written
    // would match none of the records.
    ASSERT_EQ(Log.DeleteFolderFiles(u"C:\\Root\\Clean\\Sub\\..", &Failures, TRUE, TRUE), 1);
    for (const WCHAR* Keep : {u"C:\\Root\\Outside\\keep.txt", u"C:\\Root\\CleanOther\\keep.txt", u"C:\\Root\\keep.txt",
                              u"C:\\Root\\Outside\\C\\Root\\Clean\\keep.txt"})
        EXPECT_TRUE(Exists(Keep)) << std::string(Keep, Keep + wcslen(Keep));
    EXPECT_FALSE(Exists(u"C:\\Root\\Clean\\Sub\\Deeper\\inside.txt"));
    // The tree walk removed the emptied folders below the folder, no more.
    EXPECT_FALSE(Exists(u"C:\\Root\\Clean\\Sub"));
    EXPECT_TRUE(Exists(u"C:\\Root\\Clean"));
    EXPECT_TRUE(Exists(u"C:\\Root\\Outside\\C\\Root\\Clean"));
    EXPECT_EQ(Failures, 0);
}

TEST_F(FileLogTest, FindPathComparesFullPathsOfCountedCreators)
{
    WriteLog(Line("C:\\Root\\Clean\\a.txt", "LVGW") + Line("C:\\Root\\Clean\\b.txt", "HSTASH") +
             Line("LVCMS", "C:\\Root\\Clean\\c.txt") + Line("C:\\Root\\Clean\\..\\Clean\\d.txt", "LVGW"));
    CCheckFileLog All(NULL);
    CFileInfo* Record = NULL;
    ASSERT_EQ(All.FindPath(u"c:\\root\\CLEAN\\a.txt", &Record), 1);
    ASSERT_NE(Record, nullptr);
    WCHAR Creator[16];
    EXPECT_EQ(Text(Record->GetCreator(Creator, 16)), u"LVGW");
    // FindPath hands out a record the caller has to delete; the calls below pass NULL and get the
    // answer alone.
    delete Record;
    EXPECT_EQ(All.FindPath(u"C:\\Root\\Clean\\c.txt", NULL), 1);
    // Both sides are brought to their full form: the request and the logged "Clean\..\Clean\d.txt"
    // each become C:\Root\Clean\d.txt.
    EXPECT_EQ(All.FindPath(u"C:\\Root\\Clean\\Sub\\..\\d.txt", NULL), 1);
    EXPECT_EQ(All.FindPath(u"C:\\Root\\Clean\\e.txt", NULL), 0);

    // Filter items are compared as split: " LVGW" is not "LVGW".
    CCheckFileLog Filtered(u"hstash; LVGW");
    // The item "hstash" matches the creator HSTASH, so case does not count in the filter.
    EXPECT_EQ(Filtered.FindPath(u"C:\\Root\\Clean\\b.txt", NULL), 1);
    EXPECT_EQ(Filtered.FindPath(u"C:\\Root\\Clean\\a.txt", NULL), 0);

    DeleteFileW(LogFile);
    CCheckFileLog Absent(NULL);
    EXPECT_EQ(Absent.FindPath(u"C:\\Root\\Clean\\a.txt", NULL), 0);
}

// A compaction in one thread and writers in others: no record is lost,
// whether a writer makes the lock per record or keeps its mutex made.
TEST_F(FileLogTest, WritersAndCompactionShareTheLock)
{
    WriteLog(Line("C:\\Root\\Clean\\gone.txt", "LVGW", '-'));
    // 4 writers with 25 records each make 100 lines, with the names w0_a to w3_y, so no two
    // records are alike.
    constexpr int Writers = 4, Records = 25;
    std::vector<std::thread> Threads;
    for (int w = 0; w < Writers; w++)
        Threads.emplace_back([w] {
            // Each thread has its own log object and mutex object, so the named lock is all that
            // keeps them apart.
            LvsupFileCreationLog Mine;
            CFileLogMutex Kept;
            for (int r = 0; r < Records; r++) {
                std::u16string Path = u"C:\\Root\\Clean\\w" + std::u16string(1, (char16_t)(u'0' + w)) + u"_" +
                                      std::u16string(1, (char16_t)(u'a' + r));
                // Writers 1 and 3 pass the mutex they keep; 0 and 2 pass NULL and have it made for
                // each record.
                EXPECT_EQ(Mine.AddRecord(Path.c_str(), u"LVGW", w % 2 != 0 ? &Kept : NULL), 1);
            }
        });
    std::atomic<bool> Stop{false};
    std::thread Compactor([&] {
        LvsupFileCreationLog Mine;
        while (!Stop)
            Mine.Compact(FALSE);
    });
    for (auto& T : Threads)
        T.join();
    // Set after the writers have ended, so the compactor goes on for as long as they write.
    Stop = true;
    Compactor.join();
    std::string Content = ReadLog();
    int Lines = 0;
    for (char C : Content)
        Lines += C == '\n';
    EXPECT_EQ(Lines, Writers * Records);
    EXPECT_EQ(Content.find("gone.txt"), std::string::npos);
}

// A holder that ended without releasing the lock (a writer that crashed)
// stops neither the next record nor, through it, every later holder.
TEST_F(FileLogTest, ALockAbandonedByItsHolderIsTakenAndReleased)
{
    CFileLogMutex Kept;
    for (CFileLogMutex* Lock : {(CFileLogMutex*)NULL, &Kept}) {
        HANDLE Left = NULL;
        // The thread takes the mutex and ends without releasing it, which leaves it abandoned.
        // Left stays open because the mutex would vanish with its last handle, and the next taker
        // would find a fresh one.
        std::thread([&] {
            Left = CreateMutexW(NULL, FALSE, u"Global\\LvFileCreationLog");
            WaitForSingleObject(Left, 0);
        }).join();
        ASSERT_NE(Left, nullptr);
        EXPECT_EQ(Log.AddRecord(u"C:\\Root\\Clean\\after.txt", u"LVGW", Lock), 1);
        DWORD Other = 0;
        // A mutex belongs to a thread and can be taken again by its owner. A wait in the test's
        // own thread would succeed even if AddRecord had not released it, so another thread has to
        // ask.
        std::thread([&] {
            HANDLE Mutex = CreateMutexW(NULL, FALSE, u"Global\\LvFileCreationLog");
            Other = WaitForSingleObject(Mutex, 10000);
            ReleaseMutex(Mutex);
            CloseHandle(Mutex);
        }).join();
        // WAIT_OBJECT_0 and not WAIT_ABANDONED: AddRecord took the abandoned mutex and released it
        // in the normal way.
        EXPECT_EQ(Other, WAIT_OBJECT_0) << (Lock != NULL ? "kept" : "made per record");
        CloseHandle(Left);
    }
    std::string Content = ReadLog();
    // The records carry the current time, so the search begins at the path. One record from each
    // round has to be there.
    const std::string Field = "<PATH=C:\\Root\\Clean\\after.txt> <CREATER=LVGW>>\n";
    size_t First = Content.find(Field);
    ASSERT_NE(First, std::string::npos) << Content;
    EXPECT_NE(Content.find(Field, First + 1), std::string::npos) << Content;
}

TEST_F(FileLogTest, WorkFileWalks)
{
    // Nothing matching the pattern: the walk fails.
    LVClientWorkFilesEnumCleanup Cache(u"C:\\Root\\Clean");
    Cache.NoRecursion = TRUE;
    EXPECT_EQ(Cache.Run(WorkFilesNoLogCheck, NULL, u"*.lvxdir"), 0);
    MakeFile(u"C:\\Root\\Clean\\one.lvxdir");
    MakeFile(u"C:\\Root\\Clean\\two.lvxdir");
    MakeFile(u"C:\\Root\\Clean\\keep.txt");
    MakeFile(u"C:\\Root\\Clean\\Sub\\three.lvxdir");
    EXPECT_EQ(Cache.Run(WorkFilesNoLogCheck, NULL, u"*.lvxdir"), 1);
    // With NoRecursion the walk stays in the top folder, so three.lvxdir in Sub is not counted.
    EXPECT_EQ(Cache.FilesDeleted, 2);
    EXPECT_TRUE(Exists(u"C:\\Root\\Clean\\keep.txt"));
    EXPECT_TRUE(Exists(u"C:\\Root\\Clean\\Sub\\three.lvxdir"));

    // Log mode 2 keeps the logged files and deletes the others, through a
    // root given with "..": the logged paths are found in their full forms.
    MakeFile(u"C:\\Root\\Clean\\logged.txt");
    MakeFile(u"C:\\Root\\Clean\\Sub\\Deeper\\logged.txt");
    MakeFile(u"C:\\Root\\Outside\\keep.txt");
    WriteLog(Line("C:\\Root\\Clean\\logged.txt", "LVGW") + Line("C:\\ROOT\\CLEAN\\SUB\\DEEPER\\LOGGED.TXT", "LVGW"));
    LVClientWorkFilesEnumCleanup Walk(u"C:\\Root\\Outside\\..\\Clean");
    EXPECT_EQ(Walk.Run(WorkFilesUnloggedOnly, NULL, NULL), 1);
    EXPECT_TRUE(Exists(u"C:\\Root\\Clean\\logged.txt"));
    EXPECT_TRUE(Exists(u"C:\\Root\\Clean\\Sub\\Deeper\\logged.txt"));
    EXPECT_FALSE(Exists(u"C:\\Root\\Clean\\keep.txt"));
    EXPECT_FALSE(Exists(u"C:\\Root\\Clean\\Sub\\three.lvxdir"));
    EXPECT_TRUE(Exists(u"C:\\Root\\Outside\\keep.txt"));
    // The two are keep.txt and Sub\three.lvxdir, both without a record.
    EXPECT_EQ(Walk.FilesDeleted, 2);
    EXPECT_EQ(Walk.FoldersRemoved, 0);    // each still holds a logged file

    // Mode 1 deletes exactly the logged ones and the folders they leave empty.
    LVClientWorkFilesEnumCleanup Logged(u"C:\\Root\\Clean");
    EXPECT_EQ(Logged.Run(WorkFilesLoggedOnly, u"LVGW", NULL), 1);
    EXPECT_FALSE(Exists(u"C:\\Root\\Clean\\logged.txt"));
    EXPECT_FALSE(Exists(u"C:\\Root\\Clean\\Sub"));
    // Deeper goes first and leaves Sub empty, so Sub goes too; the folder the walk started from
    // stays.
    EXPECT_EQ(Logged.FoldersRemoved, 2);
    EXPECT_TRUE(Exists(u"C:\\Root\\Clean"));
}

TEST_F(FileLogTest, WorkFileWalkKeepsNewerFiles)
{
    MakeFile(u"C:\\Root\\Clean\\fresh.txt");
    LVClientWorkFilesEnumCleanup Walk(u"C:\\Root\\Clean");
    FILETIME Now;
    GetSystemTimeAsFileTime(&Now);
    ULONGLONG Seconds = 0;
    FileTime_ToUnixSeconds(&Now, &Seconds);
    // Cutoff is in Unix seconds, and files newer than it are kept. An hour back keeps the file
    // just made; an hour ahead, further down, lets it go.
    Walk.Cutoff = Seconds - 3600;
    Walk.KeepFolders = TRUE;
    EXPECT_EQ(Walk.Run(WorkFilesNoLogCheck, NULL, NULL), 1);
    EXPECT_TRUE(Exists(u"C:\\Root\\Clean\\fresh.txt"));
    EXPECT_TRUE(Exists(u"C:\\Root\\Clean\\Sub\\Deeper"));
    Walk.Cutoff = Seconds + 3600;
    EXPECT_EQ(Walk.Run(WorkFilesNoLogCheck, NULL, NULL), 1);
    EXPECT_FALSE(Exists(u"C:\\Root\\Clean\\fresh.txt"));
    EXPECT_TRUE(Exists(u"C:\\Root\\Clean\\Sub\\Deeper"));
}

TEST_F(FileLogTest, TreeDeleterStaysBelowItsFolder)
{
    MakeFile(u"C:\\Root\\Clean\\a.txt");
    MakeFile(u"C:\\Root\\Clean\\Sub\\Deeper\\b.txt");
    MakeFile(u"C:\\Root\\Outside\\keep.txt");
    DirectoryTreeDeleter Deleter;
    int Failures = 0;
    // Removing folders only: the one with a file stays (a failure each).
    EXPECT_EQ(Deleter.DeleteTree(u"C:\\Root\\Clean", u"C:\\Root\\Clean", &Failures, FALSE), 1);
    // Deeper cannot go because of b.txt, and Sub cannot go because of Deeper. The folder itself is
    // not tried, so a.txt adds no failure.
    EXPECT_EQ(Failures, 2);
    EXPECT_TRUE(Exists(u"C:\\Root\\Clean\\Sub\\Deeper\\b.txt"));
    // A folder outside what must contain it is never emptied.
    Failures = 0;
    EXPECT_EQ(Deleter.DeleteTree(u"C:\\Root\\Clean", u"C:\\Root\\Outside", &Failures, TRUE), 0);
    EXPECT_TRUE(Exists(u"C:\\Root\\Outside\\keep.txt"));
    // "C:\Root\Cle" is the beginning of the text but no parent folder, so the containment has to
    // be compared by whole names.
    EXPECT_EQ(Deleter.DeleteTree(u"C:\\Root\\Cle", u"C:\\Root\\Clean", &Failures, TRUE), 0);
    EXPECT_TRUE(Exists(u"C:\\Root\\Clean\\a.txt"));
    // At a drive root nothing goes.
    EXPECT_EQ(Deleter.DeleteTree(u"C:\\", u"C:\\", &Failures, TRUE), 0);
    EXPECT_TRUE(Exists(u"C:\\Root\\keep.txt") || Exists(u"C:\\Root"));
    // Everything below the folder, files too.
    Failures = 0;
    EXPECT_EQ(Deleter.DeleteTree(u"C:\\Root\\Clean", u"C:\\Root\\Clean", &Failures, TRUE), 1);
    EXPECT_EQ(Failures, 0);
    EXPECT_FALSE(Exists(u"C:\\Root\\Clean\\a.txt"));
    EXPECT_FALSE(Exists(u"C:\\Root\\Clean\\Sub"));
    EXPECT_TRUE(Exists(u"C:\\Root\\Clean"));
    EXPECT_EQ(Deleter.DeleteTree(u"C:\\Root\\Clean", u"C:\\Root\\Missing", &Failures, TRUE), 0);
}

// Links placed in the tree are removed as links and never walked into, a
// folder that is a link is not walked at all, and the process's current
// directory stays where it was.
TEST_F(FileLogTest, TreeDeleterRemovesLinksWithoutFollowingThem)
{
    MakeFile(u"C:\\Root\\Clean\\a.txt");
    MakeFile(u"C:\\Root\\Clean\\Sub\\b.txt");
    MakeFile(u"C:\\Root\\Outside\\keep.txt");
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Root\\Outside\\Inner", NULL));
    MakeFile(u"C:\\Root\\Outside\\Inner\\deep.txt");
    // The links are made through the host's path of the same tree. Back lies two levels down and
    // leads out to Outside, so the walk has to recognise links at every depth.
    std::string C = Root() + "/C/Root";
    std::filesystem::create_directory_symlink(C + "/Outside", C + "/Clean/FolderLink");
    std::filesystem::create_symlink(C + "/Outside/keep.txt", C + "/Clean/FileLink");
    std::filesystem::create_directory_symlink(C + "/Outside", C + "/Clean/Sub/Deeper/Back");
    std::filesystem::create_directory_symlink(C + "/Outside", C + "/Linked");
    // Set to a known folder, so the check at the end shows whether the deleter moved it.
    ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\Root"));
    DirectoryTreeDeleter Deleter;
    int Failures = 0;
    // A folder that is itself a link is not walked.
    EXPECT_EQ(Deleter.DeleteTree(u"C:\\Root", u"C:\\Root\\Linked", &Failures, TRUE), 0);
    // Without files the links stay, and so does what they lead to.
    EXPECT_EQ(Deleter.DeleteTree(u"C:\\Root\\Clean", u"C:\\Root\\Clean", &Failures, FALSE), 1);
    EXPECT_TRUE(std::filesystem::is_symlink(C + "/Clean/FolderLink"));
    EXPECT_EQ(Deleter.DeleteTree(u"C:\\Root\\Clean", u"C:\\Root\\Clean", &Failures, TRUE), 1);
    // symlink_status looks at the link itself; exists on the plain path would follow it and tell
    // about its target.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(C + "/Clean/FolderLink")));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(C + "/Clean/FileLink")));
    EXPECT_FALSE(Exists(u"C:\\Root\\Clean\\Sub"));
    EXPECT_FALSE(Exists(u"C:\\Root\\Clean\\a.txt"));
    EXPECT_TRUE(Exists(u"C:\\Root\\Outside\\keep.txt"));
    EXPECT_TRUE(Exists(u"C:\\Root\\Outside\\Inner\\deep.txt"));
    WCHAR Current[MAX_PATH];
    ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, Current), 0u);
    EXPECT_EQ(std::u16string(Current), u"C:\\Root");
}

// On a network path only the client's Cache and Work folders are emptied; a
// client folder that is not known admits nothing.
TEST_F(FileLogTest, TreeDeleterOnNetworkPathsKeepsToTheClientFolders)
{
    // The share \\srv\share lies here in the test's root, below a folder named by the user's id.
    std::string Share = Root() + "/mount/" + std::to_string(geteuid()) + "/srv/share";
    for (const char* File : {"/Other/keep.txt", "/Cache/Mail/gone.txt", "/Cache/Kept/keep.txt"}) {
        std::filesystem::create_directories(std::filesystem::path(Share + File).parent_path());
        std::ofstream(Share + File) << "x";
    }
    // Its cache folder is not set, so even a path below the share's Cache is refused.
    LvsupCore Unknown;
    DirectoryTreeDeleter Unbound(&Unknown);
    int Failures = 0;
    EXPECT_EQ(Unbound.DeleteTree(u"\\\\srv\\share\\Cache", u"\\\\srv\\share\\Cache\\Kept", &Failures, TRUE), 0);
    EXPECT_TRUE(std::filesystem::exists(Share + "/Cache/Kept/keep.txt"));

    LvsupCore Core;
    wcscpy(Core.CacheFolder, u"\\\\srv\\share\\Cache");
    DirectoryTreeDeleter Deleter(&Core);
    // Other does lie below the containing folder given, but not below CacheFolder, and on a
    // network path that decides.
    EXPECT_EQ(Deleter.DeleteTree(u"\\\\srv\\share", u"\\\\srv\\share\\Other", &Failures, TRUE), 0);
    EXPECT_TRUE(std::filesystem::exists(Share + "/Other/keep.txt"));
    EXPECT_EQ(Deleter.DeleteTree(u"\\\\srv\\share\\Cache", u"\\\\srv\\share\\Cache\\Mail", &Failures, TRUE), 1);
    EXPECT_FALSE(std::filesystem::exists(Share + "/Cache/Mail/gone.txt"));
    EXPECT_EQ(Failures, 0);
}
}
