// The offline library (lvlibrary.h).
#include "console/lvlibrary.h"

#include "console/networkdrive.h"

#include "shell/librariesfolder.h"
#include "shell/shell.h"
#include "shell/shelllibrary.h"
#include "shell/shelllink.h"

#include "ole32/ole32.h"

#include "support/comerror.h"
#include "support/comptr.h"
#include "support/productkeys.h"
#include "support/wstring.h"

#include <string>
#include <string_view>

namespace {
// SaveInKnownFolder takes this bare name, while LibraryFileItem looks for LibraryFile, the same
// name with ".library-ms". FindLVLibrary compares display names with it too, so the two constants
// must change together.
const WCHAR LibraryName[] = u"Lumavault Offline";
const WCHAR LibraryFile[] = u"Lumavault Offline.library-ms";
const WCHAR ShortcutName[] = u"Lumavault Offline Library.lnk";
const WCHAR LinkValue[] = u"LVLibraryLink";
// Negated wherever it is used: the shell reads a negative icon number as a resource id and a
// positive one as an index.
constexpr UINT LibraryIcon = 2126;

// The library file's shell item, as the shell finds it in the Libraries
// known folder.
HRESULT LibraryFileItem(ProtoFrame* Frame, IShellItem2** Out)
{
    HRESULT Hr = SHCreateItemInKnownFolder(FOLDERID_UsersLibraries, KF_FLAG_NO_ALIAS | KF_FLAG_DEFAULT_PATH,
                                           LibraryFile, IID_IShellItem2, (void**)Out);
    Frame->LogFormat(DRVUILOG_PROGRAM, u"SHCreateItemInKnownFolder returned HR=%X", Hr);
    return Hr;
}

// Adding and removing both take the path from here. A server named "office" gives
// "\\PLV@office\Offline Files", and a folder added under one spelling is looked for under the same
// one.
std::u16string OfflineFolderOf(IServer* Server) { return u"\\\\PLV@" + GetServerMapName(Server) + u"\\Offline Files"; }

// The console program in the program folder, which gives the icon.
std::u16string ProgramFile(ProtoFrame* Frame)
{
    // "C:\App" and "C:\App\" both give "C:\App\plvdrive.exe". An empty folder adds no backslash
    // and leaves the bare file name.
    WString Folder;
    Frame->GetProgramsFolder(Folder);
    std::u16string Path = Folder.GetText();
    if (!Path.empty() && Path.back() != u'\\')
        Path += u'\\';
    return Path + u"plvdrive.exe";
}

// Creation and deletion share this path, so both mean the same file.
std::u16string ShortcutPath(const WCHAR* Profile) { return std::u16string(Profile) + u"\\" + ShortcutName; }
}  // namespace

// The result is that of saving the library file. A failed icon is only logged and the shortcut's
// result is dropped, so a library without either still counts as created.
HRESULT LVLibraryHelper::CreateLVLibrary()
{
    m_frame->LogText(DRVUILOG_PROGRAM, u"CreateLVLibrary");
    if (!(m_frame->GetFlags() & DRVUIFLAG_LIBRARIES)) {
        m_frame->LogText(DRVUILOG_PROGRAM, u"Library option is disabled");
        // 1 equals S_FALSE, which FAILED() does not catch; a caller has to compare with 0 to learn
        // that nothing was made.
        return 1;
    }
    LvComPtr<IShellLibrary> Library;
    LV_RETURN_IF_FAILED(
        CoCreateInstance(CLSID_ShellLibrary, NULL, CLSCTX_INPROC_SERVER, IID_IShellLibrary, Library.PutVoid()));
    // The library object is new and holds no folders, so overriding an existing file empties it.
    // Servers must then be added again.
    HRESULT Hr = Library->SaveInKnownFolder(FOLDERID_UsersLibraries, LibraryName, LSF_OVERRIDEEXISTING, NULL);
    m_frame->LogFormat(DRVUILOG_PROGRAM, u"ShellLibrary.SaveInKnownFolder returned HR=%X", Hr);
    if (FAILED(Hr))
        return Hr;
    WString Icon;
    // Gives "C:\App\plvdrive.exe",-2126 with the quotes kept around the path.
    Icon.Format(u"\"%s\",-%u", ProgramFile(m_frame).c_str(), LibraryIcon);
    HRESULT IconHr = Library->SetIcon(Icon.GetText());
    if (SUCCEEDED(IconHr))
        IconHr = Library->Commit();
    m_frame->LogFormat(DRVUILOG_PROGRAM, u"ShellLibrary.SetIcon: HR=%X; IconSpec='%s'", IconHr, Icon.GetText());
    CreateShortcutToLVLibrary();
    return Hr;
}

