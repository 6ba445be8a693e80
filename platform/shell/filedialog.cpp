// The open and save dialog objects (filedialog.h): settings kept until
// Show, which runs the dialog box and tells the advised event sinks what
// happens in it.
#include "filedialogbox.h"

#include "com/comint.h"

#include <atomic>

const CLSID CLSID_FileOpenDialog = {0xDC1C5A9C, 0xE88A, 0x4DDE, {0xA5, 0xA1, 0x60, 0xF8, 0x2A, 0x20, 0xAE, 0xF7}};
const CLSID CLSID_FileSaveDialog = {0xC0B4E2F3, 0xBA21, 0x4773, {0x8D, 0xBA, 0x33, 0x5E, 0xC9, 0x46, 0xEB, 0x8B}};
const IID IID_IModalWindow = {0xB4DB1657, 0x70D7, 0x485E, {0x8E, 0x3E, 0x6F, 0xCB, 0x5A, 0x5C, 0x18, 0x02}};
const IID IID_IFileDialog = {0x42F85136, 0xDB7E, 0x439C, {0x85, 0xF1, 0xE4, 0x07, 0x5D, 0x13, 0x5F, 0xC8}};
const IID IID_IFileOpenDialog = {0xD57C7288, 0xD4AD, 0x4768, {0xBE, 0x02, 0x9D, 0x96, 0x95, 0x32, 0xD9, 0x60}};
const IID IID_IFileSaveDialog = {0x84BCCD23, 0x5FDE, 0x4CDB, {0xAE, 0xA4, 0xAF, 0x64, 0xB8, 0x3D, 0x78, 0xAB}};
const IID IID_IFileDialogEvents = {0x973510DB, 0x7D7F, 0x452B, {0x89, 0x75, 0x74, 0xA8, 0x58, 0x28, 0xD3, 0x54}};

namespace {
HRESULT CopyText(const std::u16string& Text, LPWSTR* Out)
{
    if (Out == NULL)
        return E_POINTER;
    *Out = (LPWSTR)CoTaskMemAlloc((Text.size() + 1) * sizeof(WCHAR));
    if (*Out == NULL)
        return E_OUTOFMEMORY;
    memcpy(*Out, Text.c_str(), (Text.size() + 1) * sizeof(WCHAR));
    return S_OK;
}

HRESULT ItemOf(const std::u16string& Path, IShellItem** Item)
{
    if (Item == NULL)
        return E_POINTER;
    *Item = NULL;
    LPITEMIDLIST List = SHSimpleIDListFromPath(Path.c_str());
    if (List == NULL)
        return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    HRESULT Hr = SHCreateItemFromIDList(List, IID_IShellItem, (void**)Item);
    ILFree(List);
    return Hr;
}

bool PathOf(IShellItem* Item, std::u16string& Path)
{
    LPWSTR Text = NULL;
    if (Item == NULL || FAILED(Item->GetDisplayName(SIGDN_FILESYSPATH, &Text)))
        return false;
    Path = Text;
    CoTaskMemFree(Text);
    return true;
}

std::u16string Text(LPCWSTR Given) { return Given != NULL ? Given : u""; }

// What both dialogs share; Derived is the class of the object made.
template <class Derived, class I, const IID& Iid>
class FileDialog : public Com_Object<Derived, I, IID_IModalWindow, IID_IFileDialog, Iid>, protected FileDialogEvents {
public:
    explicit FileDialog(bool Save)
    {
        m_state.Save = Save;
        m_state.Options = Save ? FOS_OVERWRITEPROMPT | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR
                               : FOS_PATHMUSTEXIST | FOS_FILEMUSTEXIST | FOS_NOCHANGEDIR;
    }
    ~FileDialog()
    {
        for (auto& [Cookie, Sink] : m_sinks)
            Sink->Release();
    }

    HRESULT Show(HWND hwndOwner) override
    {
        if (m_state.Dialog != NULL)
            return E_UNEXPECTED;
        m_shown = true;
        m_result.clear();
        m_closed = S_OK;
        if (!m_folder.empty())
            m_state.Folder = m_folder;
        else if (!m_defaultFolder.empty())
            m_state.Folder = m_defaultFolder;
        this->AddRef();
        INT_PTR Pressed = FileDialogBox_Run(hwndOwner, m_state, *this);
        if (Pressed == IDOK)
            m_result = m_state.Choice;
        HRESULT Hr = Pressed == IDOK ? S_OK : FAILED(m_closed) ? m_closed : HRESULT_FROM_WIN32(ERROR_CANCELLED);
        this->Release();
        return Hr;
    }

