// The shell item object (shellitem.h): every answer comes from the desktop
// folder over the item's absolute list.
#include "shellitem.h"

#include "com/comint.h"

// Wraps an absolute item list in a shell item object and makes such objects from lists, parsing
// names and known folders. The creation functions narrow down to one: a known folder becomes a
// path, a path becomes a list, and a copy of the list becomes the item's own. The item keeps no
// other data; it fetches the desktop folder anew for each binding, name, attribute or comparison
// and releases it afterwards. An empty list stands for the desktop itself and is handled apart
// where a child list is needed.
const IID IID_IShellItem = {0x43826D1E, 0xE718, 0x42EE, {0xBC, 0x55, 0xA1, 0xE2, 0x61, 0xC3, 0x7B, 0xFE}};
const GUID BHID_SFObject = {0x3981E224, 0xF559, 0x11D3, {0x8E, 0x3A, 0x00, 0xC0, 0x4F, 0x68, 0x37, 0xD5}};
const IID IID_IShellItem2 = {0x7E9FB0D3, 0x919F, 0x4307, {0xAB, 0x2E, 0x9B, 0x18, 0x60, 0x31, 0x0C, 0x93}};
const PROPERTYKEY PKEY_ParsingPath = {{0x28636AA6, 0x953D, 0x11D2, {0xB5, 0xD6, 0x00, 0xC0, 0x4F, 0xD9, 0x18, 0xD0}},
                                      30};

namespace {
// Told apart from other objects by SHGetIDListFromObject.
const IID IID_PlvShellItemList = {0x6A4D1C52, 0x93B0, 0x4E57, {0x8C, 0x21, 0x5E, 0x0B, 0x7D, 0x33, 0x91, 0xA6}};

class ShellItem final : public Com_Object<ShellItem, IShellItem2, IID_IShellItem, IID_IShellItem2> {
public:
    // Takes ownership of the list, which the destructor frees; pass a clone, never a caller's
    // list.
    explicit ShellItem(LPITEMIDLIST List) : m_list(List) {}
    ~ShellItem() { ILFree(m_list); }

    LPCITEMIDLIST List() const { return m_list; }

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        // Answers with the ShellItem pointer itself, not an interface. SHGetIDListFromObject reads
        // the void pointer back as that exact type, so the two must change together.
        if (ppv != NULL && riid == IID_PlvShellItemList) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        return Com_Object::QueryInterface(riid, ppv);
    }

    HRESULT BindToHandler(void*, const GUID& bhid, REFIID riid, void** ppv) override
    {
        if (ppv == NULL)
            return E_POINTER;
        *ppv = NULL;
        if (bhid != BHID_SFObject)
            return MK_E_NOOBJECT;
        IShellFolder* Desktop = NULL;
        HRESULT Hr = SHGetDesktopFolder(&Desktop);
        if (FAILED(Hr))
            return Hr;
        // The empty list names no child to bind to, so the desktop folder is asked for the
        // interface directly.
        if (m_list->mkid.cb == 0)
            Hr = Desktop->QueryInterface(riid, ppv);
        else
            Hr = Desktop->BindToObject(m_list, NULL, riid, ppv);
        Desktop->Release();
        // Any failure but lack of memory is reported as E_NOINTERFACE, whatever code the folder
        // gave.
        return FAILED(Hr) && Hr != E_OUTOFMEMORY ? E_NOINTERFACE : Hr;
    }

    HRESULT GetParent(IShellItem** ppsi) override
    {
        if (ppsi == NULL)
            return E_POINTER;
        *ppsi = NULL;
        if (m_list->mkid.cb == 0)
            return MK_E_NOOBJECT;
        LPITEMIDLIST Parent = ILClone(m_list);
        if (Parent == NULL)
            return E_OUTOFMEMORY;
        // A zero size ends a list, so this cuts off the last id of the copy: a list of A, B
        // becomes A, and a list of one id becomes the empty list, the desktop.
        ILFindLastID(Parent)->mkid.cb = 0;
        *ppsi = new ShellItem(Parent);
        return S_OK;
    }

