/*
 * Creates the item library's objects on request and writes or removes their registry entries. The
 * Classes table serves both ends: a class request goes through ClassTable to a function that makes
 * a factory, whose NewObject makes the object, while registration walks the same rows paired by
 * index with ClassProgIds. Registering stops at the first failure and leaves what is already
 * written; unregistering goes on through the remaining trees and reports the first failure. A new
 * top-level key written by the registration needs its own deletion in ItemCatClasses_Unregister.
 */
#include "items/itemcatclasses.h"

#include "items/enumobj.h"
#include "items/enumschema.h"
#include "items/itemobj.h"
#include "items/itemschema.h"
#include "items/presets.h"

#include "support/moduleclasses.h"
#include "support/comerror.h"
#include "support/comptr.h"

#include <string>

namespace {

// An item whose record cannot be made is no item.
HRESULT NewItemObject(REFIID riid, void** out)
{
    LvComPtr<CItemObj> Item;
    // Attach takes over the reference the new object starts with, and QueryInterface adds the
    // caller's. When the local pointer goes, an object that refused riid is destroyed with it.
    Item.Attach(new (std::nothrow) CItemObj);
    LV_RETURN_HR_IF(E_OUTOFMEMORY, Item.Get() == NULL || Item->m_infoBlock == NULL);
    return Item->QueryInterface(riid, out);
}

class CItemObjFactory : public MyIClassFactoryNoAggrImpl<CItemObj> {
public:
    HRESULT NewObject(REFIID riid, void** out) override { return NewItemObject(riid, out); }
};

// The schema enumerator's factory makes an item schema when that is asked for.
class CEnumSchemaFactory : public MyIClassFactoryNoAggrImpl<CEnumSchema> {
public:
    HRESULT NewObject(REFIID riid, void** out) override
    {
        // The choice rests on the interface alone; any other one goes to the base factory, which
        // makes the enumerator.
        if (riid != IID_IItemSchema)
            return MyIClassFactoryNoAggrImpl<CEnumSchema>::NewObject(riid, out);
        LvComPtr<CItemSchema> Schema;
        Schema.Attach(new (std::nothrow) CItemSchema);
        LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Schema.Get());
        return Schema->QueryInterface(riid, out);
    }
};

// A new factory of the class F answering riid.
template <class F> HRESULT NewFactory(REFIID riid, void** out)
{
    LvComPtr<F> Factory;
    Factory.Attach(new (std::nothrow) F);
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Factory.Get());
    return Factory->QueryInterface(riid, out);
}

// These functions give each factory class an entry point that a row of Classes can name. Schemas
// and presets need no special creation, so the general template serves them directly.
HRESULT ItemObjFactory(REFIID riid, void** out) { return NewFactory<CItemObjFactory>(riid, out); }
HRESULT EnumSchemaFactory(REFIID riid, void** out) { return NewFactory<CEnumSchemaFactory>(riid, out); }
HRESULT ItemSchemaFactory(REFIID riid, void** out) { return NewFactory<MyIClassFactoryNoAggrImpl<CItemSchema>>(riid, out); }
HRESULT EnumPresetsFactory(REFIID riid, void** out) { return NewFactory<MyIClassFactoryNoAggrImpl<CEnumPresets>>(riid, out); }

// The enumerator's factory; asked for IItemObj it makes an item object.
class CEnumObjFactory : public MyIClassFactoryNoAggrImpl<CEnumObj> {
public:
    HRESULT NewObject(REFIID riid, void** out) override
    {
        if (riid == IID_IItemObj)
            return NewItemObject(riid, out);
        return MyIClassFactoryNoAggrImpl<CEnumObj>::NewObject(riid, out);
    }
};

HRESULT EnumObjFactory(REFIID riid, void** out) { return NewFactory<CEnumObjFactory>(riid, out); }