    HRESULT SetFileTypes(UINT cFileTypes, const COMDLG_FILTERSPEC* rgFilterSpec) override
    {
        if (cFileTypes == 0 || rgFilterSpec == NULL)
            return E_INVALIDARG;
        if (!m_state.Types.empty() || m_shown)
            return E_UNEXPECTED;
        for (UINT N = 0; N < cFileTypes; N++)
            m_state.Types.emplace_back(Text(rgFilterSpec[N].pszName), Text(rgFilterSpec[N].pszSpec));
        return S_OK;
    }

    HRESULT SetFileTypeIndex(UINT iFileType) override
    {
        if (iFileType < 1)
            return E_INVALIDARG;
        m_state.TypeIndex = iFileType;
        return S_OK;
    }

    HRESULT GetFileTypeIndex(UINT* piFileType) override
    {
        if (piFileType == NULL)
            return E_POINTER;
        *piFileType = m_state.TypeIndex;
        return S_OK;
    }

    HRESULT Advise(IFileDialogEvents* pfde, DWORD* pdwCookie) override
    {
        if (pfde == NULL || pdwCookie == NULL)
            return E_INVALIDARG;
        pfde->AddRef();
        *pdwCookie = ++m_lastCookie;
        m_sinks.emplace_back(*pdwCookie, pfde);
        return S_OK;
    }

    HRESULT Unadvise(DWORD dwCookie) override
    {
        for (auto It = m_sinks.begin(); It != m_sinks.end(); ++It) {
            if (It->first == dwCookie) {
                IFileDialogEvents* Sink = It->second;
                m_sinks.erase(It);
                Sink->Release();
                return S_OK;
            }
        }
        return E_INVALIDARG;
    }

    HRESULT SetOptions(FILEOPENDIALOGOPTIONS fos) override
    {
        m_state.Options = fos;
        return S_OK;
    }

    HRESULT GetOptions(FILEOPENDIALOGOPTIONS* pfos) override
    {
        if (pfos == NULL)
            return E_POINTER;
        *pfos = m_state.Options;
        return S_OK;
    }

    HRESULT SetDefaultFolder(IShellItem* psi) override { return SetPathOf(psi, m_defaultFolder); }

    HRESULT SetFolder(IShellItem* psi) override
    {
        HRESULT Hr = SetPathOf(psi, m_folder);
        if (SUCCEEDED(Hr) && m_state.Dialog != NULL)
            m_state.Folder = m_folder;
        return Hr;
    }

    HRESULT GetFolder(IShellItem** ppsi) override
    {
        std::u16string Folder = m_state.Dialog != NULL ? m_state.Folder : !m_folder.empty() ? m_folder
                                                                                             : m_defaultFolder;
        if (Folder.empty()) {
            if (ppsi != NULL)
                *ppsi = NULL;
            return E_FAIL;
        }
        return ItemOf(Folder, ppsi);
    }

    HRESULT GetCurrentSelection(IShellItem** ppsi) override
    {
        if (m_state.FileName.empty() || m_state.Dialog == NULL) {
            if (ppsi != NULL)
                *ppsi = NULL;
            return E_FAIL;
        }
        return ItemOf(FileDialogBox_FullPath(m_state.Folder, m_state.FileName), ppsi);
    }

    HRESULT SetFileName(LPCWSTR pszName) override
    {
        m_state.FileName = Text(pszName);
        if (m_state.Dialog != NULL)
            SetDlgItemTextW(m_state.Dialog, FILEDLG_IDC_NAME, m_state.FileName.c_str());
        return S_OK;
    }

    HRESULT GetFileName(LPWSTR* pszName) override { return CopyText(m_state.FileName, pszName); }

    HRESULT SetTitle(LPCWSTR pszTitle) override
    {
        m_state.Title = Text(pszTitle);
        return S_OK;
    }

    HRESULT SetOkButtonLabel(LPCWSTR pszText) override
    {
        m_state.OkLabel = Text(pszText);
        return S_OK;
    }

    HRESULT SetFileNameLabel(LPCWSTR pszLabel) override
    {
        m_state.NameLabel = Text(pszLabel);
        return S_OK;
    }

    HRESULT GetResult(IShellItem** ppsi) override
    {
        const std::u16string& Chosen = m_state.Dialog != NULL ? m_state.Choice : m_result;
        if (Chosen.empty()) {
            if (ppsi != NULL)
                *ppsi = NULL;
            return E_UNEXPECTED;
        }
        return ItemOf(Chosen, ppsi);
    }

    HRESULT SetDefaultExtension(LPCWSTR pszDefaultExtension) override
    {
        std::u16string Extension = Text(pszDefaultExtension);
        if (!Extension.empty() && Extension[0] == u'.')
            Extension.erase(0, 1);
        m_state.DefaultExtension = Extension;
        return S_OK;
    }