HRESULT LVLibraryHelper::CreateShortcutToLVLibrary()
{
    m_frame->LogText(DRVUILOG_PROGRAM, u"CreateShortcutToLVLibrary");
    LPWSTR Profile = NULL;
    LV_RETURN_IF_FAILED(SHGetKnownFolderPath(FOLDERID_Profile, 0, NULL, &Profile));
    std::u16string Path = ShortcutPath(Profile);
    // Path already holds its own copy of the text, so the shell's buffer can go before any of the
    // later returns.
    CoTaskMemFree(Profile);
    if (GetFileAttributesW(Path.c_str()) != INVALID_FILE_ATTRIBUTES)
        MessageBeep(MB_OK);    // it is overwritten
    MyItemIDList Library;
    HRESULT Hr = FindLVLibrary(Library);
    // Compared with S_OK because a search that ends without a match gives S_FALSE, a success code
    // that leaves the list unusable.
    if (Hr != S_OK)
        return Hr;
    LvComPtr<IShellLinkW> Link;
    LV_RETURN_IF_FAILED(CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IShellLinkW, Link.PutVoid()));
    // The link points at the item id list and not at a path, so it opens the library as a shell
    // folder.
    LV_RETURN_IF_FAILED(Link->SetIDList(Library.Get()));
    // The cast comes before the minus: LibraryIcon is unsigned, and the shell needs a true -2126.
    LV_RETURN_IF_FAILED(Link->SetIconLocation(ProgramFile(m_frame).c_str(), -(int)LibraryIcon));
    LvComPtr<IPersistFile> File;
    LV_RETURN_IF_FAILED(Link->QueryInterface(IID_IPersistFile, File.PutVoid()));
    LV_RETURN_IF_FAILED(File->Save(Path.c_str(), TRUE));
    // Written only after the file is saved, since DeleteShortcutToLVLibrary does nothing unless
    // this value exists. A Win32 code of 0 becomes S_OK.
    return HRESULT_FROM_WIN32(ProductKey(u"Install").WriteString(LinkValue, Path.c_str()));
}

// Walks two levels: the desktop's children until one has the Libraries class, then that folder's
// items until one has the library's name. The first Libraries folder settles the search, as the
// inner loop leaves only by returning.
HRESULT LVLibraryHelper::FindLVLibrary(MyItemIDList& Out)
{
    LvComPtr<IShellFolder> Desktop;
    LV_RETURN_IF_FAILED(SHGetDesktopFolder(Desktop.Put()));
    LvComPtr<IEnumIDList> Children;
    HRESULT Hr = Desktop->EnumObjects(NULL, SHCONTF_FOLDERS, Children.Put());
    // EnumObjects may succeed with S_FALSE and no enumerator when there is nothing to list, so the
    // pointer is tested as well as the result.
    if (FAILED(Hr) || !Children)
        return FAILED(Hr) ? Hr : S_FALSE;
    for (;;) {
        // Declared inside the loop so that each child's list is freed before the next one is
        // fetched.
        MyItemIDList Child;
        Hr = Children->Next(1, Child.Put(), NULL);
        if (Hr != S_OK)
            return Hr;
        LvComPtr<IPersist> Persist;
        CLSID Class = {};
        // A child that cannot be bound or names no class is passed over; one odd desktop item must
        // not end the search.
        if (FAILED(Desktop->BindToObject(Child.Get(), NULL, IID_IPersist, Persist.PutVoid())) ||
            FAILED(Persist->GetClassID(&Class)) || Class != CLSID_LibrariesFolder)
            continue;
        LvComPtr<IShellFolder> Libraries;
        LV_RETURN_IF_FAILED(Desktop->BindToObject(Child.Get(), NULL, IID_IShellFolder, Libraries.PutVoid()));
        LvComPtr<IEnumIDList> Items;
        Hr = Libraries->EnumObjects(NULL, SHCONTF_FOLDERS, Items.Put());
        if (FAILED(Hr) || !Items)
            return FAILED(Hr) ? Hr : S_FALSE;
        for (;;) {
            MyItemIDList Item;
            Hr = Items->Next(1, Item.Put(), NULL);
            if (Hr != S_OK)
                return Hr;
            STRRET Text;
            LPWSTR Name = NULL;
            // StrRetToStrW needs the item's list because a STRRET may hold only an offset into it.
            // The name it allocates is freed right after the comparison.
            if (FAILED(Libraries->GetDisplayNameOf(Item.Get(), SHGDN_INFOLDER, &Text)) ||
                FAILED(StrRetToStrW(&Text, Item.Get(), &Name)))
                continue;
            bool Match = std::u16string_view(Name) == LibraryName;
            CoTaskMemFree(Name);
            // Child and Item are relative to their parent folders. Only GetCurFolder gives the
            // absolute list that SetIDList and ShellExecuteExW need.
            LvComPtr<IPersistFolder2> Place;
            if (Match && SUCCEEDED(Libraries->BindToObject(Item.Get(), NULL, IID_IPersistFolder2, Place.PutVoid())))
                return Place->GetCurFolder(Out.Put());
        }
    }
}

