/*
 * Watches programs by process id and acts on a saved file once its program has ended. Poll drives
 * an entry: it informs the host, then either reads the file's state through TestLockState or, for
 * a file without a handle text, reports it as closed. PollAll walks the list by index and takes
 * the lock just to fetch or take out an entry, so that a slow Poll does not hold up threads adding
 * others. An entry must not be deleted elsewhere, because PollAll uses its pointer outside the
 * lock.
 */
#include "reflector/deferredcheckin.h"

#include "reflector/k2uevents.h"
#include "reflector/protoframe.h"

#include "crt/crt.h"
#include "shell/shell.h"
#include "win32/win32.h"

#include <new>

namespace {
// PLVEAINFO1's file attributes.
constexpr ULONG AttributeLocked = 0x1000000;
constexpr ULONG AttributeReadOnly = 0x1;

// Two fields of a map, which need not end within their width, ignoring case.
bool SameText(const WCHAR* a, const WCHAR* b, size_t width)
{
    // The bounded copies end in a NUL, which _wcsicmp needs and the fields may lack.
    WString A(a, (int)k2uTextLength(a, width)), B(b, (int)k2uTextLength(b, width));
    return _wcsicmp(A.GetText(), B.GetText()) == 0;
}
}

BOOL k2uIsProcessGone(DWORD processId)
{
    HANDLE Process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, processId);
    if (Process == NULL)
        return TRUE;
    DWORD Code = 0;
    // An exit code that cannot be read counts as gone, like a process that cannot be opened.
    BOOL Gone = !GetExitCodeProcess(Process, &Code) || Code != STILL_ACTIVE;
    CloseHandle(Process);
    return Gone;
}

PlvDeferredCheckin::PlvDeferredCheckin(ProtoFrame* host, const PlvK2UEvent* event, const PlvServerMap* map,
                                       const WCHAR* className)
    : Count(1), ProcessId((DWORD)event->ProcessId), ServerMap(*map), Busy(0), ItemNumber(event->HandleNumber),
      ItemClass(event->HandleType), Host(host)
{
    // Class "Document" and number 345 give "Document-345". Without a type or class name the text
    // stays empty, and Poll and the change report take their other branch.
    if (event->HandleType != 0 && className != NULL && *className != 0)
        Handle.Format(u"%s-%lu", className, (unsigned long)event->HandleNumber);
    Path.Assign(k2uEventPath(event));
}

BOOL PlvDeferredCheckin::QueryProcessName()
{
    WCHAR Image[MAX_PATH] = {};
    // Counted in characters, not bytes; a longer image path makes the query fail.
    DWORD Size = MAX_PATH - 1;
    HANDLE Process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, ProcessId);
    BOOL Known = Process != NULL && QueryFullProcessImageNameW(Process, 0, Image, &Size);
    if (Process != NULL)
        CloseHandle(Process);
    if (Known)
        return ProcessImage.Assign(Image);
    if (ProcessId == K2USystemProcessId)
        return ProcessImage.Assign(u"System");
    return FALSE;
}

HRESULT PlvDeferredCheckin::Poll()
{
    // If a call below lets window messages run and the timer polls again, the inner poll answers
    // 1. The entry is then not deleted while the outer one still uses it.
    if (Busy != 0)
        return 1;
    Busy = 1;
    HRESULT Answer = 1;
    if (IsProcessGone()) {
        Host->OnProcessTerminated(ProcessId);
        if (!Handle.IsEmpty()) {
            // The notification needs a readable, non-zero parameter, and its result is ignored.
            // TestLockState decides the answer and does not return 1, so the entry ends in this
            // poll even when the test fails.
            ULONG Notify = 0;
            if (ProcessId != K2USystemProcessId &&
                SUCCEEDED(Host->GetMrxParam(K2UNotifyClosedEditorParam, &Notify, NULL)) && Notify != 0)
                NotifyMrxOfClosedEditorProcess();
            Answer = TestLockState();
        } else {
            Answer = NotifyMrxOfClosedEditorProcess();
        }
    }
    Busy = 0;
    return Answer;
}

HRESULT PlvDeferredCheckin::NotifyMrxOfClosedEditorProcess()
{
    Host->LogFormat(K2ULOG_RESULT, u"NotifyMrxOfClosedEditorProcess: %s (PID %ld)", ProcessImage.GetText(),
                    (long)ProcessId);
    ULONG Chars = (ULONG)Path.GetLength();
    // Each character takes two bytes, so a path of 10 adds 20 to the fixed part. calloc leaves the
    // fields not set below at zero.
    ULONG Size = PLV_CHANGE_REPORT_MIN + 2 * Chars;
    auto* Record = (PlvChangeReport*)calloc(1, Size);
    if (Record == NULL)
        return E_OUTOFMEMORY;
    Record->Size = Size;
    Record->Command = K2UClosedEditorCommand;
    Record->ProcessId = ProcessId;
    // The class fills the upper half: class 2 and number 0x159 give 0x200000159. It is widened
    // first because a 32-bit value cannot be shifted by 32.
    if (!Handle.IsEmpty())
        Record->ObjectKey = (ULONGLONG)ItemNumber | (ULONGLONG)ItemClass << 32;
    memcpy(Record->Path, Path.GetText(), Chars * sizeof(WCHAR));
    Host->ReportChange((BYTE*)Record);
    free(Record);
    return S_OK;
}

