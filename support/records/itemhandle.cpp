/*
 * Turns item handles between text such as "Collection-12" and a class number with an id, taking
 * built-in classes from fixed tables and custom classes from the registry. Text becomes a number
 * through the built-in table first and then through the Maps value named by its hex key; a custom
 * number becomes text by searching the Maps values for its data. Base classes are read from the
 * Classes keys, which are kept per server and class. Handles keep what they derive, the hex key
 * from Init and the custom name from its first lookup, so a handle has to be given a new text or
 * class through Init.
 */
#include "support/records/itemhandle.h"

#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/records/lvxinfoblock.h"
#include "support/lvsupcore.h"
#include "support/moduleids.h"
#include "support/regkey.h"
#include "support/texthelpers.h"

namespace {
const WCHAR MapsKey[] = u"LVSUP\\CustomTypes\\Maps";
const WCHAR ClassesKey[] = u"LVSUP\\CustomTypes\\Classes";
// The slash in front of this marker stays in the server part of a Classes key.
const WCHAR ServerCut[] = u"lvcgi/lv.py/";
// Maps values looked at when naming a custom class.
constexpr DWORD MaxMapsValues = 223;
// Base class names as the Classes keys hold them (80 bytes).
constexpr DWORD BaseNameChars = 40;
// Characters of a text the prefix tests look at.
constexpr SIZE_T PrefixTextChars = 31;
// Characters of the token a custom class is looked up for.
constexpr SIZE_T TokenChars = 95;
// Room for the longest "Class-id": 79 characters of name, a dash, ten digits and the NUL make 91.
constexpr int FormatChars = 96;
constexpr int HandleNameChars = 80;

struct ClassEntry {
    const WCHAR* Name;
    int Number;
};

// In the order the string handle's class test takes them.
const ClassEntry BuiltInClasses[] = {
    {u"File", ItemClassFile},
    {u"Document", ItemClassFile},
    {u"Collection", ItemClassCollection},
    {u"Server", ItemClassServer},
    {u"Calendar", ItemClassCalendar},
    {u"BulletinBoard", ItemClassBulletinBoard},
    {u"Bulletin", ItemClassBulletin},
    {u"URL", ItemClassURL},
    {u"SavedQuery", ItemClassSavedQuery},
    {u"Event", ItemClassEvent},
    {u"User", ItemClassUser},
    {u"Group", ItemClassGroup},
    {u"LVClient", ItemClassLVClient},
    {u"Rendition", ItemClassRendition},
    {u"Version", ItemClassVersion},
    {u"Subscription", ItemClassSubscription},
    {u"Object", ItemClassObject},
    {u"ContElem", ItemClassContElem},
    {u"MailMessage", ItemClassMailMessage},
    {u"Workspace", ItemClassWorkspace},
    {u"Wiki", ItemClassWiki},
    {u"Weblog", ItemClassWeblog},
};

// The prefix parser's classes after collections and files, in its order.
const ClassEntry PrefixClasses[] = {
    {u"Version-", ItemClassVersion},
    {u"Calendar-", ItemClassCalendar},
    {u"Event-", ItemClassEvent},
    {u"BulletinBoard-", ItemClassBulletinBoard},
    {u"URL-", ItemClassURL},
    {u"SavedQuery-", ItemClassSavedQuery},
    {u"Bulletin-", ItemClassBulletin},
    {u"User-", ItemClassUser},
    {u"Group-", ItemClassGroup},
    {u"Workspace-", ItemClassWorkspace},
    {u"Wiki-", ItemClassWiki},
    {u"Weblog-", ItemClassWeblog},
    {u"Rendition-", ItemClassRendition},
    {u"Subscription-", ItemClassSubscription},
    {u"Object-", ItemClassObject},
};

const WCHAR* BuiltInName(int classNumber)
{
    // The table has two rows for class 3, "File" and "Document", which serve only to read texts;
    // the printed name is the core's.
    if (classNumber == ItemClassFile)
        return LvsupModuleCore.DefaultFileName;
    if (classNumber == ItemClassFileVersionRoot || classNumber == ItemClassUnknown)
        return u"";
    for (const ClassEntry& E : BuiltInClasses)
        if (E.Number == classNumber && E.Number != ItemClassFile)
            return E.Name;
    return u"";
}

// Knows built-in numbers only: a custom class lands in the default, and the mapped handle answers
// for it from its registry flags.
bool IsContainerClass(int classNumber)
{
    switch (classNumber) {
    case ItemClassLVClient:
    case ItemClassServer:
    case ItemClassCollection:
    case ItemClassCalendar:
    case ItemClassBulletinBoard:
    case ItemClassSavedQuery:
    case ItemClassGroup:
    case ItemClassWorkspace:
    case ItemClassWiki:
    case ItemClassWeblog:
        return true;
    default:
        return false;
    }
}

// The whole class part has to match, not just its beginning: "Bulletin" fits "BulletinBoard-5" for
// eight characters, but the "B" that follows is neither the end nor a dash. An empty text matches
// no row and gives ItemClassUnknown.
int BuiltInType(const WCHAR* text)
{
    for (const ClassEntry& E : BuiltInClasses) {
        // An ASCII first letter that differs settles it without a comparison.
        if (text[0] < 0x80 && E.Name[0] < 0x80 && Wide_AsciiLower(text[0]) != Wide_AsciiLower(E.Name[0]))
            continue;
        SIZE_T N = wcslen(E.Name);
        // The length test may read text[N] because N equal characters, none of them NUL, have just
        // been found.
        if (_wcsnicmp(text, E.Name, N) == 0 && (text[N] == 0 || text[N] == u'-'))
            return E.Number;
    }
    return ItemClassUnknown;
}

// The size counts the terminator. Without a buffer or with a size below 1 nothing is written, so
// callers pass their arguments on unchecked.
void CopyCut(const WCHAR* text, WCHAR* buffer, int size)
{
    if (buffer != NULL && size > 0)
        Wide_CopyN(text, size, buffer);
}

// A key under the client key, opened for reading.
LSTATUS OpenClientKey(const WCHAR* subKey, REGSAM access, HKEY* key)
{
    // This object only supplies root and path and is not opened; the caller owns the key returned
    // and closes it.
    LVClientRegistryKey Client(subKey);
    return RegOpenKeyExW(Client.GetRoot(), Client.GetPath(), 0, access, key);
}

// The -1 for any other character lets DecodeClassName reject a value name before it computes with
// it.
int HexDigit(WCHAR C)
{
    if (C >= u'0' && C <= u'9')
        return C - u'0';
    if (C >= u'A' && C <= u'F')
        return C - u'A' + 10;
    if (C >= u'a' && C <= u'f')
        return C - u'a' + 10;
    return -1;
}

// A Maps value name back to the class name; "" when it is no such name.
void DecodeClassName(const WCHAR* key, WCHAR* name)
{
    // Set first, so that each early return below leaves an empty name.
    name[0] = 0;
    SIZE_T Length = wcslen(key);
    // The name buffer has room for 80 characters and the NUL, so longer keys are refused before
    // anything is written.
    if (Length < 2 || Length % 4 != 0 || Length / 4 > CustomClassNameChars)
        return;
    for (SIZE_T i = 0; i < Length; i++)
        if (HexDigit(key[i]) < 0)
            return;
    // Each group of four digits is one character: "0049006E" gives 0x49 and 0x6E, "In".
    for (SIZE_T c = 0; c < Length / 4; c++) {
        int Value = 0;
        for (SIZE_T d = 0; d < 4; d++)
            Value = Value * 16 + HexDigit(key[c * 4 + d]);
        name[c] = (WCHAR)Value;
    }
    name[Length / 4] = 0;
}

// The number after the prefix when the text starts with it (ignoring case)
// and the rest is a number.
bool PrefixNumber(const WCHAR* text, const WCHAR* prefix, int& number)
{
    // Only the first 31 characters count, so a longer text is judged by its beginning.
    WCHAR Copy[PrefixTextChars + 1];
    Wide_CopyN(text, PrefixTextChars + 1, Copy);
    SIZE_T N = wcslen(prefix);
    // The rest is looked at only after the prefix matched, which keeps Copy + N inside the text.
    // "Version-3" leaves "3" and succeeds; "Version-3/2" leaves "3/2", which is no number, and
    // fails.
    if (_wcsnicmp(Copy, prefix, N) != 0 || !IsNumberText(Copy + N, FALSE))
        return false;
    number = _wtoi(Copy + N);
    return true;
}

// Tries the single letter, then the full prefixes, then the bare number; the number is written
// only on a match.
bool MatchAny(const WCHAR* text, const WCHAR* letter, const WCHAR* prefixes[], SIZE_T count, BOOL bare,
              BOOL oneLetter, int& number)
{
    if (oneLetter && PrefixNumber(text, letter, number))
        return true;
    for (SIZE_T i = 0; i < count; i++)
        if (PrefixNumber(text, prefixes[i], number))
            return true;
    // With an empty prefix the whole text has to be a number.
    return bare && PrefixNumber(text, u"", number);
}

bool IsTokenBreak(WCHAR C) { return C == u' ' || C == u'\\' || C == u'/' || C == u'.' || C == u','; }
}

