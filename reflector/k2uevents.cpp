// HandleEvent: every driver event and every file event of the shell
// extension ends here. Lists change under the host's lock (the deferred
// check-ins under their own); alerts and console records leave without it.
#include "reflector/k2uevents.h"

#include "reflector/checkinalert.h"
#include "reflector/k2udriver.h"
#include "reflector/k2usupport.h"
#include "reflector/k2uwindow.h"


#include "win32/win32window.h"

namespace {
constexpr UINT DRVUI_EVENT = 1328;
// DRVUI_EVENT words: category 4 (driver notices) and 3 (folder failures).
constexpr WPARAM DRVUI_PASSWORDCHANGED = 0x10004;
// The low word is the category and the high word the sub-code, so 0x20004 is sub-code 2 of
// category 4.
constexpr WPARAM DRVUI_SMCREDEXPIRED = 0x20004;
constexpr WPARAM DRVUI_CACHINGSTATUS = 0x40004;
// First of three consecutive codes: HandleEvent adds 0x10000 and 0x20000 for the item and the
// status. 0x100003 thus also takes 0x110003 and 0x120003, and the rename codes start right behind
// at 0x130003.
constexpr WPARAM DRVUI_DIRQUERY_MAP = 0x100003;
constexpr WPARAM DRVUI_RENAMEFAIL_MAP = 0x130003;

// NOTIFYCHANGE codes of the login events.
constexpr DWORD K2U_PASSWORDEXPIRED = 2;
constexpr DWORD K2U_AUTOLOGOUT = 3;
constexpr DWORD K2U_AUTORELOGIN = 4;
struct k2uNotifyChange {
    DWORD Code;
    DWORD Size;    // 120
    DWORD ChangeCode;
    DWORD MapHandle;
    // At most 55 characters are copied in, and the record starts zeroed, so the name keeps its NUL
    // even when it is cut.
    WCHAR ServerName[56];
};
// Four DWORDs and 56 two-byte characters make 16 + 112 = 128. The record crosses to another window
// as raw bytes, so a layout change must fail the build.
static_assert(sizeof(k2uNotifyChange) == 128);
// The bytes sent: the struct's 128 and four zero bytes behind it.
constexpr DWORD NotifyChangeBytes = 132;

// Texts of the string table.
constexpr UINT TextQueuedMessage = 103;
constexpr UINT TextQueuedCaption = 104;
constexpr UINT TextCheckedInCaption = 105;
constexpr UINT TextCheckedInMessage = 106;
constexpr UINT TextCheckinFailed = 208;
constexpr UINT TextLockFailed = 209;
constexpr UINT TextUnlockFailed = 210;
constexpr UINT TextFileFailure = 211;
constexpr UINT TextUploadFailure = 212;
constexpr UINT TextUnknown = 214;
constexpr UINT TextUploadFailed = 215;
constexpr UINT TextUploadProgress = 216;
constexpr UINT TextWriteOffset = 217;
constexpr UINT TextWriteExpired = 218;
constexpr UINT TextWriteTimeout = 219;
constexpr UINT TextTransferTimeout = 221;
constexpr UINT TextRefreshStopped = 226;
// The message library's caption of a failed delete.
constexpr UINT LibraryTextDeleteFailed = 2508;
// The system's caption of a failed file caching.
constexpr DWORD SystemTextCachingFailed = 0x40172;

constexpr NTSTATUS StatusSharingViolationContention = (NTSTATUS)0xC0000043;
// Tested in the event's Value2: set picks the lock caption, clear the unlock caption.
constexpr ULONG LockWordLocking = 0x80;
constexpr ULONG ProxyAccessBit = 0x100;
constexpr ULONG NetOpStarted = 1;
constexpr ULONG NetOpRetried = 6;

// The format comes from the string table, so the compiler cannot check the arguments; they must
// match the resource in number, order and width. A text that cannot be loaded gives an empty
// string.
WString Text(UINT id, ...)
{
    WString Out;
    va_list Arguments;
    va_start(Arguments, id);
    WString Format;
    if (k2uLoadText(id, Format))
        Out.FormatV(Format.GetText(), Arguments);
    va_end(Arguments);
    return Out;
}

// The folder part of a path (up to its last backslash, without it); empty
// when there is none.
WString FolderOf(const WCHAR* path)
{
    // For "C:\a\b.txt" the name starts at index 5, so the first 4 characters, "C:\a", are the
    // folder. A lone leading backslash gives an empty folder too.
    const WCHAR* Name = k2uLastComponent(path);
    return WString(path, Name > path ? (int)(Name - path - 1) : 0);
}
}