// The row order matters: ItemCatClasses_Register and ItemCatClasses_Unregister pair each row with
// the ProgID at the same index.
const ModuleClass Classes[] = {
    {u"ItemCat", CLSID_ItemCat, u"Lumavault Item Enumerator", EnumObjFactory},
    {u"ItemObj", CLSID_ItemObj, u"Lumavault Item Object", ItemObjFactory},
    {u"EnumSchema", CLSID_EnumSchema,
     u"Lumavault Schema Enumerator", EnumSchemaFactory},
    {u"ItemSchema", CLSID_ItemSchema,
     u"Lumavault Schema Object", ItemSchemaFactory},
    {u"EnumPresets", CLSID_EnumPresets,
     u"Lumavault Preset Enumerator", EnumPresetsFactory},
};
// The ProgIDs, in the table's order.
const WCHAR* const ClassProgIds[] = {
    u"LVITEMCATLib.EnumObj", u"LVITEMCATLib.ItemObj", u"LVITEMCATLib.EnumSchema", u"LVITEMCATLib.ItemSchema",
    u"LVITEMCATLib.EnumPresets",
};
constexpr size_t ClassCount = sizeof Classes / sizeof Classes[0];
// Catches a row added to only one of the tables. It does not see a different order, which would
// register a class under another's ProgID.
static_assert(ClassCount == sizeof ClassProgIds / sizeof ClassProgIds[0]);

// The registered interfaces; unregistered in the reverse order.
struct ItemCatInterface {
    const WCHAR* Name;
    IID Iid;
};
const ItemCatInterface Interfaces[] = {
    {u"IEnumObj", IID_IEnumObj},
    {u"IItemObj", IID_IItemObj},
    {u"IEnumSchema", IID_IEnumSchema},
    {u"IItemSchema", IID_IItemSchema},
    {u"IEnumPresets", IID_IEnumPresets},
};

const ModuleClassTable ClassTable = {u"LVITEMCATLib", &LIBID_LVITEMCATLib, 4, 0, FALSE, Classes, ClassCount};

// The standard marshaler of dual interfaces.
const WCHAR ProxyStub[] = u"{00020420-0000-0000-C000-000000000046}";
const WCHAR Version[] = u"4.0";
// Appended to the plain ProgID, so LVITEMCATLib.ItemObj has the versioned form
// LVITEMCATLib.ItemObj.4.
const WCHAR VersionedSuffix[] = u".4";

// Win32 error codes are positive and would pass as success if returned as they are.
// ERROR_ACCESS_DENIED (5) becomes 0x80070005, which FAILED recognizes.
HRESULT Written(LSTATUS result) { return result == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32((DWORD)result); }

HRESULT RegisterClass(const ModuleClass& entry, const WCHAR* progId)
{
    // The class key, its server and its icon.
    HRESULT Hr = Module_RegisterServer(entry.Clsid, entry.DisplayName);
    if (FAILED(Hr))
        return Hr;
    std::u16string Clsid = Guid_Text(entry.Clsid);
    std::u16string Key = u"CLSID\\" + Clsid;
    std::u16string ProgId = progId;
    std::u16string VersionedProgId = ProgId + VersionedSuffix;
    // The links run both ways: the two ProgIDs lead to the CLSID, and the class key names both
    // ProgIDs. CurVer leads from the plain ProgID to the versioned one.
    return Written(Module_SetClassesTexts({
        {ProgId + u"\\CLSID", NULL, Clsid},
        {ProgId + u"\\CurVer", NULL, VersionedProgId},
        {VersionedProgId + u"\\CLSID", NULL, Clsid},
        {Key + u"\\VersionIndependentProgID", NULL, ProgId},
        {Key + u"\\ProgId", NULL, VersionedProgId},
        {Key + u"\\Version", NULL, Version},
        {Key + u"\\TypeLib", NULL, Guid_Text(LIBID_LVITEMCATLib)},
    }));
}

