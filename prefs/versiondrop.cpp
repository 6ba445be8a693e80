// The version-drop file types (versiondrop.h).
#include "prefs/versiondrop.h"

#include "prefs/filetypedlg.h"
#include "support/productkeys.h"
#include "win32/win32case.h"
#include "win32/win32comctl.h"

namespace {

// Keeps the list of file types that use the program's drop handler and carries edits of it into
// the registry or a change script. Two name lists drive it: m_loaded, what the registry held at
// the last reading, and m_current, what the list view shows. Adding and removing alter m_current
// and the rows; ApplyChanges then registers names found just in m_current and unregisters those
// found just in m_loaded. The two free functions handle one type each and consult the list's
// Script to decide between writing and recording.
const WCHAR TypesSubKey[] = u"VersionDropFileTypes";
constexpr DWORD Registered = 1;
// Decides what removal leaves behind: a value of 3 becomes 2, while a value of 1 is deleted.
constexpr DWORD KeepOnRemoval = 2;
constexpr DWORD MaxValues = 124;
constexpr DWORD NameChars = 128;
constexpr DWORD TextChars = 256;
constexpr UINT TypeColumn = 203;
constexpr UINT ClassColumn = 204;

// Registry key and value names ignore case, so class names are compared that way too.
bool SameName(const std::u16string& A, const std::u16string& B) { return _wcsicmp(A.c_str(), B.c_str()) == 0; }

// The unnamed value of HKCR\<Path> (environment strings expanded); empty when it has none.
std::u16string ClassText(const std::u16string& Path, DWORD Chars = TextChars)
{
    RegistryKey Key(HKEY_CLASSES_ROOT, Path.c_str());
    // One zeroed character beyond the size passed on keeps the text terminated.
    std::vector<WCHAR> Text(Chars + 1, 0);
    if (Key.QueryString(NULL, Chars, Text.data()) != ERROR_SUCCESS)
        return u"";
    return Text.data();
}

// What a name stands for: its class when HKCR names one, else itself.
std::u16string ResolvedClass(const std::u16string& Name)
{
    // Reads the unnamed value of whatever key is named: ".doc" gives its class, but a class gives
    // its description. Two classes with the same description therefore resolve alike.
    std::u16string Class = ClassText(Name);
    return Class.empty() ? Name : Class;
}

std::u16string DropHandlerPath(const WCHAR* ClassName) { return std::u16string(ClassName) + u"\\ShellEx\\DropHandler"; }

DWORD TypeValue(const WCHAR* ClassName)
{
    CommonSettingsKey Key(TypesSubKey);
    // A missing value reads as 0, meaning neither bit is set.
    return Key.QueryDword(ClassName, 0);
}

std::u16string ColumnText(HWND ListView, int Row, int Column)
{
    WCHAR Text[81] = {};
    LVITEMW Item = {};
    Item.iSubItem = Column;
    Item.pszText = Text;
    Item.cchTextMax = 81;
    SendMessageW(ListView, LVM_GETITEMTEXTW, (WPARAM)Row, (LPARAM)&Item);
    return Text;
}

// Matches exactly, case included, unlike SameName.
bool Contains(const std::vector<std::u16string>& List, const std::u16string& Name)
{
    for (const std::u16string& Entry : List)
        if (Entry == Name)
            return true;
    return false;
}

}  // namespace

VersionDropTypeList::VersionDropTypeList(HWND ListView) : Changes(0), Script(NULL), m_listView(ListView)
{
    Fill(ListView);
}

void VersionDropTypeList::Fill(HWND ListView)
{
    m_listView = ListView;
    InsertListColumn(ListView, 0, TypeColumn, 220);
    InsertListColumn(ListView, 1, ClassColumn, 90);
    Reload();
    std::vector<std::u16string> Names;
    // Empties m_loaded and refills it with the names that got a row. A name that could not be
    // shown is thus not taken for a removed one at the next apply.
    Names.swap(m_loaded);
    for (const std::u16string& Name : Names)
        if (AddType(Name.c_str(), FALSE) >= 0)
            m_loaded.push_back(Name);
    Changes = 0;
}

