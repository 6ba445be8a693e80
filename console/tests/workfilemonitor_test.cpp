// The work files of the user's maps gathered from the driver (a control
// device of the test) and the server's work-files folder: what the driver
// lists, save sessions bound only to the file they recorded, the rest of
// the folder as orphans; a server whose listing failed is named
// incomplete, and a map name that is no folder name lists no folder. The
// clean-up deletes exactly the orphans, and none on any doubt.
#include "console/workfilemonitor.h"

#include "console/mrxman.h"
#include "console/serverstore.h"
#include "support/productkeys.h"
#include "console/tests/logframe.h"
#include "servermap/tests/storefixture.h"
#include "testing/ctldevice.h"

#include <cstring>
#include <algorithm>
#include <map>

namespace {

// A frame whose server-map records are filled by an MrxMan built on the frame itself, a temporary
// for each call, so the code under test gets its records through the frame pointer it is handed.
class RecordFrame : public LogFrame {
public:
    HRESULT FillServerMapRecord(IServer* Server, PlvServerMap* Out) override
    {
        return MrxMan(this).FillServerMapRecord(Server, Out);
    }
};

// Copies at most Chars - 1 characters and writes no terminator, so the field must already be
// zeroed, as the zero-filled strings of the callers are. Six characters put into a field of four
// leave three and the zero; a longer text is cut without notice.
template <size_t Chars> void Put(WCHAR (&Field)[Chars], const std::u16string& Text)
{
    std::memcpy(Field, Text.data(), std::min(Text.size(), Chars - 1) * sizeof(WCHAR));
}

std::string WorkEntry(const std::u16string& Path, const std::u16string& Handle)
{
    std::string Bytes(PLV_LISTWORKS_ENTRY_FIXED + 8, '\0');
    auto* E = (PlvListWorksEntry*)Bytes.data();
    E->EntryLength = (ULONG)Bytes.size();
    Put(E->WorkFilePath, u"\\DosDevices\\" + Path);
    Put(E->ObjectHandle, Handle);
    return Bytes;
}

// One edit record with the share path as its variable tail. The tail takes two bytes a character
// and two for the terminator, which the zero fill supplies: \Projects\Notes.txt has 19 characters
// and adds 40 bytes. The work path and the handle are what the record says of its file; both go
// into fixed fields.
std::string SaveSession(const std::u16string& WorkPath, const std::u16string& Handle, const std::u16string& SharePath)
{
    std::string Bytes(PLV_EDIT_RECORD_FIXED + SharePath.size() * 2 + 2, '\0');
    auto* R = (PlvEditRecord*)Bytes.data();
    R->RecordSize = (ULONG)Bytes.size();
    R->Flags = PLV_EDIT_SAVE_SESSION;
    R->CloseCount = 1;
    R->ProcessId = 4242;
    Put(R->WorkPath, WorkPath);
    Put(R->Handle, Handle);
    std::memcpy(Bytes.data() + offsetof(PlvEditRecord, Path), SharePath.data(), SharePath.size() * 2);
    return Bytes;
}

// Creates an empty file, or empties the one that is there. The ASSERT leaves only this function,
// so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test as well.
void Touch(const std::u16string& Path)
{
    HANDLE File = CreateFileW(Path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(File, INVALID_HANDLE_VALUE);
    CloseHandle(File);
}

class WorkFileMonitorTest : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        RegistryKey(HKEY_CURRENT_USER, u"Software\\Pelam\\Lumavault Client\\Location\\x64")
            .SetString(u"C:\\work", u"WorkFiles");
        CreateDirectoryW(u"C:\\work", NULL);
        ASSERT_TRUE(Device.Start());
        // The handler reads Works, Edits and the flags anew at each call, so a test may change
        // them between two runs without setting the handler again.
        Device.SetHandler([this](const PlvTestControlDevice::Call& C) {
            ULONG Start = 0;
            std::memcpy(&Start, C.In.data() + offsetof(PlvListWorksRequest, StartIndex), 4);
            // The refusal comes before the other answers, so a refused listing never carries
            // entries. The status turns up in the logs as HR=80070005, access denied.
            if ((C.Code == IOCTL_PLVMRX_LISTEDITS && RefuseEdits) || (C.Code == IOCTL_PLVMRX_LISTWORKS && RefuseWorks))
                return PlvTestControlDevice::Answer{STATUS_ACCESS_DENIED, std::string()};
            // StartIndex is ignored here: each request gets the same entries again, and the empty
            // reply that would end the listing never comes.
            if (C.Code == IOCTL_PLVMRX_LISTWORKS && Endless)
                return PlvTestControlDevice::Answer{STATUS_SUCCESS, Works + std::string(4, '\0')};
            // Start 0 gets the whole list and a later start gets nothing but the four zero bytes
            // that close each successful reply, so a caller that asks on from where it stopped
            // finds the end.
            std::string Out = Start == 0 ? (C.Code == IOCTL_PLVMRX_LISTWORKS ? Works : Edits) : std::string();
            return PlvTestControlDevice::Answer{STATUS_SUCCESS, Out + std::string(4, '\0')};
        });
    }
    void TearDown() override
    {
        Device.Stop();
        StoreFixture::TearDown();
    }
    // The map Title in the store; its work-files folder made.
    std::u16string AddServer(const WCHAR* Title, LONG Id)
    {
        // EXPECT and not ASSERT, since a fatal assertion can't be used in a function that returns
        // a value. Callers check the returned folder instead.
        EXPECT_EQ(SaveNewMap({Title, Title, u"http://demo.example/", u"Work"}, Id), S_OK);
        LvComPtr<IServer> Server;
        EXPECT_EQ(OpenServerByMapHandle((ULONG)Id, Server.Put()), S_OK);
        // The folder is empty for a title that is no folder name, such as ..\x; the map is still
        // stored, but no directory is made.
        std::u16string Folder = WorkFileMonitor(&Frame).GetWorkFilesFolder(Server.Get());
        if (!Folder.empty())
            CreateDirectoryW(Folder.c_str(), NULL);
        return Folder;
    }
    // Each entry as "kind path".
    static std::map<std::u16string, ULONG> Kinds(WorkFileMonitor& Monitor)
    {
        // Keyed by path, so two entries with one path would show as one, with the kind of the
        // later.
        std::map<std::u16string, ULONG> Out;
        // Runs over the capacity, not a count, so slots for which GetAt doesn't return S_OK are
        // skipped.
        for (int i = 0; i < Monitor.Entries.GetCapacity(); i++) {
            WorkFileEntry* Entry = nullptr;
            if (Monitor.Entries.GetAt(i, &Entry) == S_OK)
                Out[Entry->Path()] = Entry->Kind;
        }
        return Out;
    }

