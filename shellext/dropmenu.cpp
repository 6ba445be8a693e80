// The folder drop menu (dropmenu.h).
#include "shellext/dropmenu.h"

#include "shellext/commandshared.h"
#include "shellext/drivepaths.h"
#include "shellext/formcopy.h"
#include "shellext/quickcopy.h"
#include "shellext/shextmodule.h"

#include "support/comerror.h"
#include "support/resstring.h"
#include "support/simplefilestream.h"
#include "support/texthelpers.h"

#include "nt/interlocked.h"
#include "ole32/ole32.h"
#include "shell/namespace.h"
#include "shell/shell.h"
#include "win32/win32case.h"

namespace {

// Offers a menu for files dropped on a drive folder, then copies them on a separate thread.
// Initialize collects the names, either from a plain file list or from a descriptor block of
// virtual files. QueryContextMenu merges the commands, and InvokeCommand first writes virtual
// files to disk on the calling thread, then starts CopyJobThreadProc with a reference of its own.
// PlanVirtualFiles decides the target path of each virtual file and runs twice: without a folder
// for the names, and with the temporary folder for the real save. The temporary folder is deleted
// by the copy thread, after a failed save, or at the latest by the destructor.
constexpr UINT StrProcessingError = 1199;
constexpr SIZE_T DescriptorCountBytes = 4;
constexpr size_t LongestVirtualPath = 258;

LONG CopyJobCounter = 0;
CLIPFORMAT DescriptorA = 0, DescriptorW = 0, Contents = 0;

CLIPFORMAT Registered(CLIPFORMAT& format, const WCHAR* name)
{
    // Zero marks a format not registered yet. Windows gives the same number for the same name, so
    // two threads that get here together store the same value and need no lock.
    if (format == 0)
        format = (CLIPFORMAT)RegisterClipboardFormatW(name);
    return format;
}

// Index -1 asks for the data as a whole, which suits the file list and the descriptor block. File
// contents are asked for one at a time, so SaveVirtualFiles passes the entry's index instead.
FORMATETC FormatOf(CLIPFORMAT format, LONG index = -1, DWORD tymed = TYMED_HGLOBAL)
{
    return FORMATETC{format, NULL, DVASPECT_CONTENT, index, tymed};
}

// The name of descriptor i (its flags and attributes into the outs).
std::u16string DescriptorName(const BYTE* entry, BOOL wide, DWORD* flags, DWORD* attributes)
{
    if (wide) {
        FILEDESCRIPTORW D;
        // The entry is copied out of the block, so its alignment there does not matter and the
        // terminator set below is written to the copy, not to the source's memory.
        memcpy(&D, entry, sizeof D);
        *flags = D.dwFlags;
        *attributes = D.dwFileAttributes;
        // A name that fills all 260 characters would come without a terminator; forcing one keeps
        // the string construction inside the array.
        D.cFileName[MAX_PATH - 1] = 0;
        return std::u16string(D.cFileName);
    }
    FILEDESCRIPTORA D;
    memcpy(&D, entry, sizeof D);
    *flags = D.dwFlags;
    *attributes = D.dwFileAttributes;
    D.cFileName[MAX_PATH - 1] = 0;
    WCHAR Name[MAX_PATH] = {};
    // Length -1 converts up to and including the terminator. If the conversion fails, Name may
    // stay the empty string it was set to, and StaysInside then refuses the entry.
    MultiByteToWideChar(CP_ACP, 0, D.cFileName, -1, Name, MAX_PATH);
    return std::u16string(Name);
}

// A name that stays inside the folder it is saved in: relative, no drive or
// stream, no empty component nor one of dots and blanks alone.
BOOL StaysInside(const std::u16string& name)
{
    if (name.empty() || name[0] == u'\\' || name[0] == u'/' || name.find(u':') != std::u16string::npos)
        return FALSE;
    size_t From = 0;
    // The comparison includes the end of the name so that a trailing separator is caught: for "a\"
    // From becomes 2, equal to the size, and the last component is found empty. For "a\b" From
    // ends at 4 and the loop stops.
    while (From <= name.size()) {
        size_t To = name.find_first_of(u"\\/", From);
        if (To == std::u16string::npos)
            To = name.size();
        std::u16string Component = name.substr(From, To - From);
        // Windows drops trailing dots and blanks, so "..." or ". ." may name
        // the parent: no component of dots and blanks alone.
        if (Component.empty() || Component.find_first_not_of(u". ") == std::u16string::npos)
            return FALSE;
        From = To + 1;
    }
    return TRUE;
}

std::u16string Number(int n)
{
    std::string Digits = std::to_string(n);
    return std::u16string(Digits.begin(), Digits.end());
}

// "base (n)ext" for the n-th repetition, the earlier number taken off first.
std::u16string Numbered(const std::u16string& path, int n)
{
    size_t Slash = path.find_last_of(u"\\/");
    size_t LastStart = Slash == std::u16string::npos ? 0 : Slash + 1;
    size_t Dot = path.rfind(u'.');
    std::u16string Base = path, Extension;
    // A dot starts an extension only in the last component, with something after it and no blank
    // in what follows. So "v1. draft" has none and becomes "v1. draft (1)", while "a.txt" becomes
    // "a (1).txt".
    if (Dot != std::u16string::npos && Dot >= LastStart && Dot + 1 < path.size() &&
        path.find(u' ', Dot) == std::u16string::npos) {
        Base = path.substr(0, Dot);
        Extension = path.substr(Dot);
    }
    // Only the number just below n is taken off. "a (1).txt" with n = 2 gives "a (2).txt", but
    // with n = 1 nothing is removed and it gives "a (1) (1).txt".
    if (n > 1) {
        std::u16string Earlier = u" (" + Number(n - 1) + u")";
        if (Base.size() >= Earlier.size() && Base.compare(Base.size() - Earlier.size(), Earlier.size(), Earlier) == 0)
            Base.resize(Base.size() - Earlier.size());
    }
    return Base + u" (" + Number(n) + u")" + Extension;
}

// Used for comparing paths without regard to case, as Windows file names are. The text is taken by
// value, so the caller's path keeps its own spelling.
std::u16string Upper(std::u16string text)
{
    CharUpperBuffW(text.data(), (DWORD)text.size());
    return text;
}


}  // namespace

