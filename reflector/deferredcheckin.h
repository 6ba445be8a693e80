// The programs that edit drive files. When a document is saved but its
// editor keeps it open, the driver defers the check-in and reports the file;
// the reflector watches the editor, and once it has ended tells the driver
// that the editor closed the file and lets Explorer see the file's
// read-only state. Entries are made by the event dispatcher and polled on
// the host's window thread (its 2-second timer).
#pragma once

#include "support/critsec.h"
#include "support/objlist.h"
#include "support/wstring.h"

#include "netdrv/mrx/inc/plvmrxio.h"

class ProtoFrame;

// The system process, which no program can open.
constexpr DWORD K2USystemProcessId = 4;
// The driver parameter that turns the editor-closed notification on.
constexpr ULONG K2UNotifyClosedEditorParam = 63;
// The notification's command: remove the check-out as the editor's exit.
constexpr ULONG K2UClosedEditorCommand = PLV_CHANGE_REMOVE | PLV_CHANGE_REMOVE_AS_EXIT;

// True when the process cannot be opened or has ended.
BOOL k2uIsProcessGone(DWORD processId);

class PlvDeferredCheckin {
public:
    // The event's program and file on the map; className names the event's
    // item class (NULL or "" when the event has none).
    PlvDeferredCheckin(ProtoFrame* host, const PlvK2UEvent* event, const PlvServerMap* map,
                       const WCHAR* className);

    // The program's full image path, "System" for the system process when
    // it cannot be read; FALSE when it is not known.
    BOOL QueryProcessName();
    BOOL IsProcessGone() const { return k2uIsProcessGone(ProcessId); }
    // 1 while the entry is to stay; anything else ends it.
    HRESULT Poll();
    // Tells the driver that the editor closed the file: S_OK, or E_OUTOFMEMORY.
    HRESULT NotifyMrxOfClosedEditorProcess();
    // Reads the file's lock state through the mapped drive and the UNC path,
    // telling the shell of a read-only file; the UNC test's result.
    HRESULT TestLockState();

    LONG Count;
    DWORD ProcessId;
    WString Handle;
    WString Path;
    WString ProcessImage;
    PlvServerMap ServerMap;
    ULONG Busy;
    // The item the handle text names, as the event gave it.
    ULONG ItemNumber;
    ULONG ItemClass;
    ProtoFrame* Host;

private:
    HRESULT TestPath(const WCHAR* path);
};

// The host's watched files (owned). The list keeps a lock of its own, held
// for the list and never for a poll: workers add entries while the window
// thread polls, and only the polls delete them.
class PlvChangeNotificationList : public CppObjList<PlvDeferredCheckin> {
public:
    // The entry of the event's process for the same server address and
    // path (both ignoring case); NULL when there is none. Under Lock.
    PlvDeferredCheckin* Find(const PlvK2UEvent* event, const PlvServerMap* map) const;
    // Polls the entries in order while each answers 1; the first that
    // answers anything else is deleted and the list closed up, and the
    // round ends there, so at most one entry ends per tick.
    void PollAll();

    void Lock() { m_lock.Enter(); }
    void Unlock() { m_lock.Leave(); }

private:
    LvCriticalSection m_lock;
};