LVXITEM_NumericHandle::LVXITEM_NumericHandle(int classNumber, DWORD id) : Status(0), ClassNumber(classNumber), Id(id) {}

const WCHAR* LVXITEM_NumericHandle::GetClassName()
{
    // Numbers outside 0 to 22, such as the -1 of an object type without a class, give an empty
    // name here; custom numbers are named by the derived class.
    return ClassNumber >= 0 && ClassNumber <= ItemClassWeblog ? BuiltInName(ClassNumber) : u"";
}

int LVXITEM_NumericHandle::GetDisplayName(WCHAR* buffer, int size)
{
    // The call is virtual, so a custom class shows its registered name and falls back to "Unknown"
    // only when the lookup finds none.
    const WCHAR* Name = GetClassName();
    if (Name[0] == 0) {
        CopyCut(u"Unknown", buffer, size);
        return 0;
    }
    CopyCut(Name, buffer, size);
    return 1;
}

int LVXITEM_NumericHandle::GetParentType(BOOL flag)
{
    // Followed upwards, a rendition leads to its version, the version root, the file, a
    // collection, the server and the client, which ends the chain with -1. Classes without a case
    // of their own, custom ones included, belong to a collection.
    switch (ClassNumber) {
    case ItemClassLVClient:
        return -1;
    case ItemClassServer:
        return ItemClassLVClient;
    case ItemClassCollection:
        return flag ? ItemClassCollection : ItemClassServer;
    case ItemClassFileVersionRoot:
        return ItemClassFile;
    case ItemClassBulletin:
        return ItemClassBulletinBoard;
    case ItemClassSavedQuery:
        // Only id 0 belongs to the server. ItemNoId is not 0, so a handle without an id counts as
        // lying in a collection; users and groups below follow the same pattern with a group as
        // parent.
        return Id != 0 ? ItemClassCollection : ItemClassServer;
    case ItemClassEvent:
        return ItemClassCalendar;
    case ItemClassRendition:
        return ItemClassVersion;
    case ItemClassVersion:
        return ItemClassFileVersionRoot;
    case ItemClassUser:
    case ItemClassGroup:
        return Id != 0 ? ItemClassGroup : ItemClassServer;
    case ItemClassContElem:
        return ItemClassRendition;
    case ItemClassWorkspace:
        return flag ? ItemClassWorkspace : ItemClassServer;
    default:
        return ItemClassCollection;
    }
}

