// Shortcut mode: the store holds the shortcuts of one map (its owner), each
// an item-describing Server object, kept below the owner's registry entry
// as "Count" and "Shortcuts\Shortcut<n>".
#include "servermap/keypaths.h"
#include "servermap/server.h"
#include "servermap/serverstream.h"
#include "servermap/store.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/comreference.h"
#include "support/records/itemhandle.h"
#include "support/regkey.h"

#include <algorithm>
#include <string>

namespace {

// Added to the owner's Options for the CopyTo in ShortcutLoad alone and taken off again right
// after it.
constexpr LONG OwnerCopyOptions = 0x6000000;
// Set in the Options of a shortcut object, both when ShortcutLoad builds one and when ShortcutAdd
// takes one in.
constexpr LONG ShortcutItemOption = 0x20000000;
// With this flag a search that matches nothing fails with E_FAIL; without it ShortcutFind answers
// with a new blank server object. The cast is there because the value does not fit a signed LONG.
constexpr LONG FindNoBlank = (LONG)0x80000000;
// This length and the next leave out the terminating zero, so a buffer needs one character more.
constexpr int HandleTextChars = 31;
constexpr int TitleChars = 255;

// One shortcut between its key and its object.
struct ShortcutRecord {
    // The owner's InstanceId. WriteShortcut stores it as "ServerHandle", but ReadShortcut does not
    // read that value: after a load it comes from the present owner.
    DWORD OwnerId;
    // Travels as the InstanceId of the shortcut object, so ShortcutFind with 0x20 compares against
    // this number.
    DWORD MapHandle;
    SHORT ItemClass;
    DWORD ItemId;
    std::u16string Title;
    // Text form of ItemClass and ItemId, held in the object's CustomPropValue. A load derives the
    // two numbers from it; a save builds it from them when it is empty.
    std::u16string HandleText;
};

// The owner's entry key below the client key; empty for an index without one.
std::u16string EntryPathOf(IServer* owner)
{
    SHORT Index = 0;
    owner->get_MapIndex(&Index);
    // The cast through USHORT keeps a negative index from being sign-extended: -1 goes in as
    // 65535, not as 0xFFFFFFFF.
    ServerMapKeyPath Entry((DWORD)(USHORT)Index, NULL);
    if (!Entry.HasPath())
        return u"";
    LVClientRegistryKey Client(Entry.Path.c_str());
    return Client.GetPath();
}

// The getter's result is ignored. Value starts at 0, so a getter that fails without writing reads
// as 0.
LONG LongOf(IServer* server, HRESULT (IServer::*getter)(LONG*))
{
    LONG Value = 0;
    (server->*getter)(&Value);
    return Value;
}

// A failed getter and a NULL string both give empty text. The characters are copied into the
// result before the BSTR goes out of scope.
std::u16string TextOf(IServer* server, HRESULT (IServer::*getter)(BSTR*))
{
    LvBstr Text;
    return SUCCEEDED((server->*getter)(Text.Put())) && Text.Get() != NULL ? Text.Get() : u"";
}

// The putter gets a BSTR that lives just for this call, and its own result is passed on.
HRESULT PutText(IServer* server, HRESULT (IServer::*putter)(BSTR), const std::u16string& text)
{
    LvBstr Text(text.c_str());
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Text.Get());
    return (server->*putter)(Text.Get());
}

// chars may be at most TitleChars, the size of the local buffer. A missing value, one of another
// type and one too long for chars + 1 characters all give empty text with *found false.
std::u16string StringValue(HKEY key, const WCHAR* name, int chars, bool* found)
{
    WCHAR Text[TitleChars + 1] = {};
    DWORD Bytes = (DWORD)(chars + 1) * sizeof(WCHAR), Type = 0;
    LSTATUS Error = RegQueryValueExW(key, name, NULL, &Type, (BYTE*)Text, &Bytes);
    *found = Error == ERROR_SUCCESS && Type == REG_SZ;
    if (!*found)
        return u"";
    // Registry strings need not be stored with a terminator, so the last usable place is forced to
    // zero. With chars 31 the query may fill places 0 to 31, and place 31 is then cleared.
    Text[chars] = 0;
    return Text;
}