std::vector<VirtualFilePlan> PlanVirtualFiles(const BYTE* block, SIZE_T size, BOOL wide,
                                              const std::u16string& tempFolder)
{
    std::vector<VirtualFilePlan> Plan;
    // GlobalLock answers NULL when it fails, so that case arrives here too. One refused entry
    // makes SaveVirtualFiles report an error, where an empty plan would look like a drop with
    // nothing in it.
    if (block == NULL || size < DescriptorCountBytes) {
        Plan.push_back(VirtualFilePlan{0, u"", FALSE, HRESULT_FROM_WIN32(ERROR_INVALID_DATA)});
        return Plan;
    }
    UINT Count;
    memcpy(&Count, block, sizeof Count);
    const SIZE_T EntrySize = wide ? sizeof(FILEDESCRIPTORW) : sizeof(FILEDESCRIPTORA);
    // The number of whole entries the block can hold, whatever its count claims. A wide entry
    // takes 592 bytes, so a block of 1200 bytes gives 1196 / 592 = 2, and a third entry would be
    // read past its end.
    const SIZE_T Fits = (size - DescriptorCountBytes) / EntrySize;
    std::u16string Folder = tempFolder;
    if (!Folder.empty() && Folder.back() != u'\\')
        Folder += u'\\';
    std::vector<std::u16string> Taken;
    for (UINT I = 0; I < Count; I++) {
        // The loop ends at the first entry that does not fit, so a huge count costs one refused
        // entry and not billions of them.
        if (I >= Fits) {
            Plan.push_back(VirtualFilePlan{I, u"", FALSE, HRESULT_FROM_WIN32(ERROR_INVALID_DATA)});
            break;
        }
        DWORD Flags = 0, Attributes = 0;
        std::u16string Name = DescriptorName(block + DescriptorCountBytes + I * EntrySize, wide, &Flags, &Attributes);
        if (Flags & FD_LINKUI)
            continue;
        VirtualFilePlan Entry;
        // The position in the block, not in the plan: skipped link entries still count, because
        // the source hands out file contents by this number.
        Entry.index = I;
        // The attributes mean something only when the source sets FD_ATTRIBUTES; without that flag
        // the entry is treated as a file.
        Entry.folder = (Flags & FD_ATTRIBUTES) && (Attributes & FILE_ATTRIBUTE_DIRECTORY);
        if (!StaysInside(Name)) {
            Entry.refused = HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
            Plan.push_back(Entry);
            continue;
        }
        // Done after the check, which knows both separators. From here on the paths hold
        // backslashes only, so "d/a.txt" and "d\a.txt" count as the same name and the later search
        // for the last backslash works.
        for (char16_t& C : Name)
            if (C == u'/')
                C = u'\\';
        std::u16string Path = Folder + Name;
        int N = 0;
        // Each repetition met in order gives the next number.
        const std::u16string Original = Name;
        // The new name is compared with the entries that follow in the list. With "a.txt" and "a
        // (1).txt" taken, a third "a.txt" meets the first and becomes "a (1).txt", then meets the
        // second and becomes "a (2).txt". Numbering starts from Original each time, so the numbers
        // do not pile up.
        for (const std::u16string& Earlier : Taken) {
            if (Earlier == Upper(Path)) {
                Name = Numbered(Original, ++N);
                Path = Folder + Name;
            }
        }
        if (Folder.size() + Name.size() > LongestVirtualPath) {
            Entry.refused = HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
            Plan.push_back(Entry);
            continue;
        }
        Entry.path = Path;
        Taken.push_back(Upper(Path));
        Plan.push_back(Entry);
    }
    return Plan;
}