WCHAR* LVXITEM_NumericHandle::GetParentClassName(WCHAR* buffer, int size, BOOL flag)
{
    // GetParentType returns built-in numbers or -1, so no registry lookup is needed. The parent of
    // a version, the version root, has no name and gives an empty text.
    int Parent = GetParentType(flag);
    CopyCut(Parent >= 0 ? BuiltInName(Parent) : u"", buffer, size);
    return buffer;
}

int LVXITEM_NumericHandle::Format(WCHAR* buffer, const WCHAR* alternativeClassName, int size)
{
    WCHAR Name[HandleNameChars];
    // The name is fetched before the buffer is tested, so for a custom class even a call without a
    // buffer fills the name cache and Status.
    Wide_CopyN(alternativeClassName != NULL && ClassNumber == ItemClassFile ? alternativeClassName : GetClassName(),
               HandleNameChars, Name);
    if (buffer == NULL || size <= 0)
        return 0;
    // Only ItemNoId drops the number; id 0 is printed, as in "Collection-0".
    if (Id == ItemNoId)
        Wide_CopyN(Name, size, buffer);
    else
        WString_FormatBuffer(buffer, (SIZE_T)size, u"%s-%u", Name, Id);
    return (int)wcslen(buffer);
}

int LVXITEM_NumericHandle::Append(WString& string, int classNumber, DWORD id, int version)
{
    LVXITEM_NumericHandleOfCustomClass Handle(classNumber, id);
    // The 16 extra characters hold the version: a slash, at most eleven characters of a signed
    // number and the NUL need 13.
    WCHAR Text[FormatChars + 16];
    int Length = Handle.Format(Text, NULL, FormatChars);
    if (version != 0)
        WString_FormatBuffer(Text + Length, sizeof(Text) / sizeof(Text[0]) - Length, u"/%d", version);
    return string.Assign(Text);
}