void VersionDropTypeList::Reload()
{
    m_loaded.clear();
    CommonSettingsKey Key(TypesSubKey);
    if (Key.Open(KEY_READ) == ERROR_SUCCESS) {
        for (DWORD Index = 0; Index < MaxValues; Index++) {
            WCHAR Name[NameChars + 1] = {};
            // RegEnumValueW overwrites both sizes with the lengths it found, so they must be set
            // anew for each value.
            DWORD Chars = NameChars + 1, Type = 0, Value = 0, Size = sizeof Value;
            if (RegEnumValueW(Key.GetHandle(), Index, Name, &Chars, NULL, &Type, (BYTE*)&Value, &Size) != ERROR_SUCCESS)
                break;
            // Value is meaningful only for a complete DWORD. Entries without the Registered bit,
            // such as a 2 kept after a removal, stay off the list.
            if (Type == REG_DWORD && Size == sizeof Value && (Value & Registered) != 0)
                m_loaded.push_back(Name);
        }
    }
    // Counts the names that are in one list but not the other: loaded A, B against current B, C
    // gives 2.
    Changes = 0;
    for (const std::u16string& Name : m_current)
        Changes += Contains(m_loaded, Name) ? 0 : 1;
    for (const std::u16string& Name : m_loaded)
        Changes += Contains(m_current, Name) ? 0 : 1;
}

// Returns the new row, or -1 for a duplicate or a failed insert. Fill passes FALSE for Check, so
// stored types that resolve alike each keep their row.
int VersionDropTypeList::AddType(const WCHAR* ClassName, BOOL Check)
{
    if (Check) {
        const std::u16string Class = ResolvedClass(ClassName);
        for (const std::u16string& Listed : m_current)
            if (SameName(Listed, ClassName) || SameName(ResolvedClass(Listed), Class))
                return -1;
    }
    std::u16string Description = ClassText(ClassName);
    if (Description.empty())
        Description = ClassName;
    LVITEMW Item = {};
    Item.mask = LVIF_TEXT;
    Item.iItem = (int)SendMessageW(m_listView, LVM_GETITEMCOUNT, 0, 0);
    Item.pszText = Description.data();
    // A sorted list view may put the row elsewhere than asked, so the returned index is used for
    // the second column.
    int Row = (int)SendMessageW(m_listView, LVM_INSERTITEMW, 0, (LPARAM)&Item);
    if (Row < 0)
        return -1;
    std::u16string Name = ClassName;
    LVITEMW Sub = {};
    Sub.iSubItem = 1;
    Sub.pszText = Name.data();
    SendMessageW(m_listView, LVM_SETITEMTEXTW, (WPARAM)Row, (LPARAM)&Sub);
    // Names are kept in order of adding, so an index here is not a row number.
    m_current.push_back(Name);
    return Row;
}

bool VersionDropTypeList::AddFromDialog(HWND Owner)
{
    FiletypeSelectionDlg Dialog(Owner);
    if (Dialog.DoModal() != IDOK)
        return false;
    // ".doc" becomes "Word.Document.12"; an extension without a class, such as ".xyz", is listed
    // as ".XYZ".
    std::u16string Class = ClassText(Dialog.Extension.GetText());
    if (Class.empty()) {
        Class = Dialog.Extension.GetText();
        CharUpperBuffW(Class.data(), (DWORD)Class.size());
    }
    if (AddType(Class.c_str(), TRUE) < 0)
        return false;
    // Counts actions, not differences: adding a type and removing it again gives 2, yet
    // ApplyChanges then finds nothing to do.
    Changes++;
    return true;
}

bool VersionDropTypeList::RemoveSelected()
{
    int Row = (int)SendMessageW(m_listView, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_SELECTED);
    if (Row < 0)
        return false;
    // The name comes from the second column because descriptions can repeat. It must be read
    // before the row is deleted, and the row stays if the name is not found.
    if (RemoveByName(ColumnText(m_listView, Row, 1).c_str()) < 0)
        return false;
    Changes++;
    SendMessageW(m_listView, LVM_DELETEITEM, (WPARAM)Row, 0);
    return true;
}

// Returns the former position in m_current, or -1; the row is left to the caller.
int VersionDropTypeList::RemoveByName(const WCHAR* ClassName)
{
    for (size_t i = 0; i < m_current.size(); i++)
        if (SameName(m_current[i], ClassName)) {
            m_current.erase(m_current.begin() + (ptrdiff_t)i);
            return (int)i;
        }
    return -1;
}

