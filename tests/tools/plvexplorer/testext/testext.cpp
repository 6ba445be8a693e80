// PlvTestExt.dll (testext.h): a small shell extension of each kind the
// shell loads, recording what it hears.
#include "testext.h"

#include "tests/tools/plvexplorer/record.h"

#include "com/comint.h"
#include "ole/dragdrop.h"
#include "shell/namespace.h"
#include "shell/shellext.h"
#include "shell/shelllink.h"

#include <atomic>
#include <string>
#include <vector>

namespace {
// Implements an in-process COM server whose objects extend the Windows shell with context menus,
// icon overlays, a property page and a drop target, and report calls they receive through Record.
// DllGetClassObject looks a class up in Classes, and its Create function makes the object and
// passes it to the caller through Hand. The host then initialises the object (Initialize or Load)
// before the menu, page or drop calls, which work on the paths stored there. Live, shared by the
// objects and the class factories' template, decides whether the DLL may unload. ModuleInstance,
// set in DllMain, locates the DLL's dialog template and icons.
HINSTANCE ModuleInstance;
std::atomic<LONG> Live{0};

// The base of the extension's objects: a reference count that holds the
// module, and QueryInterface over what Answer gives.
template <class Derived> class TestObject {
public:
    // Live counts existing objects, so DllCanUnloadNow answers S_FALSE while one of them could
    // still run code from this DLL.
    TestObject() { Live++; }
    virtual ~TestObject() { Live--; }
    ULONG AddRefObject() { return ++m_refs; }
    ULONG ReleaseObject()
    {
        // The count left is kept in a local because the object, and m_refs with it, is gone after
        // the delete. The decrement is atomic, so just one of several concurrent releases sees 0.
        ULONG Left = --m_refs;
        if (Left == 0)
            delete static_cast<Derived*>(this);
        return Left;
    }

private:
    // Starts at 1: whoever calls new already owns a reference and has to give it up, which Hand
    // does.
    std::atomic<ULONG> m_refs{1};
};

// Each interface a class inherits brings its own IUnknown; these three overrides serve them all
// with one count. Answer returns a void pointer, so it has to cast to the exact interface asked
// for, since each base has its own vtable pointer. It also gives the same pointer for every
// IID_IUnknown request, as COM's identity rule demands. A refused interface leaves *ppv NULL and
// the count unchanged.
#define PLVTESTEXT_UNKNOWN                                                                \
    HRESULT QueryInterface(REFIID riid, void** ppv) override                              \
    {                                                                                     \
        if (ppv == NULL)                                                                  \
            return E_POINTER;                                                             \
        *ppv = Answer(riid);                                                              \
        if (*ppv == NULL)                                                                 \
            return E_NOINTERFACE;                                                         \
        AddRefObject();                                                                   \
        return S_OK;                                                                      \
    }                                                                                     \
    ULONG AddRef() override { return AddRefObject(); }                                    \
    ULONG Release() override { return ReleaseObject(); }

// Joins the paths with semicolons into one field of a record, so two paths a and b give "a;b" and
// an empty list gives an empty field.
std::string Joined(const std::vector<std::u16string>& Paths)
{
    std::string Out;
    for (const std::u16string& Path : Paths)
        Out += (Out.empty() ? "" : ";") + Utf8(Path);
    return Out;
}

// The paths of the data object's CF_HDROP, none when it has none.
std::vector<std::u16string> DroppedPaths(IDataObject* Data)
{
    std::vector<std::u16string> Paths;
    FORMATETC Format = {CF_HDROP, NULL, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM Medium = {};
    // A missing data object and one without files end alike in an empty list, so callers test for
    // emptiness rather than for an error.
    if (Data == NULL || FAILED(Data->GetData(&Format, &Medium)))
        return Paths;
    HDROP Drop = (HDROP)Medium.hGlobal;
    // The index 0xFFFFFFFF asks DragQueryFileW for the number of files instead of a path.
    UINT Count = DragQueryFileW(Drop, 0xFFFFFFFF, NULL, 0);
    for (UINT I = 0; I < Count; I++) {
        WCHAR Path[MAX_PATH];
        if (DragQueryFileW(Drop, I, Path, MAX_PATH) > 0)
            Paths.push_back(Path);
    }
    // GetData hands ownership of the medium to the caller, so it is released here, after the last
    // path has been copied out of it.
    ReleaseStgMedium(&Medium);
    return Paths;
}

// For "C:\dir\a.txt" the last backslash is at 6 and the result starts at 7, "a.txt". Without a
// backslash find_last_of gives npos, which plus 1 wraps to 0, so the whole text is returned.
std::u16string NameOf(const std::u16string& Path) { return Path.substr(Path.find_last_of(u'\\') + 1); }

// Replaces Bytes with the file's contents. When the file can't be opened Bytes keeps its old
// value; when a read fails midway it holds the part read so far, so it is meaningful only after
// true.
bool ReadAll(const std::u16string& Path, std::string& Bytes)
{
    HANDLE File = CreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return false;
    Bytes.clear();
    char Buffer[4096];
    DWORD Read = 0;
    BOOL Ok;
    // ReadFile reports the end of a file as success with 0 bytes. The loop therefore ends with Ok
    // true at the end and false on an error, and Ok serves as the result.
    while ((Ok = ReadFile(File, Buffer, sizeof Buffer, &Read, NULL)) && Read > 0)
        Bytes.append(Buffer, Read);
    CloseHandle(File);
    return Ok;
}

// Disposition decides what happens to an existing file: CopyHere passes CREATE_NEW, which fails on
// one, and TestDrop::Drop passes CREATE_ALWAYS, which replaces its contents.
bool WriteAll(const std::u16string& Path, const std::string& Bytes, DWORD Disposition)
{
    HANDLE File = CreateFileW(Path.c_str(), GENERIC_WRITE, 0, NULL, Disposition, 0, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return false;
    DWORD Written = 0;
    BOOL Ok = WriteFile(File, Bytes.data(), (DWORD)Bytes.size(), &Written, NULL) && Written == Bytes.size();
    // CloseHandle stands first so that the handle is closed even when the write failed; the other
    // order would skip it through the short circuit.
    return CloseHandle(File) && Ok;
}

// ---- Context menus ----
struct Command {
    const char* Verb;
    const char16_t* Text;
    const char16_t* Help;
};
// The position of an entry is its command offset, so the order has to agree with OpenOffset to
// ExtendedOffset, and the entry count with the 4 used in TestMenu.
constexpr Command FileCommands[] = {
    {"plvopen", u"Test &Open", u"Opens the items"},
    {"plvsay", u"Test &Say", u"Says the items' names"},
    {"plvcount", u"Count items", u"Counts the items"},
    {"plvextended", u"Test &Extended", u"Only with the Shift key"},
};
constexpr Command DropCommands[] = {{"plvcopyhere", u"Test &copy here", u"Copies the dropped files here"}};
// Offsets count from the host's idCmdFirst. With idCmdFirst 100, Open is menu id 100, Say 101,
// Count 102 and Extended 103.
constexpr UINT OpenOffset = 0, SayOffset = 1, CountOffset = 2, ExtendedOffset = 3;

// One class serves both menus: m_drop selects the command table, the command count and the kind
// written to the records. Initialize stores the folder and items, QueryContextMenu adds the
// entries, HandleMenuMsg2 fills the submenu when it opens, and InvokeCommand acts on the stored
// items.
class TestMenu final : public TestObject<TestMenu>, public IShellExtInit, public IContextMenu3 {
public:
    explicit TestMenu(bool Drop) : m_drop(Drop) {}
    PLVTESTEXT_UNKNOWN

    HRESULT Initialize(LPCITEMIDLIST pidlFolder, IDataObject* pdtobj, HKEY) override
    {
        WCHAR Folder[MAX_PATH] = {};
        if (pidlFolder != NULL)
            SHGetPathFromIDListW(pidlFolder, Folder);
        // Stays empty when the host gives no folder. The drop menu uses it as the destination of
        // CopyHere.
        m_folder = Folder;
        m_items = DroppedPaths(pdtobj);
        Record({"ext", "Initialize", Kind(), Utf8(m_folder), Joined(m_items)});
        return S_OK;
    }

    HRESULT QueryContextMenu(HMENU hmenu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast, UINT uFlags) override
    {
        // Kept because the submenu's command is added later, in HandleMenuMsg2, where the host no
        // longer passes its first id.
        m_first = idCmdFirst;
        const Command* Commands = m_drop ? DropCommands : FileCommands;
        UINT Count = m_drop ? 1 : 4;
        // All the ids have to fit, even those of entries that won't be shown. From 100, four
        // commands need 103: an idCmdLast of 103 is accepted, 102 is refused before the menu is
        // touched.
        if (idCmdFirst + Count - 1 > idCmdLast)
            return E_FAIL;
        UINT At = indexMenu;
        if (m_drop) {
            InsertMenuW(hmenu, At, MF_BYPOSITION | MF_STRING, idCmdFirst, Commands[0].Text);
            return MAKE_HRESULT(SEVERITY_SUCCESS, 0, Count);
        }
        InsertMenuW(hmenu, At++, MF_BYPOSITION | MF_STRING, idCmdFirst + OpenOffset, Commands[OpenOffset].Text);
        // FALSE makes the second argument a command id rather than a position, so the default is
        // right wherever indexMenu put the item.
        SetMenuDefaultItem(hmenu, idCmdFirst + OpenOffset, FALSE);
        // Returns before the submenu is created; the result 1 tells the host that only offset 0
        // was used.
        if (uFlags & CMF_DEFAULTONLY)
            return MAKE_HRESULT(SEVERITY_SUCCESS, 0, OpenOffset + 1);
        InsertMenuW(hmenu, At++, MF_BYPOSITION | MF_STRING, idCmdFirst + SayOffset, Commands[SayOffset].Text);
        // Left empty here; its handle is what HandleMenuMsg2 compares with to recognise this popup
        // among the others.
        m_more = CreatePopupMenu();
        InsertMenuW(hmenu, At++, MF_BYPOSITION | MF_POPUP, (UINT_PTR)m_more, u"Test &More");
        if (uFlags & CMF_EXTENDEDVERBS)
            InsertMenuW(hmenu, At++, MF_BYPOSITION | MF_STRING, idCmdFirst + ExtendedOffset,
                        Commands[ExtendedOffset].Text);
        // The code of the result is the highest offset used plus 1, from which the host places the
        // next handler's ids. It stays 4 without the extended entry, so the offsets keep their
        // meaning and Count's id, absent from the menu until the submenu opens, is reserved.
        return MAKE_HRESULT(SEVERITY_SUCCESS, 0, Count);
    }

    HRESULT InvokeCommand(CMINVOKECOMMANDINFO* pici) override
    {
        if (pici == NULL)
            return E_INVALIDARG;
        int Offset = OffsetOf(pici);
        if (Offset < 0)
            return E_FAIL;
        const Command& C = (m_drop ? DropCommands : FileCommands)[Offset];
        // The commands of the file menu do nothing beyond this record; only the drop menu goes on
        // to act on the files.
        Record({"ext", "InvokeCommand", Kind(), C.Verb, Joined(m_items),
                (pici->fMask & CMIC_MASK_SHIFT_DOWN) ? "shift" : "-"});
        if (m_drop)
            return CopyHere();
        return S_OK;
    }

    // Here idCmd is the offset, not the menu id. The buffer is declared as CHAR for both character
    // widths, so uType decides how it is written and whether cchMax counts wide or narrow
    // characters.
    HRESULT GetCommandString(UINT_PTR idCmd, UINT uType, UINT*, CHAR* pszName, UINT cchMax) override
    {
        UINT Count = m_drop ? 1 : 4;
        if (idCmd >= Count)
            return E_INVALIDARG;
        const Command& C = (m_drop ? DropCommands : FileCommands)[idCmd];
        std::u16string Text = uType == GCS_VERBW || uType == GCS_VERBA ? Wide(C.Verb) : std::u16string(C.Help);
        if (uType == GCS_VERBW || uType == GCS_HELPTEXTW) {
            if (cchMax == 0)
                return E_INVALIDARG;
            // One place is kept for the terminator: with cchMax 4 "plvopen" becomes "plv". A
            // cchMax of 0 was refused above, as the subtraction would wrap to a huge count.
            size_t Chars = std::min<size_t>(Text.size(), cchMax - 1);
            memcpy(pszName, Text.data(), Chars * sizeof(WCHAR));
            ((WCHAR*)pszName)[Chars] = 0;
            return S_OK;
        }
        if (uType == GCS_VERBA || uType == GCS_HELPTEXTA) {
            std::string Narrow = Utf8(Text).substr(0, cchMax > 0 ? cchMax - 1 : 0);
            if (cchMax == 0)
                return E_INVALIDARG;
            // The length plus 1 includes the terminator of c_str; the text was cut to cchMax - 1
            // characters before, so the copy fills at most cchMax.
            memcpy(pszName, Narrow.c_str(), Narrow.size() + 1);
            return S_OK;
        }
        // A validation request only asks whether the command exists, which the check of idCmd has
        // already settled.
        return uType == GCS_VALIDATEW || uType == GCS_VALIDATEA ? S_OK : E_INVALIDARG;
    }

    HRESULT HandleMenuMsg(UINT uMsg, WPARAM wParam, LPARAM lParam) override
    {
        // The older form of the call has no place for a result, hence the NULL that HandleMenuMsg2
        // has to accept.
        return HandleMenuMsg2(uMsg, wParam, lParam, NULL);
    }

    HRESULT HandleMenuMsg2(UINT uMsg, WPARAM wParam, LPARAM, LRESULT* plResult) override
    {
        if (plResult != NULL)
            *plResult = 0;
        if (uMsg != WM_INITMENUPOPUP)
            return E_NOTIMPL;
        HMENU Popup = (HMENU)wParam;
        Record({"ext", "HandleMenuMsg2", Kind(), "WM_INITMENUPOPUP", Popup == m_more ? "Test More" : "other"});
        // The item count is checked so that opening the submenu again doesn't add the item a
        // second time.
        if (Popup == m_more && GetMenuItemCount(m_more) == 0)
            AppendMenuW(m_more, MF_STRING, m_first + CountOffset, FileCommands[CountOffset].Text);
        return S_OK;
    }

private:
    void* Answer(REFIID riid)
    {
        if (riid == IID_IUnknown || riid == IID_IShellExtInit)
            return static_cast<IShellExtInit*>(this);
        if (riid == IID_IContextMenu || riid == IID_IContextMenu2 || riid == IID_IContextMenu3)
            return static_cast<IContextMenu3*>(this);
        return NULL;
    }

    const char* Kind() const { return m_drop ? "dropmenu" : "menu"; }

    // The command's offset from the verb or the id it was invoked with, -1
    // for one not ours.
    int OffsetOf(const CMINVOKECOMMANDINFO* Info) const
    {
        // Has to match the number of entries in the table chosen by m_drop, because InvokeCommand
        // indexes that table with the result unchecked except for being negative.
        int Count = m_drop ? 1 : 4;
        auto* Ex = (const CMINVOKECOMMANDINFOEX*)Info;
        // The wide verb exists only in the larger structure, so the flag alone isn't enough:
        // cbSize must show that the caller really passed a CMINVOKECOMMANDINFOEX before Ex is
        // read.
        bool Unicode = (Info->fMask & CMIC_MASK_UNICODE) && Info->cbSize >= sizeof(CMINVOKECOMMANDINFOEX);
        // A verb pointer whose high part is zero carries an offset instead of text. The value 1
        // yields SayOffset in the file menu, but -1 in the drop menu, which has just offset 0.
        if (Unicode ? IS_INTRESOURCE(Ex->lpVerbW) : IS_INTRESOURCE(Info->lpVerb)) {
            int Offset = (int)(ULONG_PTR)(Unicode ? (const void*)Ex->lpVerbW : (const void*)Info->lpVerb);
            return Offset < Count ? Offset : -1;
        }
        std::string Verb = Unicode ? Utf8(Ex->lpVerbW) : std::string(Info->lpVerb);
        // Text verbs are compared exactly, with upper and lower case distinct.
        for (int I = 0; I < Count; I++)
            if (Verb == (m_drop ? DropCommands : FileCommands)[I].Verb)
                return I;
        return -1;
    }

    // Copies each dropped file into the folder, none over one already there.
    HRESULT CopyHere()
    {
        HRESULT Result = S_OK;
        for (const std::u16string& From : m_items) {
            // The root of a drive already ends in a backslash: "C:\" gives "C:\a.txt", while
            // "D:\out" gets one inserted and gives "D:\out\a.txt".
            std::u16string To = m_folder + (m_folder.back() == u'\\' ? u"" : u"\\") + NameOf(From);
            std::string Bytes;
            bool Copied = ReadAll(From, Bytes) && WriteAll(To, Bytes, CREATE_NEW);
            Record({"ext", "copy", Utf8(From), Utf8(To), Copied ? "ok" : "failed"});
            // A failure doesn't stop the loop; the remaining files are still tried, and the call
            // as a whole reports E_FAIL.
            if (!Copied)
                Result = E_FAIL;
        }
        return Result;
    }

    bool m_drop;
    std::u16string m_folder;
    std::vector<std::u16string> m_items;
    UINT m_first = 0;
    HMENU m_more = NULL;    // destroyed with the host's menu
};

// ---- Overlays ----
class TestOverlay final : public TestObject<TestOverlay>, public IShellIconOverlayIdentifier {
public:
    TestOverlay(const char16_t* Mark, bool Suffix, int Priority, int Icon)
        : m_mark(Mark), m_suffix(Suffix), m_priority(Priority), m_icon(Icon)
    {
    }
    PLVTESTEXT_UNKNOWN

    HRESULT IsMemberOf(LPCWSTR pwszPath, DWORD dwAttrib) override
    {
        // S_FALSE is a success code meaning "not a member", which a caller can tell apart from
        // S_OK but not through SUCCEEDED.
        if (pwszPath == NULL || (dwAttrib & FILE_ATTRIBUTE_DIRECTORY))
            return S_FALSE;
        std::u16string Name = NameOf(pwszPath);
        // Folds ASCII letters only, so "NOTES.TXT" matches ".txt" while other alphabets are
        // compared as they are.
        for (char16_t& C : Name)
            if (C >= u'A' && C <= u'Z')
                C = (char16_t)(C - u'A' + u'a');
        // The size is checked first because the subtraction is unsigned and would wrap for a name
        // shorter than the mark. For "notes.txt", 9 - 4 = 5 is where the comparison with ".txt"
        // starts.
        bool Member = m_suffix ? Name.size() >= m_mark.size() &&
                                     Name.compare(Name.size() - m_mark.size(), m_mark.size(), m_mark) == 0
                               : Name.find(m_mark) != std::u16string::npos;
        return Member ? S_OK : S_FALSE;
    }

    HRESULT GetOverlayInfo(LPWSTR pwszIconFile, int cchMax, int* pIndex, DWORD* pdwFlags) override
    {
        if (pwszIconFile == NULL || pIndex == NULL || pdwFlags == NULL)
            return E_POINTER;
        // The icon lives in this DLL, so its own path is returned. The index is the negated
        // m_icon, as the shell reads a negative index as a resource id: 101 is returned as -101.
        if (GetModuleFileNameW(ModuleInstance, pwszIconFile, (DWORD)cchMax) == 0)
            return E_UNEXPECTED;
        *pIndex = -m_icon;
        *pdwFlags = ISIOI_ICONFILE | ISIOI_ICONINDEX;
        return S_OK;
    }

    // A lower number ranks higher in the shell. A file such as "marked.txt" belongs to both
    // overlays, with priorities 5 and 0.
    HRESULT GetPriority(int* pPriority) override
    {
        if (pPriority == NULL)
            return E_POINTER;
        *pPriority = m_priority;
        return S_OK;
    }

private:
    void* Answer(REFIID riid)
    {
        return riid == IID_IUnknown || riid == IID_IShellIconOverlayIdentifier
                   ? static_cast<IShellIconOverlayIdentifier*>(this)
                   : NULL;
    }

    std::u16string m_mark;
    bool m_suffix;
    int m_priority;
    int m_icon;
};

// ---- The property page ----
class TestPage final : public TestObject<TestPage>, public IShellExtInit, public IShellPropSheetExt {
public:
    PLVTESTEXT_UNKNOWN

    HRESULT Initialize(LPCITEMIDLIST, IDataObject* pdtobj, HKEY) override
    {
        m_items = DroppedPaths(pdtobj);
        Record({"ext", "Initialize", "page", Joined(m_items)});
        // Refusing an empty selection here is what lets PageProc use m_items.front() without a
        // check.
        return m_items.empty() ? E_FAIL : S_OK;
    }

    HRESULT AddPages(LPFNSVADDPROPSHEETPAGE pfnAddPage, LPARAM lParam) override
    {
        PROPSHEETPAGEW Page = {};
        Page.dwSize = sizeof Page;
        // Without this flag pfnCallback is ignored, and the page would hold no reference to the
        // handler.
        Page.dwFlags = PSP_USECALLBACK;
        Page.hInstance = ModuleInstance;
        Page.pszTemplate = MAKEINTRESOURCEW(IDD_PLVTESTPAGE);
        Page.pfnDlgProc = PageProc;
        Page.pfnCallback = PageCallback;
        Page.lParam = (LPARAM)this;
        HPROPSHEETPAGE Made = CreatePropertySheetPageW(&Page);
        if (Made == NULL)
            return E_OUTOFMEMORY;
        // An accepted page belongs to the sheet. A refused one is still ours and has to be
        // destroyed here, which also ends its hold on the handler.
        if (!pfnAddPage(Made, lParam))
            DestroyPropertySheetPage(Made);
        return S_OK;
    }

    HRESULT ReplacePage(UINT, LPFNSVADDPROPSHEETPAGE, LPARAM) override { return E_NOTIMPL; }

private:
    void* Answer(REFIID riid)
    {
        if (riid == IID_IUnknown || riid == IID_IShellExtInit)
            return static_cast<IShellExtInit*>(this);
        if (riid == IID_IShellPropSheetExt)
            return static_cast<IShellPropSheetExt*>(this);
        return NULL;
    }

    // The page holds the handler from its making to its end.
    static UINT PageCallback(HWND, UINT Message, PROPSHEETPAGEW* Page)
    {
        auto* Self = (TestPage*)Page->lParam;
        if (Message == PSPCB_ADDREF)
            Self->AddRefObject();
        else if (Message == PSPCB_RELEASE)
            Self->ReleaseObject();
        // For the message that asks whether the page's dialog may be created, a nonzero result
        // means yes; the other messages ignore it.
        return 1;
    }

    static INT_PTR PageProc(HWND Page, UINT Message, WPARAM WParam, LPARAM LParam)
    {
        if (Message == WM_INITDIALOG) {
            // On WM_INITDIALOG, LParam points to the page's PROPSHEETPAGEW, whose lParam is the
            // handler set in AddPages. It is stored with the window because later messages don't
            // carry it.
            auto* Self = (TestPage*)((PROPSHEETPAGEW*)LParam)->lParam;
            SetWindowLongPtrW(Page, GWLP_USERDATA, (LONG_PTR)Self);
            SetDlgItemTextW(Page, IDC_PLVTESTPAGE_FILE, NameOf(Self->m_items.front()).c_str());
            return TRUE;
        }
        auto* Self = (TestPage*)GetWindowLongPtrW(Page, GWLP_USERDATA);
        // Windows sends a dialog some messages, such as WM_SETFONT, before WM_INITDIALOG, when no
        // handler is stored yet.
        if (Self == NULL)
            return FALSE;
        if (Message == WM_COMMAND && LOWORD(WParam) == IDC_PLVTESTPAGE_NOTE && HIWORD(WParam) == EN_CHANGE) {
            // The page's parent is the sheet; this message tells it that the page has unsaved
            // changes, which enables Apply.
            SendMessageW(GetParent(Page), PSM_CHANGED, (WPARAM)Page, 0);
            return TRUE;
        }
        if (Message == WM_NOTIFY && ((NMHDR*)LParam)->code == (UINT)PSN_APPLY) {
            WCHAR Note[256] = {};
            GetDlgItemTextW(Page, IDC_PLVTESTPAGE_NOTE, Note, 256);
            // The notification's lParam is nonzero when the sheet was confirmed with OK and zero
            // for Apply, recorded as "closing" and "open".
            Record({"ext", "Apply", Utf8(NameOf(Self->m_items.front())), Utf8(Note),
                    ((PSHNOTIFY*)LParam)->lParam ? "closing" : "open"});
            // A dialog procedure returns only whether it handled the message; the actual answer to
            // the notification goes through DWLP_MSGRESULT.
            SetWindowLongPtrW(Page, DWLP_MSGRESULT, PSNRET_NOERROR);
            return TRUE;
        }
        return FALSE;
    }

    std::vector<std::u16string> m_items;
};

// ---- The drop handler ----
class TestDrop final : public TestObject<TestDrop>, public IPersistFile, public IDropTarget {
public:
    PLVTESTEXT_UNKNOWN

    HRESULT GetClassID(CLSID* pClassID) override
    {
        if (pClassID == NULL)
            return E_POINTER;
        *pClassID = CLSID_PlvTestDrop;
        return S_OK;
    }
    HRESULT IsDirty() override { return S_FALSE; }
    HRESULT Load(LPCOLESTR pszFileName, DWORD) override
    {
        if (pszFileName == NULL)
            return E_INVALIDARG;
        m_target = pszFileName;
        Record({"ext", "Load", Utf8(m_target)});
        return S_OK;
    }
    HRESULT Save(LPCOLESTR, BOOL) override { return E_NOTIMPL; }
    HRESULT SaveCompleted(LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT GetCurFile(LPOLESTR* ppszFileName) override
    {
        if (ppszFileName == NULL)
            return E_POINTER;
        *ppszFileName = NULL;
        return E_NOTIMPL;
    }

    HRESULT DragEnter(IDataObject* pDataObj, DWORD, POINTL, DWORD* pdwEffect) override
    {
        if (pdwEffect == NULL)
            return E_INVALIDARG;
        FORMATETC Format = {CF_HDROP, NULL, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        // QueryGetData checks for files without transferring them. The copy effect also needs the
        // source's permission, so a source offering only a move gets none.
        m_effect = pDataObj != NULL && pDataObj->QueryGetData(&Format) == S_OK && (*pdwEffect & DROPEFFECT_COPY)
                       ? DROPEFFECT_COPY
                       : DROPEFFECT_NONE;
        *pdwEffect = m_effect;
        Record({"ext", "DragEnter", Utf8(m_target), m_effect == DROPEFFECT_COPY ? "copy" : "none"});
        return S_OK;
    }
    HRESULT DragOver(DWORD, POINTL, DWORD* pdwEffect) override
    {
        if (pdwEffect == NULL)
            return E_INVALIDARG;
        *pdwEffect &= m_effect;
        return S_OK;
    }
    HRESULT DragLeave() override
    {
        Record({"ext", "DragLeave", Utf8(m_target)});
        return S_OK;
    }
    // Appends each dropped file to the target document.
    HRESULT Drop(IDataObject* pDataObj, DWORD, POINTL, DWORD* pdwEffect) override
    {
        if (pdwEffect == NULL)
            return E_INVALIDARG;
        std::vector<std::u16string> Files = DroppedPaths(pDataObj);
        Record({"ext", "Drop", Utf8(m_target), Joined(Files)});
        std::string Document, Bytes;
        if (Files.empty() || m_target.empty() || !ReadAll(m_target, Document)) {
            *pdwEffect = DROPEFFECT_NONE;
            return E_FAIL;
        }
        // The new contents are built in memory and written once after the loop, so a file that
        // can't be read leaves the document untouched. A document "A\n" with b.txt holding "hi\n"
        // becomes "A\n== b.txt ==\nhi\n".
        for (const std::u16string& File : Files) {
            if (!ReadAll(File, Bytes)) {
                *pdwEffect = DROPEFFECT_NONE;
                return E_FAIL;
            }
            Document += "== " + Utf8(NameOf(File)) + " ==\n" + Bytes;
        }
        *pdwEffect = WriteAll(m_target, Document, CREATE_ALWAYS) ? DROPEFFECT_COPY : DROPEFFECT_NONE;
        return *pdwEffect == DROPEFFECT_COPY ? S_OK : E_FAIL;
    }

private:
    void* Answer(REFIID riid)
    {
        if (riid == IID_IUnknown || riid == IID_IPersist || riid == IID_IPersistFile)
            return static_cast<IPersistFile*>(this);
        if (riid == IID_IDropTarget)
            return static_cast<IDropTarget*>(this);
        return NULL;
    }

    std::u16string m_target;
    DWORD m_effect = DROPEFFECT_NONE;
};

// ---- Classes and registration ----
template <class T> HRESULT Hand(T* Object, REFIID riid, void** ppv)
{
    HRESULT Hr = Object->QueryInterface(riid, ppv);
    Object->Release();
    return Hr;
}
HRESULT CreateMenu(REFIID riid, void** ppv) { return Hand(new TestMenu(false), riid, ppv); }
HRESULT CreateDropMenu(REFIID riid, void** ppv) { return Hand(new TestMenu(true), riid, ppv); }
HRESULT CreateMarked(REFIID riid, void** ppv) { return Hand(new TestOverlay(u"marked", false, 5, 101), riid, ppv); }
HRESULT CreateText(REFIID riid, void** ppv) { return Hand(new TestOverlay(u".txt", true, 0, 102), riid, ppv); }
HRESULT CreatePage(REFIID riid, void** ppv) { return Hand(new TestPage, riid, ppv); }
HRESULT CreateDrop(REFIID riid, void** ppv) { return Hand(new TestDrop, riid, ppv); }

// Drives both class lookup and registration, so a class listed in Classes is served and registered
// alike. Class is a reference, so an entry needs a CLSID that lives as long as the table, as the
// namespace constants do.
struct ClassEntry {
    const CLSID& Class;
    HRESULT (*Get)(REFCLSID, REFCLSID, REFIID, void**);
    const char16_t* Description;
};
const ClassEntry Classes[] = {
    {CLSID_PlvTestMenu, Com_GetClassObject<CreateMenu, Live>, u"Plv test menu"},
    {CLSID_PlvTestDropMenu, Com_GetClassObject<CreateDropMenu, Live>, u"Plv test drop menu"},
    {CLSID_PlvTestMarkedOverlay, Com_GetClassObject<CreateMarked, Live>, u"Plv test marked overlay"},
    {CLSID_PlvTestTextOverlay, Com_GetClassObject<CreateText, Live>, u"Plv test text overlay"},
    {CLSID_PlvTestPage, Com_GetClassObject<CreatePage, Live>, u"Plv test page"},
    {CLSID_PlvTestDrop, Com_GetClassObject<CreateDrop, Live>, u"Plv test drop handler"},
};

// Where the shell finds each handler: the root key, the key and its
// default value ("" for none; a class's text is written as "{...}").
struct HookEntry {
    HKEY Root;
    std::u16string Key;
    std::u16string Value;
};
const std::u16string OverlayKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers\\";

// Used for writing and for deleting, so both always name the same keys. Where a key ends in a
// class id, the value is just a description; otherwise the value carries the class id, except for
// .plvdoc, whose value names the document class.
std::vector<HookEntry> Hooks()
{
    return {
        {HKEY_CLASSES_ROOT, u"*\\ShellEx\\ContextMenuHandlers\\PlvTestMenu", Com_GuidText(CLSID_PlvTestMenu)},
        {HKEY_CLASSES_ROOT, u"Directory\\ShellEx\\ContextMenuHandlers\\" + Com_GuidText(CLSID_PlvTestMenu),
         u"Plv test menu"},
        {HKEY_CLASSES_ROOT, u"Directory\\ShellEx\\DragDropHandlers\\" + Com_GuidText(CLSID_PlvTestDropMenu),
         u"Plv test drop menu"},
        {HKEY_CLASSES_ROOT, u"*\\ShellEx\\PropertySheetHandlers\\" + Com_GuidText(CLSID_PlvTestPage), u"Plv test page"},
        {HKEY_CLASSES_ROOT, u".plvdoc", u"PlvTestDoc"},
        {HKEY_CLASSES_ROOT, u"PlvTestDoc\\ShellEx\\DropHandler", Com_GuidText(CLSID_PlvTestDrop)},
        {HKEY_LOCAL_MACHINE, OverlayKey + u"  PlvTestMarked", Com_GuidText(CLSID_PlvTestMarkedOverlay)},
        {HKEY_LOCAL_MACHINE, OverlayKey + u"PlvTestText", Com_GuidText(CLSID_PlvTestTextOverlay)},
    };
}
}

WIN32_EXPORT BOOL DllMain(HINSTANCE Instance, DWORD Reason, LPVOID)
{
    // The instance is saved at load, before an object can ask for the page's template or the
    // module's path.
    if (Reason == DLL_PROCESS_ATTACH)
        ModuleInstance = Instance;
    return TRUE;
}

WIN32_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    for (const ClassEntry& C : Classes)
        if (rclsid == C.Class)
            return C.Get(rclsid, C.Class, riid, ppv);
    // A failed lookup clears the caller's pointer, so no stale value is taken for an object.
    if (ppv != NULL)
        *ppv = NULL;
    return CLASS_E_CLASSNOTAVAILABLE;
}

WIN32_EXPORT HRESULT DllCanUnloadNow() { return Live == 0 ? S_OK : S_FALSE; }

// Registers the classes before the hooks that refer to them. The first failure ends the call and
// what was written before it stays; DllUnregisterServer goes through the same tables to remove it.
WIN32_EXPORT HRESULT DllRegisterServer()
{
    for (const ClassEntry& C : Classes) {
        HRESULT Hr = Com_RegisterServer(ModuleInstance, C.Class, C.Description);
        if (FAILED(Hr))
            return Hr;
    }
    for (const HookEntry& H : Hooks()) {
        HKEY Key = NULL;
        if (RegCreateKeyExW(H.Root, H.Key.c_str(), 0, NULL, 0, KEY_WRITE, NULL, &Key, NULL) != ERROR_SUCCESS)
            return E_ACCESSDENIED;
        // A REG_SZ size is in bytes and includes the terminator: "PlvTestDoc", 10 characters, is
        // written as 22 bytes.
        LSTATUS Status = RegSetValueExW(Key, NULL, 0, REG_SZ, (const BYTE*)H.Value.c_str(),
                                        (DWORD)((H.Value.size() + 1) * sizeof(WCHAR)));
        RegCloseKey(Key);
        if (Status != ERROR_SUCCESS)
            return E_ACCESSDENIED;
    }
    return S_OK;
}

WIN32_EXPORT HRESULT DllUnregisterServer()
{
    // Results are ignored, so a key that is already gone doesn't stop the rest from being removed.
    // Each key goes with everything beneath it.
    for (const HookEntry& H : Hooks())
        RegDeleteTreeW(H.Root, H.Key.c_str());
    for (const ClassEntry& C : Classes)
        Com_UnregisterServer(C.Class);
    return S_OK;
}