    HRESULT GetDisplayName(SIGDN sigdnName, LPWSTR* ppszName) override
    {
        if (ppszName == NULL)
            return E_POINTER;
        *ppszName = NULL;
        std::u16string Name;
        // The file-system path is worked out from the list without asking the desktop folder; an
        // item that has none gives E_INVALIDARG.
        if (sigdnName == SIGDN_FILESYSPATH) {
            if (!Shell_PathOfList(m_list, Name))
                return E_INVALIDARG;
            return Copy(Name, ppszName);
        }
        DWORD Flags;
        // Each supported form maps to the folder's own flags: SHGDN_INFOLDER asks for the name
        // relative to the parent, SHGDN_FORPARSING for one that can be parsed again.
        switch (sigdnName) {
        case SIGDN_NORMALDISPLAY:
            Flags = SHGDN_NORMAL | SHGDN_INFOLDER;
            break;
        case SIGDN_PARENTRELATIVEPARSING:
            Flags = SHGDN_FORPARSING | SHGDN_INFOLDER;
            break;
        case SIGDN_DESKTOPABSOLUTEPARSING:
            Flags = SHGDN_FORPARSING;
            break;
        default:
            return E_INVALIDARG;
        }
        IShellFolder* Desktop = NULL;
        HRESULT Hr = SHGetDesktopFolder(&Desktop);
        if (FAILED(Hr))
            return Hr;
        STRRET Text;
        Hr = Desktop->GetDisplayNameOf(m_list, Flags, &Text);
        Desktop->Release();
        // The last id goes along because a STRRET may hold just an offset into the item's id
        // instead of the text.
        if (SUCCEEDED(Hr))
            Hr = StrRetToStrW(&Text, ILFindLastID(m_list), ppszName);
        return Hr;
    }

    HRESULT GetAttributes(SFGAOF sfgaoMask, SFGAOF* psfgaoAttribs) override
    {
        if (psfgaoAttribs == NULL)
            return E_POINTER;
        IShellFolder* Desktop = NULL;
        HRESULT Hr = SHGetDesktopFolder(&Desktop);
        if (FAILED(Hr))
            return Hr;
        // In and out: the mask goes in as the attributes asked about and comes back as those the
        // item has.
        SFGAOF Attributes = sfgaoMask;
        LPCITEMIDLIST Item = m_list;
        Hr = Desktop->GetAttributesOf(1, &Item, &Attributes);
        Desktop->Release();
        if (FAILED(Hr))
            return Hr;
        *psfgaoAttribs = Attributes & sfgaoMask;
        // S_OK only when every requested bit is set: a mask of 0x3 on an item with just 0x1 stores
        // 0x1 and returns S_FALSE.
        return *psfgaoAttribs == sfgaoMask ? S_OK : S_FALSE;
    }

    HRESULT Compare(IShellItem* psi, SICHINTF, int* piOrder) override
    {
        if (psi == NULL || piOrder == NULL)
            return E_INVALIDARG;
        LPITEMIDLIST Other = NULL;
        // Gives a copy of the other item's list, freed below on success and failure alike. An
        // object not made by this class cannot be compared and fails here.
        HRESULT Hr = SHGetIDListFromObject(psi, &Other);
        if (FAILED(Hr))
            return Hr;
        IShellFolder* Desktop = NULL;
        Hr = SHGetDesktopFolder(&Desktop);
        if (SUCCEEDED(Hr)) {
            // A success code carries the order in its low 16 bits, read below as a signed short:
            // 0xFFFF becomes -1 and the result S_FALSE, while 0 means equal and S_OK.
            Hr = Desktop->CompareIDs(0, m_list, Other);
            Desktop->Release();
        }
        ILFree(Other);
        if (FAILED(Hr))
            return Hr;
        *piOrder = (short)(Hr & 0xFFFF);
        return *piOrder == 0 ? S_OK : S_FALSE;
    }

