// Notices of a changed item to the redirector and the change monitor, and
// the edit hand-over of a downloaded document through the change monitor.
#include "items/itembinding.h"
#include "items/itemnotices.h"
#include "items/itemfields.h"
#include "items/itemfind.h"
#include "items/itemstatus.h"
#include "items/localworkfile.h"

#include "outside.h"
#include "netdrv/mrx/inc/plvmrxio.h"
#include "support/driverclient.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/records/itemhandle.h"
#include "support/records/lvxinfoblock.h"
#include "support/texthelpers.h"
#include "support/variantholder.h"

#include "win32/win32case.h"

#include <cstring>
#include <string>

namespace {

// Server options: Name gives the network name.
constexpr LONG ServerOptNetworkName = 0x800000;
// Item options: no change notices.
constexpr DWORD OptNoChangeNotices = 0x400000;

// Change bits of the record.
constexpr USHORT RecordCreatedOrModified = 0x10;
constexpr USHORT RecordDeleted = 0x20;
constexpr USHORT RecordProperties = 0x40;
constexpr DWORD RecordLockedAttribute = 0x1000000;

// The head holds the 32-byte user key at offset 4 and the handle text at offset 40. The entry
// follows at 200.
constexpr DWORD RecordHead = 200;
// 79 UTF-16 units from offset 40 end at 198, so two zero bytes remain before the entry as the
// terminator.
constexpr DWORD HandleChars = 79;
// The five strings' NULs and eight spare zero bytes.
constexpr DWORD RecordTail = 13;

// Change-monitor events.
constexpr DWORD EventParent = 16;
constexpr DWORD EventFolderDeleted = 4;
constexpr DWORD EventFolderModified = 2;
constexpr DWORD EventFolderOther = 1;
constexpr DWORD EventLocked = 0x10000;
constexpr DWORD EventUnlocked = 0x20000;
constexpr DWORD EventEditHandOver = 0x20000000;

// Hand-over states and times.
constexpr DWORD StateTaken = 0x100000;
constexpr DWORD StateDone = 0x200000;
constexpr DWORD StateFailed = 0x400000;
constexpr DWORD PollMs = 250;
constexpr DWORD UntakenMs = 10000;
constexpr DWORD TakenMs = 300000;

// The getter's result is not looked at. A NULL string has SysStringLen 0, so it gives an empty
// text.
std::u16string ItemText(IItemObj* item, HRESULT (IItemObj::*get)(BSTR*))
{
    LvBstr Text;
    (item->*get)(Text.Put());
    return std::u16string(Text.Get() != NULL ? Text.Get() : u"", SysStringLen(Text.Get()));
}

// Gives 0 when the getter leaves the value unset, so callers cannot tell that from a real 0.
LONG ItemNumber(IItemObj* item, HRESULT (IItemObj::*get)(LONG*))
{
    LONG Value = 0;
    (item->*get)(&Value);
    return Value;
}

void PutTime(BYTE* at, const FILETIME& time)
{
    Lvx_Put32(at, time.dwLowDateTime);
    Lvx_Put32(at + 4, time.dwHighDateTime);
}

void Put64(BYTE* at, LONGLONG value)
{
    Lvx_Put32(at, (DWORD)(ULONGLONG)value);
    Lvx_Put32(at + 4, (DWORD)((ULONGLONG)value >> 32));
}

// Several kinds share a bit, so the receiver tells them apart by the fields filled in. An unknown
// kind gives 0.
USHORT ChangeBits(LONG kind)
{
    switch (kind) {
    case ItemChangeModified:
    case ItemChangeCreated:
        return RecordCreatedOrModified;
    case ItemChangeDeleted:
        return RecordDeleted;
    case ItemChangeNewVersion:
    case ItemChangeLock:
        return RecordProperties;
    default:
        return 0;
    }
}

// A handle text's type (a custom class by its registered number) and number.
void NumbersOfHandle(const std::u16string& text, DWORD* type, DWORD* number)
{
    LVXITEM_StringHandleOfCustomClass Handle(text.c_str());
    // A type of zero or below is stored as 0, so a negative result never turns into a huge DWORD.
    int Type = Handle.GetType();
    *type = Type > 0 ? (DWORD)Type : 0;
    *number = (DWORD)Handle.GetNumber();
}

HRESULT ServerOf(CItemObj* item, IDispatch** server)
{
    LONG Error = 0;
    HRESULT Hr = GetServerMap(item, server, &Error);
    // Success without a server becomes a failure, so callers need to test only the HRESULT before
    // using the pointer.
    if (SUCCEEDED(Hr) && *server == NULL)
        Hr = E_FAIL;
    return Hr;
}

LONG ServerNumber(IDispatch* server, const WCHAR* name)
{
    LvVariant Value;
    LONG Number = 0;
    // The variant's type is checked before lVal is read. A failed read or another type leaves 0.
    if (SUCCEEDED(Dispatch_GetProperty(server, name, VT_I4, Value.Put())) && Value.Get()->vt == VT_I4)
        Number = Value.Get()->lVal;
    return Number;
}

void PutServerOptions(IDispatch* server, LONG options)
{
    VARIANT Value;
    VariantInit(&Value);
    Value.vt = VT_I4;
    Value.lVal = options;
    Dispatch_PutProperty(server, u"Options", Value);
}

HRESULT Win32Result()
{
    // HRESULT_FROM_WIN32(0) is S_OK, so a failed call that left no error code is reported as
    // E_FAIL instead.
    DWORD Error = GetLastError();
    return Error == 0 ? E_FAIL : HRESULT_FROM_WIN32(Error);
}

LvComPtr<IIpcChangeNotifier> NewNotifier(HRESULT* hr)
{
    LvComPtr<IIpcChangeNotifier> Notifier;
    *hr = CoCreateInstance(CLSID_IpcChangeNotifier, NULL, CLSCTX_INPROC_SERVER, IID_IIpcChangeNotifier,
                           Notifier.PutVoid());
    if (FAILED(*hr))
        return nullptr;
    return Notifier;
}

}  // namespace