const WCHAR* k2uLastComponent(const WCHAR* path)
{
    // The result points into the argument and lives only as long as it does. A path ending in a
    // backslash yields an empty name, not the last folder.
    const WCHAR* Name = path;
    for (const WCHAR* C = path; *C != 0; C++)
        if (*C == u'\\')
            Name = C + 1;
    return Name;
}

namespace {
// Hands the event to the driver.
void ReportEvent(k2uWindow& Window, const PlvK2UEvent* Event, ULONG ChangeCode)
{
    // A record of its own: the event's head and path, its size what it
    // holds, so that no length the sender claimed is read.
    const WCHAR* Path = k2uEventPath(Event);
    // The scan stops only at the NUL, so the event's path must be terminated.
    ULONG Chars = (ULONG)wcslen(Path);
    // One character more than the path is counted for the NUL: a path of 10 characters adds 22
    // bytes to the head.
    ULONG Size = PLV_K2U_EVENT_HEAD + (Chars + 1) * sizeof(WCHAR);
    if (Size < PLV_CHANGE_REPORT_MIN)
        Size = PLV_CHANGE_REPORT_MIN;
    // The zero fill supplies both the path's NUL, which is not copied below, and the padding up to
    // the minimum size. Without memory the report is dropped silently.
    auto* Record = (BYTE*)calloc(1, Size);
    if (Record == NULL)
        return;
    // This copies the sender's Size and Kind as well, so both are overwritten after it, not
    // before.
    memcpy(Record, Event, PLV_K2U_EVENT_HEAD);
    ((PlvK2UEvent*)Record)->Size = Size;
    ((PlvK2UEvent*)Record)->Kind = ChangeCode;
    memcpy(Record + PLV_K2U_EVENT_HEAD, Path, Chars * sizeof(WCHAR));
    // The record is freed as soon as this returns, so ReportChange must not keep the pointer.
    Window.ReportChange(Record);
    free(Record);
}

// Registers the program that changed the file with the deferred check-ins.
void TrackEditor(k2uWindow& Window, ULONG Kind, const PlvK2UEvent* Event, const PlvServerMap* Map,
                 const WCHAR* ClassName)
{
    // A working copy, because the event is const: the bit for an unknown program is added here and
    // reaches the driver only through ReportEvent.
    ULONG ChangeCode = Event->Kind;
    WString Image, Handle;
    // The texts are copied while the lock is held. After Unlock another thread may remove the
    // entry, so from there on Entry is only compared with NULL and not followed.
    Window.m_deferredCheckins.Lock();
    PlvDeferredCheckin* Entry = Window.m_deferredCheckins.Find(Event, Map);
    if (Entry != NULL) {
        Entry->Count++;
        Image.Assign(Entry->ProcessImage.GetText());
        Handle.Assign(Entry->Handle.GetText());
    }
    Window.m_deferredCheckins.Unlock();
    bool Known = Entry != NULL;
    if (!Known) {
        // The new entry is built, and its process looked up, outside the lock, so that a slow
        // query does not hold up other users of the list. The class name is passed only when the
        // event has a handle type.
        auto* Added = new (std::nothrow) PlvDeferredCheckin(&Window, Event, Map, Event->HandleType != 0 ? ClassName : NULL);
        if (Added != NULL && Added->QueryProcessName()) {
            Image.Assign(Added->ProcessImage.GetText());
            Handle.Assign(Added->Handle.GetText());
            Window.m_deferredCheckins.Lock();
            // Only a successful Add passes the entry to the list. On failure it is deleted here
            // and the program line is not logged, but the event may still be reported below.
            Known = SUCCEEDED(Window.m_deferredCheckins.Add(Added));
            Window.m_deferredCheckins.Unlock();
            if (!Known)
                delete Added;
        } else {
            if (Event->ProcessId != 0)
                Window.LogFormat(K2ULOG_EVENT, u"Query for PID %d failed.", (int)Event->ProcessId);
            // Set when the entry could not be allocated or its process not named. A process id of
            // 0 gets no log line, as there was nothing to query.
            ChangeCode |= K2UEVT_CODE_NO_PROGRAM;
            delete Added;
        }
    }
    if (Known) {
        if (Kind == K2UEVT_EDITORACTIVE)
            Window.LogFormat(K2ULOG_EVENT, u"'%s' (PID %d)", Image.GetText(), (int)Event->ProcessId);
        else
            Window.LogFormat(K2ULOG_EVENT, u"'%s' (%s); %s (PID %d)", Image.GetText(), Handle.GetText(), k2uEventPath(Event),
                      (int)Event->ProcessId);
    }
    // Independent of the tracking above: an event with the report bit goes to the driver whether
    // or not its program is known.
    if ((ChangeCode & K2UEVT_CODE_REPORT) != 0)
        ReportEvent(Window, Event, ChangeCode);
}

// The NOTIFYCHANGE record of a login event.
void SendLoginNotice(k2uWindow& Window, DWORD Code, const PlvK2UEvent* Event, const PlvServerMap* Map)
{
    HWND Console = Window.m_console.GetConsole();
    if (Console == NULL)
        return;
    BYTE Record[NotifyChangeBytes] = {};
    auto* Notice = (k2uNotifyChange*)Record;
    Notice->Code = Code;
    Notice->Size = 120;
    Notice->ChangeCode = Event->Kind;
    Notice->MapHandle = Map->Handle;
    // Bounded by 55 so that a server name filling its field neither overruns the notice nor loses
    // the NUL.
    memcpy(Notice->ServerName, Map->ServerName, k2uTextLength(Map->ServerName, 55) * sizeof(WCHAR));
    COPYDATASTRUCT Copy = {NOTIFYCHANGE, NotifyChangeBytes, Record};
    // WM_COPYDATA has to be sent, not posted: the call returns once the console has handled it,
    // and until then the record on this stack must stay valid.
    SendMessageW(Console, WM_COPYDATA, (WPARAM)Window.m_console.GetSender(), (LPARAM)&Copy);
}

// The failed-check-in alert on its own thread; FALSE when it cannot start.
BOOL StartCheckinFailureAlert(k2uWindow& Window, const PlvK2UEvent* Event)
{
    auto* Alert = new (std::nothrow) PlvCheckinFailureAlertUI(&Window, Event);
    if (Alert == NULL)
        return FALSE;
    // The alert joins the list before its thread starts, so a running alert is always one the host
    // has registered.
    Window.Lock();
    HRESULT Hr = Window.m_alertThreads.Add(Alert);
    Window.Unlock();
    // The list did not take the alert, so it still belongs to this function.
    if (FAILED(Hr)) {
        delete Alert;
        return FALSE;
    }
    if (Alert->Start())
        return TRUE;
    // The list already holds the alert, so it is taken back through RemoveModelessDialog; a plain
    // delete would leave a dangling pointer in the list.
    Window.RemoveModelessDialog(Alert);
    return FALSE;
}

}

