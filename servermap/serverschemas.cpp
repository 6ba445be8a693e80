// What a Server object knows of its server's class schemas: the list of
// classes with their records out of the schema cache files, the schema
// version text kept with the map's store entry, and a class's label.
#include "servermap/mapstore.h"
#include "servermap/schemafiles.h"
#include "servermap/server.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/comreference.h"
#include "support/records/itemhandle.h"

// Builds a fresh list with one item per schema cache file of this server. Titled items carry the
// class label for display; the other kind carries the class record. The caller owns the returned
// reference. A file that cannot be used does not make the call fail.
HRESULT CServer::NewClassEnumerator(ClassItemKind kind, IEnumObj** out)
{
    *out = NULL;
    LvComPtr<IEnumObj> List;
    LV_RETURN_IF_FAILED(CoCreateInstance(CLSID_ItemCat, NULL, CLSCTX_ALL, IID_IEnumObj, List.PutVoid()));
    IDispatch* Self = static_cast<IServer*>(this);
    SchemaCache_EachServerFile(Self, [&](const WCHAR* Path, const WCHAR* Name) {
        WString ClassName;
        LvComPtr<IDispatch> New;
        LvComPtr<IItemObj> Item;
        // A return inside the callback skips this one file, and the walk goes on with the next.
        if (!SchemaCache_ClassNameFromFileName(Name, ClassName) || FAILED(List->newItem(New.Put())) || !New ||
            FAILED(New->QueryInterface(IID_IItemObj, Item.PutVoid())))
            return;
        LvBstr Class(ClassName.GetText());
        if (kind == ClassItemsTitled) {
            Item->put_Server(Self);
            Item->put_Handle(Class.Get());
            WString Label;
            LvBstr Title;
            // Without a readable label the item stays in the list with its handle but no title.
            if (SchemaCache_ReadClassLabel(Path, Label) && Title.Assign(Label.GetText()))
                Item->put_Title(Title.Get());
            // For a map that is not stored, the server is taken off again once handle and title
            // are set, so the finished item does not point back to this object.
            if (Options & ServerOptNotStored)
                Item->put_Server(NULL);
            return;
        }
        Item->put_Handle(Class.Get());
        // These items name the server by its InstanceId, not by a pointer to the object.
        Item->put_LVServerMapId((LONG)Handle());
        VARIANT Record;
        VariantInit(&Record);
        Record.parray = SchemaCache_ReadClassRecord(Path);
        // The type is still VT_EMPTY here, so leaving without a record needs no cleanup. The item
        // made above is not removed.
        if (Record.parray == NULL)
            return;
        Record.vt = VT_ARRAY | VT_UI1;
        LONG Result = 0;
        Item->SetPropStruct(Record, &Result);
        // Frees the array made by SchemaCache_ReadClassRecord, which belongs to this callback. It
        // has to wait until SetPropStruct has returned.
        VariantClear(&Record);
    });
    *out = List.Detach();
    return S_OK;
}

HRESULT CServer::get_ClassSchemaEnumerator(IDispatch** pVal)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pVal));
    // The list is built on the first read and kept, so later reads return the same one even if the
    // cache files have changed meanwhile. The QueryInterface below gives the caller a reference of
    // its own.
    if (ClassSchemaEnumerator == NULL && FAILED(NewClassEnumerator(ClassItemsWithRecords, &ClassSchemaEnumerator)))
        return E_FAIL;
    return ClassSchemaEnumerator->QueryInterface(IID_IDispatch, (void**)pVal);
}

// Gives up the held list first, then takes the new one. NULL just drops the old list and answers
// S_FALSE. If the new object is no IEnumObj, the old list is gone all the same.
HRESULT CServer::put_ClassSchemaEnumerator(IDispatch* newVal)
{
    Reference_Release(ClassSchemaEnumerator);
    if (newVal == NULL)
        return S_FALSE;
    HRESULT Hr = newVal->QueryInterface(IID_IEnumObj, (void**)&ClassSchemaEnumerator);
    if (FAILED(Hr))
        ClassSchemaEnumerator = NULL;
    return Hr;
}

HRESULT CServer::get_ClassSchemaVersion(BSTR* pVal)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pVal));
    // A stored map fetches the text from the store into its record on each read, so a version
    // written by another process is seen. A failed fetch is returned and the record's older text
    // is not handed out.
    if (SyncsStore())
        LV_RETURN_IF_FAILED(
            ServerMapStore->GetEntryString(Handle(), EntryStringClassSchemaVersion, Map.Text(SlotClassSchemaVersion)));
    return Map.Text(SlotClassSchemaVersion).GetBstr(pVal);
}

// The record is changed before the store, so after a failed store write the object already shows
// the new text.
HRESULT CServer::put_ClassSchemaVersion(BSTR newVal)
{
    if (!Map.Text(SlotClassSchemaVersion).SetText(newVal != NULL ? newVal : u""))
        return E_OUTOFMEMORY;
    if (!SyncsStore())
        return S_OK;
    return ServerMapStore->SetEntryString(Handle(), EntryStringClassSchemaVersion, Map.Text(SlotClassSchemaVersion));
}

// Takes the class as a numeric handle or by name and reads the label from the class's cache file.
// A class without such a file, or with no readable label in it, gives E_FAIL.
HRESULT CServer::GetObjectDisplayName(VARIANT Item, BSTR* DisplayName)
{
    std::u16string ClassName;
    if (Item.vt == VT_I4) {
        LVXITEM_NumericHandleOfCustomClass Class((int)Item.lVal);
        ClassName = Class.GetClassName();
        if (ClassName.size() > 96)
            ClassName.resize(96);
    } else if (Item.vt == VT_BSTR) {
        ClassName = Item.bstrVal != NULL ? Item.bstrVal : u"";
    } else {
        return E_INVALIDARG;
    }
    if (DisplayName == NULL)
        return E_POINTER;
    WCHAR Path[SchemaCachePathChars];
    WString Label;
    if (!SchemaCache_ServerFilePath(static_cast<IServer*>(this), ClassName.c_str(), Path) ||
        !SchemaCache_ReadClassLabel(Path, Label))
        return E_FAIL;
    BSTR Text = SysAllocString(Label.GetText());
    // *DisplayName is written after the allocation has succeeded, so a failing call leaves the
    // caller's variable untouched.
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Text);
    *DisplayName = Text;
    return S_OK;
}
