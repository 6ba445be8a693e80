/*
 * Checks the journal, which writes single messages of PlvLog_Printf to files of their own beside
 * the trace log. The top four bits of the level choose one of four folders, a counter for each
 * kind numbers the entry, and the start of the message completes the file name. Some tests log a
 * message and read the folders back; others call Journal_OpenEntryFile directly for the path and
 * header. Switches, counters and the log file name are globals, so the order of messages within a
 * test decides the numbers it expects.
 */
#include "journal.h"
#include "textutil.h"
#include "tracetest.h"

#include "registry/regstore.h"

#include <vector>

class JournalTest : public TraceFixture {
protected:
    void SetUp() override
    {
        TraceFixture::SetUp();
        // The value 1 switches the trace on, EVENTLOG_JOURNALS the journal. The two work
        // independently, and tests below change them one at a time.
        PlvEventLogOptions = 1 | EVENTLOG_JOURNALS;
        Journal_SetHooks();
        // The journal does not create these folders; an entry whose folder is missing is lost.
        for (const char* Folder : {"Jrnl", "JrnlAr", "JrnlChk", "Jrnl2"})
            std::filesystem::create_directories(Root() + "/C/Logs/" + Folder);
        LARGE_INTEGER Now;
        Now.QuadPart = Time_Now();
        LARGE_INTEGER Local;
        // The header shows local time. Without this conversion the expected date would be a day
        // off for some hours in zones away from UTC.
        ExSystemTimeToLocalTime(&Now, &Local);
        TIME_FIELDS Fields;
        RtlTimeToTimeFields(&Local, &Fields);
        char Date[32];
        snprintf(Date, sizeof(Date), "%04d/%02d/%02d-", Fields.Year, Fields.Month, Fields.Day);
        Today = Date;
    }

    // The entry files of one journal folder, by name.
    std::vector<std::string> Entries(const std::string& Folder) const
    {
        std::vector<std::string> Names;
        for (const auto& Entry : std::filesystem::directory_iterator(Root() + "/C/Logs/" + Folder))
            Names.push_back(Entry.path().filename().string());
        // A directory iterator returns names in no fixed order, so they are sorted before tests
        // compare whole lists.
        std::sort(Names.begin(), Names.end());
        return Names;
    }

    std::string Entry(const std::string& Folder, const std::string& Name) const
    {
        return ReadFile(Root() + "/C/Logs/" + Folder + "/" + Name);
    }

    // Date of the test run as the header writes it, with the dash that separates it from the time.
    std::string Today;
};

TEST_F(JournalTest, EntryFileNameHeaderAndText)
{
    // The System process, which has no entry of its own.
    NtTest_SetCurrentIds(4, 0x10);
    // In 0x20000001 the top digit 2 selects JrnlAr, while the low part 1 shows up as L1 in the
    // trace line.
    PlvLog_Printf(TRACE_DIR_MANAGEMENT, 0x20000001, "Refresh: folder %s\n", "Projects");
    ASSERT_EQ(Entries("JrnlAr"), std::vector<std::string>{"[ENTRY1]Refresh.txt"});
    std::string Text = Entry("JrnlAr", "[ENTRY1]Refresh.txt");
    std::smatch Match;
    // The whole entry has to match: header, process line, then the message. The message keeps its
    // own line feed and the entry adds CR LF after it.
    ASSERT_TRUE(std::regex_match(Text, Match,
                                 std::regex("ENTRY 1 \\[(\\d{4}/\\d\\d/\\d\\d-)\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\]\r\n"
                                            "System \\(0000000000000004:0000000000000010\\); 0s\r\n"
                                            "Refresh: folder Projects\n\r\n")))
        << Text;
    EXPECT_EQ(Match[1].str(), Today);
    // The trace line is written as well, after the entry.
    EXPECT_EQ(ReadLogStamped(), "P4-T10@T[E40-L1-C25] Refresh: folder Projects\n");
}

