// The driver's change notifications: each is sorted by its change code into
// a console event or alert, a confirmation of prompted credentials, or a
// file-system change that goes on to the shell and to the outside change
// notifier. The driver waits for none of this.
#include "reflector/k2uevents.h"
#include "reflector/k2uwindow.h"
#include "reflector/logoninfo.h"
#include "reflector/k2usupport.h"

#include "itemcat.h"
#include "lvservermap.h"
#include "outside.h"
#include "shell/shell.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/variantholder.h"
#include "support/wstring.h"

namespace {

// Change codes.
enum : ULONG {
    // The codes are bits that can stand together in one event, so most tests mask them. ULONG is
    // the enum's type because 0x80000000 does not fit a signed 32-bit value.
    ChangeContent = 0x1,
    ChangeSavedAndClosed = 0x2,
    ChangeSaved = 0x10,
    ChangeCreated = 0x20,
    ChangeDeleted = 0x40,
    ChangeRenamed = 0x80,
    ChangeCheckedIn = 0x100,
    ChangeCheckedOut = 0x200,
    ChangeLocked = 0x400,
    ChangeRefreshParent = 0x1000,
    ChangeFolderCreated = 0x2000,
    ChangeFolderDeleted = 0x4000,
    ChangeFolderRefresh = 0x8000,
    // Two bits: a mask test with this constant succeeds when either of them is set.
    ChangeCheckinFailed = 0x30000,
    ChangeDeleteFailed = 0x40000,
    ChangeCheckinQueued = 0x80000,
    ChangeOfflineMoved = 0x200000,
    ChangeAttributes = 0x400000,
    ChangeOffline = 0x800000,
    ChangeServerEvent = 0x2000000,
    ChangeRelogin = 0x8000000,
    ChangePasswordExpired = 0x40000000,
    ChangeLogout = 0x80000000,
};
constexpr ULONG ChangeWritten = ChangeSaved | ChangeCreated;
constexpr ULONG ChangeShellAttributes = ChangeCheckedIn | ChangeCheckedOut | ChangeSaved | ChangeSavedAndClosed;
// Comes to 0x313: the four attribute bits make 0x312 and the content bit adds 0x1.
constexpr ULONG ChangeToBrowserHelper = ChangeShellAttributes | ChangeContent;
// The server event code that is a change of the item's attributes.
constexpr ULONG ServerEventAttributes = 200;

// Event ids of the change notifier.
constexpr DWORD NotifyItem = 16;
// Goes out from ReportOfflineChange; the table of NotifierEvents does not use it.
constexpr DWORD NotifyOffline = 0x2000;

// Item loading for the parent of an item.
constexpr LONG ExcludedCoreForParent = -1027;
constexpr LONG ExcludedPropsContainer = 0x4FFFFFFF;
// The value is above the largest LONG, so the cast keeps its 32 bits and the number turns
// negative.
constexpr LONG ExcludedPropsOther = (LONG)0x8FFFFFFF;
constexpr LONG GatewayModeParent = 0x10001;
constexpr LONG LoadPropsParent = 16;
constexpr LONG BaseCollection = 2;
constexpr LONG BaseWorkspace = 20;

const WCHAR WebCheckoutFolder[] = u"\\(Web-Auschecken)\\";

// The kinds the server event codes raise; other codes raise 19.
struct ServerEventKind {
    ULONG Code;
    ULONG Kind;
};
constexpr ServerEventKind ServerEventKinds[] = {
    {10, K2UEVT_NETWORKOPERATION}, {11, K2UEVT_LOCKFAILED},         {12, K2UEVT_UPLOADFAILED},
    {14, K2UEVT_PASSWORDCHANGED},  {15, K2UEVT_PROXYCONFIG},        {16, K2UEVT_DIRQUERYFAILED},
    {17, K2UEVT_RENAMEFAILED},     {18, K2UEVT_CACHINGSTATUS},      {90, K2UEVT_PRIVATEKEYMISSING},
    {91, K2UEVT_CERTNOTCACHED},    {100, K2UEVT_FILECACHING},       {300, K2UEVT_FOLDERREFRESH},
    {400, K2UEVT_STREAMSTARTED},   {401, K2UEVT_STREAMSTOPPED},
};

// Code 90 gives K2UEVT_PRIVATEKEYMISSING; code 13 has no entry, so the loop runs out and the
// default is returned. A new code needs an entry, or it is shown as an upload in progress.
ULONG KindOfServerEvent(ULONG Code)
{
    for (const ServerEventKind& Entry : ServerEventKinds)
        if (Entry.Code == Code)
            return Entry.Kind;
    return K2UEVT_UPLOADINPROGRESS;
}

// The notifier's event id and parameter of a change; FALSE for a change it
// is not told of.
struct NotifierEvent {
    // A mask: one shared bit with the change code is enough for the entry to match.
    ULONG Codes;
    DWORD Id;
    DWORD Parameter;
};
// The order is a priority, as the first matching entry wins. A code of 0x30, created and saved,
// gives parameter 1 of the created entry and never reaches the saved one.
constexpr NotifierEvent NotifierEvents[] = {
    {ChangeCreated, NotifyItem, 1},
    {ChangeDeleted, NotifyItem, 2},
    {ChangeRenamed, NotifyItem, 4},
    {ChangeSaved, NotifyItem, 0},
    {ChangeSavedAndClosed, NotifyItem, 8},
    {ChangeAttributes, NotifyItem, 0},
    {ChangeLocked | ChangeCheckedIn, 0x10000, 0},
    {ChangeCheckedOut, 0x20000, 0},
    {ChangeRefreshParent, 1, 0},
    {ChangeFolderRefresh, 8, 0},
    {ChangeFolderCreated, 2, 0},
    {ChangeFolderDeleted, 4, 0},
};

// On FALSE both outputs keep what the caller put in them.
BOOL NotifierEventOf(ULONG Code, DWORD* Id, DWORD* Parameter)
{
    for (const NotifierEvent& Entry : NotifierEvents)
        if (Code & Entry.Codes) {
            *Id = Entry.Id;
            *Parameter = Entry.Parameter;
            return TRUE;
        }
    return FALSE;
}

// The shell's event of a change; 0 when the shell is not told.
LONG ShellEventOf(const PlvK2UEvent* Event)
{
    ULONG Code = Event->Kind;
    // Creation and deletion are tested before the attribute bits, so 0x30, created and saved, is
    // told as SHCNE_CREATE and not as a mere attribute change.
    if (Code & ChangeCreated)
        return SHCNE_CREATE;
    if (Code & ChangeDeleted)
        return SHCNE_DELETE;
    if (Code & ChangeFolderCreated)
        return SHCNE_MKDIR;
    if (Code & ChangeFolderDeleted)
        return SHCNE_RMDIR;
    // Value1 is compared only together with the server event bit, so a 200 in another kind of
    // change has no effect here.
    if ((Code & ChangeShellAttributes) || ((Code & ChangeServerEvent) && Event->Value1 == ServerEventAttributes))
        return SHCNE_ATTRIBUTES;
    if (Code & ChangeOffline)
        return SHCNE_UPDATEITEM;
    return 0;
}

// The event's parent (bytes 72 and 76) and its typed handle.
ULONG ParentNumber(const PlvK2UEvent* Event) { return (ULONG)Event->Value3; }
ULONG ParentClass(const PlvK2UEvent* Event) { return (ULONG)(Event->Value3 >> 32); }

// A missing class name leaves the text before the dash empty: number 12 becomes "-12".
WString HandleText(const WCHAR* ClassName, ULONG Number)
{
    WString Text;
    Text.Format(u"%s-%d", ClassName != NULL ? ClassName : u"", (int)Number);
    return Text;
}

// The parent of the event's item as the server has it: its handle text,
// the event's parent fields filled; empty when it cannot be had.
WString FindParentOnServer(k2uReflector* Worker, const PlvServerMap* Map, PlvK2UEvent* Event)
{
    WString Parent;
    LvComPtr<IServer> Server;
    if (FAILED(Worker->OpenServerObject(Map, Server.Put())))
        return Parent;
    // The item is asked for by the event's own number and type, so both must be set before this
    // function is called.
    LvComPtr<IDispatch> Object;
    LvComPtr<IItemObj> Item;
    if (FAILED(Worker->OpenItemObject(Server.Get(), Event->HandleNumber, Event->HandleType, Object.Put())) ||
        FAILED(Object.As(IID_IItemObj, &Item)))
        return Parent;
    // The exclusions and the gateway mode are put on the item before LVLoadProps2, since they have
    // to be in place when the load runs.
    Item->put_ExcludedCoreProps(ExcludedCoreForParent);
    LONG Base = 0;
    Item->get_BaseTypeNum(&Base);
    Item->put_ExcludedProps(Base == BaseCollection || Base == BaseWorkspace ? ExcludedPropsContainer
                                                                            : ExcludedPropsOther);
    LONG Mode = 0;
    Item->get_LVGatewayMode(&Mode);
    // The bits are added to the mode read just before, so the item's other mode bits survive.
    Item->put_LVGatewayMode(Mode | GatewayModeParent);
    LvVariant Flags;
    Flags.Value.vt = VT_I4;
    Flags.Value.lVal = LoadPropsParent;
    // Starts as a failure: if the call returns S_OK but leaves this untouched, the load still
    // counts as failed.
    LONG Result = -1;
    LvBstr Handle;
    if (Item->LVLoadProps2(*Flags.Get(), &Result) != S_OK || Result != 0 ||
        FAILED(Item->get_ParentHandle(Handle.Put())) || Handle.Get() == NULL || Handle.Get()[0] == 0)
        return Parent;
    LONG Type = 0, Number = 0;
    Item->get_ParentTypeNum(&Type);
    Item->get_ParentHandleNum(&Number);
    // The number goes in the low half and the type in the high half, as ParentNumber and
    // ParentClass read them: number 12 with type 20 gives 0x000000140000000C. Going through ULONG
    // first keeps a negative number from spilling its sign into the type.
    Event->Value3 = (ULONGLONG)(ULONG)Number | (ULONGLONG)(ULONG)Type << 32;
    Parent.Assign(Handle.Get());
    return Parent;
}

}  // namespace

