// Test doubles' COM plumbing: an IDispatch over a table of member names
// (the DISPID is the name's index plus one, and each call reaches Call
// with the name), and an object that answers an IDispatch without members
// and a probe interface through which tests read it back.
#pragma once

#include "support/comroot.h"

#include <string>
#include <vector>

// The position of a name in the list fixes its DISPID, so a name put in the middle shifts the ids
// of those after it. Subclasses are shielded from this, as Call sees the name and not the number.
template <const IID& Iid> class NamedDispatch : public MyIUnknownImpl2<IDispatch, Iid> {
public:
    explicit NamedDispatch(std::vector<std::u16string> names) : m_names(std::move(names)) {}

    HRESULT FindExtraInterface(REFIID riid, void** out) override
    {
        // Only IDispatch is answered here; for another id the out pointer is left as it was.
        if (riid != IID_IDispatch)
            return E_NOINTERFACE;
        *out = static_cast<IDispatch*>(this);
        // The reference handed to the caller is taken here, unlike in ProbedDouble::FindInterface,
        // which only fills in the pointer.
        this->AddRef();
        return S_OK;
    }
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override
    {
        // Only names[0] is looked up, by exact, case-sensitive comparison, so argument names are
        // not resolved. The second name in the table, at index 1, answers DISPID 2.
        for (size_t i = 0; i < m_names.size(); i++) {
            if (m_names[i] == names[0]) {
                ids[0] = (DISPID)i + 1;
                return S_OK;
            }
        }
        ids[0] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* parameters, VARIANT* result, EXCEPINFO*,
                   UINT*) override
    {
        // Ids run from 1 to the number of names, so 0 and DISPID_UNKNOWN, which is -1, are turned
        // away before the table is indexed.
        if (id < 1 || (size_t)id > m_names.size())
            return DISP_E_MEMBERNOTFOUND;
        return Call(m_names[id - 1], flags, *parameters, result);
    }

protected:
    virtual HRESULT Call(const std::u16string& name, WORD flags, DISPPARAMS& parameters, VARIANT* result) = 0;

private:
    std::vector<std::u16string> m_names;
};

// I, IDispatch and Probe each bring their own IUnknown methods. The three overrides below send
// them all to the one implementation in MyIUnknownImpl2, so there is a single reference count
// whichever interface a caller holds.
template <class I, const IID& Iid, class Probe, const IID& ProbeIid>
class ProbedDouble : public MyIUnknownImpl2<I, Iid>, public IDispatch, public Probe {
public:
    BOOL FindInterface(REFIID riid, void** out) override
    {
        // Each base has its own place in the object, so the cast must name the base asked for; a
        // plain this would hand out the wrong vtable.
        if (riid == IID_IDispatch) {
            *out = static_cast<IDispatch*>(this);
            return TRUE;
        }
        if (riid == ProbeIid) {
            *out = static_cast<Probe*>(this);
            return TRUE;
        }
        return MyIUnknownImpl2<I, Iid>::FindInterface(riid, out);
    }
    HRESULT QueryInterface(REFIID riid, void** out) override
    {
        return MyIUnknownImpl2<I, Iid>::QueryInterface(riid, out);
    }
    ULONG AddRef() override { return MyIUnknownImpl2<I, Iid>::AddRef(); }
    ULONG Release() override { return MyIUnknownImpl2<I, Iid>::Release(); }

    HRESULT GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }
};
