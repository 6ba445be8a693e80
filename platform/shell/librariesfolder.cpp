// The Libraries folder (librariesfolder.h). An item's id is its size, a
// kind byte, a pad byte and the library file's name (NUL-ended UTF-16), as
// the namespace writes a file's id.
#include "librariesfolder.h"

#include "com/comint.h"
#include "shell/shelllibrary.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cstring>
#include <string>
#include <vector>

// Presents the library files of the user's Libraries known folder as a shell folder, each item a
// single-id list that holds a file name. Parsing and enumerating turn names found on disk into
// lists through ItemList; binding, comparing and naming read them back through FileNameOf, which
// refuses lists of another form. Binding joins the item to the folder's own list and gives an
// object that carries just its place and class. Folder and item share that part through Placed,
// which owns its list.
const CLSID CLSID_LibrariesFolder = {0x031E4825, 0x7B94, 0x4DC3, {0xB1, 0x31, 0xE9, 0x46, 0xB4, 0x4C, 0x8D, 0xD5}};

namespace {
const char16_t Extension[] = u".library-ms";
// Leaves out the array's closing NUL, which gives 11 characters.
constexpr size_t ExtensionLength = sizeof Extension / sizeof Extension[0] - 1;
constexpr BYTE KindLibrary = 0x32;

// The copy includes the NUL and goes to the caller, who frees it with CoTaskMemFree. On failure
// *Out is NULL.
HRESULT CopyText(const std::u16string& Text, LPWSTR* Out)
{
    *Out = (LPWSTR)CoTaskMemAlloc((Text.size() + 1) * sizeof(WCHAR));
    if (*Out == NULL)
        return E_OUTOFMEMORY;
    memcpy(*Out, Text.c_str(), (Text.size() + 1) * sizeof(WCHAR));
    return S_OK;
}

// The name must be longer than the extension, so a bare ".library-ms" is refused and cutting the
// extension off always leaves some text. Case does not matter.
bool EndsWithExtension(const std::u16string& Name)
{
    return Name.size() > ExtensionLength &&
           u_strcasecmp((const UChar*)Name.c_str() + Name.size() - ExtensionLength, (const UChar*)Extension,
                        U_FOLD_CASE_DEFAULT) == 0;
}

LPITEMIDLIST ItemList(const std::u16string& FileName)
{
    // Size, kind and pad take 4 bytes, then come the name and its NUL: "a.library-ms" has 12
    // characters, so 4 + 13 * 2 = 30, and the allocation adds 2 for the list's terminator.
    size_t Size = 4 + (FileName.size() + 1) * sizeof(WCHAR);
    BYTE* List = (BYTE*)CoTaskMemAlloc(Size + sizeof(USHORT));
    if (List == NULL)
        return NULL;
    // The zero fill supplies the pad byte, the name's NUL and the terminator, none of which is
    // written below.
    memset(List, 0, Size + sizeof(USHORT));
    // The size must fit 16 bits. Both callers pass a cFileName, at most 260 characters with its
    // NUL, so it stays within 4 + 520 = 524.
    USHORT Cb = (USHORT)Size;
    memcpy(List, &Cb, sizeof Cb);
    List[2] = KindLibrary;
    memcpy(List + 4, FileName.data(), FileName.size() * sizeof(WCHAR));
    return (LPITEMIDLIST)List;
}

// The file name of a single-id list of this folder; false for another list.
bool FileNameOf(LPCITEMIDLIST Item, std::u16string& Name)
{
    Name.clear();
    // Six bytes are the header and one character. The size is known to be nonzero by the time
    // ILGetNext is called, so its result can be read without a NULL test.
    if (Item == NULL || Item->mkid.cb < 6 || Item->mkid.abID[0] != KindLibrary || ILGetNext(Item)->mkid.cb != 0)
        return false;
    const BYTE* At = Item->mkid.abID + 2;
    const BYTE* End = (const BYTE*)Item + Item->mkid.cb;
    // The loop also stops at the end of the id, so a name without a NUL is not read past it.
    // Copying each character avoids relying on the id's alignment.
    for (WCHAR C; At + sizeof C <= End; At += sizeof C) {
        memcpy(&C, At, sizeof C);
        if (C == 0)
            break;
        Name += C;
    }
    return EndsWithExtension(Name);
}

bool LibrariesPath(std::u16string& Path)
{
    LPWSTR Known = NULL;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_UsersLibraries, 0, NULL, &Known)))
        return false;
    Path = Known;
    CoTaskMemFree(Known);
    return true;
}

// An object that stands at a list of the namespace and is of a class.
class Placed : public IPersistFolder2 {
public:
    ~Placed() { ILFree(m_list); }