// A missing value or one of another type counts as 0; for "Count" that means no shortcuts.
DWORD DwordValue(HKEY key, const WCHAR* name)
{
    DWORD Value = 0, Bytes = sizeof Value, Type = 0;
    if (RegQueryValueExW(key, name, NULL, &Type, (BYTE*)&Value, &Bytes) != ERROR_SUCCESS || Type != REG_DWORD)
        return 0;
    return Value;
}

// Fills all of the record but OwnerId. The class and number are not stored on their own: they are
// parsed from the "LVHandle" text. A key that cannot be opened still gives a record, with
// MapHandle left as the caller set it.
void ReadShortcut(HKEY entry, int number, ShortcutRecord& record)
{
    WCHAR Name[40];
    _snwprintf(Name, 40, u"Shortcuts\\Shortcut%d", number);
    HKEY Key = NULL;
    bool Found = false;
    if (RegOpenKeyExW(entry, Name, 0, KEY_READ, &Key) == ERROR_SUCCESS) {
        record.MapHandle = DwordValue(Key, u"MapHandle");
        record.HandleText = StringValue(Key, u"LVHandle", HandleTextChars, &Found);
        // Found is overwritten here, so the test after the block concerns the title alone; a
        // missing handle text just stays empty.
        record.Title = StringValue(Key, u"Title", TitleChars, &Found);
        RegCloseKey(Key);
    }
    if (!Found)
        record.Title = u"[Untitled]";
    LVXITEM_StringHandle Handle(record.HandleText.c_str());
    record.ItemClass = (SHORT)Handle.GetType();
    // A whole class is stored by its name alone, which has no number.
    bool Numbered = wcschr(record.HandleText.c_str(), u'-') != NULL;
    // A text without a hyphen names a whole class, so the number is set to ItemNoId instead of
    // what the parser would return for it.
    record.ItemId = Numbered ? (DWORD)Handle.GetNumber() : ItemNoId;
}

// Changes the record as well as storing it: an empty HandleText is filled in and both texts are
// cut to their stored widths. A key that cannot be created is skipped silently, and the caller
// still counts the shortcut.
void WriteShortcut(HKEY entry, int number, ShortcutRecord& record)
{
    WCHAR Name[40];
    _snwprintf(Name, 40, u"Shortcuts\\Shortcut%d", number);
    HKEY Key = NULL;
    if (RegCreateKeyExW(entry, Name, 0, NULL, 0, KEY_WRITE, NULL, &Key, NULL) != ERROR_SUCCESS)
        return;
    RegSetValueExW(Key, u"ServerHandle", 0, REG_DWORD, (const BYTE*)&record.OwnerId, sizeof(DWORD));
    RegSetValueExW(Key, u"MapHandle", 0, REG_DWORD, (const BYTE*)&record.MapHandle, sizeof(DWORD));
    if (record.HandleText.empty()) {
        WCHAR Text[HandleTextChars + 1];
        LVXITEM_NumericHandle Handle(record.ItemClass, record.ItemId);
        Handle.Format(Text, NULL, HandleTextChars + 1);
        record.HandleText = Text;
    }
    // The stored values have these widths.
    record.HandleText.resize(std::min<size_t>(record.HandleText.size(), HandleTextChars));
    record.Title.resize(std::min<size_t>(record.Title.size(), TitleChars));
    // The byte count includes the terminator: a text of 5 characters is written as 6 characters,
    // 12 bytes.
    RegSetValueExW(Key, u"LVHandle", 0, REG_SZ, (const BYTE*)record.HandleText.c_str(),
                   (DWORD)(record.HandleText.size() + 1) * sizeof(WCHAR));
    RegSetValueExW(Key, u"Title", 0, REG_SZ, (const BYTE*)record.Title.c_str(),
                   (DWORD)(record.Title.size() + 1) * sizeof(WCHAR));
    RegCloseKey(Key);
}

}  // namespace

// The new store knows its owner but holds no shortcuts until Load is called. *out is NULL on
// failure, and the caller releases the store it gets.
HRESULT Store_NewShortcutStore(IServer* owner, IStore** out)
{
    *out = NULL;
    LvComPtr<CStore> Store;
    Store.Attach(new (std::nothrow) CStore);
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Store.Get());
    Store->SetShortcutOwner(owner);
    return Store->QueryInterface(IID_IStore, (void**)out);
}