HRESULT PlvDeferredCheckin::TestLockState()
{
    Host->LogFormat(K2ULOG_RESULT, u"TestLockState: %s on %s (PID %ld)", Handle.GetText(), ServerMap.ServerName,
                    (long)ProcessId);
    WString Tested;
    WCHAR Letter = Host->FindDriveOfServer(&ServerMap, ServerMap.Domain);
    // The drive path is tested for its effect on the shell, and its result is dropped. Explorer
    // may show the file under either name, so both are tried.
    if (Letter != 0 && Tested.Format(u"%c:%s", Letter, Path.GetText()))
        TestPath(Tested.GetText());
    const WCHAR* Share = ServerMap.Domain[0] != 0 ? ServerMap.Domain : u"Lumavault";
    // Server "srv" without a domain and path "\a\b.txt" give "\\PLV@srv\Lumavault\a\b.txt"; the
    // path brings its own leading backslash.
    if (!Tested.Format(u"\\\\PLV@%s\\%s%s", ServerMap.ServerName, Share, Path.GetText()))
        return E_OUTOFMEMORY;
    return TestPath(Tested.GetText());
}

HRESULT PlvDeferredCheckin::TestPath(const WCHAR* path)
{
    ULONG Attributes = 0, LockOwner = 0, Modifier = 0, Owner = 0;
    if (FAILED(Host->QueryFileInfoEa(path, &Attributes, &LockOwner, &Modifier, &Owner)))
        return E_FAIL;
    // A file still locked is just logged; the shell is told only of one that is unlocked and
    // read-only.
    if ((Attributes & AttributeLocked) != 0) {
        if (LockOwner != 0)
            Host->LogFormat(K2ULOG_RESULT, u"LOCKED: Attributes 0x%X; Locked by User-%d; '%s'", Attributes, LockOwner,
                            path);
        else
            Host->LogFormat(K2ULOG_RESULT, u"LOCKED: Attributes 0x%X; Locked; '%s'", Attributes, path);
        return S_OK;
    }
    const WCHAR* State = u"WRITABLE";
    if ((Attributes & AttributeReadOnly) != 0) {
        SHChangeNotify(SHCNE_ATTRIBUTES, SHCNF_PATHW, path, NULL);
        State = u"READONLY";
    }
    if (Modifier != 0)
        Host->LogFormat(K2ULOG_RESULT, u"%s: Attributes 0x%X; Modified by User-%d; '%s'", State, Attributes, Modifier,
                        path);
    else
        Host->LogFormat(K2ULOG_RESULT, u"%s: Attributes 0x%X; Modified; '%s'", State, Attributes, path);
    return S_OK;
}

PlvDeferredCheckin* PlvChangeNotificationList::Find(const PlvK2UEvent* event, const PlvServerMap* map) const
{
    PlvDeferredCheckin* Found = NULL;
    const WCHAR* Path = k2uEventPath(event);
    k2uForEach(*this, [&](PlvDeferredCheckin* Entry) {
        // The walk goes on after a hit, so the test for NULL keeps the first match.
        if (Found == NULL && Entry->ProcessId == (DWORD)event->ProcessId &&
            SameText(Entry->ServerMap.ServerAddress, map->ServerAddress, 128) &&
            _wcsicmp(Entry->Path.GetText(), Path) == 0)
            Found = Entry;
    });
    return Found;
}

void PlvChangeNotificationList::PollAll()
{
    for (int i = 0;; i++) {
        PlvDeferredCheckin* Entry = NULL;
        Lock();
        // The capacity is read anew under the lock in each round, since entries may be added
        // during a poll. It counts slots, and empty ones are skipped below.
        BOOL Beyond = i >= GetCapacity();
        if (!Beyond)
            GetAt(i, &Entry);
        Unlock();
        if (Beyond)
            return;
        if (Entry == NULL || Entry->Poll() == 1)
            continue;
        CppObjListSimple<PlvDeferredCheckin> Ended;
        Lock();
        // The entry is taken out by its pointer, because its index may have changed while the lock
        // was free.
        k2uTakeOut(*this, Ended, [Entry](PlvDeferredCheckin* Other) { return Other == Entry; });
        Unlock();
        Ended.RemoveAll();
        delete Entry;
        return;
    }
}