// Event is not const because a parent looked up on the server is written back into it. A change
// without a table entry ends with E_NOTIMPL before any COM object is made.
HRESULT PlvIpcChangeNotify(k2uReflector* Worker, const PlvServerMap* Map, PlvK2UEvent* Event)
{
    DWORD Id = 0, Parameter = 0;
    if (!NotifierEventOf(Event->Kind, &Id, &Parameter))
        return E_NOTIMPL;
    LvComPtr<IIpcChangeNotifier> Notifier;
    // COM must be initialized on the calling thread; otherwise this fails and its error is
    // returned.
    HRESULT Hr = CoCreateInstance(CLSID_IpcChangeNotifier, NULL, CLSCTX_INPROC_SERVER, IID_IIpcChangeNotifier,
                                  Notifier.PutVoid());
    if (FAILED(Hr))
        return Hr;
    ProtoFrame* Host = Worker->m_host;
    WString ClassName, Parent;
    // A parent named in the event is used as it is. The server is asked only when the whole of
    // Value3 is 0 and the item is known; with just one half set, the parent text stays empty.
    if (ParentNumber(Event) != 0 && ParentClass(Event) != 0)
        HandleText(Host->ClassNameOfType(ClassName, Map->Handle, ParentClass(Event), 0), ParentNumber(Event))
            .MoveTo(Parent);
    else if (Event->HandleNumber != 0 && Event->HandleType != 0 && Event->Value3 == 0)
        FindParentOnServer(Worker, Map, Event).MoveTo(Parent);
    WString Item;
    if (Event->HandleNumber != 0 && Event->HandleType != 0)
        HandleText(Host->ClassNameOfType(ClassName, Map->Handle, Event->HandleType, 0), Event->HandleNumber)
            .MoveTo(Item);
    // Must come after the parent lookup, which may have just filled Value3; read earlier, the
    // handle would be built from zeros.
    DWORD ParentHandle = k2uTypedHandle(ParentClass(Event), ParentNumber(Event));
    WString Address = MapFieldText(Map->ServerAddress);
    WString Path;
    // With parent P-5 and item D-7 the path is the address, then "/P-5\D-7". The slash is added
    // only when the address does not end in one, and the test for an empty address keeps the index
    // from becoming -1.
    if (Id == NotifyItem) {
        Path.Assign(Address.GetText());
        if (Path.IsEmpty() || Path.GetText()[Path.GetLength() - 1] != u'/')
            Path.Append(u"/");
        Path.Append(Parent.GetText());
        Path.Append(u"\\");
        Path.Append(Item.GetText());
        Hr = Notifier->Notify(Id, Parameter, ParentHandle, 0, Path.GetText());
    } else {
        // These ids pass different arguments: the parent's handle takes the place of Parameter,
        // the item's handle follows it, and the path is the server address alone.
        Path.Assign(Address.GetText());
        Hr = Notifier->Notify(Id, ParentHandle, k2uTypedHandle(Event->HandleType, Event->HandleNumber), 0,
                              Path.GetText());
    }
    Host->LogFormatA(K2ULOG_RESULT, "PlvIpcChangeNotify: EventId=%d, %S @ %S; %S", (int)Id, Item.GetText(),
                     Parent.GetText(), Path.GetText());
    return Hr;
}

