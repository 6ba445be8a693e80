// String tables of modules, as LoadStringW finds them.
#include "win32int.h"

#include "nt/nttest.h"

#include <map>
#include <mutex>

namespace {
struct TableRef {
    const WIN32_STRING_RESOURCE* Table;
    UINT Count;
};

std::mutex TablesLock;
std::map<HMODULE, TableRef> Tables;

void ResetTables()
{
    std::lock_guard<std::mutex> Guard(TablesLock);
    Tables.clear();
}
[[maybe_unused]] const bool Registered = (NtTest_RegisterReset(ResetTables), true);

const WCHAR* FindString(HMODULE Module, UINT Id)
{
    std::lock_guard<std::mutex> Guard(TablesLock);
    auto It = Tables.find(Module);
    if (It == Tables.end())
        return NULL;
    for (UINT i = 0; i < It->second.Count; i++)
        if (It->second.Table[i].Id == Id)
            return It->second.Table[i].Text;
    return NULL;
}
}

void Win32_SetStringTable(HMODULE Module, const WIN32_STRING_RESOURCE* Table, UINT Count)
{
    std::lock_guard<std::mutex> Guard(TablesLock);
    if (Table == NULL)
        Tables.erase(Module);
    else
        Tables[Module] = {Table, Count};
}

int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax)
{
    if (lpBuffer == NULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const WCHAR* Text = FindString(hInstance, uID);
    if (cchBufferMax == 0) {
        *(const WCHAR**)lpBuffer = Text;
        if (Text == NULL)
            SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return Text != NULL ? (int)wcslen(Text) : 0;
    }
    if (Text == NULL) {
        if (cchBufferMax > 0)
            lpBuffer[0] = 0;
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    if (cchBufferMax < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    SIZE_T Length = wcslen(Text);
    if (Length > (SIZE_T)cchBufferMax - 1)
        Length = (SIZE_T)cchBufferMax - 1;
    memcpy(lpBuffer, Text, Length * sizeof(WCHAR));
    lpBuffer[Length] = 0;
    return (int)Length;
}