// The store keeps a reference on the owner, released in the destructor. StoreOptShortcuts is what
// sends the public list methods to the Shortcut versions.
HRESULT CStore::SetShortcutOwner(IServer* owner)
{
    Reference_Replace(Owner, owner);
    Options |= StoreOptShortcuts;
    return S_OK;
}

// Empties the list and ends any walk, but leaves the registry and the owner alone. S_FALSE tells
// that there was no array to drop.
HRESULT CStore::ShortcutClose(LONG* pRes)
{
    *pRes = 0;
    bool HadArray = Shortcuts.GetCapacity() > 0;
    Shortcuts.DeleteAll();
    Position = -1;
    ShortcutCount = 0;
    return HadArray ? S_OK : S_FALSE;
}

// Starts from an empty list, so loading twice does not double the shortcuts. Each numbered key
// from 0 to Count - 1 becomes a server object that begins as a copy of the owner and is then given
// the item's own values.
HRESULT CStore::ShortcutLoad(LONG* pRes)
{
    ShortcutClose(pRes);
    if (Owner == NULL)
        return E_UNEXPECTED;
    std::u16string Path = EntryPathOf(Owner);
    HKEY Entry = NULL;
    if (Path.empty() || RegOpenKeyExW(HKEY_CURRENT_USER, Path.c_str(), 0, KEY_READ, &Entry) != ERROR_SUCCESS)
        Entry = NULL;
    // An owner without an entry key is no failure: the count is 0, the loop does not run and the
    // load succeeds with an empty list.
    DWORD Count = Entry != NULL ? DwordValue(Entry, u"Count") : 0;
    ShortcutCount = (LONG)Count;
    DWORD OwnerId = (DWORD)LongOf(Owner, &IServer::get_InstanceId);
    HRESULT Hr = S_OK;
    for (DWORD i = 0; i < Count && Hr == S_OK; i++) {
        ShortcutRecord Record = {OwnerId, 0, 0, 0, u"", u""};
        ReadShortcut(Entry, (int)i, Record);
        LvComPtr<IServer> Shortcut;
        Hr = NewServer(CLSCTX_ALL, Shortcut.Put());
        if (FAILED(Hr))
            break;
        // The shortcut takes the owner's settings, its password but not its name.
        LONG OwnerOptions = LongOf(Owner, &IServer::get_Options);
        // The owner is a live object that others may hold, so its Options are changed just around
        // the copy and put back whatever CopyTo answers.
        Owner->put_Options(OwnerOptions | OwnerCopyOptions);
        LONG Copied = 0;
        Owner->CopyTo(Shortcut.Get(), &Copied);
        Owner->put_Options(OwnerOptions);
        // From here on the copied values are overwritten. This must follow CopyTo, which would
        // otherwise put the owner's values over the shortcut's.
        Shortcut->put_Options(LongOf(Shortcut.Get(), &IServer::get_Options) | ShortcutItemOption);
        Shortcut->put_MapIndex((SHORT)i);
        Shortcut->put_HostServer((LONG)Record.OwnerId);
        Shortcut->put_InstanceId((LONG)Record.MapHandle);
        Shortcut->put_FolderType(Record.ItemClass);
        Shortcut->put_FolderHandle((LONG)Record.ItemId);
        PutText(Shortcut.Get(), &IServer::put_Name, Record.Title);
        PutText(Shortcut.Get(), &IServer::put_CustomPropValue, Record.HandleText);
        if (FAILED(Shortcuts.Add(Shortcut.Get())))
            Hr = E_FAIL;
    }
    if (Entry != NULL)
        RegCloseKey(Entry);
    if (Hr != S_OK)
        return Hr;
    // Reached only when each of the Count shortcuts was built and added; after a failure Loaded
    // keeps its former value.
    Loaded = TRUE;
    return S_OK;
}