LVXITEM_NumericHandleOfCustomClass::LVXITEM_NumericHandleOfCustomClass(int classNumber, DWORD id)
{
    Init(classNumber, id);
}

namespace {

// By object type 0 to 20; -1 for none.
const int ObjectTypeClasses[] = {
    ItemClassFile,          ItemClassCollection, ItemClassServer,   -1,
    ItemClassCalendar,      ItemClassBulletinBoard, ItemClassURL,  ItemClassBulletin,
    ItemClassUser,          ItemClassGroup,      ItemClassSavedQuery, ItemClassEvent,
    -1,                     ItemClassSubscription, ItemClassVersion, ItemClassRendition,
    ItemClassContElem,      ItemClassMailMessage, ItemClassWorkspace, ItemClassWiki,
    ItemClassWeblog,
};

}  // namespace

int LVXOBJ_NumericHandle::ItemClassOfObjectType(int objectType)
{
    // Type 33 and above are class numbers already. Types 21 to 32 pass this test and fail the
    // table's bounds below, giving -1; type 8 is read from the table as ItemClassUser, 14.
    if (objectType > ItemClassCustomBase)
        return objectType;
    if (objectType < 0 || objectType >= (int)(sizeof(ObjectTypeClasses) / sizeof(ObjectTypeClasses[0])))
        return -1;
    return ObjectTypeClasses[objectType];
}

LVXOBJ_NumericHandle::LVXOBJ_NumericHandle(int objectType)
    : LVXITEM_NumericHandleOfCustomClass(ItemClassOfObjectType(objectType), ItemNoId)
{
}

void LVXITEM_NumericHandleOfCustomClass::Init(int classNumber, DWORD id)
{
    Status = 0;
    ClassNumber = classNumber;
    Id = id;
    // Both names belong to the previous class number. If NameCache were kept, GetClassName would
    // return the old name for the new class.
    DecodedName[0] = 0;
    NameCache[0] = 0;
}

const WCHAR* LVXITEM_NumericHandleOfCustomClass::GetClassName()
{
    if (ClassNumber <= ItemClassCustomBase)
        return LVXITEM_NumericHandle::GetClassName();
    // Only a name that was found is kept; after a failed lookup the next call searches the
    // registry again.
    if (NameCache[0] != 0)
        return NameCache;
    HKEY Maps;
    Status = (DWORD)OpenClientKey(MapsKey, KEY_READ, &Maps);
    if (Status != ERROR_SUCCESS)
        return NameCache;
    // Class 35 is looked up as data 3.
    const DWORD Wanted = (DWORD)(ClassNumber - ItemClassCustomBase);
    for (DWORD Index = 0; Index < MaxMapsValues; Index++) {
        WCHAR Name[CustomClassKeyChars];
        // These are set anew on every pass because RegEnumValueW overwrites the sizes with what it
        // returned.
        DWORD NameChars = CustomClassKeyChars, Type = REG_NONE, Data = 0, DataSize = sizeof(Data);
        LSTATUS Result = RegEnumValueW(Maps, Index, Name, &NameChars, NULL, &Type, (LPBYTE)&Data, &DataSize);
        Status = (DWORD)Result;
        // Status keeps this code when no value matched, which tells a missing class from a found
        // one, where it is ERROR_SUCCESS.
        if (Result == ERROR_NO_MORE_ITEMS)
            break;
        // A value that cannot be read into these buffers or is no REG_DWORD is passed over and the
        // search goes on.
        if (Result != ERROR_SUCCESS || Type != REG_DWORD || Data != Wanted)
            continue;
        // A matching value ends the search even if its name is no valid hex key; the class name
        // then stays empty.
        DecodeClassName(Name, DecodedName);
        Wide_CopyN(DecodedName, CustomClassNameChars, NameCache);
        break;
    }
    RegCloseKey(Maps);
    return NameCache;
}