bool LvSysuserIdOfCaller(BYTE key[32])
{
    SysuserId Key;
    BOOL Fits = DriverClient_CallerKey(&Key);
    memcpy(key, Key.Name, sizeof Key.Name);
    return Fits != FALSE;
}

// Builds \\PLV@name\share. The share is Home for a FolderType below 2, and otherwise the class
// name and folder handle: class Abc with handle 5 gives Abc-5.
int LvDriveShareName(IDispatch* server, WString& text)
{
    LONG Options = ServerNumber(server, u"Options");
    // The option changes what Name returns, so it is set just for that read. The saved options go
    // back right after, because the server object is shared with its other users.
    PutServerOptions(server, Options | ServerOptNetworkName);
    std::u16string Name = LvDispatchText(server, u"Name");
    PutServerOptions(server, Options);
    LONG FolderType = ServerNumber(server, u"FolderType");
    std::u16string Share = u"Home";
    if (FolderType >= 2) {
        LVXITEM_NumericHandleOfCustomClass Class(FolderType);
        WString Folder;
        Folder.Format(u"%s-%d", Class.GetClassName(), (int)ServerNumber(server, u"FolderHandle"));
        Share = Folder.GetText() != NULL ? Folder.GetText() : u"";
    }
    text.Format(u"\\\\PLV@%s\\%s", Name.c_str(), Share.c_str());
    return text.GetLength();
}

// Packs the item and its parent into the object id: number at 0, type at 4, parent number at 6,
// parent type at 10. Bytes 12 to 15 stay zero from the memset.
void LvFileIdOfItem(CItemObj* item, FILE_ID_DESCRIPTOR* descriptor)
{
    memset(descriptor, 0, sizeof *descriptor);
    descriptor->dwSize = sizeof *descriptor;
    descriptor->Type = ObjectIdType;
    std::u16string Handle = ItemText(item, &IItemObj::get_Handle);
    std::u16string Parent = ItemText(item, &IItemObj::get_ParentHandle);
    DWORD Type, Number, ParentType = 0, ParentNumber = 0;
    NumbersOfHandle(Handle, &Type, &Number);
    // An item without a parent, or one that names itself as parent, keeps zeros in the parent
    // fields.
    if (!Parent.empty() && Parent != Handle)
        NumbersOfHandle(Parent, &ParentType, &ParentNumber);
    BYTE* Id = (BYTE*)&descriptor->ObjectId;
    Lvx_Put32(Id, Number);
    Lvx_Put16(Id + 4, (WORD)Type);
    Lvx_Put32(Id + 6, ParentNumber);
    Lvx_Put16(Id + 10, (WORD)ParentType);
}

