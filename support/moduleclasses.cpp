/*
 * Registers, finds and unregisters the classes of a module, driven by the table the caller passes
 * in. Registering and unregistering build their key names with the same helpers, so a change to a
 * name reaches both; a key added outside the class's CLSID and ProgID trees would also have to be
 * added to the removal. Control registration clears the class keys, runs the plain registration
 * and then adds to or overwrites what that wrote, so its three steps must keep their order.
 */
#include "support/moduleclasses.h"

#include "support/comerror.h"
#include "support/comptr.h"
#include "support/controlbase.h"

#include <string>

namespace {

std::u16string ProgIdOf(const ModuleClassTable& table, const ModuleClass& entry)
{
    return std::u16string(table.ProgIdPrefix) + u"." + entry.Name;
}

std::u16string VersionedProgIdOf(const ModuleClassTable& table, const ModuleClass& entry)
{
    return ProgIdOf(table, entry) + u"." + entry.ProgIdVersion;
}

LSTATUS RegisterClass(const ModuleClassTable& table, const ModuleClass& entry, const std::u16string& path)
{
    std::u16string Clsid = Guid_Text(entry.Clsid);
    std::u16string Key = u"CLSID\\" + Clsid;
    std::u16string ProgId = ProgIdOf(table, entry);
    std::u16string VersionedProgId = VersionedProgIdOf(table, entry);
    // The keys point both ways: the CLSID key names both ProgIDs, each ProgID leads back to the
    // CLSID, and CurVer leads from the unversioned ProgID to the versioned one.
    LSTATUS Result = Module_SetClassesTexts({
        {Key, NULL, entry.DisplayName},
        {Key + u"\\ProgID", NULL, VersionedProgId},
        {Key + u"\\VersionIndependentProgID", NULL, ProgId},
        {Key + u"\\InprocServer32", NULL, path},
        {Key + u"\\InprocServer32", u"ThreadingModel", table.ThreadingModel},
        {Key + u"\\TypeLib", NULL, Guid_Text(*table.TypeLibrary)},
        {VersionedProgId, NULL, entry.DisplayName},
        {VersionedProgId + u"\\CLSID", NULL, Clsid},
        {ProgId, NULL, entry.DisplayName},
        {ProgId + u"\\CLSID", NULL, Clsid},
        {ProgId + u"\\CurVer", NULL, VersionedProgId},
    });
    if (Result != ERROR_SUCCESS)
        return Result;
    return table.Programmable ? Module_SetClassesText(Key + u"\\Programmable", NULL, u"") : ERROR_SUCCESS;
}

std::u16string DecimalText(unsigned long value)
{
    std::u16string Text;
    // std::to_string gives only ASCII digits here, so widening each character keeps its value.
    for (char C : std::to_string(value))
        Text += (char16_t)C;
    return Text;
}

}  // namespace

HRESULT ModuleClasses_GetClassObject(const ModuleClassTable& table, REFCLSID rclsid, REFIID riid, void** out)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(out));
    for (size_t I = 0; I < table.Count; I++) {
        const ModuleClass& Entry = table.Classes[I];
        if (Entry.Clsid == rclsid)
            return Entry.GetFactory != NULL ? Entry.GetFactory(riid, out) : CLASS_E_CLASSNOTAVAILABLE;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ModuleClasses_Register(const ModuleClassTable& table, const WCHAR* path)
{
    LvComPtr<ITypeLib> Library;
    // The file at path must hold the type library; if it cannot be loaded or registered, no class
    // key is written.
    HRESULT Hr = LoadTypeLib(path, Library.Put());
    if (SUCCEEDED(Hr)) {
        Hr = RegisterTypeLib(Library.Get(), path, NULL);
        Library.Reset();
    }
    if (FAILED(Hr))
        return Hr;
    // The first failure ends the loop; the type library and the keys already written stay until
    // ModuleClasses_Unregister removes them.
    for (size_t I = 0; I < table.Count; I++) {
        LSTATUS Result = RegisterClass(table, table.Classes[I], path);
        if (Result != ERROR_SUCCESS)
            return HRESULT_FROM_WIN32((DWORD)Result);
    }
    return S_OK;
}

HRESULT ModuleClasses_RegisterControl(const ModuleClassTable& table, const WCHAR* path)
{
    for (size_t I = 0; I < table.Count; I++) {
        // The class key goes whole, and with it every stale subkey.
        std::u16string Key = u"CLSID\\" + Guid_Text(table.Classes[I].Clsid);
        // On a first registration there is no key yet, so a missing one is no failure.
        LSTATUS Result = RegDeleteTreeW(HKEY_CLASSES_ROOT, Key.c_str());
        if (Result != ERROR_SUCCESS && Result != ERROR_FILE_NOT_FOUND)
            return HRESULT_FROM_WIN32((DWORD)Result);
    }
    // This has to follow the deletion, which would otherwise take the new keys with it, and
    // precede the loop below, which replaces the table's ThreadingModel with "Apartment".
    LV_RETURN_IF_FAILED(ModuleClasses_Register(table, path));
    std::u16string Version = DecimalText(table.Major) + u"." + DecimalText(table.Minor);
    std::u16string Status = DecimalText(ControlMiscStatus);
    for (size_t I = 0; I < table.Count; I++) {
        const ModuleClass& Entry = table.Classes[I];
        std::u16string Key = u"CLSID\\" + Guid_Text(Entry.Clsid);
        // A class that is not insertable needs no removal here, since its whole key was deleted
        // above.
        if (Entry.Insertable) {
            LSTATUS Result = Module_SetClassesText(Key + u"\\Insertable", NULL, u"");
            if (Result != ERROR_SUCCESS)
                return HRESULT_FROM_WIN32((DWORD)Result);
        }
        // The bitmap text is the module path, a comma and the resource id, so the default ends in
        // ", 101"; Major 1 and Minor 0 give the version "1.0".
        LSTATUS Result = Module_SetClassesTexts({
            {Key + u"\\InprocServer32", u"ThreadingModel", u"Apartment"},
            {Key + u"\\Control", NULL, u""},
            {Key + u"\\ToolboxBitmap32", NULL, std::u16string(path) + u", " + DecimalText(Entry.ToolboxBitmap)},
            {Key + u"\\MiscStatus", NULL, u"0"},
            {Key + u"\\MiscStatus\\1", NULL, Status},
            {Key + u"\\Version", NULL, Version},
        });
        if (Result != ERROR_SUCCESS)
            return HRESULT_FROM_WIN32((DWORD)Result);
    }
    return S_OK;
}

HRESULT ModuleClasses_Unregister(const ModuleClassTable& table)
{
    HRESULT First = UnRegisterTypeLib(*table.TypeLibrary, table.Major, table.Minor, LANG_NEUTRAL, SYS_WIN64);
    for (size_t I = 0; I < table.Count; I++) {
        const ModuleClass& Entry = table.Classes[I];
        std::u16string ProgId = ProgIdOf(table, Entry);
        for (const std::u16string& Key : {u"CLSID\\" + Guid_Text(Entry.Clsid), VersionedProgIdOf(table, Entry), ProgId}) {
            // Each tree goes with its subkeys. A failure does not stop the loop, so as much as
            // possible is removed; First keeps the earliest error, and later ones do not replace
            // it.
            LSTATUS Result = RegDeleteTreeW(HKEY_CLASSES_ROOT, Key.c_str());
            if (Result != ERROR_SUCCESS && Result != ERROR_FILE_NOT_FOUND && SUCCEEDED(First))
                First = HRESULT_FROM_WIN32((DWORD)Result);
        }
    }
    return First;
}
