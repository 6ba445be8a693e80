// ExtractIconExW (shell.h): icons of a module's resources by position or
// id, or of an .ico file.
#include "shell/shell.h"

#include "gdi/gdi.h"
#include "win32/imageint.h"

const IID IID_IExtractIconW = {0x000214FA, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {
constexpr int LargeSize = 32;
constexpr int SmallSize = 16;

bool IsIconFile(std::u16string_view Path)
{
    return Path.size() > 4 && _wcsicmp(std::u16string(Path.substr(Path.size() - 4)).c_str(), u".ico") == 0;
}

HICON FromFile(LPCWSTR Path, int Size)
{
    return (HICON)LoadImageW(NULL, Path, IMAGE_ICON, Size, Size, LR_LOADFROMFILE);
}

HICON FromModule(HMODULE Module, WORD Id, int Size)
{
    return (HICON)LoadImageW(Module, MAKEINTRESOURCEW(Id), IMAGE_ICON, Size, Size, 0);
}
}

UINT ExtractIconExW(LPCWSTR lpszFile, int nIconIndex, HICON* phiconLarge, HICON* phiconSmall, UINT nIcons)
{
    if (lpszFile == NULL)
        return 0;
    bool Counting = nIconIndex == -1 && phiconLarge == NULL && phiconSmall == NULL;
    if (IsIconFile(lpszFile)) {
        if (GetFileAttributesW(lpszFile) == INVALID_FILE_ATTRIBUTES)
            return 0;
        if (Counting)
            return 1;
        if (nIconIndex != 0 || nIcons == 0)
            return 0;
        if (phiconLarge != NULL)
            *phiconLarge = FromFile(lpszFile, LargeSize);
        if (phiconSmall != NULL)
            *phiconSmall = FromFile(lpszFile, SmallSize);
        return (phiconLarge != NULL && *phiconLarge != NULL) || (phiconSmall != NULL && *phiconSmall != NULL) ? 1 : 0;
    }
    HMODULE Module = LoadLibraryW(lpszFile);
    if (Module == NULL)
        return 0;
    UINT Given = 0;
    if (Counting) {
        while (Win32_ResourceIdAt(Module, RT_GROUP_ICON, Given) != 0)
            Given++;
    } else {
        // A negative index names one icon by its id.
        UINT Wanted = nIconIndex < 0 ? (nIcons != 0 ? 1 : 0) : nIcons;
        for (UINT i = 0; i < Wanted; i++) {
            WORD Id = nIconIndex < 0 ? (WORD)-nIconIndex : Win32_ResourceIdAt(Module, RT_GROUP_ICON, nIconIndex + i);
            if (Id == 0)
                break;
            HICON Large = phiconLarge != NULL ? FromModule(Module, Id, LargeSize) : NULL;
            HICON Small = phiconSmall != NULL ? FromModule(Module, Id, SmallSize) : NULL;
            if (Large == NULL && Small == NULL)
                break;
            if (phiconLarge != NULL)
                phiconLarge[i] = Large;
            if (phiconSmall != NULL)
                phiconSmall[i] = Small;
            Given++;
        }
    }
    // The icons hold their pixels; the module may go.
    FreeLibrary(Module);
    return Given;
}
