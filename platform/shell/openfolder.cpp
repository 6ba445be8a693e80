// SHOpenFolderAndSelectItems (shell.h): the folder window is the shell's
// own and headless, so opening it is its record.
#include "shell/namespace.h"
#include "shell/shell.h"
#include "shell/shellrecord.h"

#include "win32/win32int.h"

namespace {
std::string PathText(LPCITEMIDLIST List)
{
    std::u16string Path;
    return Shell_PathOfList(List, Path) ? Win32_Narrow(Path) : "(item id list)";
}

// The folder's ids begin the list's.
bool IsInFolder(LPCITEMIDLIST Folder, LPCITEMIDLIST List)
{
    UINT Bytes = ILGetSize(Folder) - sizeof(USHORT);
    return ILGetSize(List) > Bytes + sizeof(USHORT) && memcmp(Folder, List, Bytes) == 0;
}

// The error of a list whose path is not there, else S_OK.
HRESULT Exists(LPCITEMIDLIST List)
{
    std::u16string Path;
    if (!Shell_PathOfList(List, Path) || GetFileAttributesW(Path.c_str()) != INVALID_FILE_ATTRIBUTES)
        return S_OK;
    return HRESULT_FROM_WIN32(GetLastError());
}
}

HRESULT SHOpenFolderAndSelectItems(LPCITEMIDLIST pidlFolder, UINT cidl, LPCITEMIDLIST* apidl, DWORD)
{
    if (pidlFolder == NULL || (cidl != 0 && apidl == NULL))
        return E_INVALIDARG;
    HRESULT Hr = Exists(pidlFolder);
    if (FAILED(Hr))
        return Hr;
    std::u16string Path;
    DWORD Attributes = Shell_PathOfList(pidlFolder, Path) ? GetFileAttributesW(Path.c_str()) : FILE_ATTRIBUTE_DIRECTORY;
    std::string Folder = PathText(pidlFolder), Items;
    if (cidl == 0 && (Attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        // An item: its folder opens with it selected.
        LPITEMIDLIST Parent = ILClone(pidlFolder);
        if (Parent == NULL)
            return E_OUTOFMEMORY;
        ILFindLastID(Parent)->mkid.cb = 0;
        Folder = PathText(Parent);
        Items = PathText(pidlFolder);
        ILFree(Parent);
    }
    for (UINT I = 0; I < cidl; I++) {
        LPITEMIDLIST Whole = IsInFolder(pidlFolder, apidl[I]) ? ILClone(apidl[I]) : ILCombine(pidlFolder, apidl[I]);
        if (Whole == NULL)
            return E_OUTOFMEMORY;
        Hr = Exists(Whole);
        if (SUCCEEDED(Hr))
            Items += (I == 0 ? "" : "|") + PathText(Whole);
        ILFree(Whole);
        if (FAILED(Hr))
            return Hr;
    }
    ShellRecord_Append("folders", Folder + "\t" + Items);
    return S_OK;
}

std::vector<std::string> ShellTest_OpenedFolders() { return ShellRecord_Lines("folders"); }
