/*
 * Builds a list of new-file templates and makes new files from them in the Cache folder. Scan
 * fills the list from the registry when asked, then from the Windows ShellNew folder, then from
 * the user's Templates folder; an extension already listed is skipped, so the earlier source wins.
 * CreateFile picks between CopyTemplate and CreateEmptyFile, and both get their destination from
 * TargetPath. Each template points back to its list, whose Folder tells CopyTemplate where the
 * file lies.
 */
#include "webcheckin/templates.h"

#include "shell/shell.h"
#include "shell/namespace.h"
#include "support/fileutil.h"
#include "support/lvsupcore.h"
#include "support/regkey.h"

#include <new>
#include <string>

namespace {

constexpr DWORD KeyNameChars = 256;
constexpr DWORD ScanPastIndex = 1000;
constexpr DWORD ClassNameChars = 260;

// Puts the low 16 bits of the error under 0x8007: error 5 becomes 0x80070005.
HRESULT FromWin32(DWORD error) { return (HRESULT)((error & 0xFFFF) | 0x80070000); }

// capacity counts the terminator and must be at least 1: with 16, at most 15 characters are kept.
void CopyCut(const WCHAR* text, WCHAR* out, int capacity)
{
    int Length = 0;
    for (; text[Length] != 0 && Length < capacity - 1; Length++)
        out[Length] = text[Length];
    out[Length] = 0;
}

bool ShellNewFolder(WCHAR* out)
{
    WCHAR Windows[MAX_PATH] = {};
    UINT Length = GetWindowsDirectoryW(Windows, MAX_PATH);
    // "\ShellNew" takes 9 characters and the terminator one more. A length above MAX_PATH, which
    // the call returns when the buffer is too small, is refused here too.
    if (Length == 0 || Length + 10 >= MAX_PATH)
        return false;
    wcscpy(out, Windows);
    wcscat(out, u"\\ShellNew");
    return true;
}

bool TemplatesFolder(WCHAR* out) { return SUCCEEDED(SHGetFolderPathW(NULL, CSIDL_TEMPLATES, NULL, 0, out)); }

}  // namespace

bool HasShellNewNullFile(const WCHAR* extension)
{
    if (extension == NULL || extension[0] == 0)
        return false;
    std::u16string Key = std::u16string(extension) + u"\\ShellNew";
    HKEY Opened = NULL;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, Key.c_str(), 0, KEY_READ, &Opened) == ERROR_SUCCESS) {
        // Only the presence of the value counts; its type and data are not read.
        bool Null = RegQueryValueExW(Opened, u"NullFile", NULL, NULL, NULL, NULL) == ERROR_SUCCESS;
        RegCloseKey(Opened);
        if (Null)
            return true;
    }
    WCHAR Class[ClassNameChars] = {};
    RegistryKey Extension(HKEY_CLASSES_ROOT, extension);
    if (Extension.QueryString(NULL, ClassNameChars, Class) != ERROR_SUCCESS || Class[0] == 0)
        return false;
    // The second place is a subkey named after the class, below the extension: for .txt with class
    // txtfile, ".txt\txtfile\ShellNew".
    Key = std::u16string(extension) + u"\\" + Class + u"\\ShellNew";
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, Key.c_str(), 0, KEY_READ, &Opened) != ERROR_SUCCESS)
        return false;
    bool Null = RegQueryValueExW(Opened, u"NullFile", NULL, NULL, NULL, NULL) == ERROR_SUCCESS;
    RegCloseKey(Opened);
    return Null;
}

// Goes from the extension's key to its class and from the class's key to the friendly name. If
// either is missing or empty, it returns before touching name.
bool GetFileTypeName(const WCHAR* extension, WString& name)
{
    WCHAR Class[ClassNameChars] = {}, Friendly[80] = {};
    RegistryKey Extension(HKEY_CLASSES_ROOT, extension);
    if (Extension.QueryString(NULL, ClassNameChars, Class) != ERROR_SUCCESS || Class[0] == 0)
        return false;
    RegistryKey Type(HKEY_CLASSES_ROOT, Class);
    if (Type.QueryString(NULL, 80, Friendly) != ERROR_SUCCESS || Friendly[0] == 0)
        return false;
    return name.Assign(Friendly) != 0;
}

CShellNewTemplate* ShellNewTemplateList::At(int slot) const
{
    CShellNewTemplate* Found = NULL;
    Templates.GetAt(slot, &Found);
    return Found;
}

CShellNewTemplate* ShellNewTemplateList::FindByExtension(const WCHAR* extension)
{
    // Runs over the capacity, not the count, because slots may be empty; At gives NULL for those.
    for (int i = 0; i < Templates.GetCapacity(); i++) {
        CShellNewTemplate* T = At(i);
        if (T != NULL && _wcsicmp(T->Extension, extension) == 0)
            return T;
    }
    return NULL;
}

