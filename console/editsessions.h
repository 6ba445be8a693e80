// The driver's edit sessions of the user's server documents: each one an
// editor's changed work file waiting for a check-in. The console lists
// them for the tray's check-in and lock submenus and the work-file monitor,
// and asks the driver to check one in or the server to lock its document.
#pragma once

#include "console/driveframe.h"
#include "netdrv/mrx/inc/plvmrxio.h"
#include "support/objlist.h"
#include "support/wstring.h"

#include <string>
#include <vector>

// LISTEDITS answers up to this many bytes per call, at most this many calls
// per server.
constexpr DWORD EditListReplyBytes = 15936;
constexpr int EditListCalls = 16;

// The records of one LISTEDITS or LISTWORKS reply of Bytes bytes, back to
// back until a size of 0; one shorter than Fixed or past the reply ends it.
std::vector<std::vector<BYTE>> DriverList_ReadReply(const BYTE* Reply, DWORD Bytes, ULONG Fixed);

class PlvEditSession {
public:
    // A copy of the driver's record (RecordSize bytes, at least the fixed part).
    PlvEditSession(const BYTE* Record, const WCHAR* ServerName);

    // CHECKINWORK with the record; the record's count of closes waiting for a
    // check-in goes to 0 on success. The device's error as an HRESULT.
    HRESULT Checkin();
    // Locks the document on the server, then tells the driver and the shell.
    HRESULT Lock(ProtoFrame* Frame);
    // "editor - shown name (handle)", or "(Neu)" for a new document.
    void GetDisplayText(WString& Out) const;
    // The record's document title and object handle texts.
    std::u16string Title() const;
    std::u16string HandleText() const;

    const PlvEditRecord& Record() const { return *(const PlvEditRecord*)m_record.data(); }
    PlvEditRecord& Record() { return *(PlvEditRecord*)m_record.data(); }
    const std::vector<BYTE>& Bytes() const { return m_record; }
    WString ServerName;
    WString ApplicationName;

private:
    std::vector<BYTE> m_record;
};

// The editor's name as the menus show it: a few known programs by their
// product name, any other by its image name without folder and extension.
std::u16string EditorDisplayName(const WCHAR* ImageName);

class PlvEditSessions : public CppObjList<PlvEditSession> {
public:
    // Every server of the store, listed by the driver, then pruned: the
    // number of sessions.
    int Load(ProtoFrame* Frame);
    // Drops the sessions with nothing waiting and the duplicates (one
    // server, title and handle: a later save session wins, else the earlier).
    void Prune();
    // Adds the records of one LISTEDITS reply; how many it held (0: the end).
    int AddReply(const BYTE* Reply, DWORD Bytes, const WCHAR* ServerName);
};

// The tray's command ids of the submenus: a session's position in the list
// after the base; each submenu lists at most EditMenuSessions sessions.
constexpr UINT EditCheckinCommand = 400;
constexpr UINT EditLockCommand = 500;
constexpr int EditMenuSessions = 100;

// Before the full tray menu's first item: the lock submenu (sessions the
// driver marks as candidates) when there is one, a separator, the check-in
// submenu and a separator, with the two bitmaps; nothing without sessions.
void AddEditSessionSubmenus(const PlvEditSessions& Sessions, HMENU Menu, HBITMAP CheckinBitmap, HBITMAP LockBitmap);
// Tray commands 400-499 and 500-599; a position without a session beeps.
void CheckinEditSession(ProtoFrame* Frame, PlvEditSessions& Sessions, int Index);
void LockEditSession(ProtoFrame* Frame, PlvEditSessions& Sessions, int Index);
