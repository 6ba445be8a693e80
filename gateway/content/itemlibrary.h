// What the gateway calls of the item library's item objects and
// enumerators: made in-process by class id and driven through IDispatch by
// member name, so that only the names the calls use are relied on.
#pragma once

#include "com/com.h"

#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/moduleids.h"
#include "support/wstring.h"

#include <initializer_list>


HRESULT ItemLibrary_Create(REFCLSID clsid, IDispatch** out);
// The object is given and answers IItemObj.
BOOL ItemLibrary_AnswersItemObj(IDispatch* item);
// A 32-bit number as a call's argument.
VARIANT ItemLibrary_Long(LONG value);
// A property put, a property get or a method call by name; arguments in
// call order, the result (may be NULL) the caller's to clear.
HRESULT ItemLibrary_Put(IDispatch* object, const WCHAR* name, VARIANT value);
HRESULT ItemLibrary_PutLong(IDispatch* object, const WCHAR* name, LONG value);
HRESULT ItemLibrary_PutText(IDispatch* object, const WCHAR* name, const WCHAR* text);
HRESULT ItemLibrary_Call(IDispatch* object, const WCHAR* name, WORD flags, std::initializer_list<VARIANT> arguments,
                         VARIANT* result);
// A property read by name: a number (0 when it cannot be read), or a text
// (empty when it cannot be read or is not one).
LONG ItemLibrary_GetLong(IDispatch* object, const WCHAR* name);
// An id mask of an item (CorePropIds, PropIds) with its WantAllIds
// argument; 0 when it cannot be read.
LONG ItemLibrary_GetIdMask(IDispatch* item, const WCHAR* name, BOOL wantAllIds);
WString ItemLibrary_GetText(IDispatch* object, const WCHAR* name);
// An object-valued property (ParentItemObject, ...) with a reference of
// its own; empty when it cannot be read or is not one.
LvComPtr<IDispatch> ItemLibrary_GetObject(IDispatch* object, const WCHAR* name);
// SetPropStruct of a packed record (VT_ARRAY | VT_UI1): the item's result
// word, nonzero when it refused the record, is the call's result.
HRESULT ItemLibrary_SetRecord(IDispatch* object, VARIANT record, LONG* refused);

// Walks an enumerator's items from its start: the body gets each item (not
// counted) and a failure of its ends the walk with that failure. The
// enumerator hands out its last item with the result word 259 and has no
// position after it (E_UNEXPECTED, as for an empty list).
template <typename Body> HRESULT ItemLibrary_ForEachItem(IDispatch* enumerator, Body body)
{
    HRESULT Hr = ItemLibrary_Call(enumerator, u"reset", DISPATCH_METHOD, {}, NULL);
    LONG End = 0;
    while (SUCCEEDED(Hr) && End == 0) {
        LvComPtr<IDispatch> Item;
        Hr = Dispatch_NextItem(enumerator, &End, Item.Put());
        if (FAILED(Hr) || Item.Get() == NULL)
            return Hr == E_UNEXPECTED || SUCCEEDED(Hr) ? S_OK : Hr;
        Hr = body(Item.Get());
    }
    return Hr;
}
