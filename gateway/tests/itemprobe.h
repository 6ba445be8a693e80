// An item object as the requests read it: named properties served
// late-bound, numbers as VT_I4, texts as VT_BSTR and objects as
// VT_UNKNOWN, EnumObjects over
// items the test gives it, LocalProp (name, scope, type) keeping each
// value put under "scope name" ("LVX" without a scope) as it was put, and
// a packed record that GetPropStruct hands out and SetPropStruct replaces;
// methods it is told to accept are answered S_OK and counted.
#pragma once

#include "support/comroot.h"
#include "support/records/lvxinfoblock.h"

#include <map>
#include <set>
#include <string>
#include <vector>

// What EnumObjects hands out: reset, Next (out end, out item) and Length
// over the items.
class ProbeEnumerator : public MyIUnknownImpl2<IDispatch, IID_IDispatch> {
public:
    explicit ProbeEnumerator(const std::vector<IDispatch*>& items) : Items(items)
    {
        for (IDispatch* Item : Items)
            Item->AddRef();
    }
    ~ProbeEnumerator() override
    {
        for (IDispatch* Item : Items)
            Item->Release();
    }
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        const std::u16string Known[] = {u"Next", u"reset", u"Length"};
        for (DISPID Id = 0; count == 1 && Id < 3; Id++)
            if (Known[Id] == names[0]) {
                ids[0] = Id + 1;
                return S_OK;
            }
        return DISP_E_UNKNOWNNAME;
    }
    // As the library's enumerator: the last item comes with 259, and
    // after it there is no position.
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) override
    {
        if (id == 3 && result != NULL) {
            result->vt = VT_I4;
            result->lVal = (LONG)Items.size();
            return S_OK;
        }
        if (id == 2) {
            Cursor = 0;
            return S_OK;
        }
        if (id != 1 || params == NULL || params->cArgs != 2)
            return DISP_E_MEMBERNOTFOUND;
        IDispatch** Item = (IDispatch**)params->rgvarg[0].byref;
        LONG* End = (LONG*)params->rgvarg[1].byref;
        *Item = NULL;
        if (Cursor >= Items.size())
            return E_UNEXPECTED;
        *Item = Items[Cursor++];
        (*Item)->AddRef();
        *End = Cursor < Items.size() ? 0 : ERROR_NO_MORE_ITEMS;
        return S_OK;
    }

private:
    std::vector<IDispatch*> Items;
    size_t Cursor = 0;
};

class ItemProbe : public MyIUnknownImpl2<IDispatch, IID_IDispatch> {
public:
    ItemProbe()
        : LocalId(Index(u"LocalProp")), GetRecordId(Index(u"GetPropStruct")), SetRecordId(Index(u"SetPropStruct"))
    {
    }
    ~ItemProbe() override
    {
        for (IDispatch* Item : Enumerated)
            Item->Release();
        for (auto& Entry : Locals)
            VariantClear(&Entry.second);
        for (auto& Entry : Objects)
            Entry.second->Release();
    }
    // A LocalProp value as a put would leave it; the one under a name.
    void SetLocal(const std::u16string& fullName, const VARIANT& value)
    {
        VariantClear(&Locals[fullName]);
        VariantCopy(&Locals[fullName], &value);
    }
    const VARIANT* Local(const std::u16string& fullName) const
    {
        auto Found = Locals.find(fullName);
        return Found != Locals.end() ? &Found->second : nullptr;
    }
    void SetNumber(const std::u16string& name, LONG value) { Numbers[Index(name)] = value; }
    void SetText(const std::u16string& name, const std::u16string& value) { Texts[Index(name)] = value; }
    // The object the property hands out (a reference taken).
    void SetObject(const std::u16string& name, IUnknown* value)
    {
        value->AddRef();
        IUnknown*& Slot = Objects[Index(name)];
        if (Slot != NULL)
            Slot->Release();
        Slot = value;
    }
    // An object the property hands out as an IDispatch, as the item
    // library's Server is.
    void SetDispatchObject(const std::u16string& name, IDispatch* value)
    {
        SetObject(name, value);
        DispatchIds.insert(Index(name));
    }
    // Also answers this id (the item library's item interface).
    void AlsoAnswer(const IID& iid)
    {
        Extra = iid;
        HasExtra = true;
    }
    // The items each EnumObjects call enumerates (counted).
    void SetEnumerated(const std::vector<IDispatch*>& items)
    {
        EnumId = Index(u"EnumObjects");
        for (IDispatch* Item : Enumerated)
            Item->Release();
        Enumerated = items;
        for (IDispatch* Item : Enumerated)
            Item->AddRef();
    }
    HRESULT FindExtraInterface(REFIID riid, void** out) override
    {
        if (!HasExtra || riid != Extra)
            return E_NOINTERFACE;
        AddRef();
        *out = static_cast<IDispatch*>(this);
        return S_OK;
    }