    PlvTestControlDevice Device;
    RecordFrame Frame;
    std::string Works, Edits;
    bool RefuseEdits = false, RefuseWorks = false, Endless = false;
};

TEST_F(WorkFileMonitorTest, ListedFilesAndTheirSessionsFilesAreAccountedForAndTheRestAreOrphans)
{
    std::u16string Folder = AddServer(u"demo", 0x7501);
    ASSERT_FALSE(Folder.empty());
    for (const char16_t* Name : {u"[File-11]Plan.txt", u"[File-12]Notes.txt", u"[File-13]Other.txt", u"stray.txt"})
        ASSERT_NO_FATAL_FAILURE(Touch(Folder + u"\\" + Name));
    // A directory must not turn up as an entry; the comparison of the whole map below would fail
    // on it.
    CreateDirectoryW((Folder + u"\\sub").c_str(), NULL);
    Works = WorkEntry(Folder + u"\\[File-11]Plan.txt", u"File-11");
    // One session recorded Notes as its file; the other's file is elsewhere,
    // so Other is bound to nothing.
    Edits = SaveSession(Folder + u"\\[File-12]Notes.txt", u"File-12", u"\\Projects\\Notes.txt") +
            SaveSession(u"C:\\elsewhere\\[File-13]Other.txt", u"File-13", u"\\Projects\\Other.txt");
    WorkFileMonitor Monitor(&Frame);
    Monitor.GatherData();
    // Four files and five entries: the second session doesn't match Other by its handle File-13
    // alone, as its recorded path lies elsewhere. It stands as an entry of its own under its share
    // path, and the file becomes an orphan.
    std::map<std::u16string, ULONG> Wanted = {
        {Folder + u"\\[File-11]Plan.txt", WorkFileListed},
        {Folder + u"\\[File-12]Notes.txt", WorkFileBound},
        {u"\\Projects\\Other.txt", WorkFileSession},
        {Folder + u"\\[File-13]Other.txt", WorkFileOrphan},
        {Folder + u"\\stray.txt", WorkFileOrphan},
    };
    EXPECT_EQ(Kinds(Monitor), Wanted);
    EXPECT_TRUE(Monitor.Incomplete.empty());
}

