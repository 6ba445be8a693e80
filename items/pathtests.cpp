// Tests on local and UNC paths, the mail conversion's two property
// setters and the server-version gate of the upload and download helpers.
#include "items/pathtests.h"
#include "items/gatewayrequest.h"

#include "crt/crt.h"
#include "support/variantholder.h"

#include <string>

namespace {

constexpr DWORD OptForceOldServer = 0x4000000;
// EnumProps: the schema properties the system marks.
constexpr LONG SystemSchemaProps = 0x101;
// The MAPI importance property of a mail message.
constexpr DWORD MailImportanceTag = 0x170003;

// Drive letters are A to Z, so letters of other alphabets must not pass.
bool IsAsciiLetter(WCHAR c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// Looks behind the last backslash only: "C:\a\*.txt" gives true, "C:\a*\b.txt" gives false.
bool HasWildcard(const WCHAR* path)
{
    const WCHAR* Last = wcsrchr(path, u'\\');
    Last = Last != NULL ? Last + 1 : path;
    return wcschr(Last, u'*') != NULL || wcschr(Last, u'?') != NULL;
}

// The attributes of the first entry of a search that is not a dot folder;
// false when there is none.
bool FirstEntry(const WCHAR* pattern, DWORD* attributes)
{
    // Attributes are meaningful only with a true result: they stay untouched when the search
    // fails, and describe a skipped directory when nothing else follows.
    WIN32_FIND_DATAW Data;
    HANDLE Find = FindFirstFileW(pattern, &Data);
    if (Find == INVALID_HANDLE_VALUE)
        return false;
    bool Found = true;
    while ((Data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && Data.cFileName[0] == u'.') {
        if (!FindNextFileW(Find, &Data)) {
            Found = false;
            break;
        }
    }
    FindClose(Find);
    *attributes = Data.dwFileAttributes;
    return Found;
}

bool ListsAnything(const WCHAR* path)
{
    // "\\srv\share" is searched as "\\srv\share\*.*". Dot entries count here, so success shows
    // that the folder can be opened and not that it has contents.
    std::u16string Pattern = path;
    if (Pattern.empty() || Pattern.back() != u'\\')
        Pattern += u'\\';
    Pattern += u"*.*";
    WIN32_FIND_DATAW Data;
    HANDLE Find = FindFirstFileW(Pattern.c_str(), &Data);
    if (Find == INVALID_HANDLE_VALUE)
        return false;
    FindClose(Find);
    return true;
}

bool Exists(const WCHAR* path)
{
    WIN32_FIND_DATAW Data;
    HANDLE Find = FindFirstFileW(path, &Data);
    if (Find == INVALID_HANDLE_VALUE)
        return false;
    FindClose(Find);
    return true;
}

// The schema property of the name among the item's properties.
HRESULT FindItemProp(CItemObj* item, const WCHAR* name, IItemProp** found)
{
    *found = NULL;
    // Whatever goes wrong, the caller sees E_FAIL. The returned property carries a reference that
    // the caller must release.
    LvComPtr<IEnumItemProps> Props;
    {
        LvComPtr<IDispatch> List;
        HRESULT Hr = item->EnumProps(SystemSchemaProps, List.Put());
        LV_RETURN_HR_IF(E_FAIL, FAILED(Hr) || !List);
        LV_RETURN_HR_IF(E_FAIL, FAILED(List->QueryInterface(IID_IEnumItemProps, Props.PutVoid())));
    }
    LONG Result = 0;
    Props->reset(&Result);
    // Next updates Result, which ends the walk when non-zero; a property delivered by that same
    // call is still compared.
    while (Result == 0 && *found == NULL) {
        LvComPtr<IItemProp> Prop;
        if (FAILED(Props->Next(&Result, Prop.Put())) || !Prop)
            break;
        LvBstr Name;
        Prop->get_Name(Name.Put());
        // Names match without regard to case. Detach passes the reference on before Prop goes out
        // of scope.
        if (Name.Get() != NULL && _wcsicmp(Name.Get(), name) == 0)
            *found = Prop.Detach();
    }
    Props.Reset();
    return *found != NULL ? S_OK : E_FAIL;
}

}  // namespace

int LvIsRootPath(const WCHAR* path)
{
    if (path == NULL)
        return 0;
    size_t Length = wcslen(path);
    if (Length == 1 && path[0] == u'\\')
        return 1;
    if (Length == 3 && IsAsciiLetter(path[0]) && path[1] == u':' && path[2] == u'\\')
        return 1;
    // In "\\srv\" the separator is at index 5 of 6 characters, the last one, so it is a root. In
    // "\\srv\share" it is at 5 of 11, so it is not.
    if (Length > 4 && path[0] == u'\\' && path[1] == u'\\') {
        const WCHAR* Separator = wcschr(path + 2, u'\\');
        return Separator != NULL && Separator == path + Length - 1;
    }
    return 0;
}

// The number falls as the path gets deeper. A closing backslash counts as a separator: "\\srv\"
// gives 2, and "\\srv\share\" gives 1.
int LvUncPathDepth(const WCHAR* path)
{
    if (path == NULL || path[0] != u'\\' || path[1] != u'\\')
        return 0;
    const WCHAR* Share = wcschr(path + 2, u'\\');
    if (Share == NULL)
        return 3;
    return wcschr(Share + 1, u'\\') == NULL ? 2 : 1;
}

int LvIsFolderPath(const WCHAR* path)
{
    if (path == NULL || path[0] == 0)
        return 0;
    // Roots are settled by their form without touching the disk, so "X:\" gives 1 even when there
    // is no such drive.
    if (LvIsRootPath(path))
        return 1;
    // Must come before the searches, which would take the wildcard as a pattern and answer for
    // some matching entry.
    if (HasWildcard(path))
        return 0;
    DWORD Attributes = 0;
    if (Exists(path))
        return FirstEntry(path, &Attributes) && (Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 1 : 0;
    // A share is not an entry of any folder, so the search above can miss one that exists; listing
    // its contents decides instead. A bare server name is accepted without a look. Local paths
    // that were not found end in the default.
    switch (LvUncPathDepth(path)) {
    case 3:
        return 1;
    case 1:
    case 2:
        return ListsAnything(path) ? 1 : 0;
    default:
        return 0;
    }
}

int LvFileExists(const WCHAR* path)
{
    // A root is no file, and a wildcard would make the search report the first match as if it were
    // the path itself.
    if (path == NULL || path[0] == 0 || LvIsRootPath(path) || HasWildcard(path))
        return 0;
    DWORD Attributes = 0;
    return FirstEntry(path, &Attributes) && (Attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ? 1 : 0;
}

HRESULT SetMailImportance(CItemObj* item, LONG level)
{
    WCHAR Name[16];
    // The tag is padded to eight digits, giving "xps_0x00170003": 14 characters and the
    // terminator, within the 16 available.
    swprintf_s(Name, 16, u"xps_0x%08X", MailImportanceTag);
    LvBstr Text;
    Text.Attach(SysAllocString(Name));
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Text.Get());
    VARIANT Value;
    VariantInit(&Value);
    Value.vt = VT_I4;
    Value.lVal = level;
    return item->put_CustomProp(Text.Get(), 5, Value);
}

// Adds values to the property and removes none itself. Values added before a failure are not taken
// back. A null text adds nothing and succeeds once the property is found.
HRESULT SetMultiValueText(CItemObj* item, const WCHAR* propertyName, const WCHAR* text)
{
    LvComPtr<IEnumPropValues> Values;
    HRESULT Hr;
    {
        LvComPtr<IItemProp> Prop;
        LV_RETURN_HR_IF(E_FAIL, propertyName == NULL || FAILED(FindItemProp(item, propertyName, Prop.Put())));
        Hr = Prop->EnumValues(0, Values.Put());
        LV_RETURN_HR_IF(E_FAIL, FAILED(Hr) || !Values);
    }
    std::u16string All = text != NULL ? text : u"";
    size_t Start = 0;
    // For "a\n\nb" Start goes 0, 2, 3, 5: "a" is added, the empty line is skipped, "b" is added,
    // and 5 exceeds the size of 4. Setting Start beyond the size after the last piece is what ends
    // the loop.
    while (SUCCEEDED(Hr) && Start <= All.size()) {
        size_t End = All.find(u'\n', Start);
        bool Last = End == std::u16string::npos;
        std::u16string Piece = All.substr(Start, Last ? std::u16string::npos : End - Start);
        Start = Last ? All.size() + 1 : End + 1;
        if (Piece.empty())
            continue;
        LvComPtr<IPropValue> Value;
        if (FAILED(Values->newItem(Value.Put())) || !Value) {
            Hr = E_FAIL;
            break;
        }
        LvVariant Text;
        // Text owns the BSTR and frees it at the end of each turn.
        Text.Get()->vt = VT_BSTR;
        Text.Get()->bstrVal = SysAllocStringLen(Piece.data(), (UINT)Piece.size());
        Hr = Text.Get()->bstrVal != NULL ? Value->put_value(*Text.Get()) : E_OUTOFMEMORY;
    }
    Values.Reset();
    return Hr;
}

HRESULT LvServerVersionAtLeast3(IGatewayHandler* handler, CItemObj* item, int* flag)
{
    *flag = 0;
    // Tested before the handler, so an item that forces old behaviour succeeds even without one.
    if (item != NULL && (item->m_options & OptForceOldServer))
        return S_OK;
    DWORD Version = LvGatewayVersionNumber(handler);
    if (handler == NULL || Version == 0)
        return E_FAIL;
    *flag = Version >= 0x30000 ? 1 : 0;
    return S_OK;
}