    HRESULT Close(HRESULT hr) override
    {
        if (m_state.Dialog == NULL)
            return E_UNEXPECTED;
        m_closed = hr;
        m_state.Closed = true;
        EndDialog(m_state.Dialog, IDCANCEL);
        return S_OK;
    }

protected:
    static HRESULT SetPathOf(IShellItem* Item, std::u16string& Folder)
    {
        std::u16string Path;
        if (!PathOf(Item, Path))
            return E_INVALIDARG;
        Folder = Path;
        return S_OK;
    }

    IFileDialog* Self() { return this; }

    // The sinks are copied first: a handler may unadvise itself.
    template <class F>
    HRESULT Tell(F Call)
    {
        std::vector<IFileDialogEvents*> Sinks;
        for (auto& [Cookie, Sink] : m_sinks) {
            Sink->AddRef();
            Sinks.push_back(Sink);
        }
        HRESULT Result = S_OK;
        for (IFileDialogEvents* Sink : Sinks) {
            HRESULT Hr = Call(Sink);
            if (Result == S_OK && Hr != S_OK)
                Result = Hr;
            Sink->Release();
        }
        return Result;
    }

    HRESULT FolderChanging(const std::u16string& Folder) override
    {
        IShellItem* Item = NULL;
        HRESULT Hr = ItemOf(Folder, &Item);
        if (FAILED(Hr))
            return Hr;
        Hr = Tell([&](IFileDialogEvents* Sink) { return Sink->OnFolderChanging(Self(), Item); });
        Item->Release();
        return Hr;
    }
    void FolderChanged() override
    {
        Tell([&](IFileDialogEvents* Sink) { return Sink->OnFolderChange(Self()); });
    }
    void SelectionChanged() override
    {
        Tell([&](IFileDialogEvents* Sink) { return Sink->OnSelectionChange(Self()); });
    }
    void TypeChanged() override
    {
        Tell([&](IFileDialogEvents* Sink) { return Sink->OnTypeChange(Self()); });
    }
    FDE_OVERWRITE_RESPONSE Overwrite(const std::u16string& Path) override
    {
        IShellItem* Item = NULL;
        if (FAILED(ItemOf(Path, &Item)))
            return FDEOR_DEFAULT;
        FDE_OVERWRITE_RESPONSE Response = FDEOR_DEFAULT;
        Tell([&](IFileDialogEvents* Sink) {
            FDE_OVERWRITE_RESPONSE Own = FDEOR_DEFAULT;
            HRESULT Hr = Sink->OnOverwrite(Self(), Item, &Own);
            if (SUCCEEDED(Hr) && Own != FDEOR_DEFAULT && Response == FDEOR_DEFAULT)
                Response = Own;
            return Hr;
        });
        Item->Release();
        return Response;
    }
    HRESULT FileOk() override
    {
        return Tell([&](IFileDialogEvents* Sink) { return Sink->OnFileOk(Self()); });
    }

    FileDialogState m_state;
    std::u16string m_folder, m_defaultFolder;

private:
    std::u16string m_result;
    HRESULT m_closed = S_OK;
    bool m_shown = false;
    DWORD m_lastCookie = 0;
    std::vector<std::pair<DWORD, IFileDialogEvents*>> m_sinks;
};

class OpenDialog final : public FileDialog<OpenDialog, IFileOpenDialog, IID_IFileOpenDialog> {
public:
    OpenDialog() : FileDialog(false) {}
};

class SaveDialog final : public FileDialog<SaveDialog, IFileSaveDialog, IID_IFileSaveDialog> {
public:
    SaveDialog() : FileDialog(true) {}

    HRESULT SetSaveAsItem(IShellItem* psi) override
    {
        std::u16string Path;
        if (!PathOf(psi, Path))
            return E_INVALIDARG;
        size_t Slash = Path.rfind(u'\\');
        m_folder = Slash <= 2 ? Path.substr(0, Slash + 1) : Path.substr(0, Slash);
        m_state.FileName = Path.substr(Slash + 1);
        return S_OK;
    }
};

template <class Dialog>
HRESULT Create(REFIID riid, void** ppv)
{
    if (ppv == NULL)
        return E_POINTER;
    *ppv = NULL;
    auto* Made = new (std::nothrow) Dialog;
    if (Made == NULL)
        return E_OUTOFMEMORY;
    return Com_HandOver(Made, riid, ppv);
}
}  // namespace

HRESULT FileDialog_CreateOpen(REFIID riid, void** ppv)
{
    return Create<OpenDialog>(riid, ppv);
}

HRESULT FileDialog_CreateSave(REFIID riid, void** ppv)
{
    return Create<SaveDialog>(riid, ppv);
}