    HRESULT GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        for (UINT At = 0; At < count; At++) {
            ids[At] = DISPID_UNKNOWN;
            for (size_t Known = 0; Known < Names.size(); Known++)
                if (Names[Known] == names[At])
                    ids[At] = (DISPID)Known + 1;
            if (ids[At] == DISPID_UNKNOWN)
                return DISP_E_UNKNOWNNAME;
        }
        return S_OK;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   UINT*) override
    {
        if (id == LocalId)
            return InvokeLocal(flags, params, result);
        if (id == GetRecordId || id == SetRecordId)
            return InvokeRecord(id == SetRecordId, params, result);
        if ((flags & DISPATCH_METHOD) != 0 && Accepted.count(id) != 0) {
            Calls.push_back({Accepted[id], params != NULL ? params->cArgs : 0});
            return S_OK;
        }
        if ((flags & DISPATCH_METHOD) != 0 && EnumId != 0 && id == EnumId && result != NULL) {
            result->vt = VT_DISPATCH;
            result->pdispVal = new ProbeEnumerator(Enumerated);
            return S_OK;
        }
        if ((flags & DISPATCH_PROPERTYGET) == 0 || result == NULL)
            return DISP_E_MEMBERNOTFOUND;
        VariantInit(result);
        if (Numbers.count(id) != 0) {
            result->vt = VT_I4;
            result->lVal = Numbers[id];
            return S_OK;
        }
        if (Texts.count(id) != 0) {
            result->vt = VT_BSTR;
            result->bstrVal = SysAllocString(Texts[id].c_str());
            return S_OK;
        }
        if (Objects.count(id) != 0) {
            result->vt = DispatchIds.count(id) != 0 ? VT_DISPATCH : VT_UNKNOWN;
            result->punkVal = Objects[id];
            result->punkVal->AddRef();
            return S_OK;
        }
        return DISP_E_MEMBERNOTFOUND;
    }

    // A method answered S_OK; each call adds its argument count to Calls.
    void AcceptCall(const std::u16string& name) { Accepted[Index(name)] = name; }
    std::vector<std::pair<std::u16string, UINT>> Calls;
    // The record as GetPropStruct gives it and SetPropStruct leaves it.
    std::vector<BYTE> Record;

private:
    // GetPropStruct (in out record); SetPropStruct (record) with the result
    // word as the call's result, as the item library has them.
    HRESULT InvokeRecord(bool put, DISPPARAMS* params, VARIANT* result)
    {
        if (params == NULL || params->cArgs != 1)
            return DISP_E_BADPARAMCOUNT;
        if (!put) {
            VARIANT* Out = (VARIANT*)params->rgvarg[0].byref;
            VariantClear(Out);
            return Record.empty() ? E_FAIL : LvxInfoBlock_ToVariant(Record.data(), Out);
        }
        const VARIANT& Block = params->rgvarg[0];
        if (Block.vt != (VT_ARRAY | VT_UI1) || Block.parray == NULL)
            return E_INVALIDARG;
        void* Bytes = NULL;
        SafeArrayAccessData(Block.parray, &Bytes);
        Record.assign((const BYTE*)Bytes, (const BYTE*)Bytes + LvxInfoBlock_Size((const BYTE*)Bytes));
        SafeArrayUnaccessData(Block.parray);
        if (result != NULL) {
            result->vt = VT_I4;
            result->lVal = 0;
        }
        return S_OK;
    }
    // (name, scope, type[, value]), the arguments last first.
    HRESULT InvokeLocal(WORD flags, DISPPARAMS* params, VARIANT* result)
    {
        bool Put = (flags & DISPATCH_PROPERTYPUT) != 0;
        UINT First = Put ? 3 : 2;
        if (params == NULL || params->cArgs != First + 1 || params->rgvarg[First].vt != VT_BSTR)
            return DISP_E_BADPARAMCOUNT;
        const VARIANT& Scope = params->rgvarg[First - 1];
        std::u16string Name = std::u16string(Scope.vt == VT_BSTR ? Scope.bstrVal : u"LVX") + u" " +
                              params->rgvarg[First].bstrVal;
        if (Put) {
            SetLocal(Name, params->rgvarg[0]);
            return S_OK;
        }
        if (result == NULL || Locals.count(Name) == 0)
            return E_INVALIDARG;
        return VariantCopy(result, &Locals[Name]);
    }

    DISPID Index(const std::u16string& name)
    {
        for (size_t Known = 0; Known < Names.size(); Known++)
            if (Names[Known] == name)
                return (DISPID)Known + 1;
        Names.push_back(name);
        return (DISPID)Names.size();
    }

    std::vector<std::u16string> Names;
    std::map<DISPID, LONG> Numbers;
    std::map<DISPID, std::u16string> Texts;
    std::map<DISPID, IUnknown*> Objects;
    std::set<DISPID> DispatchIds;
    std::vector<IDispatch*> Enumerated;
    std::map<std::u16string, VARIANT> Locals;
    std::map<DISPID, std::u16string> Accepted;
    DISPID EnumId = 0;
    DISPID LocalId, GetRecordId, SetRecordId;
    IID Extra = IID_IUnknown;
    bool HasExtra = false;
};