HRESULT CopyStreamToEnd(IStream* from, IStream* to, ULONGLONG* copied)
{
    // The block lives on the heap, since 1 MiB is as much as a whole default thread stack.
    std::vector<BYTE> Buffer(1 << 20);
    ULONGLONG Total = 0;
    for (;;) {
        ULONG Read = 0;
        HRESULT Hr = from->Read(Buffer.data(), (ULONG)Buffer.size(), &Read);
        LV_RETURN_IF_FAILED(Hr);
        // A read may bring fewer bytes than asked for without being the last one, so only a read
        // of zero bytes ends the copy.
        if (Read == 0)
            break;
        ULONG Written = 0;
        LV_RETURN_IF_FAILED(to->Write(Buffer.data(), Read, &Written));
        // A stream may accept a part of the block and still report success; going on would leave a
        // gap in the copy. On this and other errors the caller's count stays unwritten.
        if (Written != Read)
            return STG_E_MEDIUMFULL;
        Total += Read;
    }
    if (copied != NULL)
        *copied = Total;
    return S_OK;
}

PLvFolderDropMenuImpl::~PLvFolderDropMenuImpl()
{
    // Covers a menu that was shown but not used, and a deletion that failed earlier.
    // DeleteTempFolder clears the name once the tree is gone, so it is not deleted twice.
    if (!tempFolder.IsEmpty())
        tempFolder.DeleteTree();
    // Closing the handle does not end the thread. The thread holds its own reference, so it may
    // well be the one that runs this destructor when it lets go last.
    if (thread != NULL)
        CloseHandle(thread);
    // Windows does not free bitmaps set on menu items, so they are deleted here, once the menu no
    // longer needs them.
    for (HBITMAP Bitmap : menuBitmaps)
        if (Bitmap != NULL)
            DeleteObject(Bitmap);
}

BOOL PLvFolderDropMenuImpl::FindInterface(REFIID riid, void** out)
{
    // The cast matters: IShellExtInit is a second base with its own method table, and a plain
    // pointer to the object would call through the wrong one.
    if (riid == IID_IShellExtInit) {
        *out = static_cast<IShellExtInit*>(this);
        return TRUE;
    }
    return MyIUnknownImpl2<IContextMenu, IID_IContextMenu>::FindInterface(riid, out);
}

