/*
 * Turns stored references, access entries and record-list entries into automation objects, and
 * item objects back into stored bytes. Reading creates an item, an item list or a record list and
 * fills it from the values; without values the same path yields the empty object. Writing asks the
 * item or the list's enumerator for its properties and packs one byte entry per item. Record lists
 * are not written back to bytes; they can also be made from a text with "@" separators. The caller
 * owns the object placed in the VARIANT.
 */
#include "support/records/lvxobjectvalues.h"

#include "support/comerror.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/records/lvxinfoprops.h"
#include "support/variantholder.h"

#include <string>

// RecordList and LvParseRecordListText both create this class; its objects must answer to
// IID_IRecordList, or NewObject fails.
const CLSID CLSID_RecordListObject = {0x305E9178, 0xA421, 0x4241, {0xA6, 0xBF, 0x75, 0xB2, 0xDD, 0xFE, 0x28, 0x9E}};
const IID IID_IRecordList = {0x5E1C2A43, 0x8B3D, 0x4F6A, {0x9C, 0x21, 0x3D, 0x7E, 0x5A, 0x0B, 0x9F, 0x11}};
const IID IID_IRecordListEntry = {0x5E1C2A44, 0x8B3D, 0x4F6A, {0x9C, 0x21, 0x3D, 0x7E, 0x5A, 0x0B, 0x9F, 0x11}};

