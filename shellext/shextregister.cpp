/*
 * Writes and removes the registry entries through which COM and Explorer find the extension's
 * classes. Registration walks PlvShextClasses for the class keys, overlay identifiers and approved
 * list, then adds the shell hooks that refer to those classes, and finishes with the check-in
 * helper, whose result it returns. Removal walks the same table and hook list, so both directions
 * build their key names from the same rows. Document types differ: registration records under
 * VersionDropKey what it wrote for each type, and removal follows that record.
 */
#include "shellext/shextregister.h"

#include "shellext/shextclasses.h"
#include "shellext/shextmodule.h"

#include "support/classfactory.h"
#include "support/regkey.h"

#include "plvshext.h"

#include <string>

namespace {

// Ends in a backslash because OverlayKey appends the identifier directly. ApprovedKey has none,
// since the classes are values of that key and not subkeys.
const WCHAR OverlaysKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers\\";
const WCHAR ApprovedKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";
const WCHAR DesktopIntegrationKey[] = u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\DesktopIntegration";
const WCHAR VersionDropKey[] = u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\VersionDropFileTypes";
const WCHAR HelperName[] = u"Lumavault Drive Shell Extension";
const WCHAR HelperProgId[] = u"PLVShellExtension.FileCheckinHelper";
const WCHAR AutomationMarshaler[] = u"{00020420-0000-0000-C000-000000000046}";

// Each name is both a key below HKEY_CLASSES_ROOT and a value name in the VersionDropKey record.
// Removal reads the names back from the record, so a type dropped from this list is still cleaned
// up where it was registered.
const WCHAR* const DocumentTypes[] = {u"Word.Document.12",   u"Word.Document.8",    u"Excel.Sheet.12", u"Excel.Sheet.8",
                                      u"PowerPoint.Show.12", u"PowerPoint.Show.8",  u"txtfile",        u"rtffile",
                                      u"Paint.Picture",      u"AcroExch.Document"};

// A parent key and the table row whose class is hooked below it. The row gives the subkey's name
// (its class text) and default value (its display name).
struct ShellHook {
    const WCHAR* parent;
    int row;
};
const ShellHook ShellHooks[] = {
    {u"*\\ShellEx\\ContextMenuHandlers", PlvShextFileContextMenuRow},
    {u"Directory\\ShellEx\\ContextMenuHandlers", PlvShextFileContextMenuRow},
    {u"Directory\\Background\\ShellEx\\ContextMenuHandlers", PlvShextBackgroundContextMenuRow},
    {u"InternetShortcut\\ShellEx\\ContextMenuHandlers", PlvShextShortcutContextMenuRow},
    {u"IE.AssocFile.URL\\ShellEx\\ContextMenuHandlers", PlvShextShortcutContextMenuRow},
    {u"*\\ShellEx\\PropertySheetHandlers", PlvShextFilePropertyPageRow},
    {u"Directory\\ShellEx\\PropertySheetHandlers", PlvShextFilePropertyPageRow},
    {u"Drive\\ShellEx\\PropertySheetHandlers", PlvShextDrivePropertyPageRow},
};
// Kept out of ShellHooks because this hook depends on an installer option, while those are written
// whenever the class keys succeed.
const WCHAR FolderDropParent[] = u"Directory\\ShellEx\\DragDropHandlers";

const PlvShextClassEntry& Row(int row) { return PlvShextClasses[row]; }

// Creates the key, with any missing parents, before setting the value. The size is in bytes, and a
// NULL name sets the key's default value.
LSTATUS SetValue(HKEY root, const std::u16string& key, const WCHAR* name, DWORD type, const void* data, DWORD size)
{
    HKEY Handle;
    LSTATUS Result = RegCreateKeyExW(root, key.c_str(), 0, NULL, REG_OPTION_NON_VOLATILE, KEY_WRITE, NULL, &Handle, NULL);
    if (Result != ERROR_SUCCESS)
        return Result;
    Result = RegSetValueExW(Handle, name, 0, type, (const BYTE*)data, size);
    RegCloseKey(Handle);
    return Result;
}

LSTATUS SetText(HKEY root, const std::u16string& key, const WCHAR* name, const std::u16string& text)
{
    // The stored size includes the terminator: a text of 3 characters is written as (3 + 1) * 2 =
    // 8 bytes.
    return SetValue(root, key, name, REG_SZ, text.c_str(), (DWORD)((text.size() + 1) * sizeof(WCHAR)));
}

LSTATUS SetDword(HKEY root, const std::u16string& key, const WCHAR* name, DWORD value)
{
    return SetValue(root, key, name, REG_DWORD, &value, sizeof(value));
}

// A missing value, a wrong type and a NULL key all give 0, so callers can pass an unopened key and
// find the option off.
DWORD OptionValue(HKEY key, const WCHAR* name)
{
    DWORD Value;
    PlvShext_ReadDword(key, name, &Value);
    return Value;
}

// Returns NULL when the key cannot be opened; otherwise the caller owns the handle and must close
// it.
HKEY OpenMachineKey(const WCHAR* path)
{
    HKEY Key;
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &Key) == ERROR_SUCCESS ? Key : NULL;
}