TEST_F(JournalTest, KindsAndCounters)
{
    struct Case {
        ULONG Level;
        const char* Folder;    // NULL: no journal
    };
    // Level >> 28 is the kind. Kinds 1 to 4 have a folder; 0, 5, 7 and 8 must not produce an
    // entry.
    const Case Cases[] = {
        {0x10000001, "Jrnl"}, {0x20000001, "JrnlAr"}, {0x30000001, "JrnlChk"}, {0x40000001, "Jrnl2"},
        {0x50000001, nullptr}, {0x70000001, nullptr}, {0x00000001, nullptr}, {0x80000001, nullptr},
    };
    // All messages are logged before any folder is read, so an entry that lands in the wrong
    // folder shows up as an extra name there.
    for (const Case& C : Cases)
        PlvLog_Printf(TRACE_DIR_MANAGEMENT, C.Level, "Kind%X: x", C.Level >> 28);
    for (const Case& C : Cases) {
        if (C.Folder == nullptr)
            continue;
        SCOPED_TRACE(C.Folder);
        char Name[64];
        snprintf(Name, sizeof(Name), "[ENTRY1]Kind%X.txt", C.Level >> 28);
        EXPECT_EQ(Entries(C.Folder), std::vector<std::string>{Name});
    }
    // Each kind counts for itself.
    PlvLog_Printf(TRACE_DIR_MANAGEMENT, 0x20000001, "Refresh: again");
    PlvLog_Printf(TRACE_DIR_MANAGEMENT, 0x20000001, "Refresh: and again");
    // Kind2 took number 1 in this folder, so the two refreshes get 2 and 3.
    EXPECT_EQ(Entries("JrnlAr"),
              (std::vector<std::string>{"[ENTRY1]Kind2.txt", "[ENTRY2]Refresh.txt", "[ENTRY3]Refresh.txt"}));
    // The index is the kind less one: [0] counts Jrnl, [1] counts JrnlAr.
    EXPECT_EQ(PlvJournalEntryCounts[0], 1);
    EXPECT_EQ(PlvJournalEntryCounts[1], 3);
    // A restart of the numbering replaces the entry of the same name.
    PlvJournalEntryCounts[1] = 1;
    PlvLog_Printf(TRACE_DIR_MANAGEMENT, 0x20000001, "Refresh: replaced");
    EXPECT_NE(Entry("JrnlAr", "[ENTRY2]Refresh.txt").find("Refresh: replaced\r\n"), std::string::npos);
}

TEST_F(JournalTest, JournalsNeedTheirSwitchButNotTheTrace)
{
    PlvEventLogOptions = 1;
    PlvLog_Printf(TRACE_DIR_MANAGEMENT, 0x20000001, "Refresh: off");
    EXPECT_TRUE(Entries("JrnlAr").empty());
    // Removes what the trace wrote, so that the later check for a missing log file judges the
    // journal-only message alone.
    std::filesystem::remove(LogPath());
    // Without the trace switch, with a category that never passes and
    // without the category in the mask: the entry is still written.
    PlvEventLogOptions = EVENTLOG_JOURNALS;
    PlvTroubleshootOptions = 0x00020004;
    PlvLog_Printf(TRACE_UTILITY, 0x20000001, "Refresh: journal only");
    EXPECT_EQ(Entries("JrnlAr"), std::vector<std::string>{"[ENTRY1]Refresh.txt"});
    EXPECT_FALSE(std::filesystem::exists(LogPath()));
    // Not at a raised level.
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvLog_Printf(TRACE_DIR_MANAGEMENT, 0x20000001, "Refresh: locked");
    ExReleaseFastMutex(&State->PlvGlobalLock);
    EXPECT_EQ(Entries("JrnlAr").size(), 1u);
    // A missing subfolder loses the entry.
    std::filesystem::remove_all(Root() + "/C/Logs/Jrnl2");
    PlvLog_Printf(TRACE_DIR_MANAGEMENT, 0x40000001, "Lost: entry");
    EXPECT_FALSE(std::filesystem::exists(Root() + "/C/Logs/Jrnl2"));
}

TEST_F(JournalTest, NamePartOfTheEntryFile)
{
    struct Case {
        const char* Message;
        const char* Name;
    };
    // 70 characters without a colon or space are cut to 64. Both strings must outlive the table,
    // which keeps only pointers to them.
    const std::string Long(70, 'n');
    const std::string Cut = "[ENTRY1]" + std::string(64, 'n') + ".txt";
    // The name is the text before the first colon; without a colon it ends at the first space.
    // Unfit characters become underscores one for one, so the five after the c in the fourth-last
    // case give five underscores. Leading dots stay, a dot at the end does not.
    const Case Cases[] = {
        {"Refresh: x y", "[ENTRY1]Refresh.txt"},
        {"Refresh folder: x", "[ENTRY1]Refresh folder.txt"},
        {"Refresh folder now", "[ENTRY1]Refresh.txt"},
        {"Single", "[ENTRY1]Single.txt"},
        {Long.c_str(), Cut.c_str()},
        // Separators, line ends and other characters a file name cannot hold.
        {"Scan\n", "[ENTRY1]Scan_.txt"},
        {"..\\..\\evil: x", "[ENTRY1].._.._evil.txt"},
        {"a/b*c?\"<|> z", "[ENTRY1]a_b_c_____.txt"},
        {"end.", "[ENTRY1]end_.txt"},
        {":first", "[ENTRY1].txt"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Message);
        // Opening an entry counts up even if nothing is written, so the counter is reset for each
        // name to start with [ENTRY1].
        PlvJournalEntryCounts[1] = 0;
        WCHAR Path[JOURNAL_PATH_CHARS];
        CHAR Header[JOURNAL_HEADER_SIZE];
        ASSERT_TRUE(Journal_OpenEntryFile(0x20000001, C.Message, Path, Header));
        std::string Expected = std::string("\\DosDevices\\C:\\Logs\\JrnlAr\\") + C.Name;
        EXPECT_EQ(std::u16string(Path), std::u16string(Expected.begin(), Expected.end()));
        EXPECT_TRUE(std::regex_match(Header, std::regex("ENTRY 1 \\[\\d{4}/\\d\\d/\\d\\d-\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\]")))
            << Header;
    }
    WCHAR Path[JOURNAL_PATH_CHARS];
    CHAR Header[JOURNAL_HEADER_SIZE];
    EXPECT_FALSE(Journal_OpenEntryFile(0x50000001, "x", Path, Header));
    EXPECT_FALSE(Journal_OpenEntryFile(0x00000001, "x", Path, Header));
    // The 1 is left from the last round of the loop: levels without a journal use up no number.
    EXPECT_EQ(PlvJournalEntryCounts[1], 1);
}

