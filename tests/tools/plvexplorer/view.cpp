/*
 * Keeps a folder window with its selection and turns that selection into the data object that
 * shell extensions receive. Open checks the folder and stores its path, id list and window; Select
 * joins names to that path, and SelectionData resolves the same names through the shell, so Open
 * has to succeed first. The name "." means the folder itself and is resolved from the desktop
 * instead of from within the folder. The window is created without being shown.
 */
#include "view.h"

namespace {
LRESULT FolderWindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam)
{
    return DefWindowProcW(Window, Message, WParam, LParam);
}

LPCWSTR ClassOfWindow(bool Explore)
{
    static bool Registered = false;
    if (!Registered) {
        // Both classes are registered on the first call, whichever one is asked for, and the
        // static flag keeps later calls from doing it again.
        for (LPCWSTR Name : {u"CabinetWClass", u"ExploreWClass"}) {
            WNDCLASSW Class = {};
            Class.lpfnWndProc = FolderWindowProc;
            Class.hInstance = GetModuleHandleW(NULL);
            Class.lpszClassName = Name;
            RegisterClassW(&Class);
        }
        Registered = true;
    }
    return Explore ? u"ExploreWClass" : u"CabinetWClass";
}
}

std::u16string Below(const std::u16string& Folder, const std::u16string& Name)
{
    if (Name == u".")
        return Folder;
    // A drive's root already ends in a backslash: "C:\" and "a.txt" give "C:\a.txt", while
    // "C:\Data" gets one added.
    return !Folder.empty() && Folder.back() == u'\\' ? Folder + Name : Folder + u"\\" + Name;
}

// The caller owns the list and frees it with ILFree.
LPITEMIDLIST ListOf(const std::u16string& Path)
{
    LPITEMIDLIST List = NULL;
    return SUCCEEDED(SHParseDisplayName(Path.c_str(), NULL, &List, 0, NULL)) ? List : NULL;
}

HRESULT DataObjectOf(const std::u16string& Folder, const std::vector<std::u16string>& Names, IDataObject** Data)
{
    *Data = NULL;
    IShellFolder* Desktop = NULL;
    HRESULT Hr = SHGetDesktopFolder(&Desktop);
    if (FAILED(Hr))
        return Hr;
    LPITEMIDLIST Where = ListOf(Folder);
    IShellFolder* Shell = NULL;
    Hr = Where == NULL ? HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)
                       : Desktop->BindToObject(Where, NULL, IID_IShellFolder, (void**)&Shell);
    // The path's list is needed only for the binding. It and the desktop are released before the
    // result is looked at, so a failure leaks neither; ILFree accepts NULL.
    ILFree(Where);
    Desktop->Release();
    if (FAILED(Hr))
        return Hr;
    std::vector<LPITEMIDLIST> Children;
    for (const std::u16string& Name : Names) {
        LPITEMIDLIST Child = NULL;
        Hr = Shell->ParseDisplayName(NULL, NULL, (LPWSTR)Name.c_str(), NULL, &Child, NULL);
        // Leaves the loop rather than the function, so that children parsed so far are freed
        // below. If the second of three names fails, the first is freed and no data object is
        // asked for.
        if (FAILED(Hr))
            break;
        Children.push_back(Child);
    }
    if (SUCCEEDED(Hr))
        Hr = Shell->GetUIObjectOf(NULL, (UINT)Children.size(), (LPCITEMIDLIST*)Children.data(), IID_IDataObject, NULL,
                                  (void**)Data);
    for (LPITEMIDLIST Child : Children)
        ILFree(Child);
    Shell->Release();
    return Hr;
}

bool FolderView::Open(const std::u16string& Path, bool Explore)
{
    // The old view goes first, so a path that is refused leaves no window open.
    Close();
    DWORD Attributes = GetFileAttributesW(Path.c_str());
    if (Attributes == INVALID_FILE_ATTRIBUTES || !(Attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    m_list = ListOf(Path);
    if (m_list == NULL)
        return false;
    m_path = Path;
    m_window = CreateWindowExW(0, ClassOfWindow(Explore), Path.c_str(), WS_OVERLAPPED, 0, 0, 640, 480, NULL, NULL,
                               GetModuleHandleW(NULL), NULL);
    return m_window != NULL;
}

// May be called again, as the destructor does, because the handles are reset. The path stays, so
// IsOpen and not Path tells whether there is a window.
void FolderView::Close()
{
    if (m_window != NULL)
        DestroyWindow(m_window);
    m_window = NULL;
    ILFree(m_list);
    m_list = NULL;
    m_selection.clear();
}

bool FolderView::Select(const std::vector<std::u16string>& Names)
{
    m_selection.clear();
    for (const std::u16string& Name : Names) {
        SelectedItem Item = {Name, Below(m_path, Name), 0};
        Item.Attributes = GetFileAttributesW(Item.Path.c_str());
        if (Item.Attributes == INVALID_FILE_ATTRIBUTES) {
            m_selection.clear();
            return false;
        }
        m_selection.push_back(Item);
    }
    return true;
}

HRESULT FolderView::SelectionData(IDataObject** Data) const
{
    std::vector<std::u16string> Names;
    for (const SelectedItem& Item : m_selection)
        Names.push_back(Item.Name);
    // The folder itself, as the desktop shows an item by its full name.
    if (Names.size() == 1 && Names[0] == u".") {
        *Data = NULL;
        IShellFolder* Desktop = NULL;
        HRESULT Hr = SHGetDesktopFolder(&Desktop);
        if (FAILED(Hr))
            return Hr;
        LPITEMIDLIST Whole = NULL;
        // Parsed from the desktop, the full path gives a list the desktop itself can make a data
        // object of.
        Hr = Desktop->ParseDisplayName(NULL, NULL, (LPWSTR)m_path.c_str(), NULL, &Whole, NULL);
        if (SUCCEEDED(Hr))
            Hr = Desktop->GetUIObjectOf(NULL, 1, (LPCITEMIDLIST*)&Whole, IID_IDataObject, NULL, (void**)Data);
        ILFree(Whole);
        Desktop->Release();
        return Hr;
    }
    return DataObjectOf(m_path, Names, Data);
}