HRESULT RegisterInterface(const ItemCatInterface& entry)
{
    std::u16string Key = u"Interface\\" + Guid_Text(entry.Iid);
    // TypeLib appears twice, once for its default text, the library's GUID, and once for its named
    // value Version. The automation marshaler needs both to find the type library that describes
    // the interface.
    return Written(Module_SetClassesTexts({
        {Key, NULL, entry.Name},
        {Key + u"\\ProxyStubClsid", NULL, ProxyStub},
        {Key + u"\\ProxyStubClsid32", NULL, ProxyStub},
        {Key + u"\\TypeLib", NULL, Guid_Text(LIBID_LVITEMCATLib)},
        {Key + u"\\TypeLib", u"Version", Version},
    }));
}

HRESULT RegisterTypeLibrary(const WCHAR* path)
{
    std::u16string Folder = path;
    size_t Cut = Folder.find_last_of(u"\\/:");
    // The separator is kept: "C:\LV\ITEMCAT.DLL" has its last one at index 5 and is cut to 6
    // characters, "C:\LV\". A path without a separator gives an empty folder. The file name is
    // added again as fixed text, so the module has to be called ITEMCAT.DLL.
    Folder.resize(Cut == std::u16string::npos ? 0 : Cut + 1);
    std::u16string Key = u"TypeLib\\" + Guid_Text(LIBID_LVITEMCATLib) + u"\\" + Version;
    return Written(Module_SetClassesTexts({
        {Key, NULL, std::u16string(u"Lumavault Item Enumerator ") + Version},
        {Key + u"\\FLAGS", NULL, u"0"},
        {Key + u"\\0\\win32", NULL, Folder + u"ITEMCAT.DLL"},
        {Key + u"\\HELPDIR", NULL, Folder},
    }));
}

// A key that does not exist is an error to RegDeleteTreeW, so unregistering a second time reports
// a failure.
HRESULT DeleteTree(const std::u16string& key) { return Written(RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str())); }

}  // namespace

HRESULT ItemCatClasses_GetClassObject(REFCLSID rclsid, REFIID riid, void** out)
{
    return ModuleClasses_GetClassObject(ClassTable, rclsid, riid, out);
}

HRESULT ItemCatClasses_Register(const WCHAR* path)
{
    for (size_t I = 0; I < ClassCount; I++) {
        HRESULT Hr = RegisterClass(Classes[I], ClassProgIds[I]);
        if (FAILED(Hr))
            return Hr;
    }
    for (const ItemCatInterface& Interface : Interfaces) {
        HRESULT Hr = RegisterInterface(Interface);
        if (FAILED(Hr))
            return Hr;
    }
    return RegisterTypeLibrary(path);
}

HRESULT ItemCatClasses_Unregister()
{
    // Removes the library's whole GUID key, and with it any other version registered there, not
    // just 4.0.
    HRESULT First = DeleteTree(u"TypeLib\\" + Guid_Text(LIBID_LVITEMCATLib));
    // The test compares before it decrements, so with five interfaces the body sees 4 down to 0
    // and the unsigned index is never used after wrapping.
    for (size_t I = sizeof Interfaces / sizeof Interfaces[0]; I-- > 0;) {
        HRESULT Hr = DeleteTree(u"Interface\\" + Guid_Text(Interfaces[I].Iid));
        if (SUCCEEDED(First))
            First = Hr;
    }
    for (size_t I = ClassCount; I-- > 0;) {
        std::u16string ProgId = ClassProgIds[I];
        // The class key takes its subkeys with it, while the two ProgIDs are separate trees and
        // need their own deletion.
        for (const std::u16string& Key :
             {u"CLSID\\" + Guid_Text(Classes[I].Clsid), ProgId + VersionedSuffix, ProgId}) {
            HRESULT Hr = DeleteTree(Key);
            if (SUCCEEDED(First))
                First = Hr;
        }
    }
    return First;
}
