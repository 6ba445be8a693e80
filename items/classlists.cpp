/*
 * Builds two kinds of class list for an item, each in a new list object handed out as IDispatch.
 * One copies the class list of the item's server map and drops the entries of other types. The
 * other walks the item's schema and makes an item of each usable value it finds under
 * legal_children. Both need the server map first. A schema walk that breaks off is no error: the
 * caller gets what was gathered until then.
 */
#include "items/classlists.h"

#include "items/enumobj.h"
#include "items/itembinding.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/variantholder.h"

namespace {

constexpr WCHAR LegalChildrenName[] = u"legal_children";

// The getter comes in as a member pointer, so one helper reads both TypeNum and BaseTypeNum. A
// getter that fails counts as -1.
LONG NumberOf(IItemObj* item, HRESULT (IItemObj::*getter)(LONG*))
{
    LONG Value = -1;
    return SUCCEEDED((item->*getter)(&Value)) ? Value : -1;
}

// The item's server map; E_UNEXPECTED for an item bound to none.
HRESULT ServerMapOf(CItemObj* item, LvComPtr<IDispatch>& server)
{
    LONG Error = 0;
    if (FAILED(GetServerMap(item, server.Put(), &Error)) || !server)
        return E_UNEXPECTED;
    return S_OK;
}

HRESULT NewList(LvComPtr<CEnumObj>& list)
{
    list.Attach(new (std::nothrow) CEnumObj);
    return list ? S_OK : E_OUTOFMEMORY;
}

// The class items of a schema enumerator entry's values.
void AddValues(IItemSchema* schema, IDispatch* server, CEnumObj* list)
{
    LvComPtr<IEnumSchemaProps> Values;
    LONG Result = 0;
    if (FAILED(schema->get_PropsEnumerator(Values.Put())) || !Values || FAILED(Values->reset(&Result)))
        return;
    // Next sets Result together with the value, and the loop tests Result only after the value was
    // used. A value that arrives with a nonzero Result is therefore still added.
    while (Result == 0) {
        LvComPtr<ISchemaProp> Value;
        if (FAILED(Values->Next(&Result, Value.Put())) || !Value)
            break;
        LvVariant Text;
        LvComPtr<IDispatch> New;
        LvComPtr<IItemObj> Item;
        // The value is turned into text before newItem is called, so one that has no text form
        // makes no item. The walk then goes on with the next value.
        if (FAILED(Value->get_value(Text.Put())) || FAILED(VariantChangeType(Text.Get(), Text.Get(), 0, VT_BSTR)) ||
            FAILED(list->newItem(New.Put())) || FAILED(New->QueryInterface(IID_IItemObj, Item.PutVoid())))
            continue;
        Item->put_Handle(Text.Value.bstrVal);
        Item->put_Server(server);
    }
}

}  // namespace

HRESULT EnumClassSchemas(CItemObj* item, IDispatch** out)
{
    LvComPtr<IDispatch> Server;
    LV_RETURN_IF_FAILED(ServerMapOf(item, Server));
    LvComPtr<IDispatch> Classes;
    LvComPtr<IEnumObj> All;
    if (Dispatch_InvokeWithText(Server.Get(), u"CreateObject", u"ClassEnumerator", Classes.Put()) != S_OK ||
        !Classes || FAILED(Classes->QueryInterface(IID_IEnumObj, All.PutVoid())))
        return E_FAIL;
    // The server keeps its list for every caller: the filter works on a copy.
    LvComPtr<CEnumObj> List;
    LV_RETURN_IF_FAILED(NewList(List));
    LONG Result = 0;
    LV_RETURN_IF_FAILED(All->CopyTo(static_cast<IEnumObj*>(List.Get()), &Result));
    LONG Type = 0;
    item->get_TypeNum(&Type);
    LV_RETURN_IF_FAILED(List->reset(&Result));
    while (Result == 0) {
        LvComPtr<IDispatch> Class;
        LvComPtr<IItemObj> Entry;
        if (FAILED(List->Next(&Result, Class.Put())) || !Class ||
            FAILED(Class->QueryInterface(IID_IItemObj, Entry.PutVoid())))
            break;
        // One match is enough to stay: for an item of type 5, a class with TypeNum 5 stays and so
        // does one with BaseTypeNum 5.
        if (NumberOf(Entry.Get(), &IItemObj::get_TypeNum) != Type &&
            NumberOf(Entry.Get(), &IItemObj::get_BaseTypeNum) != Type) {
            LONG Removed = 0;
            List->RemoveItem(Class.Get(), &Removed);
        }
    }
    // The caller gets a reference of its own; the one List holds ends with this function.
    return List->QueryInterface(IID_IDispatch, (void**)out);
}

HRESULT EnumLegalChildren(CItemObj* item, IDispatch** out)
{
    LvComPtr<IDispatch> Server;
    LV_RETURN_IF_FAILED(ServerMapOf(item, Server));
    LvComPtr<CEnumObj> List;
    LV_RETURN_IF_FAILED(NewList(List));
    LvComPtr<IDispatch> Schemas;
    LvComPtr<IEnumSchema> Walk;
    LONG Result = 0;
    if (SUCCEEDED(item->get_SchemaEnumerator(Schemas.Put())) && Schemas &&
        SUCCEEDED(Schemas->QueryInterface(IID_IEnumSchema, Walk.PutVoid())) && SUCCEEDED(Walk->reset(&Result))) {
        while (Result == 0) {
            LvComPtr<IItemSchema> Schema;
            LvBstr Name;
            if (FAILED(Walk->Next(&Result, Schema.Put())) || !Schema)
                break;
            // The name is compared without regard to case, and several entries of that name all
            // add to the same list.
            if (SUCCEEDED(Schema->get_Name(Name.Put())) && Name.Get() != NULL &&
                _wcsicmp(Name.Get(), LegalChildrenName) == 0)
                AddValues(Schema.Get(), Server.Get(), List.Get());
        }
    }
    return List->QueryInterface(IID_IDispatch, (void**)out);
}
