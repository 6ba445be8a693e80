// Resource tables of modules, as LoadStringW, the dialog manager, the
// menu, icon and accelerator loaders find them. A module's handle is the loader's
// handle of its shared library (the program's own for the program), which
// is also the link map that dladdr1 gives for an address inside it; so a
// compiled script's tables register themselves from a static object, under
// the handle that LoadLibraryW hands out, whoever loads the module.
#include "win32int.h"

#include "nt/nttest.h"

#include <dlfcn.h>
#include <link.h>
#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace {
struct TableRef {
    WIN32_MODULE_RESOURCES Tables;
    // Registered by the module's own resources: kept until it is unmapped.
    bool Module;
};

std::mutex TablesLock;
std::map<HMODULE, TableRef> Tables;

void ResetTables()
{
    std::lock_guard<std::mutex> Guard(TablesLock);
    for (auto It = Tables.begin(); It != Tables.end();)
        It = It->second.Module ? std::next(It) : Tables.erase(It);
}
[[maybe_unused]] const bool Registered = (NtTest_RegisterReset(ResetTables), true);

// The tables of a module, read under the lock; NULL stands for the program.
template <typename Visit> bool WithTables(HMODULE Module, Visit&& Find)
{
    if (Module == NULL)
        Module = GetModuleHandleW(NULL);
    std::lock_guard<std::mutex> Guard(TablesLock);
    auto It = Tables.find(Module);
    return It != Tables.end() && Find(It->second.Tables);
}

bool FindString(HMODULE Module, UINT Id, const WCHAR*& Text, SIZE_T& Length)
{
    return WithTables(Module, [&](const WIN32_MODULE_RESOURCES& Found) {
        for (UINT i = 0; i < Found.StringCount; i++) {
            const WIN32_STRING_RESOURCE& Entry = Found.Strings[i];
            if (Entry.Id == Id && Entry.Text != NULL) {
                Text = Entry.Text;
                Length = Entry.Length != 0 ? Entry.Length : wcslen(Entry.Text);
                return true;
            }
        }
        return false;
    });
}

// A resource name as an id: MAKEINTRESOURCEW or "#123"; 0 for a name.
WORD ResourceId(LPCWSTR Name)
{
    if (IS_INTRESOURCE(Name))
        return (WORD)(ULONG_PTR)Name;
    if (Name[0] != u'#' || Name[1] == 0)
        return 0;
    DWORD Value = 0;
    for (LPCWSTR P = Name + 1; *P != 0; P++) {
        if (*P < u'0' || *P > u'9' || (Value = Value * 10 + (DWORD)(*P - u'0')) > 0xFFFF)
            return 0;
    }
    return (WORD)Value;
}

// The first record of a table with the id the name gives that Accept takes.
template <typename Record, typename Filter>
const Record* FindRecord(HMODULE Module, LPCWSTR Name, const Record* WIN32_MODULE_RESOURCES::*Table,
                         UINT WIN32_MODULE_RESOURCES::*Count, Filter&& Accept)
{
    const Record* Result = NULL;
    WORD Id = Name != NULL ? ResourceId(Name) : 0;
    if (Id != 0) {
        WithTables(Module, [&](const WIN32_MODULE_RESOURCES& Found) {
            for (UINT i = 0; i < Found.*Count && Result == NULL; i++)
                if ((Found.*Table)[i].Id == Id && Accept((Found.*Table)[i]))
                    Result = &(Found.*Table)[i];
            return Result != NULL;
        });
    }
    if (Result == NULL)
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return Result;
}

void SetTables(HMODULE Module, const WIN32_MODULE_RESOURCES* Resources, bool Own)
{
    std::lock_guard<std::mutex> Guard(TablesLock);
    auto It = Tables.find(Module);
    // A module's own tables go only with the module.
    if (It != Tables.end() && It->second.Module && !Own)
        return;
    if (Resources == NULL) {
        if (It != Tables.end())
            Tables.erase(It);
    } else {
        Tables[Module] = {*Resources, Own};
    }
}
}

