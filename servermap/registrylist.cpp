/*
 * Moves server maps between the registry, where each is a "Server" subkey with a number, and a
 * PersistIpcServerMaps list. LoadAll enumerates the subkeys, reads each one, repairs host links
 * and doubled handles among those it keeps, and only then commits them to the list; if handles
 * changed, it calls SaveAll. SaveAll writes the list back and deletes the subkeys it did not
 * write, unless the flags say the list is incomplete. The entry number ties both directions
 * together: Read puts it into the low byte of MapDataLow, and ServerMapRegistry_EntryOf rebuilds
 * the subkey name from it.
 */
#include "servermap/registrylist.h"

#include "support/regkey.h"

#include <ctime>
#include <set>

namespace {

constexpr DWORD PlaceholderHandle = 0x10000000;
constexpr DWORD TextLimit = 4096;
const WCHAR* const Unspecified = u"(Unspecified)";

// The texts of the entry, in the order they are read, with their slots.
const std::pair<const WCHAR*, int> EntryTexts[] = {
    {u"BaseURL", SlotBaseURL}, {u"UserName", SlotUserName}, {u"Proxy", SlotProxy},
    {u"WipDir", SlotWipDir},   {u"Domain", SlotDomain},     {u"ClassSchemaVersion", SlotClassSchemaVersion},
};

// The list key's root and full path under the client key.
struct ListPath {
    // Key must stay the first member: members are initialised in the order of their declaration,
    // and Root and Path are taken from Key.
    explicit ListPath(const WCHAR* listKey) : Key(listKey), Root(Key.GetRoot()), Path(Key.GetPath()) {}
    std::u16string Of(const std::u16string& name) const { return Path + u"\\" + name; }
    LVClientRegistryKey Key;
    HKEY Root;
    std::u16string Path;
};

// A text of another type than REG_SZ, or one longer than TextLimit characters, counts as missing.
// text then keeps its old content, so a caller that reuses the variable has to test the result.
bool ReadText(HKEY key, const WCHAR* name, std::u16string& text)
{
    WCHAR Buffer[TextLimit + 1];
    DWORD Type = 0, Bytes = TextLimit * sizeof(WCHAR);
    if (RegQueryValueExW(key, name, NULL, &Type, (BYTE*)Buffer, &Bytes) != ERROR_SUCCESS || Type != REG_SZ)
        return false;
    // Registry strings need not be stored with a terminator. Bytes was limited to TextLimit
    // characters, so the extra element of Buffer has room for this one.
    Buffer[Bytes / sizeof(WCHAR)] = 0;
    text = Buffer;
    return true;
}

DWORD ReadDword(HKEY key, const WCHAR* name, DWORD fallback)
{
    DWORD Value = 0, Type = 0, Bytes = sizeof Value;
    if (RegQueryValueExW(key, name, NULL, &Type, (BYTE*)&Value, &Bytes) != ERROR_SUCCESS || Type != REG_DWORD)
        return fallback;
    return Value;
}

LSTATUS WriteText(HKEY key, const WCHAR* name, const WCHAR* text)
{
    // The size includes the terminator: "ab" is written as 6 bytes.
    return RegSetValueExW(key, name, 0, REG_SZ, (const BYTE*)text, (DWORD)(wcslen(text) + 1) * sizeof(WCHAR));
}

LSTATUS WriteDword(HKEY key, const WCHAR* name, DWORD value)
{
    return RegSetValueExW(key, name, 0, REG_DWORD, (const BYTE*)&value, sizeof value);
}

// The host of an address: after "://", up to a ':' or else a '/'.
std::u16string HostOf(const std::u16string& address)
{
    std::u16string Cut = address.substr(0, 259);
    size_t Start = Cut.find(u"://");
    if (Start == std::u16string::npos)
        return {};
    std::u16string Rest = Cut.substr(Start + 3);
    size_t End = Rest.find(u':');
    if (End == std::u16string::npos)
        End = Rest.find(u'/');
    return Rest.substr(0, End);
}

// Fills the locale list and, when the key's default value names one of the subkeys, its index. The
// caller must have set MapDefaultLocale to "none" beforehand, because it is written only on a
// match.
void ReadLocales(HKEY entry, LVSERVERMAPINFO& map)
{
    HKEY Locales;
    if (RegOpenKeyExW(entry, u"Locales", 0, KEY_READ, &Locales) != ERROR_SUCCESS)
        return;
    WCHAR Default[17] = {};
    DWORD Type = 0, Bytes = 16 * sizeof(WCHAR);
    if (RegQueryValueExW(Locales, NULL, NULL, &Type, (BYTE*)Default, &Bytes) != ERROR_SUCCESS || Type != REG_SZ)
        Default[0] = 0;
    Default[16] = 0;
    std::vector<LVSERVERMAPPROP_LOCALES::Locale> List;
    WCHAR Name[256];
    for (DWORD i = 0;; i++) {
        DWORD Chars = 256;
        if (RegEnumKeyExW(Locales, i, Name, &Chars, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
            break;
        LVSERVERMAPPROP_LOCALES::Locale Entry;
        Entry.Name = Name;
        HKEY One;
        // A subkey that cannot be opened is still listed, with an empty display name.
        if (RegOpenKeyExW(Locales, Name, 0, KEY_READ, &One) == ERROR_SUCCESS) {
            ReadText(One, u"DisplayName", Entry.DisplayName);
            RegCloseKey(One);
        }
        // Taken before the push_back, so the size is the index this entry is about to get.
        if (Default[0] != 0 && _wcsicmp(Name, Default) == 0)
            map.Set<LONG>(MapDefaultLocale, (LONG)List.size());
        List.push_back(std::move(Entry));
    }
    RegCloseKey(Locales);
    map.Locales().SetLocales(List);
}

// Entries are matched by number, not by name: when 1 is in keep, both "Server1" and "Server01"
// stay.
void DeleteUnlisted(const ListPath& list, const std::vector<PersistRegistryServerMap>& entries,
                    const std::set<int>& keep)
{
    for (const PersistRegistryServerMap& Entry : entries)
        if (keep.count(Entry.Number) == 0)
            RegDeleteTreeW(list.Root, list.Of(Entry.Name).c_str());
}

DWORD Now() { return (DWORD)time(nullptr); }

}  // namespace

// Tells two failures apart. S_FALSE with status -3 means that the subkey could not be opened;
// E_UNEXPECTED means that it has no usable title, and this is what makes LoadAll clean up the
// list. A handle of 0 only sets status 3, and reading goes on.
HRESULT PersistRegistryServerMap::Read(const WCHAR* listKey, LVSERVERMAPINFO& map, LONG* status) const
{
    if (status == nullptr)
        return E_POINTER;
    map.Clear();
    ListPath List(listKey);
    HKEY Key;
    if (RegOpenKeyExW(List.Root, List.Of(Name).c_str(), 0, KEY_READ, &Key) != ERROR_SUCCESS) {
        *status = -3;
        return S_FALSE;
    }
    *status = 0;
    DWORD Handle = ReadDword(Key, u"Handle", 0);
    map.Set<DWORD>(MapHandle, Handle);
    if (Handle == 0)
        *status = 3;
    std::u16string Text;
    if (!ReadText(Key, u"Title", Text) || Text.empty() || Text == Unspecified) {
        RegCloseKey(Key);
        return E_UNEXPECTED;
    }
    map.Text(SlotTitle).SetText(Text.c_str());
    for (const auto& Value : EntryTexts)
        if (ReadText(Key, Value.first, Text))
            map.Text(Value.second).SetText(Text.c_str());
    // Must follow the loop above, since the fallback derives the name from the BaseURL read there.
    if (ReadText(Key, u"ServerName", Text))
        map.Text(SlotServerName).SetText(Text.c_str());
    else
        map.Text(SlotServerName).SetText(HostOf(map.Text(SlotBaseURL).GetText()).c_str());
    map.Set<DWORD>(MapCapabilities, ReadDword(Key, u"Capabilities", 0));
    map.Set<DWORD>(MapSessLife, ReadDword(Key, u"SessLife", 0));
    map.Set<WORD>(MapFolderType, (WORD)ReadDword(Key, u"FolderType", 0));
    map.Set<DWORD>(MapFolderHandle, ReadDword(Key, u"FolderHandle", 0));
    map.Set<DWORD>(MapHostHandle, ReadDword(Key, u"HostHandle", 0));
    map.Set<DWORD>(MapUserHandle, ReadDword(Key, u"UserHandle", 0));
    DWORD State = ReadDword(Key, u"State", 0), Data = ReadDword(Key, u"Data", 0);
    map.Set<WORD>(MapStateLow, (WORD)State);
    map.Set<WORD>(MapStateHigh, (WORD)(State >> 16));
    // The low byte of Data gives way to the entry's own number, whatever was stored: Data
    // 0x00020305 in "Server7" becomes 0x0307 here and 0x0002 in the high word.
    map.Set<WORD>(MapDataLow, (WORD)((Data & 0xFF00) | (DWORD)(Number & 0xFF)));
    map.Set<WORD>(MapDataHigh, (WORD)(Data >> 16));
    // Without a stored value the version is 0 for the placeholder handle and 0x605 for others.
    // Version 0 on a placeholder then gets revision 0xFFFF, while 0x605 gives revision 0.
    DWORD Version = ReadDword(Key, u"Version", Handle == PlaceholderHandle ? 0 : 0x605);
    map.Set<WORD>(MapVersion, (WORD)Version);
    map.Set<WORD>(MapRevision, Version == 0 && Handle == PlaceholderHandle ? 0xFFFF : (WORD)(Version >> 16));
    map.Set<DWORD>(MapDataVersionOffset, ReadDword(Key, u"MapDataVersion", 0));
    // Set before ReadLocales, which overwrites it only when it finds the default among the
    // locales.
    map.Set<LONG>(MapDefaultLocale, -1);
    ReadLocales(Key, map);
    RegCloseKey(Key);
    if (map.Text(SlotBaseURL).GetLength() == 0)
        map.Text(SlotBaseURL).SetText(Unspecified);
    return S_OK;
}

// With bit 0 of flags set only MapDataVersion is written, and the rest of the entry stays as it
// is. The subkey is created when it does not exist, in both cases.
HRESULT PersistRegistryServerMap::Write(const WCHAR* listKey, const LVSERVERMAPINFO& map, DWORD flags,
                                        LONG* status) const
{
    if (status == nullptr)
        return E_POINTER;
    ListPath List(listKey);
    HKEY Key;
    if (RegCreateKeyExW(List.Root, List.Of(Name).c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &Key, NULL) !=
        ERROR_SUCCESS) {
        *status = -3;
        return S_FALSE;
    }
    *status = 0;
    WriteDword(Key, u"MapDataVersion", map.Get<DWORD>(MapDataVersionOffset));
    if ((flags & 1) == 0) {
        WriteDword(Key, u"Handle", map.Get<DWORD>(MapHandle));
        // Sign-extended on the way out: -1 is stored as 0xFFFFFFFF, and Read cuts it back to 16
        // bits.
        WriteDword(Key, u"FolderType", (DWORD)(LONG)map.Get<SHORT>(MapFolderType));
        WriteDword(Key, u"FolderHandle", map.Get<DWORD>(MapFolderHandle));
        WriteDword(Key, u"HostHandle", map.Get<DWORD>(MapHostHandle));
        WriteDword(Key, u"UserHandle", map.Get<DWORD>(MapUserHandle));
        WriteDword(Key, u"State", map.State());
        WriteDword(Key, u"Data", map.Data());
        // The reverse of the split in Read: revision 1 and version 0x605 are stored as 0x00010605.
        WriteDword(Key, u"Version", (DWORD)map.Get<WORD>(MapRevision) << 16 | map.Get<WORD>(MapVersion));
        WriteText(Key, u"Title", map.Text(SlotTitle).GetText());
        for (const auto& Value : EntryTexts)
            WriteText(Key, Value.first, map.Text(Value.second).GetText());
        WriteText(Key, u"ServerName", map.Text(SlotServerName).GetText());
        WriteDword(Key, u"Capabilities", map.Get<DWORD>(MapCapabilities));
        WriteDword(Key, u"SessLife", map.Get<DWORD>(MapSessLife));
        const auto& Locales = const_cast<LVSERVERMAPINFO&>(map).Locales().Locales();
        for (const auto& Locale : Locales) {
            if (Locale.Name.empty())
                continue;
            HKEY One;
            std::u16string Sub = u"Locales\\" + Locale.Name;
            if (RegCreateKeyExW(Key, Sub.c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &One, NULL) == ERROR_SUCCESS) {
                WriteText(One, u"DisplayName", Locale.DisplayName.c_str());
                RegCloseKey(One);
            }
        }
        LONG Default = map.Get<LONG>(MapDefaultLocale);
        HKEY LocalesKey;
        if (RegCreateKeyExW(Key, u"Locales", 0, NULL, 0, KEY_ALL_ACCESS, NULL, &LocalesKey, NULL) == ERROR_SUCCESS) {
            // The default is stored by name, not by index. An index of -1 or one outside the list
            // writes an empty text, which ReadLocales takes as no default.
            WriteText(LocalesKey, NULL,
                      Default >= 0 && (size_t)Default < Locales.size() ? Locales[(size_t)Default].Name.c_str() : u"");
            RegCloseKey(LocalesKey);
        }
    }
    RegCloseKey(Key);
    return S_OK;
}

// The counterpart of Read's MapDataLow: a low word of 0x0307 gives number 7 and "Server7". Only
// one byte holds the number, so names built here run from "Server0" to "Server255".
PersistRegistryServerMap ServerMapRegistry_EntryOf(const LVSERVERMAPINFO& map)
{
    PersistRegistryServerMap Entry;
    Entry.Number = map.Get<WORD>(MapDataLow) & 0xFF;
    std::string Digits = std::to_string(Entry.Number);
    Entry.Name = u"Server" + std::u16string(Digits.begin(), Digits.end());
    return Entry;
}

HRESULT ServerMapRegistry_WriteClassSchemaVersion(const WCHAR* listKey, const PersistRegistryServerMap& entry,
                                                  const WCHAR* text)
{
    ListPath List(listKey);
    HKEY Key;
    if (RegCreateKeyExW(List.Root, List.Of(entry.Name).c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &Key, NULL) !=
        ERROR_SUCCESS)
        return E_INVALIDARG;
    LSTATUS Status = WriteText(Key, u"ClassSchemaVersion", text);
    RegCloseKey(Key);
    return Status == ERROR_SUCCESS ? S_OK : E_FAIL;
}

// Returns the open error unchanged, because LoadAll creates the list key on ERROR_FILE_NOT_FOUND.
// When the enumeration breaks off early, the entries found so far stay in the vector.
LSTATUS ServerMapRegistry_Enumerate(const WCHAR* listKey, std::vector<PersistRegistryServerMap>& entries)
{
    entries.clear();
    ListPath List(listKey);
    HKEY Key;
    LSTATUS Status = RegOpenKeyExW(List.Root, List.Path.c_str(), 0, KEY_READ, &Key);
    if (Status != ERROR_SUCCESS)
        return Status;
    WCHAR Name[256];
    for (DWORD i = 0;; i++) {
        DWORD Chars = 256;
        Status = RegEnumKeyExW(Key, i, Name, &Chars, NULL, NULL, NULL, NULL);
        if (Status != ERROR_SUCCESS)
            break;
        if (wcsncmp(Name, u"Server", 6) != 0)
            continue;
        PersistRegistryServerMap Entry;
        Entry.Name = Name;
        // "Server12" gives 1, then 12. Reading stops at the first character that is not a digit,
        // and a name without digits keeps the initial number.
        for (const WCHAR* At = Name + 6; *At >= u'0' && *At <= u'9'; At++)
            Entry.Number = Entry.Number * 10 + (*At - u'0');
        entries.push_back(std::move(Entry));
    }
    RegCloseKey(Key);
    return Status == ERROR_NO_MORE_ITEMS ? ERROR_SUCCESS : Status;
}

HRESULT ServerMapRegistry_LoadAll(const WCHAR* listKey, PersistIpcServerMaps& list, WORD* flags, LONG* status)
{
    if (status == nullptr)
        return E_POINTER;
    if (flags == nullptr)
        return E_INVALIDARG;
    list.ClearDataArea();
    *flags &= ~StoreFlagIncomplete;
    *status = 0;
    std::vector<PersistRegistryServerMap> Entries;
    // A list key that does not exist yet is created, and loading goes on with no entries.
    if (ServerMapRegistry_Enumerate(listKey, Entries) == ERROR_FILE_NOT_FOUND) {
        ListPath List(listKey);
        HKEY Key;
        if (RegCreateKeyExW(List.Root, List.Path.c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &Key, NULL) !=
            ERROR_SUCCESS) {
            *status = -601;
            return 1;
        }
        RegCloseKey(Key);
    }
    // Sized once and not resized afterwards, since Kept holds pointers into it.
    std::vector<LVSERVERMAPINFO> Maps(Entries.size());
    std::vector<LVSERVERMAPINFO*> Kept;
    std::set<int> Keep;
    bool Rejected = false;
    for (size_t i = 0; i < Entries.size(); i++) {
        LONG Status = 0;
        HRESULT Hr = Entries[i].Read(listKey, Maps[i], &Status);
        if (Hr == E_UNEXPECTED) {
            Rejected = true;
            continue;
        }
        if (Hr != S_OK)
            continue;
        // For a map of folder type 1 the folder handle is the entry's number, whatever the
        // registry held.
        if (Maps[i].Get<SHORT>(MapFolderType) == 1)
            Maps[i].Set<DWORD>(MapFolderHandle, (DWORD)Entries[i].Number);
        Maps[i].Set<WORD>(MapStateLow, Maps[i].Get<WORD>(MapStateLow) | 0x0001);
        Keep.insert(Entries[i].Number);
        Kept.push_back(&Maps[i]);
    }
    // One entry without a usable title starts the clean-up, which then removes each entry whose
    // number is not in Keep.
    if (Rejected)
        DeleteUnlisted(ListPath(listKey), Entries, Keep);
    // Folder maps find their host by its handle, else by user and address.
    for (LVSERVERMAPINFO* Map : Kept) {
        // Maps of type 1 are the hosts that the others are linked to, so they need no link
        // themselves.
        if (Map->Get<DWORD>(MapHandle) == 0 || Map->Get<SHORT>(MapFolderType) == 1)
            continue;
        LVSERVERMAPINFO* Host = nullptr;
        for (LVSERVERMAPINFO* Other : Kept)
            if (Other->Get<SHORT>(MapFolderType) == 1 && Other->Get<DWORD>(MapHandle) == Map->Get<DWORD>(MapHostHandle))
                Host = Other;
        if (Host != nullptr) {
            Map->Set<DWORD>(MapUserHandle, Host->Get<DWORD>(MapUserHandle));
            continue;
        }
        // The stored host handle matched nothing, so it is cleared before the second search. It
        // stays 0 unless a host has the same user handle and exactly the same BaseURL; the first
        // such host wins.
        Map->Set<DWORD>(MapHostHandle, 0);
        for (LVSERVERMAPINFO* Other : Kept)
            if (Other->Get<SHORT>(MapFolderType) == 1 &&
                Other->Get<DWORD>(MapUserHandle) == Map->Get<DWORD>(MapUserHandle) &&
                strcmp(Other->Text(SlotBaseURL).GetNarrowText(), Map->Text(SlotBaseURL).GetNarrowText()) == 0) {
                Map->Set<DWORD>(MapHostHandle, Other->Get<DWORD>(MapHandle));
                break;
            }
    }
    // A handle held twice: the earlier map takes one below every other handle.
    bool Renumbered = false;
    for (LVSERVERMAPINFO* Map : Kept) {
        DWORD Handle = Map->Get<DWORD>(MapHandle);
        if (Handle == 0)
            continue;
        for (LVSERVERMAPINFO* Twin : Kept) {
            if (Twin == Map || Twin->Get<DWORD>(MapHandle) != Handle)
                continue;
            // Starts at the current time and drops below each smaller handle. With 50, 80 and 80
            // the first 80 becomes 49 and the second keeps its value. Of three equal handles the
            // first two are changed in turn, each below the one before.
            DWORD Candidate = Now();
            for (LVSERVERMAPINFO* Other : Kept)
                if (Other != Twin && Other->Get<DWORD>(MapHandle) != 0 && Other->Get<DWORD>(MapHandle) < Candidate)
                    Candidate = Other->Get<DWORD>(MapHandle) - 1;
            Map->Set<DWORD>(MapHandle, Candidate);
            Renumbered = true;
            break;
        }
    }
    // Maps go in one by one, so that those that fit stay when the area runs out.
    HRESULT Hr = S_OK;
    for (LVSERVERMAPINFO* Map : Kept) {
        Hr = list.NewRecord()->FromInfo(*Map);
        if (SUCCEEDED(Hr))
            Hr = list.Commit();
        if (FAILED(Hr)) {
            // Takes the record that failed off the end again. Later maps are not tried, and the
            // function still returns S_OK, so StoreFlagIncomplete is the only sign that maps are
            // left out.
            list.RemoveAt(list.Count() - 1);
            *flags |= StoreFlagIncomplete;
            break;
        }
    }
    // Writes back only when the whole list fitted, so that the new handles also reach the
    // registry.
    if (SUCCEEDED(Hr) && Renumbered) {
        LONG Saved = 0;
        ServerMapRegistry_SaveAll(listKey, list, *flags, &Saved);
    }
    *flags |= StoreFlagFilled;
    return S_OK;
}

HRESULT ServerMapRegistry_SaveAll(const WCHAR* listKey, PersistIpcServerMaps& list, WORD flags, LONG* status)
{
    if (status == nullptr)
        return E_POINTER;
    *status = 0;
    std::set<int> Keep;
    DWORD Written = 0;
    for (int i = 0; i < list.Count(); i++) {
        PersistIpcServerMap* Record = list.At(i);
        // Records without real content or without a handle are not written. They do not enter Keep
        // either, so a complete list loses their old entries below.
        if (Record == nullptr || Record->SourceSize() <= 4 || Record->Handle() == 0)
            continue;
        LVSERVERMAPINFO Map;
        if (FAILED(Record->ToInfo(Map)))
            continue;
        PersistRegistryServerMap Entry = ServerMapRegistry_EntryOf(Map);
        if (Entry.Write(listKey, Map, 0, status) == S_OK) {
            Keep.insert(Entry.Number);
            Written++;
        }
    }
    std::vector<PersistRegistryServerMap> Entries;
    // Enumerated after the writing, so this covers old and new subkeys alike; those just written
    // are protected by Keep.
    ServerMapRegistry_Enumerate(listKey, Entries);
    // An area that could not take every map must not cost the others their entries.
    if ((flags & StoreFlagIncomplete) == 0)
        DeleteUnlisted(ListPath(listKey), Entries, Keep);
    ListPath List(listKey);
    HKEY Key;
    if (RegCreateKeyExW(List.Root, List.Path.c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &Key, NULL) == ERROR_SUCCESS) {
        // Counts the maps written by this call. After an incomplete load more subkeys than this
        // can exist, because the others were left in place.
        WriteDword(Key, u"Count", Written);
        RegCloseKey(Key);
    }
    return S_OK;
}
