/*
 * Works out which local work files are still accounted for and deletes the rest, along with
 * helpers that log the driver's open files, toggle the clean-up settings and empty temporary
 * folders. GatherData fills Entries for one server map after another: first the driver's open
 * files, then save sessions, then the files found in the map's folder. That order matters, because
 * a folder file becomes an orphan only when no entry gathered before it matches. Both work-file
 * clean-ups run GatherData first and then ask MayDelete about each entry. Maps whose listings were
 * cut short are kept in Incomplete, which blocks deletion of their files.
 */
#include "console/workfilemonitor.h"

#include "console/editsessions.h"
#include "console/mrxman.h"
#include "console/serverhelpers.h"
#include "console/serverstore.h"
#include "support/comptr.h"
#include "support/productkeys.h"
#include "support/regkey.h"
#include "support/safepath.h"
#include "support/texthelpers.h"

#include <algorithm>
#include <cstring>

namespace {

const WCHAR DosDevices[] = u"\\DosDevices\\";
constexpr DWORD CleanupAtStart = 0x10000;
// A lock probe's results that count the map as locked; after the first and
// the last the probe's own protection is undone with the option.
constexpr LONG ProbeLocked501 = -501, ProbeLocked502 = -502, ProbeLocked503 = -503;
constexpr LONG UnprotectAny = 0x40000000;
constexpr DWORD NoPrecheckoutCleanup = 0x1;
// The driver's mark of a work file whose check-in is still to come.
const WCHAR PendingMark[] = u":PlvPending";
constexpr DWORD PathChars = 260;

// A path without a backslash is returned whole, and one that ends in a backslash gives an empty
// name.
std::u16string LastComponent(const std::u16string& Path)
{
    size_t Slash = Path.rfind(u'\\');
    return Slash == std::u16string::npos ? Path : Path.substr(Slash + 1);
}

std::u16string WithSlash(std::u16string Folder)
{
    // An empty folder stays empty, so a missing folder does not turn into the root "\".
    if (!Folder.empty() && Folder.back() != u'\\')
        Folder += u'\\';
    return Folder;
}

}

// The record is copied, so the caller's reply buffer may go afterwards. Record() casts these bytes
// to PlvListWorksEntry, so Size must cover the fixed part of that structure.
WorkFileEntry::WorkFileEntry(const WCHAR* Text, const BYTE* Record, ULONG Size, WorkFileKind Kind)
    : Kind(Kind), m_record(Record, Record + Size)
{
    Label.Assign(Text);
}

std::u16string WorkFileEntry::Path() const
{
    // The prefix is compared without regard to case and is 12 characters long:
    // "\DosDevices\C:\Work\a.txt" becomes "C:\Work\a.txt", and Name() then gives "a.txt". A path
    // without the prefix is returned as it is.
    std::u16string Local = Wide_OfField(Record().WorkFilePath, PLV_LISTWORKS_PATH_CHARS);
    size_t Prefix = std::char_traits<char16_t>::length(DosDevices);
    if (Local.size() >= Prefix && _wcsnicmp(Local.c_str(), DosDevices, Prefix) == 0)
        Local.erase(0, Prefix);
    return Local;
}

std::u16string WorkFileEntry::Name() const { return LastComponent(Path()); }

