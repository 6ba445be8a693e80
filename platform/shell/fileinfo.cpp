// SHGetFileInfoW (shell.h): the icon of a file or folder as the shell shows
// it, from the DefaultIcon of its class under HKCR, else the shell's own
// document or folder icon.
#include "shell/shell.h"

#include "com/comint.h"
#include "gdi/gdi.h"
#include "win32/imageint.h"

#include <vector>

namespace {
// "path,index": an .ico file, or in the module at path an icon resource by
// its position or, with a negative index, by its id.
HICON LoadDefaultIcon(const std::u16string& Spec, int Size)
{
    size_t Comma = Spec.rfind(u',');
    std::u16string Path = Spec.substr(0, Comma);
    if (Path.size() >= 2 && Path.front() == u'"' && Path.back() == u'"')
        Path = Path.substr(1, Path.size() - 2);
    int Index = Comma == std::u16string::npos ? 0 : std::stoi(Win32_Narrow(Spec.substr(Comma + 1)));
    HICON Icon = NULL;
    ExtractIconExW(Path.c_str(), Index, Size > 16 ? &Icon : NULL, Size > 16 ? NULL : &Icon, 1);
    return Icon;
}

// An icon of the pixels given, on a clear mask.
HICON PixelIcon(const std::vector<DWORD>& Pixels, int Size)
{
    std::vector<BYTE> Mask((size_t)(Size + 15) / 16 * 2 * Size, 0);
    ICONINFO Info = {TRUE, 0, 0, CreateBitmap(Size, Size, 1, 1, Mask.data()),
                     CreateBitmap(Size, Size, 1, 32, Pixels.data())};
    HICON Icon = CreateIconIndirect(&Info);
    DeleteObject(Info.hbmMask);
    DeleteObject(Info.hbmColor);
    return Icon;
}

// The shell's own icon: a white page, or a yellow folder.
HICON OwnIcon(bool Folder, int Size)
{
    return PixelIcon(std::vector<DWORD>((size_t)Size * Size, Folder ? 0xFFE8C050 : 0xFFFFFFFF), Size);
}

// The stock shield: blue and yellow quarters.
HICON ShieldIcon(int Size)
{
    std::vector<DWORD> Pixels((size_t)Size * Size);
    for (int Y = 0; Y < Size; Y++)
        for (int X = 0; X < Size; X++)
            Pixels[(size_t)Y * Size + X] = (X < Size / 2) == (Y < Size / 2) ? 0xFF2060D0 : 0xFFF0C020;
    return PixelIcon(Pixels, Size);
}

// The DefaultIcon of the classes a file or folder has.
bool DefaultIconOf(const std::u16string& Path, bool Folder, std::u16string& Spec)
{
    std::vector<std::u16string> Classes;
    if (Folder) {
        Classes = {u"Directory", u"Folder"};
    } else {
        std::u16string_view Name = Win32Image_LastComponent(Path);
        size_t Dot = Name.rfind(u'.');
        std::u16string Class;
        if (Dot != std::u16string_view::npos) {
            std::u16string Extension(Name.substr(Dot));
            if (Com_QueryClassString(Extension, NULL, Class) && !Class.empty())
                Classes.push_back(Class);
            Classes.push_back(Extension);
        }
    }
    for (const std::u16string& Class : Classes) {
        if (Com_QueryClassString(Class + u"\\DefaultIcon", NULL, Spec) && !Spec.empty())
            return true;
    }
    return false;
}
}

DWORD_PTR SHGetFileInfoW(LPCWSTR pszPath, DWORD dwFileAttributes, SHFILEINFOW* psfi, UINT cbFileInfo, UINT uFlags)
{
    if (pszPath == NULL || psfi == NULL || cbFileInfo != sizeof(SHFILEINFOW) || (uFlags & ~SupportedFileInfo) != 0)
        return 0;
    *psfi = {};
    DWORD Attributes = (uFlags & SHGFI_USEFILEATTRIBUTES) != 0 ? dwFileAttributes : GetFileAttributesW(pszPath);
    if (Attributes == INVALID_FILE_ATTRIBUTES)
        return 0;
    if ((uFlags & SHGFI_ICON) == 0)
        return 1;
    int Size = (uFlags & SHGFI_SMALLICON) != 0 ? 16 : 32;
    bool Folder = (Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    std::u16string Spec;
    if (DefaultIconOf(pszPath, Folder, Spec))
        psfi->hIcon = LoadDefaultIcon(Spec, Size);
    if (psfi->hIcon == NULL)
        psfi->hIcon = OwnIcon(Folder, Size);
    return psfi->hIcon != NULL ? 1 : 0;
}

HRESULT SHGetStockIconInfo(int siid, UINT uFlags, SHSTOCKICONINFO* psii)
{
    if (psii == NULL || psii->cbSize != sizeof(SHSTOCKICONINFO) || siid != SIID_SHIELD ||
        (uFlags & ~(SHGSI_ICON | SHGSI_SMALLICON)) != 0)
        return E_INVALIDARG;
    *psii = {};
    psii->cbSize = sizeof(SHSTOCKICONINFO);
    if ((uFlags & SHGSI_ICON) != 0) {
        psii->hIcon = ShieldIcon((uFlags & SHGSI_SMALLICON) != 0 ? 16 : 32);
        if (psii->hIcon == NULL)
            return E_OUTOFMEMORY;
    }
    return S_OK;
}