namespace {
// Holds no memory, so the result can be passed as a temporary and needs no clearing.
VARIANT Long(LONG value)
{
    VARIANT V;
    VariantInit(&V);
    V.vt = VT_I4;
    V.lVal = value;
    return V;
}

HRESULT NewObject(REFCLSID clsid, REFIID iid, void** out)
{
    *out = NULL;
    // COM must be initialised on the calling thread. Whatever the failure, callers see E_FAIL.
    HRESULT Hr = CoCreateInstance(clsid, NULL, CLSCTX_INPROC_SERVER, iid, out);
    return SUCCEEDED(Hr) && *out != NULL ? S_OK : E_FAIL;
}

// One item's type, handle number, title and, for access entries, rights.
HRESULT FillItem(IDispatch* item, int classNumber, DWORD id, const WCHAR* title, const DWORD* rights)
{
    // Holds the title's BSTR and frees it on every return.
    LvVariant Title;
    Title.Value.vt = VT_BSTR;
    Title.Value.bstrVal = SysAllocString(title != NULL ? title : u"");
    if (Title.Value.bstrVal == NULL)
        return E_OUTOFMEMORY;
    HRESULT Hr = Dispatch_PutProperty(item, u"TypeNum", Long(classNumber));
    if (SUCCEEDED(Hr))
        Hr = Dispatch_PutProperty(item, u"HandleNum", Long((LONG)id));
    if (SUCCEEDED(Hr))
        Hr = Dispatch_PutProperty(item, u"Title", Title.Value);
    if (SUCCEEDED(Hr) && rights != NULL)
        Hr = Dispatch_PutProperty(item, u"AccessControlGrants", Long((LONG)*rights));
    // Success codes other than S_OK are evened out, as callers may compare with S_OK.
    return SUCCEEDED(Hr) ? S_OK : E_FAIL;
}

HRESULT ItemOfValue(const BYTE* value, IDispatch* item, bool withRights)
{
    int Class = 0;
    DWORD Id = 0, Rights = 0;
    const WCHAR* Name = NULL;
    // The flag picks the layout: an access entry has rights besides the fields of a plain
    // reference.
    bool Read = withRights ? LvxInfo_AceFields(value, &Class, &Id, &Name, &Rights)
                           : LvxInfo_HandleFields(value, &Class, &Id, &Name);
    return Read ? FillItem(item, Class, Id, Name, withRights ? &Rights : NULL) : E_FAIL;
}

HRESULT ItemList(const LvxValueList* values, bool withRights, IDispatch** out)
{
    LvComPtr<IDispatch> List;
    HRESULT Hr = NewObject(CLSID_ItemCat, IID_IDispatch, List.PutVoid());
    for (int i = 0; SUCCEEDED(Hr) && i < LvxInfoEditor_ValueCount(values); i++) {
        LvVariant Item;
        // newItem answers the item to be filled; it is not handed back to the list afterwards.
        Hr = Dispatch_CallByName(List.Get(), u"newItem", DISPATCH_METHOD, {}, Item.Get());
        if (SUCCEEDED(Hr))
            Hr = Item.Value.vt == VT_DISPATCH && Item.Value.pdispVal != NULL
                     ? ItemOfValue(LvxInfoEditor_ValueAt(values, i), Item.Value.pdispVal, withRights)
                     : E_FAIL;
    }
    // Want of memory is the one failure passed on as it is. List then releases the unfinished
    // object, and *out is not written.
    if (FAILED(Hr))
        return Hr == E_OUTOFMEMORY ? Hr : E_FAIL;
    *out = List.Detach();
    return S_OK;
}

VARIANT Text(const WCHAR* text)
{
    VARIANT V;
    VariantInit(&V);
    V.vt = VT_BSTR;
    // May be NULL when memory runs out; AppendEntry checks for that.
    V.bstrVal = SysAllocString(text != NULL ? text : u"");
    return V;
}

HRESULT AppendEntry(IRecordList* list, const WCHAR* text1, const WCHAR* text2, DWORD flag, double real1,
                    double real2)
{
    LvComPtr<IRecordListEntry> Entry;
    // The entry joins the list before its fields are set, so a failure leaves a half-filled entry
    // behind. Both callers then drop the whole list.
    HRESULT Hr = list->Append(Entry.Put());
    if (FAILED(Hr) || !Entry)
        return E_FAIL;
    LvVariant Fields[5];
    Fields[0].Value = Text(text1);
    Fields[1].Value = Text(text2);
    Fields[2].Value.vt = VT_BOOL;
    Fields[2].Value.boolVal = flag != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    Fields[3].Value.vt = Fields[4].Value.vt = VT_R8;
    Fields[3].Value.dblVal = real1;
    Fields[4].Value.dblVal = real2;
    // The field numbers are the positions in Fields: two texts, the flag, two reals.
    for (LONG i = 0; i < 5 && SUCCEEDED(Hr); i++) {
        const VARIANT& Field = Fields[i].Value;
        // A NULL BSTR would pass as an empty text, so a failed allocation has to be caught here.
        Hr = Field.vt == VT_BSTR && Field.bstrVal == NULL ? E_OUTOFMEMORY : Entry->put_Field(i, Field);
    }
    return Hr;
}

HRESULT RecordList(const LvxValueList* values, IRecordList** out)
{
    LvComPtr<IRecordList> List;
    HRESULT Hr = NewObject(CLSID_RecordListObject, IID_IRecordList, List.PutVoid());
    // NULL values skip the loop and give an empty list, which is how LvxObjectValues_Empty gets
    // its object.
    for (int i = 0; SUCCEEDED(Hr) && values != NULL && i < LvxInfoEditor_ValueCount(values); i++) {
        const WCHAR *Text1 = NULL, *Text2 = NULL;
        DWORD Flag = 0;
        double Real1 = 0, Real2 = 0;
        Hr = LvxInfoEditor_GetRecordParts(LvxInfoEditor_ValueAt(values, i), &Text1, &Text2, &Flag, &Real1, &Real2)
                 ? AppendEntry(List.Get(), Text1, Text2, Flag, Real1, Real2)
                 : E_FAIL;
    }
    LV_RETURN_IF_FAILED(Hr);
    *out = List.Detach();
    return S_OK;
}

// Takes over the reference to object.
void AsDispatch(IUnknown* object, VARIANT* out)
{
    LvComPtr<IUnknown> Taken;
    // Attach adds no reference: the one passed in is released on return, while QueryInterface adds
    // the one that out keeps. object must not be NULL.
    Taken.Attach(object);
    out->vt = VT_DISPATCH;
    out->pdispVal = NULL;
    Taken->QueryInterface(IID_IDispatch, (void**)&out->pdispVal);
}

// An item object's fields as a reference entry (with rights an access entry).
HRESULT EntryOfItem(IDispatch* item, bool withRights, std::vector<BYTE>& entry)
{
    LvVariant Type, Handle, Title, Rights;
    // Each step needs exactly S_OK from the one before; any other result ends as E_UNEXPECTED with
    // the entry still empty.
    HRESULT Hr = Dispatch_GetProperty(item, u"TypeNum", VT_I4, Type.Put());
    if (Hr == S_OK)
        Hr = Dispatch_GetProperty(item, u"HandleNum", VT_I4, Handle.Put());
    if (Hr == S_OK)
        Hr = Dispatch_GetProperty(item, u"Title", VT_BSTR, Title.Put());
    if (Hr == S_OK && withRights)
        Hr = Dispatch_GetProperty(item, u"AccessControlGrants", VT_I4, Rights.Put());
    if (Hr == S_OK) {
        const WCHAR* Name = Title.Value.bstrVal != NULL ? Title.Value.bstrVal : u"";
        // Head, title with terminator, then 4 bytes for the rights if wanted: the title "AB" takes
        // 6 bytes after the head.
        entry.resize(LvxHandleHeadBytes + (std::char_traits<WCHAR>::length(Name) + 1) * sizeof(WCHAR) +
                     (withRights ? 4 : 0));
        // The class is cut to 16 bits, the id keeps 32. The rights come after the title, so their
        // place depends on its length.
        BYTE* At = Lvx_Put16(entry.data(), (WORD)Type.Value.lVal);
        At = Lvx_PutText(Lvx_Put32(At, (DWORD)Handle.Value.lVal), Name);
        if (withRights)
            Lvx_Put32(At, (DWORD)Rights.Value.lVal);
    }
    return Hr == S_OK ? S_OK : E_UNEXPECTED;
}

bool Answers(const VARIANT* value, REFIID iid)
{
    // Only the answer counts; the interface is released at once, and later calls go through
    // IDispatch.
    LvComPtr<IUnknown> Object;
    return value->vt == VT_DISPATCH && value->pdispVal != NULL &&
           SUCCEEDED(value->pdispVal->QueryInterface(iid, Object.PutVoid())) && Object;
}
}  // namespace