const WCHAR* LVXITEM_NumericHandleOfCustomClass::FormatStatic()
{
    // All handles share this buffer, so two calls within one expression would show the same text
    // twice.
    static WCHAR Text[FormatChars];
    Format(Text, NULL, FormatChars);
    return Text;
}

int CustomClassResolver::BaseClassOf() const
{
    int Class = Header != NULL ? Lvx_Get16(Header + LvxAtClass) : 0;
    // Only 33 to 255 go through the registry. Class 35, registered as 3 under the name "Invoice"
    // with the base name "Collection", resolves to 2.
    if (Class <= ItemClassCustomBase || Class > 0xFF)
        return Class;
    LVXITEM_NumericHandleOfCustomClass Handle(Class, ItemNoId);
    const WCHAR* Name = Handle.GetClassName();
    if (Name[0] == 0)
        return 0;
    // The string handle does not copy the name but points into Handle's cache, so Handle has to
    // live until GetBaseType returns.
    return LVXITEM_StringHandleOfCustomClass(Name).GetBaseType();
}

BOOL LVXITEM_StringHandle::IsContainer() { return IsContainerClass(BuiltInType(Text)) ? TRUE : FALSE; }

int LVXITEM_StringHandle::GetType() { return BuiltInType(Text); }

int LVXITEM_StringHandle::GetNumber()
{
    const WCHAR* Dash = wcschr(Text, u'-');
    // The conversion stops at the first character that is no digit, so "File-345/2" gives 345.
    return Dash != NULL ? _wtoi(Dash + 1) : 0;
}

int LVXITEM_StringHandle::GetNumberAndType(int* number)
{
    // Both calls are virtual, so a custom-class handle reports its registered number here.
    int Type = GetType();
    if (number != NULL)
        *number = GetNumber();
    return Type;
}

int LVXITEM_StringHandle::ClassKeyFromPath(CustomClassKeyPath& out, const WCHAR* classText, const WCHAR* serverText)
{
    out.Path[0] = 0;
    out.Error = ERROR_SUCCESS;
    const WCHAR* Server = serverText != NULL ? serverText : u"";
    const WCHAR* Class = classText != NULL ? classText : u"";
    // An address without the marker is used whole. A full address and the subkey name stored for
    // it therefore lead to the same key, which GetBaseType relies on when it passes enumerated
    // names.
    const WCHAR* Cut = wcsstr(Server, ServerCut);
    int ServerLength = Cut != NULL ? (int)(Cut - Server) : (int)wcslen(Server);
    const WCHAR* Dash = wcschr(Class, u'-');
    int ClassLength = Dash != NULL ? (int)(Dash - Class) : (int)wcslen(Class);
    // The whole path fits or there is none: a cut one would be another key.
    const SIZE_T Capacity = sizeof(out.Path) / sizeof(out.Path[0]);
    if (WString_FormatBuffer(out.Path, Capacity, u"%s\\%.*s\\%.*s", ClassesKey, ServerLength, Server, ClassLength,
                             Class) < 0) {
        out.Path[0] = 0;
        return 0;
    }
    return 1;
}

LSTATUS LVXITEM_StringHandle::ReadClassKey(CustomClassKeyPath& key, WCHAR* baseName, DWORD baseChars)
{
    // Emptied first, so that a failed open leaves no old text behind.
    if (baseName != NULL && baseChars != 0)
        baseName[0] = 0;
    LVClientRegistryKey Key(key.Path);
    key.Error = Key.Open(KEY_READ);
    // Without a name buffer only the opening counts, which makes the call a test of whether the
    // class key exists.
    if (key.Error == ERROR_SUCCESS && baseName != NULL)
        key.Error = Key.QueryString(NULL, baseChars, baseName);
    return key.Error;
}

LVXITEM_StringHandleOfCustomClass::LVXITEM_StringHandleOfCustomClass(const WCHAR* text) : State(0) { Init(text); }

void LVXITEM_StringHandleOfCustomClass::Init(const WCHAR* text)
{
    Text = text != NULL ? text : u"";
    State = 0;
    // The key is derived from the text here only; assigning Text directly would leave the key of
    // the former class in place.
    MakeKey(Text, ClassKey);
}