// Kind picks the case; Event->Kind is something else, a word of change-code bits. The Value fields
// change meaning with Kind, so each case reads them its own way. Texts needed by several cases are
// built first, and tracking of the editing program comes last.
void k2uWindow::HandleEvent(ULONG Kind, const PlvK2UEvent* Event, const PlvServerMap* Map)
{
    const WCHAR* Path = k2uEventPath(Event);
    const WCHAR* FileName = k2uLastComponent(Path);
    WString ClassName, ItemText, StatusName;
    ClassNameOfType(ClassName, Event->MapHandle, Event->HandleType, 0);
    ItemText.Format(u"%s-%d", ClassName.GetText(), (int)Event->HandleNumber);
    k2uStatusCodeName((NTSTATUS)Event->Value2, StatusName);
    // Fetched once for the whole call and possibly NULL; the cases that post to it check first.
    HWND Console = m_console.GetConsole();
    // All zero: an alert sent with it refers to no item.
    const k2uAlertContext NoContext = {};
    bool Track = false;

    switch (Kind) {
    case K2UEVT_SAVEDANDCLOSED: {
        LogText(K2ULOG_EVENT, u"Saved and closed file.");
        // The values are matched to the context's fields by position, so reordering that struct
        // would silently shift them.
        const k2uAlertContext CheckedIn = {1, 0, Event->HandleNumber, Event->HandleType, Event->MapHandle, 0};
        m_console.SendAlert(Text(TextCheckedInMessage, FileName).GetText(), Text(TextCheckedInCaption).GetText(),
                            &CheckedIn);
        Track = true;
        break;
    }
    case K2UEVT_SAVED:
        LogText(K2ULOG_EVENT, u"Saved file.");
        Track = true;
        break;
    case K2UEVT_CHECKEDOUT:
        LogText(K2ULOG_EVENT, u"Checked out file.");
        Track = true;
        break;
    case K2UEVT_EDITORACTIVE:
        LogText(K2ULOG_EVENT, u"Editor process is UI active.");
        Track = true;
        break;
    case K2UEVT_CHECKINFAILED:
        LogText(K2ULOG_EVENT, u"Checkin failed.");
        LogFormat(K2ULOG_EVENT, u"File: %s", Path);
        // The order of the tests matters, since the last one starts a thread. It runs only when
        // the change code offers the alert and the flag word does not forbid it. When either test
        // rules it out, or the start fails, the plain console alert is sent instead.
        if ((Event->Kind & K2UEVT_CODE_CHECKIN_ALERT) == 0 ||
            (k2uEventFlags(Event) & K2UEVT_FLAG_NO_ALERT_THREAD) != 0 || !StartCheckinFailureAlert(*this, Event))
            m_console.SendAlert(FileName, Text(TextCheckinFailed).GetText(), &NoContext);
        break;
    case K2UEVT_CHECKINQUEUED: {
        LogText(K2ULOG_EVENT, u"Checkin queued.");
        LogFormat(K2ULOG_EVENT, u"Object %s-%d, '%s'", ClassName.GetText(), (int)Event->HandleNumber, Path);
        // Nothing is shown now. The alert waits in m_pendedAlerts with its texts ready, and
        // OnProcessTerminated or RemoveChangeNotification can still take it out.
        auto* Pended = new (std::nothrow) k2uPendedAlert;
        if (Pended == NULL)
            break;
        Pended->Context.ItemNumber = Event->HandleNumber;
        Pended->Context.ItemClass = Event->HandleType;
        Pended->Context.MapHandle = Event->MapHandle;
        Pended->Path.Assign(Path);
        Pended->Message.Assign(Text(TextQueuedMessage, FileName).GetText());
        Pended->Caption.Assign(Text(TextQueuedCaption).GetText());
        // The key by which OnProcessTerminated finds the alert.
        Pended->ProcessId = Event->ProcessId;
        Pended->Created = k2uNowSeconds();
        // The alert is complete before the lock is taken, so the lock covers only the insertion
        // and no other thread meets a half-filled alert.
        Lock();
        HRESULT Hr = m_pendedAlerts.Add(Pended);
        Unlock();
        // A failed Add leaves the alert with this case.
        if (FAILED(Hr))
            delete Pended;
        break;
    }
    case K2UEVT_DELETEFAILED: {
        LogText(K2ULOG_EVENT, u"DELETE failed.");
        LogFormat(K2ULOG_EVENT, u"Status 0x%X; ErrorCode %d; Object %s, '%s'", Event->Value2, (int)Event->Value4,
                  ItemText.GetText(), Path);
        TExternalResString Caption;
        Caption.LoadText(LibraryTextDeleteFailed);
        m_console.SendAlert(Text(TextFileFailure, FileName, ItemText.GetText(), StatusName.GetText()).GetText(),
                            Caption.GetText(), &NoContext);
        break;
    }
    case K2UEVT_SMCREDEXPIRED:
        // The console's sub-code 2 takes a map handle.
        if (Console != NULL)
            PostMessageW(Console, DRVUI_EVENT, DRVUI_SMCREDEXPIRED, (LPARAM)Map->Handle);
        break;
    case K2UEVT_AUTOLOGOUT:
    case K2UEVT_PASSWORDEXPIRED:
    case K2UEVT_AUTORELOGIN:
        // Event kinds and notice codes run in different orders: 16 becomes 3, 17 becomes 2 and 18
        // becomes 4.
        SendLoginNotice(*this, Kind == K2UEVT_AUTOLOGOUT       ? K2U_AUTOLOGOUT
                        : Kind == K2UEVT_PASSWORDEXPIRED ? K2U_PASSWORDEXPIRED
                                                          : K2U_AUTORELOGIN,
                        Event, Map);
        break;
    case K2UEVT_UPLOADINPROGRESS:
        LogFormat(K2ULOG_EVENT, u"UPLOADINPROG: [EVENT=%d, BLOCK=%X, OFFSET=%I64X, EOF=%I64X] %s", (int)Event->Value1,
                  Event->Value2, Event->Value3, Event->Value4, Path);
        // Value1 picks the alert: 0 is progress, 1 an expired write, 2 a timeout; other values are
        // only logged. The test of Value4 prevents a division by zero when the size is 0.
        // Multiplying before dividing keeps the percentage: offset 50 of 200 gives 5000 / 200 =
        // 25, where 50 / 200 would give 0.
        if (Event->Value1 == 0 && Event->Value4 > 0)
            m_console.SendAlert(FileName, Text(TextUploadProgress, (int)(Event->Value3 * 100 / Event->Value4)).GetText(),
                                &NoContext);
        else if (Event->Value1 == 1)
            m_console.SendAlert(Text(TextWriteOffset, Event->Value3, FileName).GetText(),
                                Text(TextWriteExpired).GetText(), &NoContext);
        else if (Event->Value1 == 2)
            m_console.SendAlert(Text(TextWriteTimeout, (int)Event->Value2, Event->Value3, FileName).GetText(),
                                Text(TextTransferTimeout).GetText(), &NoContext);
        break;
    case K2UEVT_OFFLINEMOVED:
    case K2UEVT_OFFLINEDELETED:
        LogText(K2ULOG_EVENT, Kind == K2UEVT_OFFLINEMOVED ? u"Offline moved." : u"Offline deleted.");
        LogFormat(K2ULOG_EVENT, u"File: '%s' from %s", Path, Map->ServerName);
        break;
    case K2UEVT_NETWORKOPERATION:
        // Other stages of a request pass without a log line.
        if (Event->Value2 == NetOpStarted || Event->Value2 == NetOpRetried) {
            WString Request;
            LogFormat(K2ULOG_EVENT, u"RDR-NET-OP: %s", k2uDescribeRequest(*this, Event, Map, Request));
            LogFormat(K2ULOG_EVENT, u"RDR-NET-OP: [%X, %I64X, %I64X] %s", Event->Value2, Event->Value3, Event->Value4,
                      Path);
        }
        break;
    case K2UEVT_UPLOADFAILED: {
        LogText(K2ULOG_EVENT, u"UPLOADFAIL failed.");
        LogFormat(K2ULOG_EVENT, u"UPLOADFAIL: [STATUS=%X, HTTP=%d, PID=%I64X] %s, '%s'", Event->Value2,
                  (int)Event->Value4, Event->Value3, ItemText.GetText(), Path);
        WString Folder = FolderOf(Path);
        // A path without a folder part would leave a hole in the message, so the text for an
        // unknown folder takes its place.
        if (Folder.IsEmpty())
            k2uLoadText(TextUnknown, Folder);
        m_console.SendAlert(
            Text(TextUploadFailure, FileName, Folder.GetText(), ItemText.GetText(), StatusName.GetText()).GetText(),
            Text(TextUploadFailed).GetText(), &NoContext);
        break;
    }
    case K2UEVT_LOCKFAILED:
        LogText(K2ULOG_EVENT, u"LOCK failed.");
        LogFormat(K2ULOG_EVENT, u"[ATTR=%X, PID=%I64X] %s, '%s'", Event->Value2, Event->Value3, ItemText.GetText(),
                  Path);
        m_console.SendAlert(Text(TextFileFailure, FileName, ItemText.GetText(), StatusName.GetText()).GetText(),
                            Text((Event->Value2 & LockWordLocking) != 0 ? TextLockFailed : TextUnlockFailed).GetText(),
                            &NoContext);
        break;
    case K2UEVT_PASSWORDCHANGED:
        if (Console != NULL)
            PostMessageW(Console, DRVUI_EVENT, DRVUI_PASSWORDCHANGED, 0);
        break;
    case K2UEVT_PROXYCONFIG: {
        // For this kind the event's path field carries the proxy address.
        WString Proxy(Path);
        int Length = Proxy.GetLength();
        // One trailing backslash is cut before the comparison; otherwise "proxy:8080\" would count
        // as a change from "proxy:8080".
        if (Length > 0 && Proxy.GetText()[Length - 1] == u'\\')
            Proxy.AssignCount(Path, Length - 1);
        // Value3 packs two words: the low half is compared with the map's access flags, the high
        // half is only logged.
        ULONG Word72 = (ULONG)Event->Value3, Word76 = (ULONG)(Event->Value3 >> 32);
        // The address is compared without case. The XOR leaves the bits that differ and the mask
        // keeps only the proxy bit, so 0x100 against 0x000 is a change while differences in other
        // bits are not. The result is logged; the map is not altered here.
        bool Changed = _wcsicmp(Proxy.GetText(), Map->ProxyAddress) != 0 ||
                       ((Map->AccessFlags ^ Word72) & ProxyAccessBit) != 0;
        LogFormat(K2ULOG_RESULT, u"ProxyConfig: %s; %s; %s [%X/%X] --> %s [%X/%X]", Changed ? u"CHANGED" : u"UNCHANGED",
                  Map->ServerName, Proxy.GetText(), Word72, Word76, Map->ProxyAddress, Map->AccessFlags,
                  Map->StateFlags);
        break;
    }
    case K2UEVT_DIRQUERYFAILED:
    case K2UEVT_RENAMEFAILED:
        if (Console != NULL) {
            // One failure takes three messages, as a message has room for one value: first the
            // map, then the item, then the status. Messages posted by one thread to one window
            // keep their order.
            WPARAM First = Kind == K2UEVT_DIRQUERYFAILED ? DRVUI_DIRQUERY_MAP : DRVUI_RENAMEFAIL_MAP;
            PostMessageW(Console, DRVUI_EVENT, First, (LPARAM)Map->Handle);
            // The number fills the low 32 bits and the class the high 32, so number 5 of class 2
            // travels as 0x200000005. This needs a 64-bit LPARAM; a narrower one would lose the
            // class.
            PostMessageW(Console, DRVUI_EVENT, First + 0x10000,
                         (LPARAM)((ULONGLONG)Event->HandleNumber | (ULONGLONG)Event->HandleType << 32));
            PostMessageW(Console, DRVUI_EVENT, First + 0x20000, (LPARAM)Event->Value2);
        }
        // A failed rename is not tracked.
        Track = Kind == K2UEVT_DIRQUERYFAILED;
        break;
    case K2UEVT_FILECACHING: {
        // A sharing violation means the file is in use elsewhere; it is logged, but the user gets
        // no alert.
        bool Contention = (NTSTATUS)Event->Value2 == StatusSharingViolationContention;
        LogText(K2ULOG_EVENT, Contention ? u"File caching skipped due to contention." : u"File caching failed.");
        LogFormat(K2ULOG_EVENT, u"Status 0x%X; %s-%d '%s' from %s", Event->Value2, ClassName.GetText(),
                  (int)Event->HandleNumber, Path, Map->ServerName);
        if (!Contention) {
            WCHAR Caption[256] = {};
            // Inserts are ignored because no arguments are passed for them. The size counts
            // characters, not bytes. If the system has no such text, the zeroed buffer remains an
            // empty caption.
            FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, SystemTextCachingFailed, 0,
                           Caption, 256, NULL);
            m_console.SendAlert(Path, Caption, &NoContext);
        }
        break;
    }
    case K2UEVT_CACHINGSTATUS:
        if (Console != NULL)
            PostMessageW(Console, DRVUI_EVENT, DRVUI_CACHINGSTATUS, (LPARAM)Event->Value2);
        break;
    case K2UEVT_FOLDERREFRESH: {
        // Value3 holds the parent's number in its low half and its class in the high half.
        ULONG ParentNumber = (ULONG)Event->Value3, ParentClass = (ULONG)(Event->Value3 >> 32);
        ULONG QueryStatus = (ULONG)Event->Value4;
        WString Parent, ParentClassName;
        if (ParentClass != 0)
            ClassNameOfType(ParentClassName, Event->MapHandle, ParentClass, 0);
        // A number gives "class-number", a class alone gives its name, and neither means the
        // parent is the home level.
        if (ParentNumber != 0)
            Parent.Format(u"%s-%d", ParentClassName.GetText(), (int)ParentNumber);
        else if (ParentClass != 0)
            Parent.Assign(ParentClassName.GetText());
        else
            Parent.Assign(u"(HOME)");
        // Value2 carries the completion filter in its low 16 bits and the watch-tree value above:
        // 0x10017 logs as filter 0x17 and WatchTree 1. The upper half of Value4, a flag word for a
        // failed check-in, is the number of changes here, and the lower half is the query status.
        LogFormat(K2ULOG_EVENT,
                  u"AUTOREFRESH: [QueryStatus=0x%X, Changes=%d; CompletionFilter=0x%X, WatchTree=%d] %s\\%s, '%s'",
                  QueryStatus, (int)k2uEventFlags(Event), Event->Value2 & 0xFFFF, Event->Value2 >> 16,
                  Parent.GetText(), ItemText.GetText(), Path);
        // The user is told only when the query failed and the host's flag asks for it; the log
        // line above is written either way.
        if (QueryStatus != 0 && (GetFlags() & K2UFRAME_ALERTREFRESHSTOP) != 0)
            m_console.SendAlert(Text(TextRefreshStopped, QueryStatus).GetText(), FileName, &NoContext);
        break;
    }
    case K2UEVT_PRIVATEKEYMISSING:
        LogText(K2ULOG_EVENT, u"Private key not found in selected cert.");
        m_console.SendAlert(u"Use Network tab of Preferences to import a correct client certificate.",
                            u"Private Key Missing from Digital Certificate", &NoContext);
        break;
    case K2UEVT_CERTNOTCACHED:
        LogText(K2ULOG_EVENT, u"Selected cert could not be cached.");
        break;
    case K2UEVT_STREAMSTARTED:
        LogText(K2ULOG_EVENT, u"SLStream started");
        LogFormat(K2ULOG_EVENT, u"Status 0x%X; LV file '%s' (%s, %I64d bytes) from %s for PID %I64d.", Event->Value2,
                  Path, ItemText.GetText(), Event->Value4, Map->ServerName, Event->Value3);
        ShowStreamProgress(ItemText.GetText(), Event, Map);
        break;
    case K2UEVT_STREAMSTOPPED:
        LogText(K2ULOG_EVENT, u"SLStream stopped");
        LogFormat(K2ULOG_EVENT, u"Status 0x%X; LV file %s (%I64d bytes) from %s to work file '%s' for PID %I64d.",
                  Event->Value2, ItemText.GetText(), Event->Value4, Map->ServerName, Path, Event->Value3);
        // The whole list of dialogs is handed over, not just the one for this event's file.
        SLSProgressDlg_FinishAll(this, m_progressDialogs);
        break;
    // Kinds without a case are not dropped: they are tracked, and so reach the driver when their
    // report bit is set.
    default:
        Track = true;
        break;
    }
    if (Track)
        TrackEditor(*this, Kind, Event, Map, ClassName.GetText());
}