namespace {

// The map's full name as a folder name; empty, logged, when it is no plain
// folder name (it would lead elsewhere).
std::u16string MapFolderName(ProtoFrame* Frame, const WCHAR* Use, IServer* Server)
{
    // The returned text belongs to this function, so it is copied before it is freed. NULL is
    // treated as an empty name.
    WCHAR* FullName = GetServerFullName(Server);
    std::u16string Name = FullName != NULL ? FullName : u"";
    free(FullName);
    WCHAR Safe[PathChars] = {};
    // A name that the check would have to alter is refused instead of being used in its altered
    // form, since the altered name could be the folder of another map.
    if (Name.empty() || !LocalName_SafeComponent(Name.c_str(), Safe, PathChars) || Name != Safe) {
        Frame->LogFormat(DRVUILOG_PROGRAM, u"%s folder of '%s' skipped: not a folder name", Use, Name.c_str());
        return std::u16string();
    }
    return Name;
}

// The location value, a backslash and the map's full name; empty without
// the value, or when the name is no plain folder name.
std::u16string ServerLocationFolder(ProtoFrame* Frame, const WCHAR* Value, IServer* Server)
{
    WCHAR Location[PathChars + 1] = {};
    if (RegistryKey(HKEY_CURRENT_USER, u"Software\\Pelam\\Lumavault Client\\Location\\x64")
            .QueryString(Value, PathChars, Location) != ERROR_SUCCESS)
        return std::u16string();
    std::u16string Name = MapFolderName(Frame, Value, Server);
    if (Name.empty())
        return std::u16string();
    std::u16string Folder = WithSlash(Location) + Name;
    // The result is at most 259 characters, which leaves room for the ending zero within 260. A
    // longer folder is given up as a whole, because a shortened path would name a different place.
    return Folder.size() < PathChars ? Folder : std::u16string();
}

}

std::u16string WorkFileMonitor::GetWorkFilesFolder(IServer* Server)
{
    return ServerLocationFolder(m_frame, u"WorkFiles", Server);
}