TEST_F(JournalTest, FolderFromTheLogFolderValueWithoutLogFile)
{
    // Without a log file name the journal folder has to come from the registry.
    PlvLogFileName[0] = 0;
    WCHAR Path[JOURNAL_PATH_CHARS];
    CHAR Header[JOURNAL_HEADER_SIZE];
    // Neither a log file nor a LogFolder value.
    EXPECT_FALSE(Journal_OpenEntryFile(0x20000001, "Refresh: x", Path, Header));
    ASSERT_EQ(plvreg::LoadFixture("[\\Registry\\Machine\\System\\CurrentControlSet\\Services\\PLVMRX\\Parameters]\n"
                                  "\"LogFolder\"=\"C:\\\\Journals\"\n",
                                  0),
              STATUS_SUCCESS);
    // The value is found although the call before it failed, so a failed lookup is not remembered.
    // That call took no number either, as this is entry 1.
    ASSERT_TRUE(Journal_OpenEntryFile(0x20000001, "Refresh: x", Path, Header));
    EXPECT_EQ(std::u16string(Path), u"\\DosDevices\\C:\\Journals\\JrnlAr\\[ENTRY1]Refresh.txt");

    std::filesystem::create_directories(Root() + "/C/Journals/JrnlAr");
    // The direct call above already used number 1 without writing a file, so this entry is number
    // 2.
    PlvLog_Printf(TRACE_DIR_MANAGEMENT, 0x20000001, "Refresh: %d", 2);
    EXPECT_NE(ReadFile(Root() + "/C/Journals/JrnlAr/[ENTRY2]Refresh.txt").find("Refresh: 2\r\n"), std::string::npos);
}

// A journal entry is a log too: no password or authorization value in it.
TEST_F(JournalTest, SecretsAreMaskedInEntries)
{
    PlvLog_Printf(TRACE_TRANSPORT, 0x20000001, "PROPFIND: %s",
                  "Authorization: Basic c2VjcmV0\r\n<login><password>hunter2</password></login>");
    ASSERT_EQ(Entries("JrnlAr"), std::vector<std::string>{"[ENTRY1]PROPFIND.txt"});
    std::string Text = Entry("JrnlAr", "[ENTRY1]PROPFIND.txt");
    // Two values of different length, 8 and 7 characters, both become seven stars, so the mask
    // does not give the length away. The scheme name and the tags stay readable.
    EXPECT_NE(Text.find("Authorization: Basic *******\r\n<login><password>*******</password></login>\r\n"),
              std::string::npos)
        << Text;
    EXPECT_EQ(Text.find("c2VjcmV0"), std::string::npos);
    EXPECT_EQ(Text.find("hunter2"), std::string::npos);
}

TEST_F(JournalTest, EntryIsDroppedWithoutMemory)
{
    // The first allocation after this call fails, and it is the journal that meets it.
    NtTest_FailAllocations(1);
    PlvLog_Printf(TRACE_DIR_MANAGEMENT, 0x20000001, "Refresh: %s", "no memory");
    EXPECT_TRUE(Entries("JrnlAr").empty());
    // A dropped entry uses up no number, so the numbering has no gap.
    EXPECT_EQ(PlvJournalEntryCounts[1], 0);
    // The trace line formats its own text and is written.
    EXPECT_EQ(ReadLogStamped(), Line(TRACE_DIR_MANAGEMENT, 1, "Refresh: no memory") + "\r\n");
}