// Lays out one block: the head, a PlvEntryInfo, then five NUL-terminated UTF-8 strings. Which
// entry fields are filled depends on the kind of change, and the rest stay zero.
std::vector<BYTE> LvItemChangeRecord(CItemObj* item, const ItemChangeFacts& facts)
{
    std::u16string Handle = ItemText(item, &IItemObj::get_Handle);
    std::u16string Parent = ItemText(item, &IItemObj::get_ParentHandle);
    std::u16string FileName = ItemText(item, &IItemObj::get_ValidatedFileName);
    std::u16string Title = ItemText(item, &IItemObj::get_Title);
    if (Parent == Handle)
        Parent.clear();
    // The title stands in for a missing file name. It is sent separately only when it differs from
    // the file name, so the same text never goes out twice.
    if (FileName.empty()) {
        FileName = Title;
        Title.clear();
    } else if (Title == FileName) {
        Title.clear();
    }
    // The fourth string is always empty but still takes up its NUL, which keeps the title in fifth
    // place.
    std::string Strings[] = {Wide_ToUtf8(Handle), Wide_ToUtf8(Parent), Wide_ToUtf8(FileName), std::string(),
                             Wide_ToUtf8(Title)};
    size_t Total = sizeof(PlvEntryInfo) + RecordHead + RecordTail;
    for (const std::string& S : Strings)
        Total += S.size();
    // The zero fill supplies the string terminators, the spare tail and every field not written
    // below.
    std::vector<BYTE> Record(Total, 0);
    BYTE* At = Record.data();
    memcpy(At + 4, facts.UserKey, 32);
    for (size_t I = 0; I < Handle.size() && I < HandleChars; I++)
        Lvx_Put16(At + 40 + 2 * I, (WORD)Handle[I]);

    LONG Base = ItemNumber(item, &IItemObj::get_BaseTypeNum);
    LONG Length = ItemNumber(item, &IItemObj::get_Length);
    PlvEntryInfo Entry = {};
    // Size counts from the entry onward and leaves out the head. Strings of 30 bytes in total give
    // sizeof(PlvEntryInfo) + 43.
    Entry.Size = (USHORT)(Total - RecordHead);
    Entry.Index = ChangeBits(facts.Kind);
    Entry.ObjectType = (USHORT)Base;
    Entry.ParentCount = (USHORT)ItemNumber(item, &IItemObj::get_ParentCount);
    BYTE* E = At + RecordHead;
    // Only the members before CreationTime are copied from the struct. Those from there on are
    // written one by one at their offsets.
    memcpy(E, &Entry, offsetof(PlvEntryInfo, CreationTime));
    bool CreatedOrModified = facts.Kind == ItemChangeModified || facts.Kind == ItemChangeCreated;
    if (CreatedOrModified)
        PutTime(E + offsetof(PlvEntryInfo, CreationTime), facts.Now);
    if (facts.Kind == ItemChangeLock)
        PutTime(E + offsetof(PlvEntryInfo, LastAccessTime), facts.Now);
    if (CreatedOrModified || facts.Kind == ItemChangeNewVersion)
        PutTime(E + offsetof(PlvEntryInfo, LastWriteTime), facts.Now);
    // A new version sends the length whatever the base type, a modification only for base type 3.
    // Base type 2 reports its length as AllocationSize instead.
    if ((facts.Kind == ItemChangeModified && Base == 3) || facts.Kind == ItemChangeNewVersion)
        Put64(E + offsetof(PlvEntryInfo, EndOfFile), Length);
    if (CreatedOrModified && Base == 2)
        Put64(E + offsetof(PlvEntryInfo, AllocationSize), Length);
    // An unlock carries the same change bit and access time as a lock, but leaves the attribute
    // and the lock owner zero.
    if (facts.Kind == ItemChangeLock && facts.Locked) {
        Lvx_Put32(E + offsetof(PlvEntryInfo, Attributes), RecordLockedAttribute);
        Lvx_Put32(E + offsetof(PlvEntryInfo, LockOwnerId), facts.UserHandle);
    }
    if (CreatedOrModified)
        Lvx_Put32(E + offsetof(PlvEntryInfo, OwnerId), facts.UserHandle);
    if (facts.Kind == ItemChangeNewVersion)
        Lvx_Put32(E + offsetof(PlvEntryInfo, ModifierId), facts.UserHandle);
    BYTE* Text = E + sizeof(PlvEntryInfo);
    for (const std::string& S : Strings) {
        memcpy(Text, S.data(), S.size());
        // The extra byte steps over the NUL already in place. After the fifth string the eight
        // spare bytes remain.
        Text += S.size() + 1;
    }
    return Record;
}