// Replaces what is stored below the entry with the present list. The entry key itself must already
// exist, else the save fails with E_FAIL before anything is deleted.
HRESULT CStore::ShortcutSave(LONG* pRes)
{
    if (Owner == NULL)
        return E_UNEXPECTED;
    std::u16string Path = EntryPathOf(Owner);
    HKEY Entry = NULL;
    if (Path.empty() ||
        RegOpenKeyExW(HKEY_CURRENT_USER, Path.c_str(), 0, KEY_READ | KEY_WRITE, &Entry) != ERROR_SUCCESS)
        return E_FAIL;
    // Every shortcut is written again, numbered from 0.
    RegDeleteTreeW(Entry, u"Shortcuts");
    DWORD OwnerId = (DWORD)LongOf(Owner, &IServer::get_InstanceId);
    DWORD Written = 0;
    HRESULT Hr = S_OK;
    // Empty slots answer S_FALSE and are passed over. Written, not i, numbers the keys, so they
    // have no gaps: shortcuts in slots 0 and 2 become Shortcut0 and Shortcut1, with Count 2.
    for (int i = 0; i < Shortcuts.GetCapacity(); i++) {
        LvComPtr<IServer> Item;
        Hr = Shortcuts.GetAt(i, Item.Put());
        if (Hr == S_FALSE)
            continue;
        if (FAILED(Hr))
            break;
        SHORT Class = 0;
        Item->get_FolderType(&Class);
        ShortcutRecord Record = {OwnerId,
                                 (DWORD)LongOf(Item.Get(), &IServer::get_InstanceId),
                                 Class,
                                 (DWORD)LongOf(Item.Get(), &IServer::get_FolderHandle),
                                 TextOf(Item.Get(), &IServer::get_Name),
                                 TextOf(Item.Get(), &IServer::get_CustomPropValue)};
        Item.Reset();
        WriteShortcut(Entry, (int)Written, Record);
        Written++;
    }
    if (FAILED(Hr)) {
        RegCloseKey(Entry);
        return Hr;
    }
    ShortcutCount = (LONG)Written;
    // Count goes in last, after the keys it covers, since ShortcutLoad reads exactly the numbers
    // below it.
    LSTATUS Error = RegSetValueExW(Entry, u"Count", 0, REG_DWORD, (const BYTE*)&Written, sizeof Written);
    RegCloseKey(Entry);
    return Error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(Error);
}

// Accepts only an object for which ServerObjectOf finds a CServer, because the option and state
// word are set directly on it. They are changed only once the list has taken the shortcut.
HRESULT CStore::ShortcutAdd(IDispatch* pServer, LONG* pRes)
{
    *pRes = 0;
    CServer* Shortcut = ServerObjectOf(pServer);
    if (Shortcut == nullptr)
        return E_INVALIDARG;
    HRESULT Hr = Shortcuts.Add(Shortcut->GetIServer());
    if (SUCCEEDED(Hr)) {
        Shortcut->Options |= ShortcutItemOption;
        Shortcut->SetStateWord(Shortcut->StateWord() & ~ServerStateDisconnected);
    }
    Position = Shortcuts.GetPosition();
    return Hr;
}

// An object that is no server, or is not in the list, gives S_FALSE with E_INVALIDARG left in
// *pRes. The match is made by IndexOf on the interface pointer passed in.
HRESULT CStore::ShortcutRemove(IDispatch* pServer, LONG* pRes)
{
    *pRes = (LONG)E_INVALIDARG;
    LvComPtr<IServer> Server;
    if (FAILED(pServer->QueryInterface(IID_IServer, Server.PutVoid())))
        return S_FALSE;
    int Slot = Shortcuts.IndexOf(Server.Get());
    Server.Reset();
    if (Slot < 0)
        return S_FALSE;
    Shortcuts.RemoveAt(Slot);
    *pRes = 0;
    // The list closes up and the shortcut that took the slot is the next
    // one: the walk starts over and passes the slots before it.
    Shortcuts.Reset();
    // With five shortcuts and slot 2 removed, four remain and two are passed over, so the next one
    // is the former fourth. The limit by GetCount keeps the walk from running beyond the shortened
    // list.
    int Steps = Slot < Shortcuts.GetCount() ? Slot : Shortcuts.GetCount();
    for (int i = 0; i < Steps; i++) {
        LvComPtr<IServer> Skipped;
        Shortcuts.Next(Skipped.Put());
    }
    Position = Shortcuts.GetPosition();
    return S_OK;
}

// Position mirrors the list's own cursor and must be copied after each call that moves it.
HRESULT CStore::ShortcutReset(LONG* pRes)
{
    HRESULT Hr = Shortcuts.Reset();
    Position = Shortcuts.GetPosition();
    *pRes = Hr == S_OK ? 0 : StoreNoMoreItems;
    return Hr;
}