// Four upper-case hex digits per character, written directly: every item
// of a listing makes the key of each handle it carries.
void LVXITEM_StringHandleOfCustomClass::MakeKey(const WCHAR* text, WCHAR* key)
{
    // The buffer needs CustomClassKeyChars characters, the NUL included. "Ab-1" becomes
    // "00410062". Letter case is kept, so "invoice" and "Invoice" are different custom classes,
    // while built-in names match in any case.
    static const WCHAR Digits[] = u"0123456789ABCDEF";
    WCHAR* Out = key;
    for (int i = 0; i < CustomClassNameChars && text[i] != 0 && text[i] != u'-'; i++, Out += 4) {
        UINT C = text[i];
        Out[0] = Digits[(C >> 12) & 0xF];
        Out[1] = Digits[(C >> 8) & 0xF];
        Out[2] = Digits[(C >> 4) & 0xF];
        Out[3] = Digits[C & 0xF];
    }
    *Out = 0;
}

int LVXITEM_StringHandleOfCustomClass::GetType()
{
    int Type = LVXITEM_StringHandle::GetType();
    // A built-in name wins over a registered one. An empty key, from an empty text or one that
    // starts with a dash, must not be queried, since an empty value name means the key's default
    // value.
    if (Type != ItemClassUnknown || ClassKey[0] == 0)
        return Type;
    LVClientRegistryKey Maps(MapsKey);
    DWORD Number = Maps.QueryDword(ClassKey, 0);
    return Number != 0 ? ItemClassCustomBase + (int)Number : ItemClassUnknown;
}

