/*
 * Makes new document files in the cache folder from templates. ListTemplates gathers one template
 * per extension from the ShellNew folder and the user's templates folder; MakeFile copies its own
 * named template, else the listed one for its extension, else makes an empty file where the
 * registry has a NullFile value. The rest are independent helpers: a one-byte temporary file, a
 * registry check for components, type names of classes and a holder of the shell's allocator.
 */
#include "items/shellnew.h"
#include "items/tempfiles.h"

#include "shell/namespace.h"
#include "shell/shell.h"
#include "support/records/itemhandle.h"
#include "support/regkey.h"

#include "crt/crt.h"

#include <new>
#include <string>

namespace {
constexpr int ClassNameChars = 80;
constexpr int TypeNameChars = 80;
WCHAR TypeNameBuffer[TypeNameChars];

std::u16string TemplatesFolder()
{
    // An empty result means no folder: ListFolder then lists nothing and CopyTemplate fails with
    // E_UNEXPECTED.
    WCHAR Path[MAX_PATH];
    return SUCCEEDED(SHGetFolderPathW(NULL, CSIDL_TEMPLATES, NULL, 0, Path)) ? std::u16string(Path) : u"";
}

// The text from the last dot when it is not empty and holds no blank.
const WCHAR* ListedExtension(const WCHAR* name)
{
    // "Report.docx" gives ".docx"; "Notes", "Notes." and "a.b c" give NULL. The result points into
    // name and lives only as long as it.
    const WCHAR* Dot = wcsrchr(name, u'.');
    if (Dot == NULL || Dot[1] == 0 || wcschr(Dot, u' ') != NULL)
        return NULL;
    return Dot;
}

bool Listed(CShellNewTemplateList& list, const WCHAR* extension)
{
    for (int i = 0; i < list.GetCapacity(); i++) {
        CShellNewTemplate* Entry = NULL;
        if (list.GetAt(i, &Entry) == S_OK && _wcsicmp(Entry->Extension, extension) == 0)
            return true;
    }
    return false;
}

// A missing or unreadable folder is no error and adds nothing. On a failure the entries added so
// far stay in the list.
HRESULT ListFolder(CShellNewTemplateList& list, const std::u16string& folder, DWORD kind)
{
    if (folder.empty())
        return S_OK;
    WIN32_FIND_DATAW Found;
    HANDLE Search = FindFirstFileW((folder + u"\\*").c_str(), &Found);
    if (Search == INVALID_HANDLE_VALUE)
        return S_OK;
    HRESULT Hr = S_OK;
    do {
        if (Found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        const WCHAR* Extension = ListedExtension(Found.cFileName);
        // The limits include the terminating zero, so a text of exactly that length is passed over
        // too. An extension already listed is skipped, which lets the first file found win.
        if (Extension == NULL || wcslen(Found.cFileName) >= TemplateNameChars ||
            wcslen(Extension) >= TemplateExtensionChars || Listed(list, Extension))
            continue;
        auto* Entry = new (std::nothrow) CShellNewTemplate;
        if (Entry == NULL) {
            Hr = E_OUTOFMEMORY;
            break;
        }
        wcscpy(Entry->FileName, Found.cFileName);
        wcscpy(Entry->Extension, Extension);
        Entry->Kind = kind;
        Entry->List = &list;
        if (kind == TemplateInTemplatesFolder)
            Entry->SourceFolder.Assign(folder.c_str());
        // The list has not taken the entry when Add fails, so it is deleted here.
        if (FAILED(Hr = list.Add(Entry))) {
            delete Entry;
            break;
        }
    } while (FindNextFileW(Search, &Found));
    FindClose(Search);
    return Hr;
}

bool HasNullFile(const std::u16string& key)
{
    HKEY Handle = NULL;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &Handle) != ERROR_SUCCESS)
        return false;
    // Only the presence of the value counts; its data is not read.
    bool Found = RegQueryValueExW(Handle, u"NullFile", NULL, NULL, NULL, NULL) == ERROR_SUCCESS;
    RegCloseKey(Handle);
    return Found;
}