HRESULT PLvFolderDropMenuImpl::Initialize(LPCITEMIDLIST pidlFolder, IDataObject* pdtobj, HKEY)
{
    // The counter is shared by all handlers in the process, so the increment is atomic and two
    // drops get different numbers.
    copyJobId = (DWORD)InterlockedIncrement(&CopyJobCounter);
    WCHAR Path[MAX_PATH] = {};
    if (pidlFolder != NULL && SHGetPathFromIDListW(pidlFolder, Path))
        targetFolder.Assign(Path);
    if (pdtobj == NULL)
        return S_OK;
    dataObject.Assign(pdtobj);

    FORMATETC Format = FormatOf(CF_HDROP);
    STGMEDIUM Medium = {};
    // A real file list is preferred: its items are on disk already, so this path returns without
    // making a temporary folder and leaves virtualFiles unset.
    if (SUCCEEDED(pdtobj->GetData(&Format, &Medium))) {
        HDROP Drop = (HDROP)Medium.hGlobal;
        UINT Count = DragQueryFileW(Drop, 0xFFFFFFFF, NULL, 0);
        for (UINT I = 0; I < Count; I++)
            if (DragQueryFileW(Drop, I, Path, MAX_PATH) != 0)
                droppedItems.push_back(Path);
        ReleaseStgMedium(&Medium);
        return S_OK;
    }

    Registered(Contents, CFSTR_FILECONTENTS);
    for (BOOL Wide : {FALSE, TRUE}) {
        Format = FormatOf(Wide ? Registered(DescriptorW, CFSTR_FILEDESCRIPTORW)
                               : Registered(DescriptorA, CFSTR_FILEDESCRIPTORA));
        if (FAILED(pdtobj->GetData(&Format, &Medium)))
            continue;
        const BYTE* Block = (const BYTE*)GlobalLock(Medium.hGlobal);
        // Without a folder the plan yields the bare names, enough for counting the items when the
        // menu is built. Refused entries add an empty name here; their errors show when
        // SaveVirtualFiles plans again.
        for (const VirtualFilePlan& Entry : PlanVirtualFiles(Block, GlobalSize(Medium.hGlobal), Wide, u""))
            droppedItems.push_back(Entry.path);
        GlobalUnlock(Medium.hGlobal);
        ReleaseStgMedium(&Medium);
        // SaveVirtualFiles has to ask for the same format again, since the two kinds of block have
        // entries of different size.
        wideDescriptor = Wide;
        virtualFiles = TRUE;
        break;
    }
    WCHAR Temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, Temp);
    tempFolder.Assign(Temp);
    if (!tempFolder.IsEmpty() && tempFolder.GetText()[tempFolder.GetLength() - 1] != u'\\')
        tempFolder.Append(u"\\");
    WString Below;
    // The tick count in hexadecimal names the folder: a count of 1715004 gives "LVDrive\~1A2B3C".
    // There is no trailing backslash, which SaveVirtualFiles relies on when it compares lengths.
    Below.Format(u"LVDrive\\~%X", GetTickCount());
    tempFolder.Append(Below.GetText());
    tempFolder.CreateDirectoryTree();
    return S_OK;
}

HRESULT PLvFolderDropMenuImpl::QueryContextMenu(HMENU hmenu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast, UINT)
{
    if (!dataObject || targetFolder.IsEmpty())
        return E_UNEXPECTED;
    const WCHAR* Target = targetFolder.GetText();
    // Success with a count of zero tells the shell that nothing was added, so a drop on any other
    // folder shows its usual menu without an error.
    if ((IsPlvUncPath(Target) == NULL && !IsProductDrivePath(Target)) || !targetFolder.IsDirectory() ||
        IsOfflineFilesPath(Target) != NULL || IsSubmissionBoxPath(Target) != NULL)
        return S_OK;
    HMENU Popup = NULL;
    LV_RETURN_IF_FAILED(LoadContextSubMenu(PlvShextModule.instance, PlvDropMenuTemplate, &Popup));
    const UINT Commands[] = {PlvDropCmdCheckinForm, PlvDropCmdQuickCopy};
    for (size_t I = 0; I < std::size(Commands); I++) {
        // The shell may ask for the menu again; the earlier picture is freed before its handle is
        // overwritten.
        if (menuBitmaps[I] != NULL)
            DeleteObject(menuBitmaps[I]);
        menuBitmaps[I] = SetMenuItemBitmap(Popup, Commands[I], PlvShextModule.instance, PlvDropBitmapFirst + (UINT)I);
    }
    // Quick copy needs at least two transfer threads and is taken out below that. For one single
    // existing file it stays visible but greyed, which leaves the check-in form.
    DWORD Threads = OpenCommonSettingsKey(u"NetworkTransport").QueryDword(u"MaxHighspeedThreads", 4);
    if (Threads < 2)
        DeleteMenu(Popup, PlvDropCmdQuickCopy, MF_BYCOMMAND);
    else if (droppedItems.size() == 1 && TFilenameString(droppedItems.front().c_str()).FileExists())
        EnableMenuItem(Popup, PlvDropCmdQuickCopy, MF_BYCOMMAND | MF_GRAYED);
    // Each command id is shifted by idCmdFirst, so the shell later reports them back as plain 20
    // and 21. The items are copied, which is why Popup can be destroyed right after.
    UINT Next = Shell_MergeMenus(hmenu, Popup, indexMenu, idCmdFirst, idCmdLast,
                                 MM_ADDSEPARATOR | MM_SUBMENUSHAVEIDS | MM_DONTREMOVESEPS);
    DestroyMenu(Popup);
    // The shell expects the highest offset used plus one. With idCmdFirst = 100 and command 21 as
    // the last one, Next is 122 and the result carries 22.
    return MAKE_HRESULT(SEVERITY_SUCCESS, 0, (USHORT)(Next - idCmdFirst));
}