void Win32_SetStringTable(HMODULE Module, const WIN32_STRING_RESOURCE* Table, UINT Count)
{
    WIN32_MODULE_RESOURCES Resources = {};
    {
        std::lock_guard<std::mutex> Guard(TablesLock);
        auto It = Tables.find(Module);
        if (It != Tables.end())
            Resources = It->second.Tables;
    }
    Resources.Strings = Table;
    Resources.StringCount = Table != NULL ? Count : 0;
    bool Empty = Resources.StringCount == 0 && Resources.DialogCount == 0 && Resources.MenuCount == 0 &&
                 Resources.DataCount == 0;
    SetTables(Module, Table == NULL && Empty ? NULL : &Resources, false);
}

void Win32_SetModuleResources(HMODULE Module, const WIN32_MODULE_RESOURCES* Resources)
{
    SetTables(Module, Resources, false);
}

HMODULE Win32_ModuleOfAddress(const void* Address)
{
    Dl_info Info;
    struct link_map* Map = NULL;
    if (dladdr1(Address, &Info, (void**)&Map, RTLD_DL_LINKMAP) == 0)
        return NULL;
    return (HMODULE)Map;
}

Win32ModuleResources::Win32ModuleResources(const WIN32_MODULE_RESOURCES& Tables)
    : Module(Win32_ModuleOfAddress(this)), Tables(Tables)
{
    if (Module != NULL)
        SetTables(Module, &Tables, true);
}

Win32ModuleResources::~Win32ModuleResources()
{
    if (Module == NULL)
        return;
    std::lock_guard<std::mutex> Guard(TablesLock);
    auto It = ::Tables.find(Module);
    if (It != ::Tables.end() && It->second.Module)
        ::Tables.erase(It);
}

int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax)
{
    if (lpBuffer == NULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const WCHAR* Text = NULL;
    SIZE_T Length = 0;
    bool Found = FindString(hInstance, uID, Text, Length);
    if (cchBufferMax == 0) {
        *(const WCHAR**)lpBuffer = Found ? Text : NULL;
        if (!Found)
            SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return (int)Length;
    }
    if (!Found) {
        if (cchBufferMax > 0)
            lpBuffer[0] = 0;
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    if (cchBufferMax < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (Length > (SIZE_T)cchBufferMax - 1)
        Length = (SIZE_T)cchBufferMax - 1;
    memcpy(lpBuffer, Text, Length * sizeof(WCHAR));
    lpBuffer[Length] = 0;
    return (int)Length;
}

const WIN32_DIALOG_TEMPLATE* Win32_FindDialogTemplate(HMODULE Module, LPCWSTR Name)
{
    return FindRecord(Module, Name, &WIN32_MODULE_RESOURCES::Dialogs, &WIN32_MODULE_RESOURCES::DialogCount,
                      [](const WIN32_DIALOG_TEMPLATE&) { return true; });
}

const WIN32_MENU_TEMPLATE* Win32_FindMenuTemplate(HMODULE Module, LPCWSTR Name)
{
    return FindRecord(Module, Name, &WIN32_MODULE_RESOURCES::Menus, &WIN32_MODULE_RESOURCES::MenuCount,
                      [](const WIN32_MENU_TEMPLATE&) { return true; });
}

WORD Win32_ResourceIdAt(HMODULE Module, LPCWSTR Type, UINT Index)
{
    WORD Kind = IS_INTRESOURCE(Type) ? (WORD)(ULONG_PTR)Type : 0;
    std::vector<WORD> Ids;
    WithTables(Module, [&](const WIN32_MODULE_RESOURCES& Found) {
        for (UINT i = 0; i < Found.DataCount; i++)
            if (Kind != 0 && Found.Data[i].Type == Kind)
                Ids.push_back(Found.Data[i].Id);
        return true;
    });
    std::sort(Ids.begin(), Ids.end());
    Ids.erase(std::unique(Ids.begin(), Ids.end()), Ids.end());
    return Index < Ids.size() ? Ids[Index] : 0;
}

const WIN32_RESOURCE_DATA* Win32_FindResourceData(HMODULE Module, LPCWSTR Type, LPCWSTR Name)
{
    // A type by name matches nothing: the compiler writes numbered types only.
    WORD Kind = IS_INTRESOURCE(Type) ? (WORD)(ULONG_PTR)Type : 0;
    return FindRecord(Module, Name, &WIN32_MODULE_RESOURCES::Data, &WIN32_MODULE_RESOURCES::DataCount,
                      [&](const WIN32_RESOURCE_DATA& Data) { return Kind != 0 && Data.Type == Kind; });
}