void ShellNewTemplateList::ScanFolder(const WCHAR* folder, bool windowsFolder)
{
    // The second scan of a Scan call overwrites this, so templates of the Windows folder carry
    // FromWindowsFolder instead of relying on it.
    CopyCut(folder, Folder, MAX_PATH);
    std::u16string Pattern = std::u16string(folder) + u"\\*.*";
    WIN32_FIND_DATAW Data;
    HANDLE Find = FindFirstFileW(Pattern.c_str(), &Data);
    if (Find == INVALID_HANDLE_VALUE)
        return;
    do {
        const WCHAR* Extension = Path_FindExtension(Data.cFileName);
        if ((Data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || Extension == NULL || FindByExtension(Extension) != NULL)
            continue;
        auto* Made = new (std::nothrow) CShellNewTemplate;
        // Leaves the loop rather than the method, so that the find handle is still closed.
        if (Made == NULL)
            break;
        Made->List = this;
        CopyCut(Data.cFileName, Made->TemplateFileName, CShellNewTemplate::FileNameChars);
        CopyCut(Extension, Made->Extension, CShellNewTemplate::ExtensionChars);
        Made->FromWindowsFolder = windowsFolder ? 1 : 0;
        if (FAILED(Templates.Add(Made)))
            delete Made;
    } while (FindNextFileW(Find, &Data));
    FindClose(Find);
}

HRESULT ShellNewTemplateList::Scan(bool withRegistry)
{
    if (withRegistry) {
        WCHAR Name[KeyNameChars];
        for (DWORD i = 0;; i++) {
            // The call replaces Length with the name's length, so it must be set again on each
            // pass.
            DWORD Length = KeyNameChars;
            if (RegEnumKeyExW(HKEY_CLASSES_ROOT, i, Name, &Length, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
                break;
            if (Name[0] != u'.') {
                // Keys without a leading dot are passed over up to index 1000; from 1001 on, the
                // first such key ends the enumeration.
                if (i > ScanPastIndex)
                    break;
                continue;
            }
            // The length test keeps names whole: 15 characters and the terminator fill Extension.
            if (Length >= CShellNewTemplate::ExtensionChars || !HasShellNewNullFile(Name) || FindByExtension(Name))
                continue;
            auto* Made = new (std::nothrow) CShellNewTemplate;
            if (Made == NULL)
                return E_OUTOFMEMORY;
            Made->List = this;
            CopyCut(Name, Made->Extension, CShellNewTemplate::ExtensionChars);
            if (FAILED(Templates.Add(Made))) {
                delete Made;
                return E_OUTOFMEMORY;
            }
        }
    }
    WCHAR Path[MAX_PATH] = {};
    if (ShellNewFolder(Path))
        ScanFolder(Path, true);
    // A folder that can't be found is left out without failing the scan.
    if (TemplatesFolder(Path))
        ScanFolder(Path, false);
    return S_OK;
}

bool CShellNewTemplate::TargetPath(WCHAR* path, const WCHAR* name)
{
    WCHAR Cache[MAX_PATH] = {};
    LvsupModuleCore.CopyCacheFolder(Cache, MAX_PATH);
    // TargetName takes precedence over name: "C:\work\Plan.txt" gives "Plan.txt" in the Cache
    // folder.
    const WCHAR* Last = TargetName != NULL ? Path_FileName(TargetName) : name;
    std::u16string Full = std::u16string(Cache) + u"\\" + (Last != NULL ? Last : u"");
    if (Cache[0] == 0 || Full.size() >= MAX_PATH)
        return false;
    wcscpy(path, Full.c_str());
    return true;
}

HRESULT CShellNewTemplate::CreateEmptyFile(WCHAR* path)
{
    std::u16string Name = std::u16string(u"NewFile") + Extension;
    if (!TargetPath(path, Name.c_str()))
        return E_UNEXPECTED;
    // CREATE_ALWAYS empties a file already there. If this fails, path is already filled, so the
    // result must be checked.
    HANDLE File =
        ::CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return FromWin32(GetLastError());
    CloseHandle(File);
    return S_OK;
}

HRESULT CShellNewTemplate::CopyTemplate(WCHAR* path)
{
    WCHAR Source[MAX_PATH] = {};
    bool Found;
    if (FromWindowsFolder) {
        Found = ShellNewFolder(Source);
    } else if (List != NULL && List->Folder[0] != 0) {
        CopyCut(List->Folder, Source, MAX_PATH);
        Found = true;
    } else {
        Found = TemplatesFolder(Source);
    }
    if (!Found)
        return E_UNEXPECTED;
    std::u16string From = std::u16string(Source) + u"\\" + TemplateFileName;
    if (!File_Exists(From.c_str()))
        return 0x80070002;
    if (!TargetPath(path, TemplateFileName))
        return E_UNEXPECTED;
    // FALSE lets the copy replace an existing file of that name.
    if (!CopyFileW(From.c_str(), path, FALSE))
        return FromWin32(GetLastError());
    return S_OK;
}

HRESULT CShellNewTemplate::CreateFile(WCHAR* path, bool useEmptyFile)
{
    path[0] = 0;
    if (useEmptyFile)
        return CreateEmptyFile(path);
    if (TemplateFileName[0] != 0)
        return CopyTemplate(path);
    // Scanning without the registry lets a template file win over a NullFile entry. The copy must
    // finish while Found lives, since the template reads Folder through List.
    ShellNewTemplateList Found;
    Found.Scan(false);
    CShellNewTemplate* Template = Found.FindByExtension(Extension);
    if (Template != NULL) {
        Template->TargetName = TargetName;
        return Template->CopyTemplate(path);
    }
    if (HasShellNewNullFile(Extension))
        return CreateEmptyFile(path);
    // S_FALSE passes SUCCEEDED, so callers have to compare with S_OK or look for the empty path.
    return S_FALSE;
}