    HRESULT GetClassID(CLSID* pClassID) override
    {
        if (pClassID == NULL)
            return E_POINTER;
        *pClassID = *m_class;
        return S_OK;
    }
    HRESULT Initialize(LPCITEMIDLIST pidl) override
    {
        // Cloned before the old list is freed, so a failure leaves the object where it stood and
        // its own list may be passed in.
        LPITEMIDLIST Copy = ILClone(pidl);
        if (Copy == NULL)
            return E_OUTOFMEMORY;
        ILFree(m_list);
        m_list = Copy;
        return S_OK;
    }
    HRESULT GetCurFolder(LPITEMIDLIST* ppidl) override
    {
        if (ppidl == NULL)
            return E_POINTER;
        *ppidl = ILClone(m_list);
        return *ppidl != NULL ? S_OK : E_OUTOFMEMORY;
    }

protected:
    // Set by the derived constructors; GetClassID reads through it without a test, so a new
    // derived class must set it too.
    const CLSID* m_class = nullptr;
    // Owned by the object. It is NULL if the constructor's clone failed, and GetCurFolder then
    // returns E_OUTOFMEMORY.
    LPITEMIDLIST m_list = NULL;
};

// A library of the folder.
class LibraryItem final
    : public Com_Object<LibraryItem, Placed, IID_IPersist, IID_IPersistFolder, IID_IPersistFolder2> {
public:
    // Takes over List, which the destructor frees; the caller must not free it.
    explicit LibraryItem(LPITEMIDLIST List)
    {
        m_class = &CLSID_ShellLibrary;
        m_list = List;
    }
};