int LVXITEM_StringHandleOfCustomClass::RegisterCustomType(int* classNumber)
{
    LVClientRegistryKey Client(MapsKey);
    HKEY Maps = NULL;
    BOOL Created = FALSE;
    Status = RegOpenKeyExW(Client.GetRoot(), Client.GetPath(), 0, KEY_SET_VALUE | KEY_QUERY_VALUE, &Maps);
    // Only a missing key is created; any other error, such as denied access, ends the call with
    // that error in Status.
    if (Status == ERROR_FILE_NOT_FOUND) {
        Status = RegCreateKeyExW(Client.GetRoot(), Client.GetPath(), 0, NULL, 0, KEY_SET_VALUE | KEY_QUERY_VALUE, NULL,
                                 &Maps, NULL);
        Created = Status == ERROR_SUCCESS;
    }
    if (Status != ERROR_SUCCESS)
        return 0;
    // A class that already has a value keeps its number, so registering it again changes nothing.
    if (ClassKey[0] != 0 && (Created || RegQueryValueExW(Maps, ClassKey, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)) {
        DWORD Largest = 0;
        for (DWORD Index = 0; Index < MaxMapsValues; Index++) {
            WCHAR Name[321];
            DWORD NameChars = 321, Type = REG_NONE, Data = 0, DataSize = sizeof(Data);
            if (RegEnumValueW(Maps, Index, Name, &NameChars, NULL, &Type, (LPBYTE)&Data, &DataSize) != ERROR_SUCCESS)
                break;
            // The key's default value has an empty name and is no class, so its data does not
            // count.
            if (Name[0] != 0 && Type == REG_DWORD && Data > Largest)
                Largest = Data;
        }
        // Existing numbers 1, 2 and 5 give 6, which is class 38; gaps are not filled.
        DWORD Next = Largest + 1;
        Status = RegSetValueExW(Maps, ClassKey, 0, REG_DWORD, (const BYTE*)&Next, sizeof(Next));
    }
    RegCloseKey(Maps);
    if (Status != ERROR_SUCCESS)
        return 0;
    if (classNumber != NULL) {
        // Read back from the registry, so a number that existed before is reported the same way as
        // a new one. An empty class name registers nothing, yet the call returns 1 with
        // ItemClassUnknown.
        DWORD Number = ClassKey[0] != 0 ? LVClientRegistryKey(MapsKey).QueryDword(ClassKey, 0) : 0;
        *classNumber = Number != 0 ? ItemClassCustomBase + (int)Number : ItemClassUnknown;
    }
    return 1;
}

int LVXITEM_StringHandleOfCustomClass::GetBaseType()
{
    HKEY Classes;
    if (OpenClientKey(ClassesKey, KEY_READ, &Classes) != ERROR_SUCCESS)
        return 0;
    WCHAR BaseName[BaseNameChars] = {};
    bool Found = false;
    for (DWORD Index = 0; !Found; Index++) {
        WCHAR Server[256];
        DWORD ServerChars = 256;
        LSTATUS Result = RegEnumKeyExW(Classes, Index, Server, &ServerChars, NULL, NULL, NULL, NULL);
        if (Result == ERROR_NO_MORE_ITEMS)
            break;
        CustomClassKeyPath Key;
        // The first read only asks whether this server has the class; the base name is fetched
        // once the key is known to exist.
        if (Result == ERROR_SUCCESS && ClassKeyFromPath(Key, Text, Server) &&
            ReadClassKey(Key, NULL, 0) == ERROR_SUCCESS) {
            ReadClassKey(Key, BaseName, BaseNameChars);
            Found = true;
        }
    }
    RegCloseKey(Classes);
    if (!Found)
        return 0;
    // The plain string handle knows built-in names only, so a base that is itself a custom class
    // is not followed further.
    return LVXITEM_StringHandle(BaseName).GetType();
}

void LVXITEM_StringHandleOfMappedCustomClass::Init(const WCHAR* text, IUnknown* serverObject)
{
    LVXITEM_StringHandleOfCustomClass::Init(text);
    // Frees the address of an earlier Init, so the handle can be used again; SysFreeString accepts
    // NULL.
    SysFreeString(ServerAddress);
    ServerAddress = NULL;
    LvComPtr<IDispatch> Server;
    if (serverObject == NULL || FAILED(serverObject->QueryInterface(IID_IServer, Server.PutVoid())) || !Server) {
        // The address stays NULL, which ClassKeyFromPath treats as an empty server part.
        State = StateNoServer;
        return;
    }
    Dispatch_GetStringProperty(Server.Get(), u"LumavaultAddress", &ServerAddress);
}

int LVXITEM_StringHandleOfMappedCustomClass::GetBaseType()
{
    CustomClassKeyPath Key;
    WCHAR BaseName[BaseNameChars] = {};
    if (ClassKeyFromPath(Key, Text, ServerAddress))
        ReadClassKey(Key, BaseName, BaseNameChars);
    int Type = GetType();
    if (Type == ItemClassUnknown)
        Type = 0;
    if (Type < ItemClassWeblog)
        return Type;
    // Unlike the unmapped handle, this one also accepts a registered custom class as base and then
    // returns that class's own number.
    return LVXITEM_StringHandleOfCustomClass(BaseName).GetType();
}

int LVXITEM_StringHandleOfMappedCustomClass::ResolveType(WCHAR* text, DWORD* number)
{
    if (text != NULL) {
        CustomClassKeyPath Key;
        // Emptied before the lookup, so the caller gets a terminated text even when the path does
        // not fit.
        text[0] = 0;
        if (ClassKeyFromPath(Key, Text, ServerAddress))
            ReadClassKey(Key, text, ResolvedTextChars);
    }
    // This is the number as stored under Maps, without the base of 32: for class 35 the caller
    // gets 3 here and 35 as the result.
    if (number != NULL)
        *number = ClassKey[0] != 0 ? LVClientRegistryKey(MapsKey).QueryDword(ClassKey, 0) : 0;
    int Type = GetType();
    return Type == ItemClassUnknown ? 0 : Type;
}

BOOL LVXITEM_StringHandleOfMappedCustomClass::IsContainer()
{
    int Type = GetType();
    if (Type == 0 || Type == ItemClassUnknown)
        return LVXITEM_StringHandle::IsContainer();
    CustomClassKeyPath Key;
    if (!ClassKeyFromPath(Key, Text, ServerAddress))
        return FALSE;
    LVClientRegistryKey Class(Key.Path);
    if (Class.Open(KEY_READ) != ERROR_SUCCESS)
        return FALSE;
    // A missing value counts as 0: Flags 3 makes a container, 2 or none does not.
    return (Class.QueryDword(u"Flags", 0) & 1) != 0 ? TRUE : FALSE;
}

LVHandleStringT::LVHandleStringT(int classNumber, DWORD id, int version)
{
    // The string stays as constructed, empty.
    if (classNumber == ItemClassLVClient)
        return;
    // Format would print id 0 as "-0", so ItemNoId stands in for it; the version is dropped. Class
    // 2 with id 12 and version 3 takes the other path and gives "Collection-12/3".
    if (id == 0) {
        LVXITEM_NumericHandleOfCustomClass Handle(classNumber, ItemNoId);
        WCHAR Text[HandleNameChars];
        Handle.Format(Text, NULL, HandleNameChars);
        Assign(Text);
        return;
    }
    LVXITEM_NumericHandle::Append(*this, classNumber, id, version);
}

int LvxResultPathString::Set(int classNumber, const WCHAR* text, int id)
{
    // Class and id are stored before the text, so they are the new ones even when the text cannot
    // be stored.
    ClassNumber = classNumber;
    Id = id;
    if (!Assign(text))
        return 0;
    // Assign can succeed without a buffer to walk. The replacement is one character for one, so
    // the length does not change.
    if (m_text != NULL)
        for (WCHAR* P = m_text; *P != 0; P++)
            if (*P == u',')
                *P = 0x0C;
    return 1;
}

int LVXITEM_StringHandle_ParseClass(const HandleParseCursor& cursor, int* classNumber, int* id, int* version)
{
    static const WCHAR* CollectionPrefixes[] = {u"collection-"};
    static const WCHAR* FilePrefixes[] = {u"file-", u"document-"};
    const WCHAR* Text = cursor.Text != NULL ? cursor.Text : u"";
    int Number = 0;
    // Collections are tried first, so a bare "12", where allowed, is collection 12. This return
    // also leaves the version untouched.
    if (MatchAny(Text, u"c", CollectionPrefixes, 1, cursor.AllowBareNumbers, cursor.AllowOneLetterPrefixes, Number)) {
        *classNumber = ItemClassCollection;
        *id = Number;
        return 0;
    }
    bool IsFile = MatchAny(Text, u"f", FilePrefixes, 2, cursor.AllowBareNumbers, cursor.AllowOneLetterPrefixes, Number);
    const WCHAR* Slash = wcsrchr(Text, u'/');
    // Set before the class is known and thus even for a text without one; without a slash it keeps
    // the caller's value, which should be initialized beforehand.
    if (version != NULL && Slash != NULL)
        *version = _wtoi(Slash + 1);
    if (IsFile) {
        *classNumber = ItemClassFile;
        *id = Number;
        return 0;
    }
    for (const ClassEntry& E : PrefixClasses) {
        if (PrefixNumber(Text, E.Name, Number)) {
            *classNumber = E.Number;
            *id = Number;
            return 0;
        }
    }
    *classNumber = ItemClassNone;
    *id = -1;
    // Also catches built-in handles that the strict tests refuse for what follows the number:
    // "File-345/2" fails above because "345/2" is no number, but is read here as file 345, with
    // version 2 already set.
    const WCHAR* Dash = wcschr(Text, u'-');
    // The order matters: Dash[-1] may be read only once the dash is known not to be the first
    // character.
    if (Dash == NULL || Dash == Text || Dash[-1] <= 0x20 || Dash[1] < u'0' || Dash[1] > u'9')
        return 0;
    const WCHAR* Start = Dash;
    // Walks back to the start of the word, so "see Invoice-4" is looked up as "Invoice-4".
    while (Start > Text && !IsTokenBreak(Start[-1]))
        Start--;
    WCHAR Token[TokenChars + 1];
    Wide_CopyN(Start, TokenChars + 1, Token);
    LVXITEM_StringHandleOfCustomClass Handle(Token);
    int Type = Handle.GetType();
    if (Type != ItemClassUnknown) {
        *classNumber = Type;
        *id = Handle.GetNumber();
    }
    return 0;
}

BOOL IsNumberText(const WCHAR* text, BOOL allowPoint)
{
    if (text == NULL)
        return FALSE;
    const WCHAR* P = text;
    if (*P == u'+' || *P == u'-')
        P++;
    bool Digit = false;
    for (; *P != 0; P++) {
        if (*P >= u'0' && *P <= u'9')
            Digit = true;
        else if (!allowPoint || *P != u'.')
            return FALSE;
    }
    // At least one digit is required, so an empty text or a lone sign is no number and "Version-"
    // alone names no item.
    return Digit ? TRUE : FALSE;
}
