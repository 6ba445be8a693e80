/*
 * Copies a server list from one registry key to another: its count, the numbered server keys with
 * their texts and numbers, and four nested lists under each server. WriteKvtServerList drives the
 * copy and uses the item and property list writers for the nested keys; both of these go through
 * CopyList, which empties the destination list before filling it. The value helpers read through
 * the source's handle, so a source key must be open before they are called. After the copy,
 * numbered servers that were not copied are deleted from the destination, provided at least one
 * was copied.
 */
#include "console/kvtserverlist.h"

#include "crt/crt.h"

#include <functional>
#include <string>
#include <vector>

namespace {

constexpr REGSAM ReadAccess = 0x20019;
constexpr REGSAM FullAccess = 0xF003F;
constexpr DWORD TextChars = 256;
constexpr int ServerNumbers = 128;

const WCHAR* const ServerTexts[] = {u"ServerName", u"Title", u"BaseURL", u"Domain",
                                    u"UserName",   u"Proxy", u"WipDir",  u"ClassSchemaVersion"};
const WCHAR* const ServerNumbersOf[] = {u"Handle",     u"Capabilities", u"Data",           u"State",
                                        u"FolderHandle", u"FolderType", u"HostHandle",     u"MapDataVersion",
                                        u"SessLife",   u"UserHandle",   u"Version"};
// In the registry calls a NULL value name means the key's unnamed default value, so that one is
// copied along with the three named ones.
const WCHAR* const PropertyTexts[] = {NULL, u"Description", u"Name", u"Value"};

// The sub-key Name of an open key, opened for reading or created for writing.
class SubKey : public RegistryKeyHolder {
public:
    SubKey(RegistryKeyHolder& Parent, const WCHAR* Name) : RegistryKeyHolder(Parent.GetRoot(), Parent.GetPath(), Name) {}
};

LSTATUS OpenForReading(RegistryKeyHolder& Key) { return Key.Open(ReadAccess); }

// The holder's create asks for write access (0x20006).
LSTATUS CreateForWriting(RegistryKeyHolder& Key) { return Key.Create(); }

// Copies a value only if it is a REG_DWORD of four bytes. Another type gives
// ERROR_INVALID_PARAMETER, and a missing value gives the query's error; in both cases nothing is
// written.
LSTATUS CopyNumber(RegistryKeyHolder& Source, const WCHAR* Name, RegistryKeyHolder& Destination)
{
    DWORD Value = 0, Type = 0, Size = sizeof Value;
    LSTATUS Result = RegQueryValueExW(Source.GetHandle(), Name, NULL, &Type, (BYTE*)&Value, &Size);
    if (Result != ERROR_SUCCESS)
        return Result;
    if (Type != REG_DWORD || Size != sizeof Value)
        return ERROR_INVALID_PARAMETER;
    return Destination.WriteDword(Name, Value);
}

LSTATUS CopyString(RegistryKeyHolder& Source, const WCHAR* Name, RegistryKeyHolder& Destination)
{
    WCHAR Text[TextChars] = {};
    LSTATUS Result = Source.QueryString(Name, TextChars, Text);
    if (Result != ERROR_SUCCESS)
        return Result;
    // The destination is touched only after the source was read, so a missing text leaves what
    // stands there unchanged.
    Result = CreateForWriting(Destination);
    if (Result != ERROR_SUCCESS)
        return Result;
    // The size is in bytes and includes the terminator: "abc" is written as (3 + 1) * 2 = 8 bytes.
    return RegSetValueExW(Destination.GetHandle(), Name, 0, REG_SZ, (const BYTE*)Text,
                          (DWORD)((wcslen(Text) + 1) * sizeof(WCHAR)));
}

LSTATUS CopyData(RegistryKeyHolder& Source, RegistryKeyHolder& Destination)
{
    DWORD Size = 0, Type = 0;
    // The first query has no buffer and only yields the size; the second reads the bytes and sets
    // Size to the number really read, which is what gets written. A value that grew in between
    // ends in ERROR_MORE_DATA.
    LSTATUS Result = RegQueryValueExW(Source.GetHandle(), u"Data", NULL, &Type, NULL, &Size);
    if (Result != ERROR_SUCCESS)
        return Result;
    std::vector<BYTE> Bytes;
    try {
        Bytes.assign(Size, 0);
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    Result = RegQueryValueExW(Source.GetHandle(), u"Data", NULL, &Type, Bytes.data(), &Size);
    if (Result != ERROR_SUCCESS)
        return Result;
    if ((Result = CreateForWriting(Destination)) != ERROR_SUCCESS)
        return Result;
    return RegSetValueExW(Destination.GetHandle(), u"Data", 0, REG_BINARY, Bytes.data(), Size);
}

// The key's sub-key names (up to 256 characters each); ERROR_NO_MORE_ITEMS
// when it has none.
LSTATUS SubKeyNames(RegistryKeyHolder& Key, std::vector<std::u16string>& Names)
{
    Names.clear();
    for (DWORD Index = 0;; Index++) {
        WCHAR Name[TextChars + 1];
        // Set anew on each turn because the call replaces it with the length of the name it
        // returned.
        DWORD Chars = TextChars + 1;
        LSTATUS Result = RegEnumKeyExW(Key.GetHandle(), Index, Name, &Chars, NULL, NULL, NULL, NULL);
        if (Result == ERROR_NO_MORE_ITEMS)
            return Names.empty() ? ERROR_NO_MORE_ITEMS : ERROR_SUCCESS;
        // Chars does not count the terminator, so the string gets just the name. A name too long
        // for the buffer is skipped and the enumeration goes on; any other error ends it.
        if (Result == ERROR_SUCCESS)
            Names.emplace_back(Name, Chars);
        else if (Result != ERROR_MORE_DATA)
            return Result;
    }
}

// Deletes the sub-key Name with everything below it. The parent is opened separately with full
// access, because the holder's own handle may be open for reading only, as it is in
// ClearKvtSubKeys.
LSTATUS DeleteTree(RegistryKeyHolder& Parent, const WCHAR* Name)
{
    HKEY Handle = NULL;
    LSTATUS Result = RegOpenKeyExW(Parent.GetRoot(), Parent.GetPath(), 0, FullAccess, &Handle);
    if (Result != ERROR_SUCCESS)
        return Result;
    Result = SHDeleteKeyW(Handle, Name);
    RegCloseKey(Handle);
    return Result;
}

// "Server" and a decimal number below 128: the number, else -1.
int ServerNumberOf(const std::u16string& Name)
{
    const std::u16string Prefix = u"Server";
    // At most three digits are accepted, which also keeps Number from overflowing. "Server7" gives
    // 7 and "Server127" gives 127, while "Server128", "Server" and "Server1a" give -1.
    if (Name.compare(0, Prefix.size(), Prefix) != 0 || Name.size() == Prefix.size() || Name.size() > Prefix.size() + 3)
        return -1;
    int Number = 0;
    for (size_t i = Prefix.size(); i < Name.size(); i++) {
        if (Name[i] < u'0' || Name[i] > u'9')
            return -1;
        Number = Number * 10 + (Name[i] - u'0');
    }
    return Number < ServerNumbers ? Number : -1;
}

// The list key Name: emptied in the destination, its own values (Header)
// and then each entry (Entry) copied. The last step's error.
LSTATUS CopyList(RegistryKeyHolder& Source, const WCHAR* Name, RegistryKeyHolder& Destination,
                 const std::function<LSTATUS(RegistryKeyHolder&, RegistryKeyHolder&)>& Entry,
                 const std::function<LSTATUS(RegistryKeyHolder&, RegistryKeyHolder&)>& Header = nullptr)
{
    SubKey From(Source, Name), To(Destination, Name);
    LSTATUS Result = OpenForReading(From);
    if (Result == ERROR_SUCCESS)
        Result = CreateForWriting(To);
    if (Result != ERROR_SUCCESS)
        return Result;
    // Entries that the source no longer has would otherwise stay in the destination. Only sub-keys
    // go; the list key's own values remain until Header overwrites them.
    ClearKvtSubKeys(To);
    if (Header)
        Result = Header(From, To);
    std::vector<std::u16string> Entries;
    // The result is not taken over: a list without entries is a normal case, and Result then still
    // tells how the header or the key's creation went.
    SubKeyNames(From, Entries);
    for (const std::u16string& Each : Entries) {
        SubKey EntryFrom(From, Each.c_str()), EntryTo(To, Each.c_str());
        // An entry whose keys cannot both be opened is passed over and leaves Result as it was.
        if (OpenForReading(EntryFrom) == ERROR_SUCCESS && CreateForWriting(EntryTo) == ERROR_SUCCESS)
            Result = Entry(EntryFrom, EntryTo);
    }
    return Result;
}

}

DWORD ClearKvtSubKeys(RegistryKeyHolder& Key)
{
    LSTATUS Result = OpenForReading(Key);
    std::vector<std::u16string> Names;
    if (Result == ERROR_SUCCESS)
        Result = SubKeyNames(Key, Names);
    // The names were all collected beforehand, since deleting during the enumeration would shift
    // the indexes and skip keys. A failed deletion does not stop the others, and the last one's
    // result is returned. A key without sub-keys gives ERROR_NO_MORE_ITEMS.
    for (const std::u16string& Name : Names)
        Result = DeleteTree(Key, Name.c_str());
    return Result;
}

DWORD WriteKvtItemList(RegistryKeyHolder& Source, const WCHAR* Name, RegistryKeyHolder& Destination)
{
    return CopyList(Source, Name, Destination, [](RegistryKeyHolder& From, RegistryKeyHolder& To) {
        // The name's result is dropped, so an entry without DisplayName still gets its data, and
        // the data decides the entry's result.
        CopyString(From, u"DisplayName", To);
        return CopyData(From, To);
    });
}

DWORD WriteKvtServerProps(RegistryKeyHolder& Source, const WCHAR* Name, RegistryKeyHolder& Destination)
{
    // The first function copies one property, the second the list key's own Count and Flags. In
    // both, Flags is copied last and its result is the one handed back.
    return CopyList(
        Source, Name, Destination,
        [](RegistryKeyHolder& From, RegistryKeyHolder& To) {
            for (const WCHAR* Text : PropertyTexts)
                CopyString(From, Text, To);
            return CopyNumber(From, u"Flags", To);
        },
        [](RegistryKeyHolder& From, RegistryKeyHolder& To) {
            CopyNumber(From, u"Count", To);
            return CopyNumber(From, u"Flags", To);
        });
}

DWORD WriteKvtServerList(RegistryKeyHolder& Source, RegistryKeyHolder& Destination)
{
    LSTATUS Result = OpenForReading(Source);
    if (Result == ERROR_SUCCESS)
        Result = CreateForWriting(Destination);
    if (Result != ERROR_SUCCESS)
        return Result;
    // A source without a proper Count ends the copy here, before any server key in the destination
    // is changed.
    if ((Result = CopyNumber(Source, u"Count", Destination)) != ERROR_SUCCESS)
        return Result;
    std::vector<std::u16string> Names;
    Result = SubKeyNames(Source, Names);
    // Indexed by server number, which ServerNumberOf keeps within 0 to 127.
    bool Copied[ServerNumbers] = {};
    bool Any = false;
    for (const std::u16string& Name : Names) {
        int Number = ServerNumberOf(Name);
        if (Number < 0)
            continue;
        SubKey From(Source, Name.c_str()), To(Destination, Name.c_str());
        if (OpenForReading(From) != ERROR_SUCCESS || (Result = CreateForWriting(To)) != ERROR_SUCCESS)
            continue;
        // Marked as soon as both keys are open, so a server with some values missing still counts
        // as copied and survives the deletion below.
        Copied[Number] = Any = true;
        // Each step replaces Result and none ends the loop, so one missing value does not keep the
        // remaining values and lists from being copied.
        for (const WCHAR* Text : ServerTexts)
            Result = CopyString(From, Text, To);
        for (const WCHAR* Value : ServerNumbersOf)
            Result = CopyNumber(From, Value, To);
        for (const WCHAR* List : {u"Licenses", u"Locales"})
            Result = WriteKvtItemList(From, List, To);
        for (const WCHAR* List : {u"UserInfo", u"SDKProps"})
            Result = WriteKvtServerProps(From, List, To);
    }
    // Only a source that had servers says which of the destination's are gone.
    if (Any) {
        // If the source has Server0 and Server2 and the destination also has Server1, the first
        // two are marked and only Server1 is deleted. Keys with names outside Server0 to Server127
        // are not looked at.
        for (int Number = 0; Number < ServerNumbers; Number++) {
            if (Copied[Number])
                continue;
            WCHAR Name[16];
            _snwprintf(Name, 16, u"Server%d", Number);
            // The inner block ends the life of Gone before DeleteTree works on the same key; only
            // the answer is carried out of it.
            bool Exists;
            {
                SubKey Gone(Destination, Name);
                Exists = Gone.Open(ReadAccess) == ERROR_SUCCESS;
            }
            if (Exists)
                Result = DeleteTree(Destination, Name);
        }
    }
    return Result;
}