// The object has two interface branches, IShellFolder through Com_Object and the persist
// interfaces through Placed. QueryInterface sends the three persist ids to the Placed branch and
// leaves the rest to Com_Object.
class LibrariesFolder final : public Com_Object<LibrariesFolder, IShellFolder, IID_IShellFolder>, public Placed {
public:
    LibrariesFolder()
    {
        const CLSID& Class = CLSID_LibrariesFolder;
        // One id of 20 bytes (size 2, marks 2, class id 16) and a terminator of 2. The zero fill
        // gives the terminator and the size's high byte.
        BYTE Own[4 + sizeof(CLSID) + sizeof(USHORT)] = {};
        // The namespace's id of a registered class: kind 0x1F, then 0x51.
        Own[0] = 4 + sizeof(CLSID);
        Own[2] = 0x1F;
        Own[3] = 0x51;
        memcpy(Own + 4, &Class, sizeof Class);
        m_class = &CLSID_LibrariesFolder;
        m_list = ILClone((LPCITEMIDLIST)Own);
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == NULL || (riid != IID_IPersist && riid != IID_IPersistFolder && riid != IID_IPersistFolder2))
            return Com_Object::QueryInterface(riid, ppv);
        *ppv = static_cast<IPersistFolder2*>(this);
        AddRef();
        return S_OK;
    }
    // Overriding these for both branches keeps one reference count, whichever interface a caller
    // holds.
    ULONG AddRef() override { return Com_Object::AddRef(); }
    ULONG Release() override { return Com_Object::Release(); }

    // ---- IShellFolder ----
    // A library's name, with or without its extension.
    HRESULT ParseDisplayName(HWND, void*, LPWSTR pszDisplayName, ULONG* pchEaten, LPITEMIDLIST* ppidl,
                             ULONG* pdwAttributes) override
    {
        if (pszDisplayName == NULL || ppidl == NULL)
            return E_INVALIDARG;
        *ppidl = NULL;
        std::u16string Name(pszDisplayName);
        // With separators refused, the search stays directly in the Libraries folder.
        if (Name.empty() || Name.find_first_of(u"\\/") != std::u16string::npos)
            return E_INVALIDARG;
        if (!EndsWithExtension(Name))
            Name += Extension;
        std::u16string Path;
        if (!LibrariesPath(Path))
            return E_FAIL;
        // The search gives the file's own spelling as well as its existence, so the id carries the
        // name as it is on disk and not as it was typed.
        WIN32_FIND_DATAW Found;
        HANDLE Find = FindFirstFileW((Path + u"\\" + Name).c_str(), &Found);
        if (Find == INVALID_HANDLE_VALUE)
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        FindClose(Find);
        *ppidl = ItemList(Found.cFileName);
        if (*ppidl == NULL)
            return E_OUTOFMEMORY;
        // Counts the text as passed in, without an added extension: "Music" gives 5.
        if (pchEaten != NULL)
            *pchEaten = (ULONG)std::char_traits<char16_t>::length(pszDisplayName);
        if (pdwAttributes != NULL)
            *pdwAttributes &= SFGAO_FOLDER;
        return S_OK;
    }

    // The libraries are folders: SHCONTF_FOLDERS lists them.
    HRESULT EnumObjects(HWND, DWORD grfFlags, IEnumIDList** ppenumIDList) override
    {
        if (ppenumIDList == NULL)
            return E_INVALIDARG;
        *ppenumIDList = NULL;
        std::vector<LPITEMIDLIST> Items;
        std::u16string Path;
        // When folders are not asked for or the path is not known, Items stays empty and the
        // caller still gets an enumerator.
        if ((grfFlags & SHCONTF_FOLDERS) && LibrariesPath(Path)) {
            WIN32_FIND_DATAW Found;
            HANDLE Find = FindFirstFileW((Path + u"\\*" + Extension).c_str(), &Found);
            if (Find != INVALID_HANDLE_VALUE) {
                do {
                    // The name must pass the same test that FileNameOf makes later; otherwise the
                    // folder would list an item it then refuses to bind or name.
                    if (!(Found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                        EndsWithExtension(Found.cFileName))
                        Items.push_back(ItemList(Found.cFileName));
                } while (FindNextFileW(Find, &Found));
                FindClose(Find);
            }
        }
        // A NULL entry is a list that could not be allocated; the whole call then fails instead of
        // leaving a library out.
        HRESULT Hr = S_OK;
        for (LPITEMIDLIST Item : Items)
            if (Item == NULL)
                Hr = E_OUTOFMEMORY;
        if (SUCCEEDED(Hr))
            Hr = Shell_CreateIdEnumerator(Items, ppenumIDList);
        // Freed on success too, so the enumerator has to work on copies of its own.
        for (LPITEMIDLIST Item : Items)
            ILFree(Item);
        return Hr;
    }

    HRESULT BindToObject(LPCITEMIDLIST pidl, void*, REFIID riid, void** ppv) override
    {
        if (ppv == NULL)
            return E_INVALIDARG;
        *ppv = NULL;
        std::u16string Name;
        if (!FileNameOf(pidl, Name))
            return E_INVALIDARG;
        // The item needs its full place from the desktop down, not just its id in this folder.
        // LibraryItem takes over the joined list.
        LPITEMIDLIST Whole = ILCombine(m_list, pidl);
        if (Whole == NULL)
            return E_OUTOFMEMORY;
        auto* Item = new LibraryItem(Whole);
        return Com_HandOver(Item, riid, ppv);
    }
    HRESULT BindToStorage(LPCITEMIDLIST, void*, REFIID, void** ppv) override
    {
        if (ppv != NULL)
            *ppv = NULL;
        return E_NOTIMPL;
    }
    HRESULT CompareIDs(LPARAM, LPCITEMIDLIST pidl1, LPCITEMIDLIST pidl2) override
    {
        std::u16string A, B;
        if (!FileNameOf(pidl1, A) || !FileNameOf(pidl2, B))
            return E_INVALIDARG;
        int Order = u_strcasecmp((const UChar*)A.c_str(), (const UChar*)B.c_str(), U_FOLD_CASE_DEFAULT);
        // The order travels in the low 16 bits of a success code: -1 becomes 0x0000FFFF. Without
        // the USHORT step it would be 0xFFFFFFFF, which reads as a failure.
        return (HRESULT)(USHORT)(Order < 0 ? -1 : Order > 0 ? 1 : 0);
    }
    HRESULT CreateViewObject(HWND, REFIID, void** ppv) override
    {
        if (ppv != NULL)
            *ppv = NULL;
        return E_NOTIMPL;
    }
    HRESULT GetAttributesOf(UINT cidl, LPCITEMIDLIST* apidl, ULONG* rgfInOut) override
    {
        // The answer is the same for the folder and its items, so the lists themselves are not
        // read.
        if (rgfInOut == NULL || (cidl > 0 && apidl == NULL))
            return E_INVALIDARG;
        *rgfInOut &= SFGAO_FOLDER;
        return S_OK;
    }
    HRESULT GetUIObjectOf(HWND, UINT, LPCITEMIDLIST*, REFIID, UINT*, void** ppv) override
    {
        if (ppv != NULL)
            *ppv = NULL;
        return E_NOTIMPL;
    }
    // In the folder a library is its name without the extension; for
    // parsing, its file name, after the folder's own name outside it.
    HRESULT GetDisplayNameOf(LPCITEMIDLIST pidl, DWORD uFlags, STRRET* pName) override
    {
        if (pidl == NULL || pName == NULL)
            return E_INVALIDARG;
        std::u16string Text;
        // An empty list stands for the folder itself.
        if (pidl->mkid.cb == 0)
            Text = (uFlags & SHGDN_FORPARSING) ? u"::" + Com_GuidText(CLSID_LibrariesFolder) : u"Libraries";
        else {
            if (!FileNameOf(pidl, Text))
                return E_INVALIDARG;
            // "Music.library-ms" has 16 characters, and 16 - 11 leaves "Music". FileNameOf has
            // checked the extension, so the subtraction cannot go below zero.
            if (!(uFlags & SHGDN_FORPARSING))
                Text.resize(Text.size() - ExtensionLength);
            else if (!(uFlags & SHGDN_INFOLDER))
                Text = u"::" + Com_GuidText(CLSID_LibrariesFolder) + u"\\" + Text;
        }
        pName->uType = STRRET_WSTR;
        return CopyText(Text, &pName->pOleStr);
    }
    HRESULT SetNameOf(HWND, LPCITEMIDLIST, LPCWSTR, DWORD, LPITEMIDLIST* ppidlOut) override
    {
        if (ppidlOut != NULL)
            *ppidlOut = NULL;
        return E_NOTIMPL;
    }

};
}  // namespace

HRESULT LibrariesFolder_Create(REFIID riid, void** ppv)
{
    if (ppv == NULL)
        return E_POINTER;
    *ppv = NULL;
    auto* Folder = new LibrariesFolder;
    return Com_HandOver(Folder, riid, ppv);
}