bool LvxValueType_IsObject(int valueType)
{
    return valueType == LvxTypeHandle || valueType == LvxTypePrincipal || valueType == LvxTypeAce ||
           valueType == LvxTypeServerRecord || valueType == LvxTypeHandleList;
}

HRESULT LvxObjectValues_ToVariant(const LvxValueList* values, int valueType, VARIANT* out)
{
    VariantInit(out);
    // Stays the answer for a type that is none of the object types below.
    HRESULT Hr = E_INVALIDARG;
    if (valueType == LvxTypeHandle || valueType == LvxTypePrincipal) {
        LvComPtr<IDispatch> Item;
        Hr = NewObject(CLSID_ItemObj, IID_IDispatch, Item.PutVoid());
        // A single reference uses the first value only; the list types below take them all.
        if (SUCCEEDED(Hr) && values != NULL)
            Hr = ItemOfValue(LvxInfoEditor_ValueAt(values, 0), Item.Get(), false);
        if (SUCCEEDED(Hr)) {
            out->vt = VT_DISPATCH;
            out->pdispVal = Item.Detach();
        }
    } else if (valueType == LvxTypeAce || valueType == LvxTypeHandleList) {
        IDispatch* List = NULL;
        Hr = ItemList(values, valueType == LvxTypeAce, &List);
        if (SUCCEEDED(Hr)) {
            out->vt = VT_DISPATCH;
            // The reference that ItemList detached passes to out, so nothing is released here.
            out->pdispVal = List;
        }
    } else if (valueType == LvxTypeServerRecord) {
        LvComPtr<IRecordList> List;
        Hr = RecordList(values, List.Put());
        if (SUCCEEDED(Hr))
            AsDispatch(List.Detach(), out);
    }
    return Hr;
}