std::vector<std::u16string> WorkFileMonitor::ListFolderFiles(const std::u16string& Folder)
{
    std::vector<std::u16string> Files;
    WIN32_FIND_DATAW Found;
    // On Windows "*.*" also matches names without a dot. A folder that cannot be searched gives
    // the same empty list as one without files.
    HANDLE Find = FindFirstFileW((Folder + u"\\*.*").c_str(), &Found);
    if (Find == INVALID_HANDLE_VALUE)
        return Files;
    do {
        if (!(Found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            Files.emplace_back(Found.cFileName);
    } while (FindNextFileW(Find, &Found));
    FindClose(Find);
    return Files;
}

// Reads the listing in portions: StartIndex is the number of records already received, so after a
// first reply of 40 records the next call asks from 40. Only an empty reply proves the end and
// gives TRUE. On FALSE, Records keeps what had arrived, which still serves to protect those files.
BOOL WorkFileMonitor::ListAll(MrxDevice& Device, ULONG Code, const PlvServerMap& Map, const WCHAR* Failure,
                              std::vector<std::vector<BYTE>>& Records)
{
    PlvListWorksRequest Request = {};
    std::memcpy(Request.ServerName, &Map, sizeof Map);
    std::vector<BYTE> Reply(EditListReplyBytes);
    // The two listings have different record layouts, and the reader is given the fixed size that
    // fits the code.
    ULONG Fixed = Code == IOCTL_PLVMRX_LISTWORKS ? PLV_LISTWORKS_ENTRY_FIXED : PLV_EDIT_RECORD_FIXED;
    std::u16string Name = Wide_OfField(Map.ServerName, sizeof Map.ServerName / sizeof(WCHAR));
    int Seen = 0;
    for (int Call = 0; Call < EditListCalls; Call++) {
        Request.Size = sizeof Request;
        Request.StartIndex = (ULONG)Seen;
        std::fill(Reply.begin(), Reply.end(), 0);
        DWORD Returned = 0;
        HRESULT Hr = Device.Call(Code, &Request, sizeof Request, Reply.data(), (DWORD)Reply.size(), &Returned);
        if (FAILED(Hr)) {
            m_frame->LogFormat(DRVUILOG_PROGRAM, Failure, Name.c_str(), Hr);
            return FALSE;
        }
        std::vector<std::vector<BYTE>> Added = DriverList_ReadReply(Reply.data(), Returned, Fixed);
        if (Added.empty())
            return TRUE;
        Seen += (int)Added.size();
        Records.insert(Records.end(), Added.begin(), Added.end());
    }
    // Sixteen full replies: there may be more than was listed.
    return FALSE;
}

BOOL WorkFileMonitor::HasName(const std::u16string& Name)
{
    // GetCapacity bounds the index only; a slot for which GetAt does not return S_OK is passed
    // over.
    for (int i = 0; i < Entries.GetCapacity(); i++) {
        WorkFileEntry* Entry = NULL;
        if (Entries.GetAt(i, &Entry) == S_OK && _wcsicmp(Entry->Name().c_str(), Name.c_str()) == 0)
            return TRUE;
    }
    return FALSE;
}

void WorkFileMonitor::AddFolderFiles(IServer* Server, const std::u16string& Label)
{
    std::u16string Folder = GetWorkFilesFolder(Server);
    if (Folder.empty())
        return;
    std::vector<std::u16string> Files = ListFolderFiles(Folder);
    // Runs backwards because matched files are erased on the way: with three files, erasing index
    // 1 moves only index 2, which has already been looked at.
    for (size_t f = Files.size(); f-- > 0;) {
        std::u16string Path = WithSlash(Folder) + Files[f];
        for (int i = 0; i < Entries.GetCapacity(); i++) {
            WorkFileEntry* Entry = NULL;
            if (Entries.GetAt(i, &Entry) != S_OK)
                continue;
            BOOL Match;
            // Until it is bound, a session's WorkFilePath holds the path on the share, so its name
            // proves nothing about the local file. The full recorded work path has to match
            // instead.
            if (Entry->Kind == WorkFileSession) {
                // A session takes over only the file it recorded as its own.
                Match = Files[f].find(u']') != std::u16string::npos && !Entry->SessionWorkPath.empty() &&
                        _wcsicmp(Entry->SessionWorkPath.c_str(), Path.c_str()) == 0;
                if (Match) {
                    PlvListWorksEntry& R = Entry->Record();
                    // The share path may be longer than the local one; without the clearing, its
                    // tail would remain behind the new path.
                    std::memset(R.WorkFilePath, 0, sizeof R.WorkFilePath);
                    std::memcpy(R.WorkFilePath, Path.data(), Path.size() * sizeof(WCHAR));
                    DWORD Attributes = GetFileAttributesW(Path.c_str());
                    std::memcpy(R.Open + 12, &Attributes, sizeof Attributes);
                    // From here on the entry is matched by name, like a listed work file.
                    Entry->Kind = WorkFileBound;
                }
            } else {
                // Listed, bound and orphan entries match by name alone, ignoring case. Entries of
                // maps gathered earlier take part too, so a file that shares its name with one of
                // theirs gets no orphan entry and is kept.
                Match = _wcsicmp(Entry->Name().c_str(), Files[f].c_str()) == 0;
            }
            if (Match) {
                Files.erase(Files.begin() + (std::ptrdiff_t)f);
                // Files[f] is now another file or past the end, so the inner loop must not go on
                // with it.
                break;
            }
        }
    }
    for (const std::u16string& File : Files) {
        std::u16string Path = WithSlash(Folder) + (File[0] == u'\\' ? File.substr(1) : File);
        // A path that leaves no room for the ending zero in the record gets no entry, and so the
        // file is never deleted.
        if (Path.size() >= PLV_LISTWORKS_PATH_CHARS)
            continue;
        std::vector<BYTE> Bytes(WorkRecordConsoleSize, 0);
        auto* R = (PlvListWorksEntry*)Bytes.data();
        R->EntryLength = WorkRecordConsoleSize;
        // The first eight bytes of Open are what LogActiveWorks prints as the handle; all bits set
        // marks a file that nobody has open.
        ULONGLONG None = ~0ULL;
        std::memcpy(R->Open, &None, sizeof None);
        DWORD Attributes = GetFileAttributesW(Path.c_str());
        std::memcpy(R->Open + 12, &Attributes, sizeof Attributes);
        std::memcpy(R->WorkFilePath, Path.data(), Path.size() * sizeof(WCHAR));
        Entries.Add(new WorkFileEntry(Label.c_str(), Bytes.data(), (ULONG)Bytes.size(), WorkFileOrphan));
    }
}

void WorkFileMonitor::GatherData()
{
    LvComPtr<IStore> Store;
    if (FAILED(LoadServerStore(Store.Put())))
        return;
    MrxDevice Device;
    // Without the driver there is no telling which files are in use. Entries then stays empty and
    // the clean-ups delete nothing.
    if (!Device.IsOpen())
        return;
    ForEachServerMap(Store.Get(), [&](IServer* Server) {
        PlvServerMap Map = {};
        // A map without a record is passed over entirely: its folder is not read either, so none
        // of its files can become orphans.
        if (FAILED(m_frame->FillServerMapRecord(Server, &Map)))
            return true;
        std::u16string Label = Wide_OfField(Map.ServerName, sizeof Map.ServerName / sizeof(WCHAR));
        std::vector<std::vector<BYTE>> Works, Edits;
        BOOL Complete = ListAll(Device, IOCTL_PLVMRX_LISTWORKS, Map,
                                u"WorkFileMonitorDlg.GatherData failed for '%s' (HR=%X)", Works);
        for (const std::vector<BYTE>& W : Works)
            Entries.Add(new WorkFileEntry(Label.c_str(), W.data(), (ULONG)W.size(), WorkFileListed));
        // The second listing runs even when the first one failed, and one incomplete listing is
        // enough to mark the map.
        Complete &= ListAll(Device, IOCTL_PLVMRX_LISTEDITS, Map, u"PlvEditSessions.Load failed for '%s' (HR=%X)",
                            Edits);
        for (const std::vector<BYTE>& E : Edits) {
            const auto* Session = (const PlvEditRecord*)E.data();
            // Sessions without the save flag get no entry.
            if (!(Session->Flags & PLV_EDIT_SAVE_SESSION))
                continue;
            // The path fills the variable end of the record, so its greatest length is the bytes
            // after the Path offset divided by two.
            std::u16string SharePath = Wide_OfField(Session->Path, (E.size() - offsetof(PlvEditRecord, Path)) / 2);
            if (HasName(LastComponent(SharePath)))
                continue;
            std::vector<BYTE> Bytes(WorkRecordConsoleSize, 0);
            auto* R = (PlvListWorksEntry*)Bytes.data();
            R->EntryLength = WorkRecordConsoleSize;
            R->Flags = WorkRecordFromSession;
            // LogActiveWorks reads the process number of a listed work file from the same offset,
            // 32. Bytes was zeroed, so whatever the copy does not fill reads as 0.
            std::memcpy(R->Open + 32, &Session->ProcessId, sizeof Session->ProcessId);
            std::memcpy(R->ObjectHandle, Session->Handle, sizeof R->ObjectHandle);
            // A longer path is cut to one character less than the field, which leaves the ending
            // zero in place.
            size_t Chars = std::min(SharePath.size(), (size_t)PLV_LISTWORKS_PATH_CHARS - 1);
            std::memcpy(R->WorkFilePath, SharePath.data(), Chars * sizeof(WCHAR));
            auto* Entry = new WorkFileEntry(Label.c_str(), Bytes.data(), (ULONG)Bytes.size(), WorkFileSession);
            Entry->SessionWorkPath = Wide_OfField(Session->WorkPath, PLV_EDIT_WORK_PATH_CHARS);
            Entries.Add(Entry);
        }
        if (!Complete)
            Incomplete.push_back(Label);
        // The folder comes last, when the map's listed files and sessions are there to claim its
        // files. It is read for an incomplete map as well; MayDelete then holds back its orphans.
        AddFolderFiles(Server, Label);
        return true;
    });
}

BOOL WorkFileMonitor::MayDelete(const WorkFileEntry& Entry) const
{
    // Listed, session and bound entries are all refused here, whatever the state of their map.
    if (Entry.Kind != WorkFileOrphan)
        return FALSE;
    std::u16string Label = Entry.Label.GetText() != NULL ? Entry.Label.GetText() : u"";
    // The comparison is by label, the same text that GatherData put into Incomplete.
    if (std::find(Incomplete.begin(), Incomplete.end(), Label) != Incomplete.end())
        return FALSE;
    std::u16string Path = Entry.Path();
    // The mark is looked up as a stream of the file: for "C:\Work\a.txt" it is
    // "C:\Work\a.txt:PlvPending". If its attributes can be read, the file still waits for its
    // check-in and has to stay.
    return Entry.Name().find(u':') == std::u16string::npos &&
           GetFileAttributesW((Path + PendingMark).c_str()) == INVALID_FILE_ATTRIBUTES;
}

void CleanUpLVWorkArea(ProtoFrame* Frame)
{
    WorkFileMonitor Monitor(Frame);
    Monitor.GatherData();
    bool First = true;
    for (int i = 0; i < Monitor.Entries.GetCapacity(); i++) {
        WorkFileEntry* Entry = NULL;
        // The order of the two tests matters: Entry is still NULL when GetAt fails, and MayDelete
        // takes a reference.
        if (Monitor.Entries.GetAt(i, &Entry) != S_OK || !Monitor.MayDelete(*Entry))
            continue;
        std::u16string Path = Entry->Path(), Name = Entry->Name();
        // The heading is logged once, before the first deletion, so a run with nothing to delete
        // leaves no trace in the log.
        if (First)
            Frame->LogText(DRVUILOG_MRXCALL, u"CleanUpLVWorkArea");
        First = false;
        // The read-only attribute is not cleared here, so such a file fails to delete and is
        // logged. DeleteInactiveWorkFiles clears it first.
        if (DeleteFileW(Path.c_str()))
            Frame->LogFormat(DRVUILOG_MRXCALL, u"Deleted obsolete file '%s'", Name.c_str());
        else
            Frame->LogFormat(DRVUILOG_MRXCALL, u"Received error %d and failed to delete '%s'", GetLastError(),
                             Name.c_str());
    }
}

void OnToggleAutoCleanup(ProtoFrame* Frame)
{
    Frame->LogText(DRVUILOG_PROGRAM, u"OnToggleAutoCleanup");
    // A holder that read opened its key for reading only: one for the write.
    DWORD Flags = PreferencesKey(u"Console").QueryDword(u"WorkareaCleanupFlags", 0);
    // The stored bit and the frame's flag change together, so that the running program agrees with
    // the setting. The other bits are kept: 0x1 becomes 0x10001 and then 0x1 again.
    if (Flags & CleanupAtStart) {
        Flags &= ~CleanupAtStart;
        Frame->ModifyFlags(DRVUIFLAG_CLEANUPBIT16, 0);
    } else {
        Flags |= CleanupAtStart;
        Frame->ModifyFlags(0, DRVUIFLAG_CLEANUPBIT16);
    }
    PreferencesKey(u"Console").SetDword(u"WorkareaCleanupFlags", Flags);
}

void OnTogglePrecheckoutCleanup(ProtoFrame* Frame)
{
    Frame->LogText(DRVUILOG_PROGRAM, u"OnTogglePrecheckoutCleanup");
    DWORD Flags = PreferencesKey(u"Console").QueryDword(u"WorkareaCleanupFlags", 0);
    // The bit has the opposite sense: set means no clean-up before a check-out. With 0x10000
    // stored, the toggle writes 0x10001, which turns that clean-up off and leaves the one at start
    // alone.
    PreferencesKey(u"Console").SetDword(u"WorkareaCleanupFlags", Flags ^ NoPrecheckoutCleanup);
}

BOOL EnsureServerLocationFolder(ProtoFrame* Frame, const WCHAR* Location, IServer* Server)
{
    std::u16string Folder = ServerLocationFolder(Frame, Location, Server);
    if (Folder.empty())
        return FALSE;
    // Only the last folder is created. When the location above it is missing, the call fails and
    // the result is FALSE.
    return CreateDirectoryW(Folder.c_str(), NULL) || GetLastError() == ERROR_ALREADY_EXISTS;
}

HRESULT LogActiveWorks(ProtoFrame* Frame, IServer* Server, std::vector<std::u16string>& Names)
{
    DriverCallFlag Calling(Frame);
    MrxDevice Device;
    if (FAILED(Device.OpenResult()))
        return Device.OpenResult();
    PlvServerMap Map = {};
    HRESULT Hr = Frame->FillServerMapRecord(Server, &Map);
    if (FAILED(Hr))
        return Hr;
    std::u16string Name = Wide_OfField(Map.ServerName, sizeof Map.ServerName / sizeof(WCHAR));
    Frame->LogFormat(DRVUILOG_PROGRAM, u"ACTIVE WORKS OF '%s':", Name.c_str());
    PlvListWorksRequest Request = {};
    std::memcpy(Request.ServerName, &Map, sizeof Map);
    std::vector<BYTE> Reply(EditListReplyBytes);
    int Count = 0;
    Hr = S_OK;
    for (int Call = 0; Call < EditListCalls; Call++) {
        Request.Size = sizeof Request;
        // Count is both the number shown in the log and the next start: after three works logged
        // as 1 to 3, the next call asks from index 3, which is the fourth.
        Request.StartIndex = (ULONG)Count;
        std::fill(Reply.begin(), Reply.end(), 0);
        DWORD Returned = 0;
        Hr = Device.Call(IOCTL_PLVMRX_LISTWORKS, &Request, sizeof Request, Reply.data(), (DWORD)Reply.size(), &Returned);
        if (FAILED(Hr)) {
            Frame->LogFormat(DRVUILOG_PROGRAM, u"LISTWORKS failed (HR=%X)", Hr);
            // Names logged before the failure stay in Names, so the caller has to look at the
            // result before taking the list as complete.
            break;
        }
        std::vector<std::vector<BYTE>> Works = DriverList_ReadReply(Reply.data(), Returned, PLV_LISTWORKS_ENTRY_FIXED);
        if (Works.empty())
            break;
        for (const std::vector<BYTE>& Work : Works) {
            WorkFileEntry Entry(Name.c_str(), Work.data(), (ULONG)Work.size(), WorkFileListed);
            // Open is a block of bytes, so the values are copied out of offsets 0 and 32 instead
            // of being read through a cast pointer.
            ULONGLONG Handle = 0, Process = 0;
            std::memcpy(&Handle, Entry.Record().Open, sizeof Handle);
            std::memcpy(&Process, Entry.Record().Open + 32, sizeof Process);
            std::u16string Object = Wide_OfField(Entry.Record().ObjectHandle, PLV_LISTWORKS_HANDLE_CHARS);
            Frame->LogFormat(DRVUILOG_PROGRAM, u"%d) '%s' (Handle=%p, PID=%p, LV=%s, State=%X)", ++Count,
                             Entry.Name().c_str(), (void*)(ULONG_PTR)Handle, (void*)(ULONG_PTR)Process, Object.c_str(),
                             Entry.Record().Flags);
            Names.push_back(Entry.Name());
        }
    }
    // The line is kept for a listing that succeeded; after a failure, a count of zero would not
    // mean that there are no works.
    if (SUCCEEDED(Hr) && Count == 0)
        Frame->LogText(DRVUILOG_PROGRAM, u"None exists.");
    return Hr;
}

// Locked is only added to, so the caller sets its starting value. The result is 0 even when the
// server store cannot be loaded or a deletion fails; such deletions show in the log alone.
HRESULT DeleteInactiveWorkFiles(ProtoFrame* Frame, int& Locked)
{
    LvComPtr<IStore> Store;
    if (FAILED(LoadServerStore(Store.Put())))
        return 0;
    ForEachServerMap(Store.Get(), [&](IServer* Server) {
        std::vector<std::u16string> Active;
        LogActiveWorks(Frame, Server, Active);
        LONG Probe = 0;
        // A successful call can still carry one of the lock codes, which come back in Probe and
        // not in the HRESULT.
        if (SUCCEEDED(Server->Protect(&Probe))) {
            LONG Options = 0;
            Server->get_Options(&Options);
            // The extra bit is set for the Unprotect call alone, and the options read before are
            // then written back: 0x5 becomes 0x40000005 and afterwards 0x5 again.
            if (Probe == ProbeLocked503 || Probe == ProbeLocked501)
                Server->put_Options(Options | UnprotectAny);
            Server->Unprotect(&Probe);
            Server->put_Options(Options);
            if (Probe == ProbeLocked501 || Probe == ProbeLocked502 || Probe == ProbeLocked503)
                Locked++;
        }
        return true;
    });
    // What may go is what the monitor found accounted for by nothing.
    WorkFileMonitor Monitor(Frame);
    Monitor.GatherData();
    for (int i = 0; i < Monitor.Entries.GetCapacity(); i++) {
        WorkFileEntry* Entry = NULL;
        if (Monitor.Entries.GetAt(i, &Entry) != S_OK || !Monitor.MayDelete(*Entry))
            continue;
        std::u16string Path = Entry->Path(), Name = Entry->Name();
        // Setting FILE_ATTRIBUTE_NORMAL drops the other settable attributes together with
        // read-only. A failure here is only logged, and the deletion is tried all the same.
        DWORD Attributes = GetFileAttributesW(Path.c_str());
        if (Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_READONLY) &&
            !SetFileAttributesW(Path.c_str(), FILE_ATTRIBUTE_NORMAL))
            Frame->LogFormat(DRVUILOG_PROGRAM,
                             u"Could not clear FILE_ATTRIBUTE_READONLY (%X); SetFileAttributes raised error %d",
                             Attributes, GetLastError());
        if (DeleteFileW(Path.c_str()))
            Frame->LogFormat(DRVUILOG_PROGRAM, u"Inactive work '%s' deleted", Name.c_str());
        else
            Frame->LogFormat(DRVUILOG_PROGRAM, u"Inactive work '%s' not deleted (error code %d)", Name.c_str(),
                             GetLastError());
    }
    return 0;
}

// A search that matches nothing also returns an error, normally ERROR_FILE_NOT_FOUND (2), so a
// nonzero result need not mean trouble. Files that could not be deleted do not change the result
// of 0.
DWORD DeleteFilesFromDirectory(ProtoFrame* Frame, const std::u16string& Folder, const WCHAR* Pattern)
{
    // A leading backslash of the pattern is dropped, as WithSlash supplies one: "C:\T" and
    // "\*.tmp" give "C:\T\*.tmp".
    std::u16string Search = WithSlash(Folder) + (Pattern[0] == u'\\' ? Pattern + 1 : Pattern);
    Frame->LogFormat(DRVUILOG_PROGRAM, u"DeleteFilesFromDirectory: %s", Search.c_str());
    WIN32_FIND_DATAW Found;
    HANDLE Find = FindFirstFileW(Search.c_str(), &Found);
    if (Find == INVALID_HANDLE_VALUE) {
        DWORD Error = GetLastError();
        Frame->LogFormat(DRVUILOG_PROGRAM, u"FindFirstFile failed (ERR=%d)", Error);
        return Error;
    }
    int Deleted = 0;
    do {
        if (Found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        const WCHAR* Name = Found.cFileName[0] == u'\\' ? Found.cFileName + 1 : Found.cFileName;
        if (DeleteFileW((WithSlash(Folder) + Name).c_str()))
            Deleted++;
        else
            Frame->LogFormat(DRVUILOG_PROGRAM, u"DeleteFile failed (ERR=%d): %s", GetLastError(), Name);
    } while (FindNextFileW(Find, &Found));
    FindClose(Find);
    Frame->LogFormat(DRVUILOG_PROGRAM, u"%d item(s) deleted", Deleted);
    return 0;
}

void CleanUpLVDriveTempFolder(ProtoFrame* Frame)
{
    WCHAR Temp[PathChars + 1] = {};
    DWORD Chars = GetTempPathW(PathChars, Temp);
    // GetTempPathW returns 0 on failure and the size it needs when the buffer is too small; in
    // both cases Temp holds no usable path.
    if (Chars == 0 || Chars > PathChars)
        return;
    std::u16string Base = WithSlash(Temp) + u"LVDrive\\";
    Frame->LogText(DRVUILOG_MRXCALL, u"CleanUpLVDriveTempFolder");
    LvComPtr<IStore> Store;
    if (FAILED(LoadServerStore(Store.Put())))
        return;
    ForEachServerMap(Store.Get(), [&](IServer* Server) {
        std::u16string Name = MapFolderName(Frame, u"Temporary", Server);
        // With an empty name, Base + Name would be the LVDrive folder itself, and the patterns
        // would be applied there instead of in a map's folder.
        if (!Name.empty()) {
            DeleteFilesFromDirectory(Frame, Base + Name, u"*.tmp");
            DeleteFilesFromDirectory(Frame, Base + Name, u"*.blk");
        }
        return true;
    });
}