// The target's last part, else the given name, in the Cache folder.
std::u16string CacheTarget(const WString& targetName, const WCHAR* fallback)
{
    std::u16string Name = targetName.IsEmpty() ? u"" : LvCacheComponent(targetName.GetText());
    if (Name.empty())
        Name = fallback;
    WCHAR Path[TempNameChars];
    LvCachePath(Path, Name.c_str());
    return Path;
}

HRESULT LastError()
{
    // HRESULT_FROM_WIN32 of 0 would be S_OK, so a failure that left no error code is turned into
    // E_FAIL.
    DWORD Error = GetLastError();
    return Error != ERROR_SUCCESS ? HRESULT_FROM_WIN32(Error) : E_FAIL;
}
}

std::u16string LvShellNewFolder()
{
    WCHAR Windows[MAX_PATH];
    UINT Length = GetWindowsDirectoryW(Windows, MAX_PATH);
    // For a buffer that is too small the call returns the size needed, so a length of MAX_PATH or
    // more means Windows was not filled.
    if (Length == 0 || Length >= MAX_PATH)
        return u"";
    return std::u16string(Windows, Length) + u"\\ShellNew";
}

bool LvExtensionWantsNullFile(const WCHAR* extension)
{
    // Two keys are tried: for ".txt" first ".txt\ShellNew", then, if the default value of ".txt"
    // is "txtfile", ".txt\txtfile\ShellNew".
    std::u16string Extension(extension);
    if (HasNullFile(Extension + u"\\ShellNew"))
        return true;
    WCHAR Class[ClassNameChars] = {};
    RegistryKey Key(HKEY_CLASSES_ROOT, extension);
    if (Key.QueryString(NULL, ClassNameChars, Class) != ERROR_SUCCESS || Class[0] == 0)
        return false;
    return HasNullFile(Extension + u"\\" + Class + u"\\ShellNew");
}

CShellNewTemplate::CShellNewTemplate() : FileName{}, Extension{}, List(NULL), Kind(TemplateInTemplatesFolder) {}

HRESULT CShellNewTemplate::ListTemplates(CShellNewTemplateList& list)
{
    // Read first, so for an extension found in both folders the ShellNew template is the one kept.
    HRESULT Hr = ListFolder(list, LvShellNewFolder(), TemplateInShellNew);
    return SUCCEEDED(Hr) ? ListFolder(list, TemplatesFolder(), TemplateInTemplatesFolder) : Hr;
}

HRESULT CShellNewTemplate::CopyTemplate(WCHAR* target)
{
    // The target buffer must have room for a full cache path, as it is filled without a length
    // check. It is written only after the copy has succeeded.
    std::u16string Folder = Kind == TemplateInShellNew ? LvShellNewFolder()
                            : !SourceFolder.IsEmpty()   ? std::u16string(SourceFolder.GetText())
                                                        : TemplatesFolder();
    if (Folder.empty())
        return E_UNEXPECTED;
    std::u16string Source = Folder + u"\\" + FileName;
    if (GetFileAttributesW(Source.c_str()) == INVALID_FILE_ATTRIBUTES)
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    std::u16string Target = CacheTarget(TargetName, FileName);
    // FALSE lets the copy replace a file of the same name in the cache folder.
    if (!CopyFileW(Source.c_str(), Target.c_str(), FALSE))
        return LastError();
    wcscpy(target, Target.c_str());
    return 0;
}