HRESULT LVLibraryHelper::DeleteLVLibrary()
{
    m_frame->LogText(DRVUILOG_PROGRAM, u"DeleteLVLibrary");
    // Its result is ignored, so a missing shortcut does not keep the library file from being
    // deleted.
    DeleteShortcutToLVLibrary();
    LvComPtr<IShellItem2> Item;
    LV_RETURN_IF_FAILED(LibraryFileItem(m_frame, Item.Put()));
    LPWSTR Path = NULL;
    LV_RETURN_IF_FAILED(Item->GetString(PKEY_ParsingPath, &Path));
    // GetLastError is read at once, before logging or freeing can change it.
    HRESULT Hr = DeleteFileW(Path) ? S_OK : HRESULT_FROM_WIN32(GetLastError());
    m_frame->LogFormat(DRVUILOG_PROGRAM, u"DeleteFile: HR=%X; Path=%s", Hr, Path);
    CoTaskMemFree(Path);
    return Hr;
}

HRESULT LVLibraryHelper::DeleteShortcutToLVLibrary()
{
    ProductKey Install(u"Install");
    WCHAR Recorded[MAX_PATH + 1] = {};
    // Without the recorded value the profile folder is left alone, even if a file of that name is
    // there.
    if (Install.QueryString(LinkValue, MAX_PATH + 1, Recorded) != ERROR_SUCCESS)
        return S_FALSE;
    LPWSTR Profile = NULL;
    LV_RETURN_IF_FAILED(SHGetKnownFolderPath(FOLDERID_Profile, 0, NULL, &Profile));
    std::u16string Path = ShortcutPath(Profile);
    CoTaskMemFree(Profile);
    return DeleteFileW(Path.c_str()) ? S_OK : HRESULT_FROM_WIN32(GetLastError());
}

// Out is written only on success and then carries a reference that the caller releases.
HRESULT LVLibraryHelper::LoadLibrary(IShellLibrary** Out)
{
    LvComPtr<IShellItem2> Item;
    LV_RETURN_IF_FAILED(LibraryFileItem(m_frame, Item.Put()));
    LvComPtr<IShellLibrary> Library;
    LV_RETURN_IF_FAILED(
        CoCreateInstance(CLSID_ShellLibrary, NULL, CLSCTX_INPROC_SERVER, IID_IShellLibrary, Library.PutVoid()));
    // Read-write mode is needed because both callers change the folders and commit to the same
    // file.
    LV_RETURN_IF_FAILED(Library->LoadLibraryFromItem(Item.Get(), STGM_READWRITE));
    *Out = Library.Detach();
    return S_OK;
}