TEST_F(WorkFileMonitorTest, AFailedListingMarksItsServerAndABadMapNameListsNoFolder)
{
    std::u16string Folder = AddServer(u"demo", 0x7501);
    ASSERT_NO_FATAL_FAILURE(Touch(Folder + u"\\stray.txt"));
    RefuseEdits = true;
    WorkFileMonitor Monitor(&Frame);
    Monitor.GatherData();
    EXPECT_EQ(Monitor.Incomplete, (std::vector<std::u16string>{u"demo"}));
    EXPECT_TRUE(Frame.Logged("PlvEditSessions.Load failed for 'demo' (HR=80070005)")) << Frame.Log();

    // Sixteen full replies may not be all there is.
    RefuseEdits = false;
    // Replaces the fixture's handler: LISTWORKS returns one entry whatever the start index, so the
    // listing never ends, while the edit sessions are an empty list. Only the work files can make
    // the server incomplete here.
    Device.SetHandler([&](const PlvTestControlDevice::Call& C) {
        std::string Out = C.Code == IOCTL_PLVMRX_LISTWORKS ? WorkEntry(u"C:\\x\\[File-9]a", u"File-9") : std::string();
        return PlvTestControlDevice::Answer{STATUS_SUCCESS, Out + std::string(4, '\0')};
    });
    WorkFileMonitor Full(&Frame);
    Full.GatherData();
    EXPECT_EQ(Full.Incomplete, (std::vector<std::u16string>{u"demo"}));

    // Joined unchecked, the name would climb from C:\work to C:\x.
    EXPECT_EQ(AddServer(u"..\\x", 0x7502), u"");
    EXPECT_TRUE(Frame.Logged("WorkFiles folder of '..\\x' skipped: not a folder name")) << Frame.Log();
}

TEST_F(WorkFileMonitorTest, TheCleanUpDeletesOnlyTheOrphanAndNothingOnDoubt)
{
    std::u16string Folder = AddServer(u"demo", 0x7501);
    ASSERT_FALSE(Folder.empty());
    const std::vector<std::u16string> Names = {u"[File-11]Plan.txt", u"[File-12]Notes.txt", u"stray.txt"};
    // One row for each doubt that must stop the deletion. Left is compared with a sorted list, so
    // its names must stand in sorted order: the bracket comes before the letter s.
    struct Case {
        const char* What;
        bool RefuseWorks, RefuseEdits, Endless, Pending;
        std::vector<std::u16string> Left;
    } Cases[] = {
        {"all listed", false, false, false, false, {u"[File-11]Plan.txt", u"[File-12]Notes.txt"}},
        {"work files refused", true, false, false, false, Names},
        {"edit sessions refused", false, true, false, false, Names},
        {"a full sixteenth reply", false, false, true, false, Names},
        {"the orphan waits for its check-in", false, false, false, true, Names},
    };
    // The files are made again and each flag is set outright in every round, because the first row
    // deletes stray.txt and no row may inherit the state of the one before.
    for (const Case& C : Cases) {
        for (const std::u16string& Name : Names)
            ASSERT_NO_FATAL_FAILURE(Touch(Folder + u"\\" + Name));
        // The mark is a named stream of stray.txt, written file:stream, so the file is touched
        // first and the mark after it.
        std::u16string Mark = Folder + u"\\stray.txt:PlvPending";
        if (C.Pending) {
            ASSERT_NO_FATAL_FAILURE(Touch(Mark));
        }
        Works = WorkEntry(Folder + u"\\[File-11]Plan.txt", u"File-11");
        Edits = SaveSession(Folder + u"\\[File-12]Notes.txt", u"File-12", u"\\Projects\\Notes.txt");
        RefuseWorks = C.RefuseWorks;
        RefuseEdits = C.RefuseEdits;
        Endless = C.Endless;
        CleanUpLVWorkArea(&Frame);
        std::vector<std::u16string> Left;
        // A name with a colon is a mark and not a file of its own, so it doesn't count among those
        // left.
        for (const std::u16string& Name : WorkFileMonitor::ListFolderFiles(Folder))
            if (Name.find(u':') == std::u16string::npos)
                Left.push_back(Name);
        std::sort(Left.begin(), Left.end());
        EXPECT_EQ(Left, C.Left) << C.What;
        if (C.Pending) {
            EXPECT_NE(GetFileAttributesW(Mark.c_str()), INVALID_FILE_ATTRIBUTES) << "the mark stays";
        }
        // Run in each round; where no mark was made the call just fails, and its result is
        // ignored.
        DeleteFileW(Mark.c_str());
    }
    // The log gathers all rows, and this line can only come from the first, the one row that loses
    // the file.
    EXPECT_TRUE(Frame.Logged("Deleted obsolete file 'stray.txt'")) << Frame.Log();
}