// Sends the change itself first, then, when the refresh bit is set, a directory update for the
// folder that holds the path.
BOOL k2uReflector::NotifyShell(const WCHAR* Path, const PlvK2UEvent* Event)
{
    LONG ShellEvent = ShellEventOf(Event);
    m_host->LogFormat(K2ULOG_RESULT, u"ShEventId=%X, ChangeCode=%X, PID=%d, LVHandle=%d-%d, Path='%s'",
                      (unsigned)ShellEvent, (unsigned)Event->Kind, (int)Event->ProcessId, (int)Event->HandleType,
                      (int)Event->HandleNumber, Path);
    if (ShellEvent != 0)
        SHChangeNotify(ShellEvent, SHCNF_PATHW, Path, NULL);
    if (Event->Kind & ChangeRefreshParent) {
        WString Folder(Path);
        int Cut = -1;
        // Runs to the end so that Cut holds the last backslash: "H:\A\B.txt" is cut to "H:\A". A
        // path without a backslash gets no folder update.
        for (int i = 0; i < Folder.GetLength(); i++)
            if (Folder.GetText()[i] == u'\\')
                Cut = i;
        if (Cut >= 0) {
            Folder.Truncate(Cut);
            SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHW, Folder.GetText(), NULL);
        }
    }
    return TRUE;
}