HRESULT LVLibraryHelper::FindFolderInLibrary(IShellLibrary* Library, const WCHAR* FolderPath)
{
    LvComPtr<IShellItemArray> Folders;
    // Asks for file system folders only, as the comparison below needs a path for each entry.
    LV_RETURN_IF_FAILED(Library->GetFolders(LFF_FORCEFILESYSTEM, IID_IShellItemArray, Folders.PutVoid()));
    DWORD Count = 0;
    LV_RETURN_IF_FAILED(Folders->GetCount(&Count));
    for (DWORD I = 0; I < Count; I++) {
        LvComPtr<IShellItem> Folder;
        LPWSTR Path = NULL;
        if (FAILED(Folders->GetItemAt(I, Folder.Put())) || FAILED(Folder->GetDisplayName(SIGDN_FILESYSPATH, &Path)))
            continue;
        // Compares whole text without regard to case: "\\plv@office\offline files" matches, the
        // same path with a closing backslash does not.
        bool Same = _wcsicmp(Path, FolderPath) == 0;
        CoTaskMemFree(Path);
        if (Same)
            return 0;
    }
    return 1;
}

HRESULT LVLibraryHelper::AddServerToLibrary(IServer* Server)
{
    if (!(m_frame->GetFlags() & DRVUIFLAG_LIBRARIES))
        return 1;
    std::u16string Folder = OfflineFolderOf(Server);
    LvComPtr<IShellLibrary> Library;
    LV_RETURN_IF_FAILED(LoadLibrary(Library.Put()));
    // Only 0 ends the call here. A failure to read the folders is not 0 either, so the add is then
    // still tried.
    if (FindFolderInLibrary(Library.Get(), Folder.c_str()) == 0)
        return 0;
    m_frame->LogFormat(DRVUILOG_PROGRAM, u"Adding '%s' to LV library.", Folder.c_str());
    LvComPtr<IShellItem> Item;
    HRESULT Hr = SHCreateItemFromParsingName(Folder.c_str(), NULL, IID_IShellItem, Item.PutVoid());
    if (SUCCEEDED(Hr))
        Hr = Library->AddFolder(Item.Get());
    LvComPtr<IShellItem> Again;
    if (SUCCEEDED(Hr) && SUCCEEDED(SHCreateItemFromParsingName(Folder.c_str(), NULL, IID_IShellItem, Again.PutVoid())))
        Hr = Library->Commit();
    m_frame->LogFormat(DRVUILOG_PROGRAM, u" Add result: 0x%X", Hr);
    return Hr;
}

HRESULT LVLibraryHelper::RemoveServerFromLibrary(IServer* Server)
{
    std::u16string Folder = OfflineFolderOf(Server);
    LvComPtr<IShellLibrary> Library;
    LV_RETURN_IF_FAILED(LoadLibrary(Library.Put()));
    m_frame->LogFormat(DRVUILOG_PROGRAM, u"Removing '%s' from LV library.", Folder.c_str());
    MyItemIDList List;
    // The folder's item is built from a parsed id list; each later step runs only if the one
    // before succeeded, and Hr keeps the first failure.
    HRESULT Hr = SHParseDisplayName(Folder.c_str(), NULL, List.Put(), 0, NULL);
    LvComPtr<IShellItem> Item;
    if (SUCCEEDED(Hr))
        Hr = SHCreateItemFromIDList(List.Get(), IID_IShellItem, Item.PutVoid());
    if (SUCCEEDED(Hr))
        Hr = Library->RemoveFolder(Item.Get());
    // RemoveFolder changes only the loaded object; the library file keeps the folder until Commit.
    if (SUCCEEDED(Hr))
        Hr = Library->Commit();
    m_frame->LogFormat(DRVUILOG_PROGRAM, u" Remove result: 0x%X", Hr);
    return Hr;
}

HRESULT LVLibraryHelper::ShowLVLibrary()
{
    m_frame->LogText(DRVUILOG_PROGRAM, u"ShowLVLibrary");
    MyItemIDList Library;
    HRESULT Hr = FindLVLibrary(Library);
    if (Hr != S_OK)
        return Hr;
    SHELLEXECUTEINFOW Open = {};
    Open.cbSize = sizeof Open;
    // This flag makes ShellExecuteExW open lpIDList in place of a file name. The list stays owned
    // by Library, which lives past the call.
    Open.fMask = SEE_MASK_IDLIST;
    Open.hwnd = m_frame->GetWindowHandle();
    Open.lpVerb = u"open";
    Open.lpIDList = Library.Get();
    Open.nShow = SW_SHOWNORMAL;
    return ShellExecuteExW(&Open) ? S_OK : HRESULT_FROM_WIN32(GetLastError());
}
