// The outside objects that the object value types become, as test
// doubles: the item library's item objects and item lists, driven by
// member name, and the record-list object, which shows its entries through
// a probe interface.
#include "support/tests/objectvalues.h"

#include "support/classfactory.h"
#include "support/records/lvxobjectvalues.h"
#include "support/tests/nameddispatch.h"

#include <array>

namespace {
// An item with three numbers and a title, all reached through Call. A put needs exactly one
// argument, and whatever is not a put is treated as a read into result.
class CItemDouble : public NamedDispatch<IID_IItemObj> {
public:
    CItemDouble() : NamedDispatch({u"TypeNum", u"HandleNum", u"Title", u"AccessControlGrants"}) {}
    ~CItemDouble() override { SysFreeString(m_title); }

protected:
    HRESULT Call(const std::u16string& name, WORD flags, DISPPARAMS& parameters, VARIANT* result) override
    {
        if (flags & DISPATCH_PROPERTYPUT) {
            if (parameters.cArgs != 1)
                return DISP_E_BADPARAMCOUNT;
            const VARIANT& Value = parameters.rgvarg[0];
            if (name == u"Title") {
                if (Value.vt != VT_BSTR)
                    return DISP_E_TYPEMISMATCH;
                // The old title goes first, which is fine when there is none, as SysFreeString
                // accepts null. The copy belongs to the item, and the string in the argument stays
                // the caller's.
                SysFreeString(m_title);
                m_title = SysAllocString(Value.bstrVal);
                return S_OK;
            }
            // No conversion is tried: a number in another variant type, such as VT_I2, is a type
            // mismatch.
            if (Value.vt != VT_I4)
                return DISP_E_TYPEMISMATCH;
            Number(name) = Value.lVal;
            return S_OK;
        }
        if (result == NULL)
            return E_POINTER;
        if (name == u"Title") {
            // The caller gets a string of its own to free, and an empty one if no title was ever
            // put. The old content of result is overwritten without being cleared.
            result->vt = VT_BSTR;
            result->bstrVal = SysAllocString(m_title != NULL ? m_title : u"");
        } else {
            result->vt = VT_I4;
            result->lVal = Number(name);
        }
        return S_OK;
    }

private:
    // Returning a reference lets the put and the read share one lookup. Title is dealt with before
    // this is reached, so the last branch can only mean AccessControlGrants.
    LONG& Number(const std::u16string& name)
    {
        return name == u"TypeNum" ? m_type : name == u"HandleNum" ? m_handle : m_rights;
    }

    LONG m_type = 0, m_handle = 0, m_rights = 0;
    BSTR m_title = NULL;
};

// Keeps one reference to each item from newItem until the list is destroyed; items are never taken
// out in between. m_next is the index of the item that the following Next will give.
class CItemListDouble : public NamedDispatch<IID_IEnumObj> {
public:
    CItemListDouble() : NamedDispatch({u"newItem", u"reset", u"Next", u"Length"}) {}
    ~CItemListDouble() override
    {
        for (IDispatch* Item : m_items)
            Item->Release();
    }

protected:
    HRESULT Call(const std::u16string& name, WORD, DISPPARAMS& parameters, VARIANT* result) override
    {
        // As the item library's enumerator: reset answers the end word.
        if (name == u"reset") {
            m_next = 0;
            if (result != NULL) {
                result->vt = VT_I4;
                // The end word is 1 for an empty list and 0 otherwise, so a caller can tell before
                // the first Next whether there is anything to fetch.
                result->lVal = m_items.empty() ? 1 : 0;
            }
            return S_OK;
        }
        // Next answers through its own by-reference arguments, so it must come before the check
        // that demands a result.
        if (name == u"Next")
            return Next(parameters);
        if (result == NULL)
            return E_POINTER;
        if (name == u"Length") {
            result->vt = VT_I4;
            result->lVal = (LONG)m_items.size();
            return S_OK;
        }
        // newItem: a blank item at the end.
        IDispatch* Item = new CItemDouble;
        // The list keeps its own reference, which the destructor gives back; the AddRef is for the
        // pointer returned in result.
        m_items.push_back(Item);
        Item->AddRef();
        result->vt = VT_DISPATCH;
        result->pdispVal = Item;
        return S_OK;
    }

private:
    // Next(end word, item), both by reference; arguments come last first.
    // As the item library's enumerator, the last item comes with the end
    // word set, and asking past it fails.
    HRESULT Next(DISPPARAMS& parameters)
    {
        // Because arguments are stored in reverse, the end word, first in the call, is rgvarg[1]
        // and the item is rgvarg[0]. The types must match exactly, as the pointers are cast
        // without a further look.
        if (parameters.cArgs != 2 || parameters.rgvarg[1].vt != (VT_BYREF | VT_I4) ||
            parameters.rgvarg[0].vt != (VT_BYREF | VT_DISPATCH))
            return DISP_E_BADPARAMCOUNT;
        LONG* End = (LONG*)parameters.rgvarg[1].byref;
        IDispatch** Item = (IDispatch**)parameters.rgvarg[0].byref;
        *Item = NULL;
        // With two items, the first call sets the end word to 0, the second to 1, and a third
        // fails with a null item and the end word untouched.
        if (m_next >= m_items.size())
            return E_UNEXPECTED;
        *Item = m_items[m_next++];
        (*Item)->AddRef();
        *End = m_next < m_items.size() ? 0 : 1;
        return S_OK;
    }