void k2uReflector::NotifyChange(const PlvServerMap* Map, PlvK2UEvent* Event, BOOL ToBrowserHelper)
{
    ULONG Code = Event->Kind;
    // A change that is saved or created and also carries the offline bit gets here; without this
    // return it would be announced under the Home path.
    if (Code & ChangeOffline)
        return;
    const WCHAR* Path = k2uEventPath(Event);
    // The length without the closing zero, 18 characters, so the comparison covers just the start
    // of the path and ignores case.
    size_t Prefix = sizeof WebCheckoutFolder / sizeof(WCHAR) - 1;
    if (ToBrowserHelper && (Code & ChangeToBrowserHelper) && k2uTextLength(Path, Prefix) == Prefix &&
        _wcsnicmp(Path, WebCheckoutFolder, Prefix) == 0)
        m_host->PostToBrowserHelper(Event->MapHandle, Event->HandleNumber);
    DWORD Flags = m_host->GetFlags();
    if (Flags & K2UFRAME_EXPLORERINTEGRATION)
        PlvIpcChangeNotify(this, Map, Event);
    // Only the changes the shell has an event for reach it.
    if (!(Flags & K2UFRAME_HOMESHARENOTIFY) || ShellEventOf(Event) == 0)
        return;
    WString Shown;
    WCHAR Letter = m_host->FindDriveOfServer(Map, u"Home");
    // The same item can be seen through a drive letter and through its UNC name, and the shell is
    // told by path, so each form gets its own notice. For "\A.txt" and drive H they are "H:\A.txt"
    // and "\\PLV@", the server name, "\Home\A.txt".
    if (Letter != 0) {
        WCHAR Drive[2] = {Letter, 0};
        Shown.Format(u"%s:%s", Drive, Path);
        NotifyShell(Shown.GetText(), Event);
    }
    Shown.Format(u"\\\\PLV@%s\\%s%s", MapFieldText(Map->ServerName).GetText(), u"Home", Path);
    NotifyShell(Shown.GetText(), Event);
}