HRESULT PLvFolderDropMenuImpl::InvokeCommand(CMINVOKECOMMANDINFO* pici)
{
    if (pici == NULL)
        return E_INVALIDARG;
    // A nonzero high part means lpVerb points to a verb string; only menu offsets are taken here.
    if (HIWORD((UINT_PTR)pici->lpVerb) != 0)
        return E_INVALIDARG;
    verb = LOWORD((UINT_PTR)pici->lpVerb);
    ownerWindow = pici->hwnd;
    if (verb != PlvDropCmdCheckinForm && verb != PlvDropCmdQuickCopy)
        return S_OK;
    if (virtualFiles) {
        // Must finish before the thread starts, because the thread works from droppedItems and
        // SaveVirtualFiles rebuilds that list.
        HRESULT Hr = SaveVirtualFiles();
        if (FAILED(Hr)) {
            DeleteTempFolder();
            if (IsWindow(ownerWindow)) {
                WString Text;
                // HRESULT_CODE keeps the low 16 bits, which for a wrapped Windows error is the
                // error itself: 0x8007007B gives 123, an invalid name.
                if (!FormatSystemError(HRESULT_CODE(Hr), Text) || Text.IsEmpty())
                    Text.FormatResource(StrProcessingError, 0, HRESULT_CODE(Hr));
                MessageBoxW(ownerWindow, Text.GetText(), NULL, MB_ICONWARNING);
            }
            return Hr;
        }
    }
    if (droppedItems.empty())
        return S_OK;
    // The reference is taken before the thread exists, as the thread may finish and release it
    // before CreateThread returns. If no thread comes about, it is given back here.
    AddRef();
    thread = CreateThread(NULL, 0, CopyJobThreadProc, this, 0, &threadId);
    if (thread == NULL)
        Release();
    return S_OK;
}

HRESULT PLvFolderDropMenuImpl::GetCommandString(UINT_PTR idCmd, UINT uType, UINT*, CHAR* pszName, UINT cchMax)
{
    static const char Verb[] = "lvruncheckin";
    if (idCmd != PlvDropCmdCheckinForm || pszName == NULL || cchMax == 0)
        return E_INVALIDARG;
    switch (uType) {
    case GCS_VERBA: {
        UINT I = 0;
        // One place is kept for the terminator: a cchMax of 5 gives "lvru" and the zero. The wide
        // case below counts the same way, in wide characters.
        for (; I + 1 < cchMax && Verb[I] != 0; I++)
            pszName[I] = Verb[I];
        pszName[I] = 0;
        return S_OK;
    }
    case GCS_VERBW: {
        WCHAR* Out = (WCHAR*)pszName;
        UINT I = 0;
        for (; I + 1 < cchMax && Verb[I] != 0; I++)
            Out[I] = (WCHAR)Verb[I];
        Out[I] = 0;
        return S_OK;
    }
    case GCS_HELPTEXTA:
        pszName[0] = 0;
        return S_OK;
    case GCS_HELPTEXTW:
        ((WCHAR*)pszName)[0] = 0;
        return S_OK;
    default:
        return E_INVALIDARG;
    }
}