BOOL HasClassesKey(const std::u16string& key)
{
    HKEY Handle;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &Handle) != ERROR_SUCCESS)
        return FALSE;
    RegCloseKey(Handle);
    return TRUE;
}

// The result is dropped on purpose of use: a key that is already gone is no error, so removal can
// run on a partly registered machine.
void DeleteTree(HKEY root, const std::u16string& key) { RegDeleteTreeW(root, key.c_str()); }

// The default value of a key below HKEY_CLASSES_ROOT, at most capacity - 1
// characters; empty when it cannot be read.
std::u16string ClassesDefault(const std::u16string& key, DWORD capacity)
{
    std::u16string Text(capacity, u'\0');
    RegistryKey Key(HKEY_CLASSES_ROOT, key.c_str());
    if (Key.QueryString(NULL, capacity, Text.data()) != ERROR_SUCCESS)
        return u"";
    // The buffer was sized to capacity, so it is cut at the first null; otherwise empty() would be
    // false even for an empty value.
    Text.resize(wcslen(Text.c_str()));
    return Text;
}

HRESULT ModulePath(std::u16string& path)
{
    WCHAR Path[MAX_PATH];
    DWORD Length = GetModuleFileNameW(PlvShextModule.instance, Path, MAX_PATH);
    // A cut path would register another file.
    if (Length == 0 || Length >= MAX_PATH) {
        DWORD Error = GetLastError();
        // HRESULT_FROM_WIN32 of 0 is S_OK, which callers would take for a valid path; E_FAIL
        // covers the case where no error code was set.
        return Error != ERROR_SUCCESS ? HRESULT_FROM_WIN32(Error) : E_FAIL;
    }
    path = Path;
    return S_OK;
}

// The result depends on the module path and the first write alone. The server, threading model and
// icon values below it are written without looking at their results.
HRESULT WriteClassKey(const std::u16string& clsidText, const WCHAR* displayName)
{
    std::u16string Path;
    LV_RETURN_IF_FAILED(ModulePath(Path));
    std::u16string Key = u"CLSID\\" + clsidText;
    if (Module_SetClassesText(Key, NULL, displayName) != ERROR_SUCCESS)
        return E_ACCESSDENIED;
    std::u16string Server = Key + u"\\InProcServer32";
    Module_SetClassesText(Server, NULL, Path);
    Module_SetClassesText(Server, u"ThreadingModel", u"Apartment");
    Module_SetClassesText(Key + u"\\DefaultIcon", NULL, Path + u",0");
    return S_OK;
}

// The blanks go in front of the name, after the backslash. Explorer takes overlay identifiers in
// name order and uses a limited number of them, so blanks move an overlay ahead of others.
std::u16string OverlayKey(const PlvShextClassEntry& row, int blanks)
{
    return std::u16string(OverlaysKey) + std::u16string((size_t)blanks, u' ') + row.overlayName;
}

