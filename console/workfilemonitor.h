// Which work files of the user's server maps exist, from three sources: the
// driver's open work files (LISTWORKS), its edit sessions (LISTEDITS) and
// the files in each server's folder below the client's work-files
// location. The work-area clean-up deletes the folder files that belong to
// nothing, so a server whose listing was not complete is named in
// Incomplete and none of its files may go.
#pragma once

#include "console/driveframe.h"
#include "netdrv/mrx/inc/plvmrxio.h"
#include "support/objlist.h"
#include "support/wstring.h"

#include <string>
#include <vector>

// The console's records are the fixed part of a LISTWORKS entry.
constexpr ULONG WorkRecordConsoleSize = PLV_LISTWORKS_ENTRY_FIXED;
// Flag of a record the console made from an edit session.
constexpr ULONG WorkRecordFromSession = 0x10000;

enum WorkFileKind : ULONG {
    WorkFileListed = 0,     // an open work file of the driver
    WorkFileSession = 1,    // a save session whose file no listed work file has
    WorkFileBound = 2,      // such a session bound to its file in the folder
    WorkFileOrphan = 3,     // a folder file nothing accounts for
};

class WorkFileEntry {
public:
    WorkFileEntry(const WCHAR* Label, const BYTE* Record, ULONG Size, WorkFileKind Kind);

    const PlvListWorksEntry& Record() const { return *(const PlvListWorksEntry*)m_record.data(); }
    PlvListWorksEntry& Record() { return *(PlvListWorksEntry*)m_record.data(); }
    // The record's local path, after "\DosDevices\"; and its last component.
    std::u16string Path() const;
    std::u16string Name() const;

    WString Label;
    WorkFileKind Kind;
    // Of a session's entry: its work file as the driver recorded it.
    std::u16string SessionWorkPath;

private:
    std::vector<BYTE> m_record;
};

class WorkFileMonitor {
public:
    explicit WorkFileMonitor(ProtoFrame* Frame) : m_frame(Frame) {}

    // The "WorkFiles" location, a backslash and the map's full name; empty
    // without the location, or when the name is no plain folder name.
    std::u16string GetWorkFilesFolder(IServer* Server);
    // The files (not folders) of the folder by name, in listing order.
    static std::vector<std::u16string> ListFolderFiles(const std::u16string& Folder);
    // Fills Entries; servers whose listings failed or were cut go to Incomplete.
    void GatherData();
    // An orphan of a server listed completely, not waiting for its check-in.
    BOOL MayDelete(const WorkFileEntry& Entry) const;

    CppObjList<WorkFileEntry> Entries;
    std::vector<std::u16string> Incomplete;

private:
    // The records of one server's LISTWORKS or LISTEDITS, all of them: FALSE
    // when a call failed or the sixteenth reply still had records.
    BOOL ListAll(class MrxDevice& Device, ULONG Code, const PlvServerMap& Map, const WCHAR* Failure,
                 std::vector<std::vector<BYTE>>& Records);
    void AddFolderFiles(IServer* Server, const std::u16string& Label);
    BOOL HasName(const std::u16string& Name);

    ProtoFrame* m_frame;
};

// Deletes the folder files that nothing accounts for: never one of a server
// whose listing was incomplete, one the driver marked as waiting for its
// check-in (":PlvPending"), or such a mark itself.
void CleanUpLVWorkArea(ProtoFrame* Frame);

// Console menu commands 196 and 197: the clean-up at each delayed start
// (with the frame's flag), and the clean-up before a check-out.
void OnToggleAutoCleanup(ProtoFrame* Frame);
void OnTogglePrecheckoutCleanup(ProtoFrame* Frame);
// The server's folder below the location value Location ("WorkFiles",
// "OfflineFiles", "SubmissionBoxes"): TRUE when it exists now.
BOOL EnsureServerLocationFolder(ProtoFrame* Frame, const WCHAR* Location, IServer* Server);

// The server's open work files as the driver lists them, logged; their
// file names appended to Names. 0, or the device's or the listing's error.
HRESULT LogActiveWorks(ProtoFrame* Frame, IServer* Server, std::vector<std::u16string>& Names);
// The connection refresh's full clean-up: each map's active works logged,
// its store lock probed (Locked counts the maps found locked), and the
// folder files nothing accounts for deleted, read-only ones made writable
// first; never one of a server whose listing was incomplete or one waiting
// for its check-in. 0.
HRESULT DeleteInactiveWorkFiles(ProtoFrame* Frame, int& Locked);

// The files of Folder matching Pattern deleted, each failure logged: 0, or
// the search's error.
DWORD DeleteFilesFromDirectory(ProtoFrame* Frame, const std::u16string& Folder, const WCHAR* Pattern);
// The "*.tmp" and "*.blk" files of each map's folder below the drive's
// temporary folder (the user's temporary folder, "LVDrive").
void CleanUpLVDriveTempFolder(ProtoFrame* Frame);
