// Tests on local and UNC paths, the mail conversion's two property
// setters and the server-version gate of the upload and download helpers.
#include "pathtests.h"
#include "gatewayrequest.h"

#include "crt/crt.h"

#include <string>

namespace {

constexpr DWORD OptForceOldServer = 0x4000000;
// EnumProps: the schema properties the system marks.
constexpr LONG SystemSchemaProps = 0x101;
// The MAPI importance property of a mail message.
constexpr DWORD MailImportanceTag = 0x170003;

bool IsAsciiLetter(WCHAR c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

bool HasWildcard(const WCHAR* path)
{
    const WCHAR* Last = wcsrchr(path, u'\\');
    Last = Last != NULL ? Last + 1 : path;
    return wcschr(Last, u'*') != NULL || wcschr(Last, u'?') != NULL;
}

// The first entry of a search that is not a dot folder: whether it is a
// folder; false when there is none.
bool FoundFolder(const WCHAR* pattern)
{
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
    return Found && (Data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool ListsAnything(const WCHAR* path)
{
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
    IDispatch* List = NULL;
    HRESULT Hr = item->EnumProps(SystemSchemaProps, &List);
    if (FAILED(Hr) || List == NULL)
        return E_FAIL;
    IEnumItemProps* Props = NULL;
    Hr = List->QueryInterface(IID_IEnumItemProps, (void**)&Props);
    List->Release();
    if (FAILED(Hr))
        return E_FAIL;
    LONG Result = 0;
    Props->reset(&Result);
    while (Result == 0 && *found == NULL) {
        IItemProp* Prop = NULL;
        if (FAILED(Props->Next(&Result, &Prop)) || Prop == NULL)
            break;
        BSTR Name = NULL;
        Prop->get_Name(&Name);
        if (Name != NULL && _wcsicmp(Name, name) == 0)
            *found = Prop;
        else
            Prop->Release();
        SysFreeString(Name);
    }
    Props->Release();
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
    if (Length > 4 && path[0] == u'\\' && path[1] == u'\\') {
        const WCHAR* Separator = wcschr(path + 2, u'\\');
        return Separator != NULL && Separator == path + Length - 1;
    }
    return 0;
}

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
    if (LvIsRootPath(path))
        return 1;
    if (HasWildcard(path))
        return 0;
    if (Exists(path))
        return FoundFolder(path) ? 1 : 0;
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

HRESULT CItemObj::SetMailImportance(CItemObj* item, LONG level)
{
    WCHAR Name[16];
    swprintf_s(Name, 16, u"xps_0x%08X", MailImportanceTag);
    BSTR Text = SysAllocString(Name);
    if (Text == NULL)
        return E_OUTOFMEMORY;
    VARIANT Value;
    VariantInit(&Value);
    Value.vt = VT_I4;
    Value.lVal = level;
    HRESULT Hr = item->put_CustomProp(Text, 5, Value);
    SysFreeString(Text);
    return Hr;
}

HRESULT CItemObj::SetMultiValueText(CItemObj* item, const WCHAR* propertyName, const WCHAR* text)
{
    IItemProp* Prop = NULL;
    if (propertyName == NULL || FAILED(FindItemProp(item, propertyName, &Prop)))
        return E_FAIL;
    IEnumPropValues* Values = NULL;
    HRESULT Hr = Prop->EnumValues(0, &Values);
    Prop->Release();
    if (FAILED(Hr) || Values == NULL)
        return E_FAIL;
    std::u16string All = text != NULL ? text : u"";
    size_t Start = 0;
    while (SUCCEEDED(Hr) && Start <= All.size()) {
        size_t End = All.find(u'\n', Start);
        bool Last = End == std::u16string::npos;
        std::u16string Piece = All.substr(Start, Last ? std::u16string::npos : End - Start);
        Start = Last ? All.size() + 1 : End + 1;
        if (Piece.empty())
            continue;
        IPropValue* Value = NULL;
        if (FAILED(Values->newItem(&Value)) || Value == NULL) {
            Hr = E_FAIL;
            break;
        }
        VARIANT Text;
        VariantInit(&Text);
        Text.vt = VT_BSTR;
        Text.bstrVal = SysAllocStringLen(Piece.data(), (UINT)Piece.size());
        Hr = Text.bstrVal != NULL ? Value->put_value(Text) : E_OUTOFMEMORY;
        VariantClear(&Text);
        Value->Release();
    }
    Values->Release();
    return Hr;
}

HRESULT LvServerVersionAtLeast3(IGatewayHandler* handler, CItemObj* item, int* flag)
{
    *flag = 0;
    if (item != NULL && (item->m_options & OptForceOldServer))
        return S_OK;
    DWORD Version = LvGatewayVersionNumber(handler);
    if (handler == NULL || Version == 0)
        return E_FAIL;
    *flag = Version >= 0x30000 ? 1 : 0;
    return S_OK;
}