int VersionDropTypeList::ApplyChanges()
{
    if (Changes == 0)
        return 0;
    // Counts the types handled successfully, not the registry writes or script lines; a failure
    // does not stop the rest.
    int Done = 0;
    for (const std::u16string& Name : m_current)
        if (!Contains(m_loaded, Name) && RegisterVersionDropHandlers(this, Name.c_str()) == ERROR_SUCCESS)
            Done++;
    for (const std::u16string& Name : m_loaded)
        if (!Contains(m_current, Name) && UnregisterVersionDropHandlers(this, Name.c_str()) == ERROR_SUCCESS)
            Done++;
    // A removal compared against a list that still held the type would
    // find nothing to remove at the next apply: what was applied is the new
    // base (the elevated instance's result is read by Reload).
    if (Script == NULL)
        Reload();
    else
        m_loaded = m_current;
    Changes = 0;
    return Done;
}

LSTATUS RegisterVersionDropHandlers(VersionDropTypeList* List, const WCHAR* ClassName)
{
    const std::u16string Handler = DropHandlerPath(ClassName);
    // A handler of another class is replaced here, and nothing is written when ours is already in
    // place. The handler goes first, so a failed write leaves the type's value unmarked.
    if (!SameName(ClassText(Handler, 80), PrefsDropHandlerClass)) {
        if (List->Script != NULL) {
            List->Script->AddChangeLineString(HKEY_CLASSES_ROOT, Handler.c_str(), NULL, PrefsDropHandlerClass);
        } else {
            RegistryKeyHolder Key(HKEY_CLASSES_ROOT, Handler.c_str(), NULL);
            LSTATUS Error = Key.Create();
            if (Error == ERROR_SUCCESS)
                Error = RegSetValueExW(Key.GetHandle(), NULL, 0, REG_SZ, (const BYTE*)PrefsDropHandlerClass,
                                       sizeof PrefsDropHandlerClass);
            if (Error != ERROR_SUCCESS)
                return Error;
        }
    }
    // The other bits are preserved: a 2 left by an earlier removal becomes 3.
    DWORD Value = TypeValue(ClassName);
    if ((Value & Registered) != 0)
        return ERROR_SUCCESS;
    if (List->Script != NULL) {
        List->Script->AddCommonSettingsDword(TypesSubKey, ClassName, Value | Registered);
        return ERROR_SUCCESS;
    }
    CommonSettingsKey Key(TypesSubKey);
    return Key.WriteDword(ClassName, Value | Registered);
}

LSTATUS UnregisterVersionDropHandlers(VersionDropTypeList* List, const WCHAR* ClassName)
{
    const std::u16string Handler = DropHandlerPath(ClassName);
    // A handler that belongs to another program is left alone; the type's value is still updated
    // below.
    if (SameName(ClassText(Handler, 80), PrefsDropHandlerClass)) {
        const std::u16string ShellEx = std::u16string(ClassName) + u"\\ShellEx";
        if (List->Script != NULL) {
            List->Script->AddChangeLineDeleteValue(HKEY_CLASSES_ROOT, Handler.c_str(), NULL);
            List->Script->AddChangeLineDeleteKey(HKEY_CLASSES_ROOT, ShellEx.c_str(), u"DropHandler");
        } else {
            RegistryKeyHolder Key(HKEY_CLASSES_ROOT, Handler.c_str(), NULL);
            LSTATUS Error = Key.Open(KEY_WRITE);
            if (Error == ERROR_SUCCESS)
                Error = Key.DeleteValue(NULL);
            // Our handle is closed before the key itself is deleted through its parent.
            Key.Close();
            if (Error != ERROR_SUCCESS)
                return Error;
            // The result of deleting the key is not reported: with its unnamed value gone, the
            // handler is already unregistered.
            RegistryKeyHolder Parent(HKEY_CLASSES_ROOT, ShellEx.c_str(), NULL);
            if (Parent.Open(KEY_WRITE) == ERROR_SUCCESS)
                RegDeleteKeyW(Parent.GetHandle(), u"DropHandler");
        }
    }
    DWORD Value = TypeValue(ClassName);
    if (List->Script != NULL) {
        // As in the direct case below, KeepOnRemoval decides between rewriting the value and
        // deleting it, but as a script line.
        if ((Value & KeepOnRemoval) != 0)
            return List->Script->AddCommonSettingsDword(TypesSubKey, ClassName, Value & ~Registered);
        return List->Script->DeleteCommonSettingsValue(TypesSubKey, ClassName);
    }
    // Without the Registered bit there is nothing to take back, so a missing value or a kept 2
    // stays as it is.
    if ((Value & Registered) == 0)
        return ERROR_SUCCESS;
    CommonSettingsKey Key(TypesSubKey);
    return (Value & KeepOnRemoval) != 0 ? Key.WriteDword(ClassName, Value & ~Registered) : Key.DeleteValue(ClassName);
}