// Collects the facts from the server, builds the record, then opens the item by id on its share
// and passes the record to the driver with a control code. The first step that fails decides the
// result.
HRESULT LvNotifyRedirectorOfItemChange(CItemObj* item, LONG kind, bool locked)
{
    LvComPtr<IDispatch> Server;
    HRESULT Hr = ServerOf(item, Server.Put());
    LV_RETURN_IF_FAILED(Hr);
    ItemChangeFacts Facts = {};
    Facts.Kind = kind;
    Facts.Locked = locked;
    Facts.UserHandle = (DWORD)ServerNumber(Server.Get(), u"UserHandle");
    GetSystemTimeAsFileTime(&Facts.Now);
    LvSysuserIdOfCaller(Facts.UserKey);
    WString Share;
    LvDriveShareName(Server.Get(), Share);
    Server.Reset();
    FILE_ID_DESCRIPTOR Id;
    LvFileIdOfItem(item, &Id);
    std::vector<BYTE> Record;
    try {
        Record = LvItemChangeRecord(item, Facts);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }

    const DWORD Sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // OpenFileById needs a handle on the same volume, and the share's root serves as that. No
    // access rights are asked for, and opening a directory requires FILE_FLAG_BACKUP_SEMANTICS.
    HANDLE Volume = CreateFileW(Share.GetText(), 0, Sharing, NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (Volume == INVALID_HANDLE_VALUE)
        return Win32Result();
    HANDLE File = OpenFileById(Volume, &Id, GENERIC_READ | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA, Sharing, NULL,
                               FILE_FLAG_BACKUP_SEMANTICS);
    if (File == INVALID_HANDLE_VALUE) {
        // The error is read before CloseHandle, which could overwrite the thread's last error. The
        // control call below keeps the same order.
        Hr = Win32Result();
        CloseHandle(Volume);
        return Hr;
    }
    DWORD Returned = 0;
    Hr = DeviceIoControl(File, FSCTL_PLVMRX_SETITEMINFO, Record.data(), (DWORD)Record.size(), NULL, 0, &Returned, NULL)
             ? S_OK
             : Win32Result();
    CloseHandle(File);
    CloseHandle(Volume);
    return Hr;
}

// Sends a notice for the item's parents, then one about the item itself if it is a folder or a
// locked or unlocked document. The return value is that of the last notice sent.
HRESULT LvNotifyChangeMonitor(CItemObj* item, LONG kind)
{
    if (item->m_options & OptNoChangeNotices)
        return S_OK;
    LvComPtr<IDispatch> Server;
    LV_RETURN_HR_IF(E_FAIL, FAILED(ServerOf(item, Server.Put())));
    std::u16string Address = LvDispatchText(Server.Get(), u"LumavaultAddress");
    Server.Reset();
    LvComPtr<IEnumObj> Parents;
    {
        LvComPtr<IDispatch> ParentsDisp;
        // Without an enumerator the loop is skipped and FirstParent stays 0, but the item's own
        // notice still goes out.
        if (SUCCEEDED(item->EnumObjects(1, ParentsDisp.Put())) && ParentsDisp)
            ParentsDisp->QueryInterface(IID_IEnumObj, Parents.PutVoid());
    }
    HRESULT Hr = S_OK;
    LvComPtr<IIpcChangeNotifier> Notifier = NewNotifier(&Hr);
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, Notifier.Get());
    LONG Base = ItemNumber(item, &IItemObj::get_BaseTypeNum);
    DWORD ItemId = LvPackedItemId(ItemNumber(item, &IItemObj::get_TypeNum), ItemNumber(item, &IItemObj::get_HandleNum));
    std::u16string ItemHandle = ItemText(item, &IItemObj::get_Handle);
    DWORD FirstParent = 0;
    bool First = true;
    LONG Result = 0;
    if (Parents)
        Parents->reset(&Result);
    // A nonzero Result from Next ends the loop only after the parent delivered with it has been
    // handled.
    while (Parents && Result == 0) {
        LvComPtr<IItemObj> Parent;
        {
            LvComPtr<IDispatch> ParentDisp;
            if (FAILED(Parents->Next(&Result, ParentDisp.Put())) || !ParentDisp)
                break;
            ParentDisp->QueryInterface(IID_IItemObj, Parent.PutVoid());
        }
        if (!Parent)
            break;
        DWORD ParentId = LvPackedItemId(ItemNumber(Parent.Get(), &IItemObj::get_TypeNum),
                                        ItemNumber(Parent.Get(), &IItemObj::get_HandleNum));
        std::u16string Text = Address + ItemText(Parent.Get(), &IItemObj::get_Handle) + u"\\" + ItemHandle;
        Parent.Reset();
        if (First)
            FirstParent = ParentId;
        // For a lock change the first parent gets no notice here. Its id travels in the lock event
        // below, so of three parents two are notified in this loop.
        if (!(First && kind == ItemChangeLock))
            Hr = Notifier->Notify(EventParent, (DWORD)kind, ParentId, 0, Text.c_str());
        First = false;
    }
    Parents.Reset();
    if (Base == 2) {
        // Deletion and modification carry the first parent's id. Other kinds use the general
        // folder event with 0 in its place.
        DWORD Event = kind == ItemChangeDeleted ? EventFolderDeleted
                      : kind == ItemChangeModified ? EventFolderModified
                                                   : EventFolderOther;
        Hr = Notifier->Notify(Event, Event == EventFolderOther ? 0 : FirstParent, ItemId, 0, Address.c_str());
    } else if (Base == 3 && kind == ItemChangeLock) {
        VARIANT_BOOL Locked = VARIANT_FALSE;
        // The lock state is read from the item now, since the caller passes only the kind of
        // change.
        item->get_IsLocked(&Locked);
        Hr = Notifier->Notify(Locked ? EventLocked : EventUnlocked, FirstParent, ItemId, 0, Address.c_str());
    }
    return Hr;
}