TEST_F(WorkFileMonitorTest, TheCleanUpSwitchesAndTheServersLocationFolders)
{
    // The two bits set beforehand must survive each switch: 0x300 becomes 0x10300 and then 0x300
    // again, and the pre-checkout switch adds bit 0 for 0x301. The frame's flag follows the
    // 0x10000 bit alone.
    PreferencesKey(u"Console").SetDword(u"WorkareaCleanupFlags", 0x300);
    OnToggleAutoCleanup(&Frame);
    EXPECT_EQ(PreferencesKey(u"Console").QueryDword(u"WorkareaCleanupFlags", 0), 0x10300u);
    EXPECT_NE(Frame.GetFlags() & DRVUIFLAG_CLEANUPBIT16, 0u);
    OnToggleAutoCleanup(&Frame);
    EXPECT_EQ(PreferencesKey(u"Console").QueryDword(u"WorkareaCleanupFlags", 0), 0x300u);
    EXPECT_EQ(Frame.GetFlags() & DRVUIFLAG_CLEANUPBIT16, 0u);
    OnTogglePrecheckoutCleanup(&Frame);
    EXPECT_EQ(PreferencesKey(u"Console").QueryDword(u"WorkareaCleanupFlags", 0), 0x301u);
    EXPECT_EQ(Frame.GetFlags() & DRVUIFLAG_CLEANUPBIT16, 0u);

    ASSERT_FALSE(AddServer(u"demo", 0x7501).empty());
    ASSERT_EQ(AddServer(u"..\\x", 0x7502), u"");
    LvComPtr<IServer> Demo, Climbing;
    ASSERT_EQ(OpenServerByMapHandle(0x7501, Demo.Put()), S_OK);
    ASSERT_EQ(OpenServerByMapHandle(0x7502, Climbing.Put()), S_OK);
    // The value ends in a backslash, yet the folder expected below is C:\offline\demo.
    RegistryKey(HKEY_CURRENT_USER, u"Software\\Pelam\\Lumavault Client\\Location\\x64")
        .SetString(u"C:\\offline\\", u"OfflineFiles");
    CreateDirectoryW(u"C:\\offline", NULL);
    EXPECT_TRUE(EnsureServerLocationFolder(&Frame, u"OfflineFiles", Demo.Get()));
    EXPECT_NE(GetFileAttributesW(u"C:\\offline\\demo"), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(EnsureServerLocationFolder(&Frame, u"OfflineFiles", Demo.Get())) << "an existing folder is kept";
    EXPECT_FALSE(EnsureServerLocationFolder(&Frame, u"OfflineFiles", Climbing.Get()));
    EXPECT_EQ(GetFileAttributesW(u"C:\\x"), INVALID_FILE_ATTRIBUTES) << "no folder beside the location";
    EXPECT_FALSE(EnsureServerLocationFolder(&Frame, u"SubmissionBoxes", Demo.Get())) << "no location value";
}

TEST_F(WorkFileMonitorTest, TheRefreshsCleanUpLogsTheActiveWorksAndDeletesAReadOnlyOrphan)
{
    std::u16string Folder = AddServer(u"demo", 0x7501);
    ASSERT_FALSE(Folder.empty());
    for (const char16_t* Name : {u"[File-11]Plan.txt", u"stray.txt"})
        ASSERT_NO_FATAL_FAILURE(Touch(Folder + u"\\" + Name));
    // DeleteFileW refuses a read-only file, so the orphan goes only if the attribute is cleared
    // first.
    ASSERT_TRUE(SetFileAttributesW((Folder + u"\\stray.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    Works = WorkEntry(Folder + u"\\[File-11]Plan.txt", u"File-11");
    int Locked = 0;
    // The result is 0 although a file is deleted, and 0 again below when the listing is refused,
    // so it can't be read as the number of deletions or as proof that the clean-up ran.
    EXPECT_EQ(DeleteInactiveWorkFiles(&Frame, Locked), 0);
    EXPECT_EQ(Locked, 0);
    EXPECT_EQ(WorkFileMonitor::ListFolderFiles(Folder), (std::vector<std::u16string>{u"[File-11]Plan.txt"}));
    EXPECT_TRUE(Frame.Logged("ACTIVE WORKS OF 'demo':")) << Frame.Log();
    // Searched as a part of the log, since the text after the opening bracket isn't fixed by the
    // test.
    EXPECT_NE(Frame.Log().find("1) '[File-11]Plan.txt' ("), std::string::npos) << Frame.Log();
    EXPECT_TRUE(Frame.Logged("Inactive work 'stray.txt' deleted")) << Frame.Log();

    // Nothing listed: said so; a refused listing deletes nothing.
    Works.clear();
    std::vector<std::u16string> Names;
    LvComPtr<IServer> Demo;
    ASSERT_EQ(OpenServerByMapHandle(0x7501, Demo.Put()), S_OK);
    EXPECT_EQ(LogActiveWorks(&Frame, Demo.Get(), Names), S_OK);
    EXPECT_TRUE(Names.empty());
    EXPECT_TRUE(Frame.Logged("None exists.")) << Frame.Log();
    ASSERT_NO_FATAL_FAILURE(Touch(Folder + u"\\stray.txt"));
    // Works is still empty, so a refusal taken for an empty list would make stray.txt an orphan
    // and delete it.
    RefuseWorks = true;
    EXPECT_EQ(DeleteInactiveWorkFiles(&Frame, Locked), 0);
    EXPECT_TRUE(Frame.Logged("LISTWORKS failed (HR=80070005)")) << Frame.Log();
    EXPECT_NE(GetFileAttributesW((Folder + u"\\stray.txt").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(WorkFileMonitorTest, TheDrivesTemporaryFolderLosesItsTemporaryAndBlockFilesAlone)
{
    ASSERT_FALSE(AddServer(u"demo", 0x7501).empty());
    WCHAR Temp[261] = {};
    ASSERT_GT(GetTempPathW(260, Temp), 0u);
    // A backslash is added only if the temporary path lacks one. The assertion above keeps the
    // index of the last character from falling below zero on an empty path.
    std::u16string Base = std::u16string(Temp) + (Temp[wcslen(Temp) - 1] == u'\\' ? u"" : u"\\") + u"LVDrive";
    std::u16string Folder = Base + u"\\demo";
    // Makes each folder on the way, as CreateDirectoryW makes only the last one of a path. The
    // search starts at 3 to pass the root: C:\Temp\LVDrive\demo gives C:\Temp, C:\Temp\LVDrive
    // and, once no backslash is found, the whole path. Folders that exist fail harmlessly.
    for (size_t At = Folder.find(u'\\', 3); ; At = Folder.find(u'\\', At + 1)) {
        CreateDirectoryW(Folder.substr(0, At).c_str(), NULL);
        if (At == std::u16string::npos)
            break;
    }
    ASSERT_NE(GetFileAttributesW(Folder.c_str()), INVALID_FILE_ATTRIBUTES);
    for (const char16_t* Name : {u"a.tmp", u"b.blk", u"keep.txt"})
        ASSERT_NO_FATAL_FAILURE(Touch(Folder + u"\\" + Name));
    // Its name fits *.tmp, so only a check for directories keeps it from being treated as a
    // temporary file.
    CreateDirectoryW((Folder + u"\\sub.tmp").c_str(), NULL);
    CleanUpLVDriveTempFolder(&Frame);
    EXPECT_EQ(WorkFileMonitor::ListFolderFiles(Folder), (std::vector<std::u16string>{u"keep.txt"}));
    EXPECT_NE(GetFileAttributesW((Folder + u"\\sub.tmp").c_str()), INVALID_FILE_ATTRIBUTES) << "folders stay";
    EXPECT_TRUE(Frame.Logged("CleanUpLVDriveTempFolder")) << Frame.Log();
    // A missing folder is reported by its Win32 error code as the return value.
    EXPECT_EQ(DeleteFilesFromDirectory(&Frame, Base + u"\\none", u"*.tmp"), (DWORD)ERROR_PATH_NOT_FOUND);
}

}
