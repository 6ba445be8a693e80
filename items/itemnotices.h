// Notices of a changed item: to the redirector, which holds the item as a
// file of a mapped drive, by its item-change file-system control; and to
// the outside change monitor, which relays changes to the shell and the
// drive's views and hands documents to their editors.
#pragma once

#include "items/itemobj.h"

#include "support/wstring.h"

#include <vector>

// Change kinds of both notices.
constexpr LONG ItemChangeNone = 0;
constexpr LONG ItemChangeModified = 1;
constexpr LONG ItemChangeDeleted = 2;
constexpr LONG ItemChangeNewVersion = 8;
constexpr LONG ItemChangeCreated = 16;
constexpr LONG ItemChangePropsSaved = 32;
constexpr LONG ItemChangeLock = 128;

// The caller's user key: the Windows user name upper-cased in the OEM
// code page (as the driver computes it), NUL-padded to 32 bytes; false
// when the name does not fit.
bool LvSysuserIdOfCaller(BYTE key[32]);
// "\\PLV@<name>\Home", or "\\PLV@<name>\<class>-<folder handle>" for a
// server whose folder type is 2 or above; the length.
int LvDriveShareName(IDispatch* server, WString& text);
// The item's object id on the drive: its handle and type numbers and its
// parent's (0 when the parent handle is the item's own).
void LvFileIdOfItem(CItemObj* item, FILE_ID_DESCRIPTOR* descriptor);

// What one item-change record carries besides the item.
struct ItemChangeFacts {
    LONG Kind;
    bool Locked;
    DWORD UserHandle;      // the server user's handle number
    FILETIME Now;          // UTC
    BYTE UserKey[32];
};
// The record of the control for the item and the facts.
std::vector<BYTE> LvItemChangeRecord(CItemObj* item, const ItemChangeFacts& facts);

// Sends the record to the item's file on the drive: 0, or the Win32 error
// as an HRESULT (E_OUTOFMEMORY when the record cannot be had).
HRESULT LvNotifyRedirectorOfItemChange(CItemObj* item, LONG kind, bool locked);
// Tells the change monitor about each parent and the item; nothing for an
// item whose Options have 0x400000. The last call's result.
HRESULT LvNotifyChangeMonitor(CItemObj* item, LONG kind);

// The change monitor's packed id of a type and handle number.
inline DWORD LvPackedItemId(LONG type, LONG handle) { return ((DWORD)type << 24) | ((DWORD)handle & 0xFFFFFF); }

// The edit hand-over of a download: the change
// monitor hands the item's local work file to its editor, polled every
// 250 ms; status 0 when done, -203 when no editor took it within 10 s,
// -500 when it took it but had not finished 300 s after the start.
// 0, 1 when the status is not 0, E_FAIL when the editor failed.
HRESULT WaitForEditHandOver(CItemObj* item, LONG* status);