// *pRes speaks of what follows, not of the shortcut returned: the last one comes back with S_OK
// and StoreNoMoreItems. checkPosition makes a call without a current position fail; get_NextItem
// passes false and leaves the decision to the list.
HRESULT CStore::ShortcutNext(LONG* pRes, IServer** ppServer, bool checkPosition)
{
    *ppServer = NULL;
    *pRes = StoreNoMoreItems;
    if (checkPosition && Position < 0)
        return E_UNEXPECTED;
    HRESULT Hr = Shortcuts.Next(ppServer);
    if (Hr == S_OK && Shortcuts.GetCurrent() != NULL)
        *pRes = 0;
    Position = Shortcuts.GetPosition();
    return Hr;
}

// Searches by one criterion and returns the first match in slot order. When no criterion bit is
// set the loop is skipped, and the result is the same as for no match.
HRESULT CStore::ShortcutFind(VARIANT* vCriteria, LONG Flags, IServer** ppServer)
{
    const VARIANT& Criterion = *vCriteria;
    // The order ranks the criteria when several bits are set: Flags 0x28 searches by 0x20 and
    // ignores 0x8.
    const LONG Order[] = {0x1, 0x2, 0x20, 0x10, 0x8};
    LONG Bit = 0;
    for (LONG Candidate : Order)
        if (Bit == 0 && (Flags & Candidate) != 0)
            Bit = Candidate;
    bool Text = Criterion.vt == VT_BSTR && Criterion.bstrVal != NULL;
    LONG Number = 0;
    if (Bit == 0x1 || Bit == 0x2) {
        if (!Text)
            return E_INVALIDARG;
    } else if (Bit == 0x20) {
        if (Criterion.vt == VT_I4)
            Number = Criterion.lVal;
        else if (Text) {
            // Accepts text with the tag or digits alone: "Shortcut-12" skips the 9 characters of
            // the tag and gives 12, and so does "12". Reading stops at the first other character,
            // and text without digits gives 0.
            const WCHAR* Tag = wcsstr(Criterion.bstrVal, u"Shortcut-");
            for (const WCHAR* Digit = Tag != nullptr ? Tag + 9 : Criterion.bstrVal; *Digit >= u'0' && *Digit <= u'9';
                 Digit++)
                Number = (LONG)((ULONG)Number * 10 + (ULONG)(*Digit - u'0'));
        } else
            return E_INVALIDARG;
    } else if (Bit == 0x10) {
        // Zero is refused because LongOf also gives 0 for a value it could not read.
        if (Criterion.vt != VT_I4 || Criterion.lVal == 0)
            return E_INVALIDARG;
        Number = Criterion.lVal;
    } else if (Bit == 0x8) {
        if (Criterion.vt != VT_I2 || Criterion.iVal == 0)
            return E_INVALIDARG;
        Number = Criterion.iVal;
    }
    for (int i = 0; Bit != 0 && i < Shortcuts.GetCapacity(); i++) {
        LvComPtr<IServer> Item;
        HRESULT Hr = Shortcuts.GetAt(i, Item.Put());
        if (Hr == S_FALSE)
            continue;
        LV_RETURN_IF_FAILED(Hr);
        bool Match;
        if (Bit == 0x1)
            Match = _wcsicmp(TextOf(Item.Get(), &IServer::get_Name).c_str(), Criterion.bstrVal) == 0;
        else if (Bit == 0x2)
            Match = _wcsicmp(TextOf(Item.Get(), &IServer::get_LumavaultAddress).c_str(), Criterion.bstrVal) == 0;
        else if (Bit == 0x20)
            Match = LongOf(Item.Get(), &IServer::get_InstanceId) == Number;
        else if (Bit == 0x10)
            Match = LongOf(Item.Get(), &IServer::get_FolderHandle) == Number;
        else {
            SHORT Type = 0;
            Item->get_FolderType(&Type);
            Match = Type == (SHORT)Number;
        }
        if (Match)
            return Item->QueryInterface(IID_IServer, (void**)ppServer);
    }
    if (Flags & FindNoBlank)
        return E_FAIL;
    return NewServer(CLSCTX_ALL, ppServer);
}

// Each call makes a new store on this map, so two callers do not share a list or a position.
HRESULT CServer::get_ShortcutStore(IStore** pVal)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pVal));
    // Only a stored map has an entry to keep shortcuts below.
    if (Options & (ServerOptNotStored | ServerOptServerItem))
        return E_INVALIDARG;
    return Store_NewShortcutStore(GetIServer(), pVal);
}