// Offers the work file to the change monitor and blocks until the hand-over is done, fails or
// times out. Done gives S_OK, a reported failure E_FAIL with status 0, and a timeout S_FALSE with
// the reason in status.
HRESULT WaitForEditHandOver(CItemObj* item, LONG* status)
{
    MakeLocalWorkFile(item, false);
    WString Path;
    GetStringProp(item, ItemPropName, Path);
    HRESULT Hr = S_OK;
    LvComPtr<IIpcChangeNotifier> Notifier = NewNotifier(&Hr);
    if (!Notifier) {
        *status = LVOSTR_E_SYSRES;
        return Hr;
    }
    // File points into Path, so Path must stay alive and unchanged until EndWait. The same Id and
    // File go to all three notifier calls.
    const WCHAR* File = Path.GetText() != NULL ? Path.GetText() : u"";
    DWORD Id = LvPackedItemId(ItemNumber(item, &IItemObj::get_TypeNum), ItemNumber(item, &IItemObj::get_HandleNum));
    // A refused notice returns S_FALSE with a status, while a notifier that could not be created
    // returns its own failing HRESULT.
    if (FAILED(Notifier->Notify(EventEditHandOver, (DWORD)item->m_serverMapId, Id, 0, File))) {
        Notifier.Reset();
        *status = LVOSTR_E_SYSRES;
        return S_FALSE;
    }
    DWORD Start = GetTickCount();
    bool Taken = false;
    bool Failed = false;
    LONG Status = 0;
    for (;;) {
        // State starts from zero in each round, while Taken is remembered across rounds. Done is
        // tested before failed, so it wins if both bits are set.
        DWORD State = 0, Extra = 0;
        Notifier->QueryState(0, &State, &Extra, Id, File);
        if (State & StateTaken)
            Taken = true;
        if (State & StateDone)
            break;
        if (State & StateFailed) {
            Failed = true;
            break;
        }
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to 0x100
        // gives 0x200, or 512 ms.
        DWORD Elapsed = GetTickCount() - Start;
        if (!Taken && Elapsed >= UntakenMs) {
            Status = LVOSTR_E_PLUGIN;
            break;
        }
        // This limit also runs from Start, not from the moment of taking: a hand-over taken after
        // 9 seconds has 291 left.
        if (Taken && Elapsed >= TakenMs) {
            Status = LVOSTR_E_BADLINK;
            break;
        }
        Sleep(PollMs);
    }
    // Every way out of the loop comes through here, timeouts and failures included, so the wait is
    // ended each time.
    Notifier->EndWait(0, 0, 0, Id, File);
    Notifier.Reset();
    *status = Status;
    if (Failed)
        return E_FAIL;
    return Status != 0 ? S_FALSE : S_OK;
}
