// The menu of a right-button drop onto a folder of the drive: copy with the
// check-in form or quick copy of the dropped files and folders, run on a
// thread of their own. Virtual files (mail attachments, archive members)
// are first saved into a temporary folder of their own, which goes when the
// copy ends.
#pragma once

#include "support/comptr.h"
#include "support/comroot.h"
#include "support/filenamestring.h"

#include "ole/dataobject.h"
#include "shell/shellext.h"

#include "itemcat.h"

#include <string>
#include <vector>

constexpr UINT PlvDropMenuTemplate = 260;
constexpr UINT PlvDropCmdCheckinForm = 20;
constexpr UINT PlvDropCmdQuickCopy = 21;
// The pictures of commands 20 and 21.
constexpr UINT PlvDropBitmapFirst = 530;

// One virtual file of a descriptor block as it is to be saved: its index in
// the block, its path in the temporary folder and whether it is a folder;
// refused (with the reason) when its name would leave that folder or the
// block does not hold it.
struct VirtualFilePlan {
    UINT index = 0;
    std::u16string path;
    BOOL folder = FALSE;
    HRESULT refused = S_OK;
};
// The files of a "FileGroupDescriptor" (wide: "FileGroupDescriptorW")
// block of size bytes, link entries left out. A count beyond the block ends
// the plan with one refused entry (ERROR_INVALID_DATA); a name that is
// rooted, names a drive or stream, or holds a ".." component is refused
// (ERROR_INVALID_NAME); a path longer than 258 characters is refused
// (ERROR_FILENAME_EXCED_RANGE). A name met before is numbered: "a.txt",
// "a (1).txt", "a (2).txt".
std::vector<VirtualFilePlan> PlanVirtualFiles(const BYTE* block, SIZE_T size, BOOL wide,
                                              const std::u16string& tempFolder);

// Copies the stream from its position to its end into the other: 0, or the
// first failing call's error. Blocks of 1 MiB, so any length goes.
HRESULT CopyStreamToEnd(IStream* from, IStream* to, ULONGLONG* copied);

class PLvFolderDropMenuImpl : public MyIUnknownImpl2<IContextMenu, IID_IContextMenu>, public IShellExtInit {
public:
    PLvFolderDropMenuImpl() = default;
    ~PLvFolderDropMenuImpl() override;

    HRESULT QueryInterface(REFIID riid, void** ppvObject) override
    {
        return MyIUnknownImpl2<IContextMenu, IID_IContextMenu>::QueryInterface(riid, ppvObject);
    }
    ULONG AddRef() override { return MyIUnknownImpl2<IContextMenu, IID_IContextMenu>::AddRef(); }
    ULONG Release() override { return MyIUnknownImpl2<IContextMenu, IID_IContextMenu>::Release(); }
    BOOL FindInterface(REFIID riid, void** out) override;

    // The target folder and the dropped items; always S_OK.
    HRESULT Initialize(LPCITEMIDLIST pidlFolder, IDataObject* pdtobj, HKEY hkeyProgID) override;
    HRESULT QueryContextMenu(HMENU hmenu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast, UINT uFlags) override;
    // Saves virtual files and starts the copy thread.
    HRESULT InvokeCommand(CMINVOKECOMMANDINFO* pici) override;
    HRESULT GetCommandString(UINT_PTR idCmd, UINT uType, UINT* pReserved, CHAR* pszName, UINT cchMax) override;

    // The virtual files written into the temporary folder, which replace the
    // dropped names: 0, or the first error (nothing more is written then).
    HRESULT SaveVirtualFiles();
    // E_UNEXPECTED without virtual files; else the temporary folder deleted.
    HRESULT DeleteTempFolder();

    TFilenameString targetFolder;
    LvComPtr<IDataObject> dataObject;
    UINT verb = 0;
    HWND ownerWindow = NULL;
    DWORD threadId = 0;
    HANDLE thread = NULL;
    HBITMAP menuBitmaps[2] = {};    // of commands 20 and 21, kept until the handler goes
    LvComPtr<IItemObj> fileDefaults, versionDefaults;
    LvComPtr<IItemObj> firstNewFile, firstReplacedFile;
    std::vector<std::u16string> droppedItems;
    BOOL virtualFiles = FALSE;
    BOOL wideDescriptor = FALSE;
    BOOL replaceAsked = FALSE;
    BOOL openResult = FALSE;
    LONG newFolders = 0, newFiles = 0, existingFolders = 0, existingFiles = 0;
    TFilenameString tempFolder;
    DWORD checkinMode = 0;
    DWORD copyJobId = 0;
};

// The copy thread: quick copy for command 21, else the copy with the
// check-in form; then the temporary folder goes and the thread's reference.
DWORD CopyJobThreadProc(LPVOID menu);