// The match is case-sensitive. A class that is no overlay has an empty name and does not match, so
// it is registered whatever the libraries option says.
BOOL IsSyncOverlay(const PlvShextClassEntry& row) { return wcsstr(row.overlayName, u"Sync") != NULL; }

void RegisterVersionDrops()
{
    const std::u16string DropClass = Row(PlvShextFileDropHandlerRow).clsidText;
    const std::u16string MenuClass = Row(PlvShextFileContextMenuRow).clsidText;
    for (const WCHAR* Type : DocumentTypes) {
        // Bit 1 stands for the drop handler and bit 2 for the context menu key. A type with
        // another program's drop handler and no menu key of this class ends with 2 once the menu
        // key is written.
        DWORD Mark = 0;
        std::u16string DropKey = std::u16string(Type) + u"\\ShellEx\\DropHandler";
        std::u16string Current = ClassesDefault(DropKey, 128);
        // Another program's drop handler is left in place.
        if (Current.empty() || _wcsicmp(Current.c_str(), DropClass.c_str()) == 0) {
            if (Module_SetClassesText(DropKey, NULL, DropClass) == ERROR_SUCCESS)
                Mark |= 1;
        }
        std::u16string MenuKey = std::u16string(Type) + u"\\ShellEx\\ContextMenuHandlers\\" + MenuClass;
        // The menu key is marked only when this run created it, so an existing one does not get
        // bit 2.
        if (!HasClassesKey(MenuKey) &&
            Module_SetClassesText(MenuKey, NULL, Row(PlvShextFileContextMenuRow).displayName) == ERROR_SUCCESS)
            Mark |= 2;
        SetDword(HKEY_LOCAL_MACHINE, VersionDropKey, Type, Mark);
    }
}

void UnregisterVersionDrops()
{
    HKEY Record;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, VersionDropKey, 0, KEY_READ, &Record) != ERROR_SUCCESS)
        return;
    const std::u16string DropClass = Row(PlvShextFileDropHandlerRow).clsidText;
    const std::u16string MenuClass = Row(PlvShextFileContextMenuRow).clsidText;
    // Only keys below HKEY_CLASSES_ROOT are deleted inside the loop. The record itself stays
    // unchanged until the loop ends, which keeps Index valid. The limit of 256 also ends the loop
    // if enumeration keeps failing with another error.
    for (DWORD Index = 0; Index < 256; Index++) {
        WCHAR Name[81];
        // NameChars and Size are both input and output of RegEnumValueW, so they must be set again
        // for each value. NameChars counts the terminator on input.
        DWORD NameChars = 81, Type = 0, Mark = 0, Size = sizeof(Mark);
        LSTATUS Result = RegEnumValueW(Record, Index, Name, &NameChars, NULL, &Type, (LPBYTE)&Mark, &Size);
        if (Result == ERROR_NO_MORE_ITEMS)
            break;
        if (Result != ERROR_SUCCESS || Type != REG_DWORD)
            continue;
        if (Mark & 2) {
            std::u16string MenuKey = std::u16string(Name) + u"\\ShellEx\\ContextMenuHandlers\\" + MenuClass;
            if (HasClassesKey(MenuKey))
                DeleteTree(HKEY_CLASSES_ROOT, MenuKey);
        }
        if (Mark & 1) {
            std::u16string DropKey = std::u16string(Name) + u"\\ShellEx\\DropHandler";
            // The handler is read again because another program may have replaced it since
            // registration; a foreign class found here is left alone.
            std::u16string Current = ClassesDefault(DropKey, 81);
            if (Current.empty() || _wcsicmp(Current.c_str(), DropClass.c_str()) == 0)
                DeleteTree(HKEY_CLASSES_ROOT, DropKey);
        }
    }
    RegCloseKey(Record);
    DeleteTree(HKEY_LOCAL_MACHINE, VersionDropKey);
}