    std::vector<IDispatch*> m_items;
    size_t m_next = 0;
};

// One record of five values. Fields is public so that CRecordListDouble::Field can read it without
// going through the interface.
class CRecordEntryDouble : public MyIUnknownImpl2<IRecordListEntry, IID_IRecordListEntry> {
public:
    CRecordEntryDouble()
    {
        // The variants must be valid before anything else happens, as put_Field and the destructor
        // clear them whether or not they were ever set.
        for (VARIANT& Field : Fields)
            VariantInit(&Field);
    }
    ~CRecordEntryDouble() override
    {
        for (VARIANT& Field : Fields)
            VariantClear(&Field);
    }
    HRESULT put_Field(LONG index, VARIANT value) override
    {
        if (index < 0 || index >= (LONG)Fields.size())
            return E_INVALIDARG;
        VariantClear(&Fields[index]);
        // Passing a VARIANT by value copies only the structure, so a string or object inside is
        // still the caller's. VariantCopy gives the field its own copy or reference.
        return VariantCopy(&Fields[index], &value);
    }

    std::array<VARIANT, 5> Fields;
};

// Append hands out the same entry object that the list keeps, so fields put after Append are seen
// by Field. The entries are stored by their concrete class because the interface offers no way to
// read them here.
class CRecordListDouble : public ProbedDouble<IRecordList, IID_IRecordList, IRecordListProbe, IID_IRecordListProbe> {
public:
    ~CRecordListDouble() override
    {
        for (CRecordEntryDouble* Entry : m_entries)
            Entry->Release();
    }

    HRESULT Append(IRecordListEntry** entry) override
    {
        auto* Entry = new CRecordEntryDouble;
        m_entries.push_back(Entry);
        // Two holders now share the entry: the list, until its destructor, and the caller.
        Entry->AddRef();
        *entry = Entry;
        return S_OK;
    }

    int Count() override { return (int)m_entries.size(); }
    HRESULT Field(int entry, LONG index, VARIANT* value) override
    {
        // Done before the range check, so a refused call still leaves a valid empty variant.
        // Content already in value is not freed.
        VariantInit(value);
        // The 5 is the size of Fields in CRecordEntryDouble and has to change with it.
        if (entry < 0 || entry >= (int)m_entries.size() || index < 0 || index >= 5)
            return E_INVALIDARG;
        return VariantCopy(value, &m_entries[entry]->Fields[index]);
    }

private:
    std::vector<CRecordEntryDouble*> m_entries;
};
}  // namespace

WIN32_EXPORT BOOL DllMain(HINSTANCE i, DWORD r, LPVOID) { return Module_DllMain(i, r, "OBJVALUES"); }
WIN32_EXPORT HRESULT DllGetClassObject(REFCLSID c, REFIID i, LPVOID* o)
{
    HRESULT Hr = Module_GetClassObject<CItemDouble>(CLSID_ItemObj, c, i, o);
    // Only "not this class" moves on to the next candidate. Another failure, such as an interface
    // the class lacks, is the final answer and must not be replaced by a later one.
    if (Hr == CLASS_E_CLASSNOTAVAILABLE)
        Hr = Module_GetClassObject<CItemListDouble>(CLSID_ItemCat, c, i, o);
    if (Hr == CLASS_E_CLASSNOTAVAILABLE)
        Hr = Module_GetClassObject<CRecordListDouble>(CLSID_RecordListObject, c, i, o);
    return Hr;
}
WIN32_EXPORT HRESULT DllCanUnloadNow() { return Module_CanUnloadNow(); }
WIN32_EXPORT HRESULT DllRegisterServer()
{
    for (const CLSID* Class : {&CLSID_ItemObj, &CLSID_ItemCat, &CLSID_RecordListObject}) {
        HRESULT Hr = Module_RegisterServer(*Class, u"Outside object (test double)");
        // Stops at the first failure; classes registered before it stay registered.
        if (FAILED(Hr))
            return Hr;
    }
    return S_OK;
}
WIN32_EXPORT HRESULT DllUnregisterServer()
{
    // Results are ignored, so one class that fails does not keep the others registered.
    for (const CLSID* Class : {&CLSID_ItemObj, &CLSID_ItemCat, &CLSID_RecordListObject})
        Module_UnregisterServer(*Class);
    return S_OK;
}
