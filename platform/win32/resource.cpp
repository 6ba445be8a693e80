// String tables of modules, as LoadStringW finds them. A module's handle
// is the loader's handle of its shared library (the program's own for the
// program), which is also the link map that dladdr1 gives for an address
// inside it; so a compiled table registers itself from a static object,
// under the handle that LoadLibraryW hands out, whoever loads the module.
#include "win32int.h"

#include "nt/nttest.h"

#include <dlfcn.h>
#include <link.h>
#include <map>
#include <mutex>

namespace {
struct TableRef {
    const WIN32_STRING_RESOURCE* Table;
    UINT Count;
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

bool FindString(HMODULE Module, UINT Id, const WCHAR*& Text, SIZE_T& Length)
{
    std::lock_guard<std::mutex> Guard(TablesLock);
    auto It = Tables.find(Module);
    if (It == Tables.end())
        return false;
    for (UINT i = 0; i < It->second.Count; i++) {
        const WIN32_STRING_RESOURCE& Entry = It->second.Table[i];
        if (Entry.Id == Id && Entry.Text != NULL) {
            Text = Entry.Text;
            Length = Entry.Length != 0 ? Entry.Length : wcslen(Entry.Text);
            return true;
        }
    }
    return false;
}

void SetTable(HMODULE Module, const WIN32_STRING_RESOURCE* Table, UINT Count, bool Own)
{
    std::lock_guard<std::mutex> Guard(TablesLock);
    auto It = Tables.find(Module);
    // A module's own table goes only with the module.
    if (It != Tables.end() && It->second.Module && !Own)
        return;
    if (Table == NULL) {
        if (It != Tables.end())
            Tables.erase(It);
    } else {
        Tables[Module] = {Table, Count, Own};
    }
}
}

void Win32_SetStringTable(HMODULE Module, const WIN32_STRING_RESOURCE* Table, UINT Count)
{
    SetTable(Module, Table, Count, false);
}

HMODULE Win32_ModuleOfAddress(const void* Address)
{
    Dl_info Info;
    struct link_map* Map = NULL;
    if (dladdr1(Address, &Info, (void**)&Map, RTLD_DL_LINKMAP) == 0)
        return NULL;
    return (HMODULE)Map;
}

Win32ModuleResources::Win32ModuleResources(const WIN32_STRING_RESOURCE* Strings, UINT Count)
    : Module(Win32_ModuleOfAddress(this)), Strings(Strings), Count(Count)
{
    if (Module != NULL)
        SetTable(Module, Strings, Count, true);
}

Win32ModuleResources::~Win32ModuleResources()
{
    if (Module == NULL)
        return;
    std::lock_guard<std::mutex> Guard(TablesLock);
    auto It = Tables.find(Module);
    if (It != Tables.end() && It->second.Table == Strings)
        Tables.erase(It);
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