HRESULT RegisterTypeLibrary(const std::u16string& libraryText)
{
    std::u16string Path;
    LV_RETURN_IF_FAILED(ModulePath(Path));
    // For C:\App\x.dll the slash is at 6: substr(0, 7) keeps it for the library path, and
    // substr(0, 6) gives C:\App as the help directory. The library's file name is fixed and does
    // not follow the module's own.
    size_t Slash = Path.rfind(u'\\');
    if (Slash == std::u16string::npos)
        return E_UNEXPECTED;
    std::u16string Version = u"TypeLib\\" + libraryText + u"\\1.0";
    LSTATUS Result = Module_SetClassesTexts({
        {Version, NULL, std::u16string(HelperName) + u" 1.0"},
        {Version + u"\\FLAGS", NULL, u"0"},
        {Version + u"\\0\\win32", NULL, Path.substr(0, Slash + 1) + u"PLVSHEXT.DLL"},
        {Version + u"\\HELPDIR", NULL, Path.substr(0, Slash)},
    });
    // ERROR_SUCCESS converts to S_OK, so success needs no separate branch.
    return HRESULT_FROM_WIN32((DWORD)Result);
}

// The class key and the program identifiers must succeed before the interface is written. The
// interface writes are not checked, and the type library's result becomes that of the whole
// registration.
HRESULT RegisterCheckinHelper()
{
    const std::u16string Clsid = Guid_Text(CLSID_PLVShellExtension);
    const std::u16string Library = Guid_Text(LIBID_PLVShellExtensionLib);
    const std::u16string Versioned = std::u16string(HelperProgId) + u".1";
    LV_RETURN_IF_FAILED(WriteClassKey(Clsid, HelperName));
    const std::u16string Key = u"CLSID\\" + Clsid;
    LSTATUS Result = Module_SetClassesTexts({
        {std::u16string(HelperProgId) + u"\\CLSID", NULL, Clsid},
        {std::u16string(HelperProgId) + u"\\CurVer", NULL, Versioned},
        {Versioned + u"\\CLSID", NULL, Clsid},
        {Key + u"\\VersionIndependentProgID", NULL, HelperProgId},
        {Key + u"\\ProgId", NULL, Versioned},
        {Key + u"\\Version", NULL, u"1.0"},
        {Key + u"\\TypeLib", NULL, Library},
    });
    if (Result != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32((DWORD)Result);
    const std::u16string Interface = u"Interface\\" + Guid_Text(IID_IFileCheckinHelper);
    Module_SetClassesTexts({
        {Interface, NULL, u"IFileCheckinHelper"},
        {Interface + u"\\ProxyStubClsid", NULL, AutomationMarshaler},
        {Interface + u"\\ProxyStubClsid32", NULL, AutomationMarshaler},
        {Interface + u"\\TypeLib", NULL, Library},
        {Interface + u"\\TypeLib", u"Version", u"1.0"},
    });
    return RegisterTypeLibrary(Library);
}

}