HRESULT LvxObjectValues_Empty(int valueType, VARIANT* out)
{
    return LvxObjectValues_ToVariant(NULL, valueType, out);
}

// The bytes of each item become one element of entries. After a failure entries may hold items
// already read or an unfinished one, so callers must not use it.
HRESULT LvxObjectValues_FromVariant(int valueType, const VARIANT* value, std::vector<std::vector<BYTE>>& entries)
{
    entries.clear();
    if (valueType == LvxTypeHandle || valueType == LvxTypePrincipal) {
        if (!Answers(value, IID_IItemObj))
            return E_FAIL;
        entries.emplace_back();
        return EntryOfItem(value->pdispVal, false, entries.back());
    }
    // Record-list objects end here: they can be read from a record but not written from a VARIANT.
    if (valueType != LvxTypeAce && valueType != LvxTypeHandleList)
        return E_INVALIDARG;
    if (!Answers(value, IID_IEnumObj))
        return E_FAIL;
    // Borrowed from the VARIANT, so it is not released here.
    IDispatch* List = value->pdispVal;
    // The item library's enumerator: reset answers the end word, and Next
    // sets it with the last item, which is taken all the same; an empty
    // list is never asked for an item.
    LvVariant Reset;
    if (FAILED(Dispatch_CallByName(List, u"reset", DISPATCH_METHOD, {}, Reset.Put())))
        return E_UNEXPECTED;
    // An answer that is no VT_I4 counts as "not at the end", and the loop then asks for a first
    // item.
    LONG End = Reset.Value.vt == VT_I4 ? Reset.Value.lVal : 0;
    // With two items, reset gives 0, the first call gives item one and leaves End 0, the second
    // gives item two and sets End. Item two is stored before the loop tests End again.
    while (End == 0) {
        LvComPtr<IDispatch> Item;
        HRESULT Hr = Dispatch_NextItem(List, &End, Item.Put());
        // Success without an item ends the list early and keeps what was read.
        if (FAILED(Hr) || !Item)
            return FAILED(Hr) ? E_UNEXPECTED : S_OK;
        entries.emplace_back();
        LV_RETURN_IF_FAILED(EntryOfItem(Item.Get(), valueType == LvxTypeAce, entries.back()));
    }
    return S_OK;
}

// The text has the form "text1@text2@flag@real1@real2", both reals in hexadecimal. out stays
// VT_EMPTY unless the whole text has been turned into a list of one entry.
HRESULT LvParseRecordListText(const WCHAR* text, VARIANT* out)
{
    VariantInit(out);
    std::u16string Fields[5];
    const WCHAR* At = text != NULL ? text : u"";
    // Four separators are required. Empty texts between them are allowed, so "@@1@" followed by
    // two reals with their separator has two empty texts.
    for (int i = 0; i < 4; i++) {
        const WCHAR* Separator = wcschr(At, u'@');
        if (Separator == NULL)
            return E_INVALIDARG;
        Fields[i].assign(At, Separator);
        At = Separator + 1;
    }
    // The last field takes all that is left, further "@" included.
    Fields[4] = At;
    double Real1 = 0, Real2 = 0;
    // The reals are checked before any object is created, so a malformed text costs no COM call.
    if (FAILED(LvHexToDouble(Fields[3].c_str(), (int)Fields[3].size(), &Real1)) ||
        FAILED(LvHexToDouble(Fields[4].c_str(), (int)Fields[4].size(), &Real2)))
        return E_INVALIDARG;
    LvComPtr<IRecordList> List;
    if (NewObject(CLSID_RecordListObject, IID_IRecordList, List.PutVoid()) != S_OK)
        return E_FAIL;
    HRESULT Hr = AppendEntry(List.Get(), Fields[0].c_str(), Fields[1].c_str(), _wtoi(Fields[2].c_str()) != 0 ? 1 : 0,
                             Real1, Real2);
    if (FAILED(Hr))
        return E_FAIL;
    AsDispatch(List.Detach(), out);
    return S_OK;
}