void k2uWindow::OnProcessTerminated(ULONGLONG ProcessId)
{
    LogText(K2ULOG_EVENT, u"Process terminated");
    // Matching alerts move to this local list under the lock and are deleted after it is released,
    // so no destructor runs while other threads wait.
    CppObjListSimple<k2uPendedAlert> Dropped;
    Lock();
    k2uTakeOut(m_pendedAlerts, Dropped, [ProcessId](k2uPendedAlert* Alert) { return Alert->ProcessId == ProcessId; });
    Unlock();
    k2uForEach(Dropped, [](k2uPendedAlert* Alert) { delete Alert; });
    // The walk deleted the objects but left their pointers in the slots, so the list is emptied
    // before it goes out of scope.
    Dropped.RemoveAll();
}

// Withdraws the queued check-in alerts that belong to one job, so they are not shown later. The
// alerts are moved out under the lock and deleted after it, as in OnProcessTerminated.
void k2uWindow::RemoveChangeNotification(const PlvServerMap* Map, const PlvK2UCheckin* Job)
{
    CppObjListSimple<k2uPendedAlert> Dropped;
    Lock();
    k2uTakeOut(m_pendedAlerts, Dropped, [Map, Job](k2uPendedAlert* Alert) {
        // Item numbers are compared only within one map; the same number under another map is
        // another item.
        if (Alert->Context.MapHandle != Map->Handle)
            return false;
        // A job with a number is matched by number and class together. One without a number can be
        // recognised only by its work path, compared without case, so "C:\w\a.doc" matches
        // "c:\W\A.DOC".
        if (Job->HandleNumber != 0)
            return Alert->Context.ItemNumber == Job->HandleNumber && Alert->Context.ItemClass == Job->HandleType;
        return _wcsicmp(Alert->Path.GetText(), Job->WorkPath) == 0;
    });
    Unlock();
    k2uForEach(Dropped, [](k2uPendedAlert* Alert) { delete Alert; });
    Dropped.RemoveAll();
}