HRESULT CShellNewTemplate::MakeEmptyFile(WCHAR* target)
{
    WString Fallback;
    // For the extension ".txt" the name is "NewFile.txt", used when no target name is set.
    Fallback.Format(u"NewFile%s", Extension);
    std::u16string Target = CacheTarget(TargetName, Fallback.GetText());
    HANDLE File = CreateFileW(Target.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return LastError();
    CloseHandle(File);
    wcscpy(target, Target.c_str());
    return 0;
}

HRESULT CShellNewTemplate::MakeFile(WCHAR* target)
{
    // Returns 0 when a file was made and 1 when the extension has neither a template nor a
    // NullFile value. As 1 also passes SUCCEEDED, callers have to compare with 0 or look for an
    // empty target.
    target[0] = 0;
    if (FileName[0] != 0)
        return CopyTemplate(target);
    CShellNewTemplateList Templates;
    HRESULT Hr = ListTemplates(Templates);
    if (FAILED(Hr))
        return Hr;
    for (int i = 0; i < Templates.GetCapacity(); i++) {
        CShellNewTemplate* Entry = NULL;
        if (Templates.GetAt(i, &Entry) != S_OK || _wcsicmp(Entry->Extension, Extension) != 0)
            continue;
        // The template makes the file under this record's target name.
        Entry->TargetName.Assign(TargetName.GetText());
        return Entry->CopyTemplate(target);
    }
    if (Extension[0] != 0 && LvExtensionWantsNullFile(Extension))
        return MakeEmptyFile(target);
    return 1;
}

// Returns a Win32 error code, not an HRESULT. The file is left for the caller to delete.
DWORD LvCreateOneByteTempFile(WCHAR* path)
{
    path[0] = 0;
    WCHAR Folder[MAX_PATH];
    DWORD Length = GetTempPathW(MAX_PATH, Folder);
    // A path too long for the buffer need not set an error code, hence the substitute.
    if (Length == 0 || Length >= MAX_PATH)
        return GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_BUFFER_OVERFLOW;
    if (GetTempFileNameW(Folder, u"LVX", 0, path) == 0)
        return GetLastError();
    // GetTempFileNameW with the number 0 has already created the file, so it is opened as an
    // existing one.
    HANDLE File = CreateFileW(path, GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return GetLastError();
    const BYTE Zero = 0;
    DWORD Written = 0;
    // The error code is fetched before CloseHandle, which could change it.
    DWORD Error = WriteFile(File, &Zero, 1, &Written, NULL) && Written == 1 ? ERROR_SUCCESS : GetLastError();
    CloseHandle(File);
    // A write that stored nothing but left no error code would otherwise pass for success.
    return Error != ERROR_SUCCESS || Written == 1 ? Error : ERROR_WRITE_FAULT;
}

DWORD LvIsComponentInstalled(int kind)
{
    // Tests only that the registry key can be opened, not that the component's files exist. Any
    // other kind gives 0.
    const WCHAR* Key = kind == ComponentNamespaceExtension
                           ? u"CLSID\\{A0483504-A25D-11D1-BDB2-000086139E6F}\\InProcServer32"
                       : kind == ComponentDocumentProvider ? u"ODMA32\\LVODMA"
                                                           : NULL;
    HKEY Handle = NULL;
    if (Key == NULL || RegOpenKeyExW(HKEY_CLASSES_ROOT, Key, 0, KEY_READ, &Handle) != ERROR_SUCCESS)
        return 0;
    RegCloseKey(Handle);
    return ComponentInstalled;
}

const WCHAR* LvTypeNameOfClass(int classNumber)
{
    // The result lies in one static buffer that the next call overwrites, so callers copy what
    // they want to keep. Names are cut to 79 characters; wcsncpy adds no terminator to a cut text,
    // so it is set by hand.
    LVXITEM_NumericHandleOfCustomClass Handle(classNumber);
    const WCHAR* Name = classNumber == 3 ? u"File" : Handle.GetClassName();
    wcsncpy(TypeNameBuffer, Name != NULL ? Name : u"", TypeNameChars - 1);
    TypeNameBuffer[TypeNameChars - 1] = 0;
    return TypeNameBuffer;
}

ShellMalloc::ShellMalloc() : m_malloc(NULL)
{
    // Without an allocator the object stays usable: Free then does nothing.
    if (FAILED(SHGetMalloc(&m_malloc)))
        m_malloc = NULL;
}

ShellMalloc::~ShellMalloc()
{
    if (m_malloc != NULL)
        m_malloc->Release();
}

void ShellMalloc::Free(void* block)
{
    // For blocks that came from the shell's allocator; a NULL block is ignored.
    if (m_malloc != NULL && block != NULL)
        m_malloc->Free(block);
}