HRESULT PLvFolderDropMenuImpl::SaveVirtualFiles()
{
    // The names from Initialize are dropped in favour of full paths in the temporary folder, so
    // the copy sees ordinary files.
    droppedItems.clear();
    BaseFolderList Created;
    FORMATETC Format = FormatOf(wideDescriptor ? Registered(DescriptorW, CFSTR_FILEDESCRIPTORW)
                                               : Registered(DescriptorA, CFSTR_FILEDESCRIPTORA));
    STGMEDIUM Medium = {};
    LV_RETURN_IF_FAILED(dataObject->GetData(&Format, &Medium));
    const BYTE* Block = (const BYTE*)GlobalLock(Medium.hGlobal);
    std::vector<VirtualFilePlan> Plan =
        PlanVirtualFiles(Block, GlobalSize(Medium.hGlobal), wideDescriptor, tempFolder.GetText());
    GlobalUnlock(Medium.hGlobal);
    ReleaseStgMedium(&Medium);

    for (const VirtualFilePlan& Entry : Plan) {
        // The first refused entry ends the whole save; InvokeCommand then deletes what was written
        // before it.
        LV_RETURN_IF_FAILED(Entry.refused);
        const WCHAR* Path = Entry.path.c_str();
        if (Entry.folder) {
            // The folder may exist already, made as the parent of a file listed earlier, so that
            // error is accepted.
            if (!CreateDirectoryW(Path, NULL) && GetLastError() != ERROR_ALREADY_EXISTS)
                return E_FAIL;
            droppedItems.push_back(Entry.path);
            Created.Add(Path);
            continue;
        }
        // A file of a folder not listed as one gets its folders made.
        size_t Slash = Entry.path.rfind(u'\\');
        // A file directly in the temporary folder has its last backslash exactly at the folder's
        // length and needs nothing. With "C:\T\~1" (7 characters), "C:\T\~1\d\a.txt" has it at 9,
        // so "C:\T\~1\d" is made.
        if (Slash != std::u16string::npos && Slash > (size_t)tempFolder.GetLength())
            TFilenameString(Entry.path.substr(0, Slash).c_str()).CreateDirectoryTree();
        // Compound documents may be offered as a storage, so that is tried first; other contents
        // are fetched as a stream below.
        FORMATETC Data = FormatOf(Registered(Contents, CFSTR_FILECONTENTS), (LONG)Entry.index, TYMED_ISTORAGE);
        STGMEDIUM Got = {};
        HRESULT Hr = dataObject->GetData(&Data, &Got);
        if (SUCCEEDED(Hr)) {
            if (Got.tymed == TYMED_ISTORAGE && Got.pstg != NULL) {
                LvComPtr<IStorage> Copy;
                // Compound files opened directly for writing demand exclusive sharing; without
                // that flag the creation fails.
                Hr = StgCreateDocfile(Path, STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, Copy.Put());
                if (SUCCEEDED(Hr))
                    Hr = Got.pstg->CopyTo(0, NULL, NULL, Copy.Get());
            } else {
                Hr = DV_E_STGMEDIUM;
            }
            ReleaseStgMedium(&Got);
        }
        // Either code leads to the stream, including the one set above for a medium of another
        // kind. Other errors fall through to the check below and end the save.
        if (Hr == DV_E_STGMEDIUM || Hr == DV_E_FORMATETC) {
            Data.tymed = TYMED_ISTREAM;
            Got = STGMEDIUM{};
            LV_RETURN_IF_FAILED(dataObject->GetData(&Data, &Got));
            if (Got.tymed != TYMED_ISTREAM || Got.pstm == NULL) {
                ReleaseStgMedium(&Got);
                return DV_E_STGMEDIUM;
            }
            LvComPtr<StreamOnFileSimple> File;
            File.Attach(new (std::nothrow) StreamOnFileSimple);
            Hr = File ? File->Create(Path, StreamRead | StreamWrite) : E_OUTOFMEMORY;
            // The whole stream, however long: one CopyTo of 2 GiB would cut it.
            if (SUCCEEDED(Hr))
                Hr = CopyStreamToEnd(Got.pstm, File.Get(), NULL);
            if (File)
                File->Close();
            ReleaseStgMedium(&Got);
        }
        LV_RETURN_IF_FAILED(Hr);
        // A file below a folder already in the list is copied along with that folder; listing it
        // as well would copy it twice.
        if (Created.FindPrefix(Path) < 0)
            droppedItems.push_back(Entry.path);
    }
    return S_OK;
}

HRESULT PLvFolderDropMenuImpl::DeleteTempFolder()
{
    if (!virtualFiles)
        return E_UNEXPECTED;
    HRESULT Hr = tempFolder.DeleteTree();
    // The name is cleared only after full success. Otherwise it stays, and the destructor tries
    // once more.
    if (Hr == S_OK)
        tempFolder.Assign(u"");
    return Hr;
}

DWORD CopyJobThreadProc(LPVOID parameter)
{
    // The thread's own reference, given by the one who started it.
    LvComPtr<PLvFolderDropMenuImpl> Menu;
    Menu.Attach((PLvFolderDropMenuImpl*)parameter);
    if (Menu->verb == PlvDropCmdQuickCopy)
        PlvFileCopyWorkerMan::Run(*Menu.Get());
    else
        CopyWithCheckinForm(*Menu.Get());
    // Runs after the copy has returned, since the copied files are read from that folder. Menu
    // lets go of its reference after this, at the end of the function.
    Menu->DeleteTempFolder();
    return 0;
}
