// The shell's automation object (shelldispatch.h).
#include "shelldispatch.h"

#include "zipfolder.h"

#include "com/comint.h"
#include "win32/win32int.h"

#include <new>
#include <string>
#include <vector>

const CLSID CLSID_Shell = {0x13709620, 0xC279, 0x11CE, {0xA4, 0x9E, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const IID IID_IShellDispatch = {0xD8F015C0, 0xC278, 0x11CE, {0xA4, 0x9E, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const IID IID_Folder = {0xBBCBDE60, 0xC3FF, 0x11CE, {0x83, 0x50, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const IID IID_FolderItems = {0x744129E0, 0xCBE5, 0x11CE, {0x83, 0x50, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

namespace {

// The objects are called early bound: IDispatch knows no names.
template <class Derived, class I, const IID& Iid>
using Dispatchable = Com_Object<Derived, Com_NoMembers<I>, IID_IDispatch, Iid>;

// Goes by the last four characters alone, so a folder called "old.ZIP" counts as an archive too;
// only A to Z are folded, by adding 32.
bool IsZipPath(const std::u16string& Path)
{
    // The size is unsigned: without this check a three-character path would wrap the subtraction
    // to a huge offset and substr would throw.
    if (Path.size() < 4)
        return false;
    std::u16string Tail = Path.substr(Path.size() - 4);
    for (char16_t& C : Tail)
        if (C >= u'A' && C <= u'Z')
            C = (char16_t)(C + 32);
    return Tail == u".zip";
}

// A snapshot of full paths taken when Items ran: files added to the folder later don't show up.
// CopyHere reads Paths directly.
class ShellFolderItems final : public Dispatchable<ShellFolderItems, FolderItems, IID_FolderItems> {
public:
    explicit ShellFolderItems(std::vector<std::u16string> Paths) : Paths(std::move(Paths)) {}
    HRESULT get_Count(LONG* plCount) override
    {
        if (plCount == NULL)
            return E_POINTER;
        *plCount = (LONG)Paths.size();
        return S_OK;
    }
    std::vector<std::u16string> Paths;
};

class ShellFolder final : public Dispatchable<ShellFolder, Folder, IID_Folder> {
public:
    explicit ShellFolder(std::u16string Path) : m_path(std::move(Path)) {}

    // The entries of a file-system folder; an archive's entries are not listed.
    HRESULT Items(FolderItems** ppid) override
    {
        if (ppid == NULL)
            return E_POINTER;
        *ppid = NULL;
        std::vector<std::u16string> Paths;
        if (!IsZipPath(m_path)) {
            WIN32_FIND_DATAW Found;
            HANDLE Search = FindFirstFileW((m_path + u"\\*").c_str(), &Found);
            // A folder that can't be searched gives an empty list and S_OK, not an error.
            if (Search != INVALID_HANDLE_VALUE) {
                do {
                    std::u16string Name = Found.cFileName;
                    // The wildcard can also return these two, which stand for the folder itself
                    // and its parent, so they must not become items.
                    if (Name != u"." && Name != u"..")
                        Paths.push_back(m_path + u"\\" + Name);
                } while (FindNextFileW(Search, &Found));
                FindClose(Search);
            }
        }
        auto* List = new (std::nothrow) ShellFolderItems(std::move(Paths));
        if (List == NULL)
            return E_OUTOFMEMORY;
        *ppid = List;
        return S_OK;
    }

    HRESULT CopyHere(VARIANT vItem, VARIANT) override
    {
        if (!IsZipPath(m_path))
            return E_NOTIMPL;
        std::vector<std::u16string> Paths;
        // The cast accepts only this file's own list class, because the paths come from its field;
        // a null pointer or another FolderItems implementation ends in E_INVALIDARG.
        if (vItem.vt == VT_BSTR && vItem.bstrVal != NULL)
            Paths.push_back(vItem.bstrVal);
        else if (auto* List = vItem.vt == VT_DISPATCH ? dynamic_cast<ShellFolderItems*>(vItem.pdispVal) : nullptr)
            Paths = List->Paths;
        else
            return E_INVALIDARG;
        // Stops at the first failure; items before it were already passed to ShellZip_CopyHere and
        // aren't taken back here. An empty list gives S_OK without a call.
        for (const std::u16string& Path : Paths) {
            HRESULT Hr = ShellZip_CopyHere(m_path.c_str(), Path.c_str());
            if (FAILED(Hr))
                return Hr;
        }
        return S_OK;
    }

private:
    std::u16string m_path;
};

class ShellDispatch final : public Dispatchable<ShellDispatch, IShellDispatch, IID_IShellDispatch> {
public:
    HRESULT NameSpace(VARIANT vDir, Folder** ppsdf) override
    {
        if (ppsdf == NULL)
            return E_POINTER;
        *ppsdf = NULL;
        // S_FALSE passes SUCCEEDED, so a caller has to test the folder pointer as well.
        if (vDir.vt != VT_BSTR || vDir.bstrVal == NULL)
            return S_FALSE;
        std::u16string Path = vDir.bstrVal;
        // Lets "C:\a.zip\" pass the suffix test as "C:\a.zip". Stopping at three characters keeps
        // a drive root such as "C:\" whole, since "C:" means the drive's current directory.
        while (Path.size() > 3 && Path.back() == u'\\')
            Path.pop_back();
        DWORD Attributes = GetFileAttributesW(Path.c_str());
        bool Usable = Attributes != INVALID_FILE_ATTRIBUTES &&
                      ((Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || IsZipPath(Path));
        if (!Usable)
            return S_FALSE;
        auto* Made = new (std::nothrow) ShellFolder(Path);
        if (Made == NULL)
            return E_OUTOFMEMORY;
        *ppsdf = Made;
        return S_OK;
    }
};

}  // namespace

HRESULT ShellDispatch_Create(REFIID riid, void** ppv)
{
    // Tested before the object is made, so a null ppv leaves nothing to release.
    if (ppv == NULL)
        return E_POINTER;
    auto* Shell = new (std::nothrow) ShellDispatch;
    if (Shell == NULL)
        return E_OUTOFMEMORY;
    return Com_HandOver(Shell, riid, ppv);
}