    HRESULT GetString(REFPROPERTYKEY key, LPWSTR* ppsz) override
    {
        if (ppsz == NULL)
            return E_POINTER;
        *ppsz = NULL;
        // The parsing path is the one property answered; it is the same text as the absolute
        // parsing name.
        if (key.fmtid != PKEY_ParsingPath.fmtid || key.pid != PKEY_ParsingPath.pid)
            return E_INVALIDARG;
        return GetDisplayName(SIGDN_DESKTOPABSOLUTEPARSING, ppsz);
    }

private:
    // The text goes into task memory that the caller frees. The extra character is the terminator,
    // so "abc" takes 8 bytes.
    static HRESULT Copy(const std::u16string& Text, LPWSTR* Out)
    {
        *Out = (LPWSTR)CoTaskMemAlloc((Text.size() + 1) * sizeof(WCHAR));
        if (*Out == NULL)
            return E_OUTOFMEMORY;
        memcpy(*Out, Text.c_str(), (Text.size() + 1) * sizeof(WCHAR));
        return S_OK;
    }

    LPITEMIDLIST m_list;
};
}  // namespace

HRESULT SHCreateItemFromIDList(PCIDLIST_ABSOLUTE pidl, REFIID riid, void** ppv)
{
    if (ppv == NULL)
        return E_POINTER;
    *ppv = NULL;
    if (pidl == NULL)
        return E_INVALIDARG;
    // The item gets a copy, so the caller keeps and frees its own list.
    LPITEMIDLIST Copy = ILClone(pidl);
    if (Copy == NULL)
        return E_OUTOFMEMORY;
    auto* Item = new ShellItem(Copy);
    return Com_HandOver(Item, riid, ppv);
}

HRESULT SHCreateItemFromParsingName(LPCWSTR pszPath, void* pbc, REFIID riid, void** ppv)
{
    if (ppv == NULL)
        return E_POINTER;
    *ppv = NULL;
    LPITEMIDLIST List = NULL;
    HRESULT Hr = SHParseDisplayName(pszPath, pbc, &List, 0, NULL);
    if (FAILED(Hr))
        return Hr;
    Hr = SHCreateItemFromIDList(List, riid, ppv);
    // Freed even on success, because the item holds its own clone.
    ILFree(List);
    return Hr;
}

HRESULT SHCreateItemInKnownFolder(REFKNOWNFOLDERID kfid, DWORD dwKFFlags, LPCWSTR pszItem, REFIID riid, void** ppv)
{
    if (ppv == NULL)
        return E_POINTER;
    *ppv = NULL;
    LPWSTR Folder = NULL;
    HRESULT Hr = SHGetKnownFolderPath(kfid, dwKFFlags, NULL, &Folder);
    if (FAILED(Hr))
        return Hr;
    std::u16string Path = Folder;
    CoTaskMemFree(Folder);
    // A NULL or empty name means the folder itself; otherwise "C:\Docs" and "a.txt" give
    // "C:\Docs\a.txt".
    if (pszItem != NULL && *pszItem != 0)
        Path += u"\\" + std::u16string(pszItem);
    return SHCreateItemFromParsingName(Path.c_str(), NULL, riid, ppv);
}

HRESULT SHGetIDListFromObject(IUnknown* punk, LPITEMIDLIST* ppidl)
{
    if (ppidl == NULL)
        return E_POINTER;
    *ppidl = NULL;
    ShellItem* Item = NULL;
    // The private id also serves as the type check: an object of another class does not know it,
    // so it gets E_INVALIDARG and the cast is not reached.
    if (punk == NULL || FAILED(punk->QueryInterface(IID_PlvShellItemList, (void**)&Item)))
        return E_INVALIDARG;
    *ppidl = ILClone(Item->List());
    // Only after the clone, since dropping the last reference would free the list being copied.
    Item->Release();
    return *ppidl != NULL ? S_OK : E_OUTOFMEMORY;
}