HRESULT PlvShext_Register()
{
    if (PlvShextModule.instance == NULL)
        return E_UNEXPECTED;
    // Must come before the table loop, which tests PlvShextLibrariesIntegration; that flag is read
    // from the registry in here.
    PlvShextInit();
    HKEY Options = OpenMachineKey(PlvShextOptionsKey);
    DWORD OverlayLevel = 0;
    BOOL HasOverlayLevel = PlvShext_ReadDword(Options, u"OverlayImageLevel", &OverlayLevel);
    BOOL ClassesWritten = TRUE;
    for (const PlvShextClassEntry& Entry : PlvShextClasses) {
        if (!(PlvShextModule.flags & PlvShextLibrariesIntegration) && IsSyncOverlay(Entry))
            continue;
        if (FAILED(WriteClassKey(Entry.clsidText, Entry.displayName))) {
            ClassesWritten = FALSE;
            // One failed class key ends the loop and suppresses the hooks below, so Explorer is
            // not pointed at classes that were not written. The check-in helper is still tried.
            break;
        }
        if (Entry.overlayLevel != 0) {
            // With OverlayImageLevel 3, overlays of levels 1 to 3 get two blanks and a level 4
            // overlay gets none. Without the value, no overlay gets blanks.
            int Blanks = HasOverlayLevel && OverlayLevel >= Entry.overlayLevel ? 2 : 0;
            SetText(HKEY_LOCAL_MACHINE, OverlayKey(Entry, Blanks), NULL, Entry.clsidText);
        }
        SetText(HKEY_LOCAL_MACHINE, ApprovedKey, Entry.clsidText, Entry.displayName);
    }
    if (ClassesWritten) {
        HKEY Desktop = OpenMachineKey(DesktopIntegrationKey);
        if (OptionValue(Desktop, u"MayChangeDefaultMenu") != 0)
            SetDword(HKEY_CLASSES_ROOT,
                     std::u16string(u"CLSID\\") + Row(PlvShextFileContextMenuRow).clsidText +
                         u"\\shellex\\MayChangeDefaultMenu",
                     u"DefaultsToCheckout", 0);
        if (Desktop != NULL)
            RegCloseKey(Desktop);
        for (const ShellHook& Hook : ShellHooks)
            Module_SetClassesText(std::u16string(Hook.parent) + u"\\" + Row(Hook.row).clsidText, NULL,
                                  Row(Hook.row).displayName);
        if (OptionValue(Options, u"DragdropExtensionForVersionCheckin") != 0)
            RegisterVersionDrops();
        if (OptionValue(Options, u"DragdropExtensionForBulkCheckin") != 0)
            Module_SetClassesText(std::u16string(FolderDropParent) + u"\\" + Row(PlvShextFolderDropMenuRow).clsidText,
                                  NULL, Row(PlvShextFolderDropMenuRow).displayName);
    }
    if (Options != NULL)
        RegCloseKey(Options);
    return RegisterCheckinHelper();
}

HRESULT PlvShext_Unregister()
{
    HKEY Options = OpenMachineKey(PlvShextOptionsKey);
    DeleteTree(HKEY_CLASSES_ROOT, u"CLSID\\" + Guid_Text(CLSID_PLVShellExtension));
    DeleteTree(HKEY_CLASSES_ROOT, u"Interface\\" + Guid_Text(IID_IFileCheckinHelper));
    DeleteTree(HKEY_CLASSES_ROOT, u"TypeLib\\" + Guid_Text(LIBID_PLVShellExtensionLib));
    // Preset to NULL because the open may fail; the loop then skips the approved values. The key
    // is shared with other programs, so only this extension's values are deleted and the key
    // stays.
    HKEY Approved = NULL;
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, ApprovedKey, 0, KEY_WRITE, &Approved);
    for (const PlvShextClassEntry& Entry : PlvShextClasses) {
        DeleteTree(HKEY_CLASSES_ROOT, std::u16string(u"CLSID\\") + Entry.clsidText);
        if (Entry.overlayLevel != 0) {
            RegDeleteKeyW(HKEY_LOCAL_MACHINE, OverlayKey(Entry, 0).c_str());
            // The plain name and the blank-prefixed forms are both tried, because the current
            // OverlayImageLevel need not be the one used at registration. The loop stops at the
            // first prefixed form it deletes.
            for (int Blanks = 1; Blanks <= 3; Blanks++) {
                if (RegDeleteKeyW(HKEY_LOCAL_MACHINE, OverlayKey(Entry, Blanks).c_str()) == ERROR_SUCCESS)
                    break;
            }
        }
        if (Approved != NULL)
            RegDeleteValueW(Approved, Entry.clsidText);
    }
    if (Approved != NULL)
        RegCloseKey(Approved);
    for (const ShellHook& Hook : ShellHooks)
        DeleteTree(HKEY_CLASSES_ROOT, std::u16string(Hook.parent) + u"\\" + Row(Hook.row).clsidText);
    if (OptionValue(Options, u"DragdropExtensionForVersionCheckin") != 0)
        UnregisterVersionDrops();
    if (OptionValue(Options, u"DragdropExtensionForBulkCheckin") != 0)
        DeleteTree(HKEY_CLASSES_ROOT, std::u16string(FolderDropParent) + u"\\" + Row(PlvShextFolderDropMenuRow).clsidText);
    if (Options != NULL)
        RegCloseKey(Options);
    return S_OK;
}