BOOL k2uReflector::ProcessChangeNotification(const PlvServerMap* Map, PlvK2UEvent* Event)
{
    m_host->LogText(K2ULOG_RESULT, u"ProcessChangeNotification");
    // The path is the request's last text: it ends inside the buffer.
    m_request[sizeof m_request - 1] = 0;
    // The second byte of the closing WCHAR; one zero byte would not end a wide text.
    m_request[sizeof m_request - 2] = 0;
    ULONG Code = Event->Kind;
    // The first match decides and later branches are not tried, so the order matters. These codes
    // are compared whole and ahead of the bit tests: a relogin bit joined by other bits does not
    // count as a relogin.
    if (Code == ChangeRelogin) {
        m_host->HandleEvent(K2UEVT_AUTORELOGIN, Event, Map);
    } else if (Code == K2UCHANGE_LOGINWORKED || Code == K2UCHANGE_LOGINFAILED) {
        ConfirmCredentials(Map, Event);
    } else if (Code & ChangeLogout) {
        m_host->HandleEvent(K2UEVT_AUTOLOGOUT, Event, Map);
    } else if (Code & ChangePasswordExpired) {
        m_host->HandleEvent(K2UEVT_PASSWORDEXPIRED, Event, Map);
    } else if (Code & ChangeWritten) {
        // 0x12, saved together with saved-and-closed, raises K2UEVT_SAVEDANDCLOSED; 0x20, created,
        // raises K2UEVT_SAVED. A bare 0x2 is not in ChangeWritten and ends in the last branch,
        // with no console event.
        m_host->HandleEvent((Code & ChangeSavedAndClosed) ? K2UEVT_SAVEDANDCLOSED : K2UEVT_SAVED, Event, Map);
        NotifyChange(Map, Event, TRUE);
    } else if (Code & ChangeCheckinFailed) {
        m_host->HandleEvent(K2UEVT_CHECKINFAILED, Event, Map);
    } else if (Code & ChangeDeleteFailed) {
        m_host->HandleEvent(K2UEVT_DELETEFAILED, Event, Map);
        // A failed deletion alone, 0x40000, matches no notifier entry. With this bit it becomes
        // 0x41000 and goes out as id 1, a refresh of the parent.
        Event->Kind |= ChangeRefreshParent;
        NotifyChange(Map, Event, TRUE);
    } else if (Code & ChangeCheckinQueued) {
        m_host->HandleEvent(K2UEVT_CHECKINQUEUED, Event, Map);
    } else if (Code & ChangeOffline) {
        m_host->OnOfflineChange(Map, Event);
    } else if (Code & ChangeServerEvent) {
        // Server code 200 is handled as a change of the item, without the browser helper; the
        // others become console events.
        if (Event->Value1 == ServerEventAttributes)
            NotifyChange(Map, Event, FALSE);
        else
            m_host->HandleEvent(KindOfServerEvent(Event->Value1), Event, Map);
    } else {
        NotifyChange(Map, Event, TRUE);
    }
    return TRUE;
}

void k2uWindow::OnOfflineChange(const PlvServerMap* Map, const PlvK2UEvent* Event)
{
    ULONG Code = Event->Kind;
    if (!(Code & ChangeOffline))
        return;
    // A move takes precedence when the deleted bit is set too. Other offline changes are neither
    // shown nor reported.
    if (Code & ChangeOfflineMoved) {
        HandleEvent(K2UEVT_OFFLINEMOVED, Event, Map);
        ReportOfflineChange(256, Map, Event);
    } else if (Code & ChangeDeleted) {
        HandleEvent(K2UEVT_OFFLINEDELETED, Event, Map);
        ReportOfflineChange(2, Map, Event);
    }
}

void k2uWindow::ReportOfflineChange(DWORD Parameter, const PlvServerMap* Map, const PlvK2UEvent* Event)
{
    // Without a notifier the report is dropped; the console event has already been raised by then.
    if (m_notifier == NULL)
        return;
    WString Path;
    Path.Format(u"\\\\PLV@%s\\%s%s", MapFieldText(Map->ServerName).GetText(), u"Offline Files", k2uEventPath(Event));
    // Here the handle is the item's own, where PlvIpcChangeNotify passes the parent's for an item
    // change.
    m_notifier->Notify(NotifyOffline, Parameter, k2uTypedHandle(Event->HandleType, Event->HandleNumber), 0,
                       Path.GetText());
}
