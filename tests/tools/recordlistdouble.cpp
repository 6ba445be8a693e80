// The outside record-list object as a test double: the record library
// fills it through its list interface (an entry per value, fields text,
// text, flag, real, real) and the server map reads it as a locale list,
// each entry's first text its locale name and its second its display name.
#include "lvservermap.h"
#include "vtabledouble.h"

#include "support/classfactory.h"
#include "support/comptr.h"
#include "support/records/lvxobjectvalues.h"

#include <string>
#include <vector>

namespace {

// A second interface of an object whose reference count is the object's.
template <typename I, typename Outer> class TearOff : public I {
public:
    // The outer pointer is stored without a reference. A tear-off is a member of its outer object
    // and goes when that does; a counted pointer here would keep the object alive through itself.
    explicit TearOff(Outer* outer) : m_outer(outer) {}
    // Asking the outer object keeps one COM identity: a caller holding either interface can reach
    // the other, and both see the same reference count.
    HRESULT QueryInterface(REFIID riid, void** out) override { return m_outer->QueryInterface(riid, out); }
    ULONG AddRef() override { return m_outer->AddRef(); }
    ULONG Release() override { return m_outer->Release(); }

protected:
    Outer* m_outer;
};

// One entry behind two interfaces that share the same two strings: what the record library writes
// through put_Field, the server map reads through get_LocaleName and get_DisplayName.
class CLocaleEntry : public VtableDouble<ILocaleRecord, IID_ILocaleRecord> {
public:
    BOOL FindInterface(REFIID riid, void** out) override
    {
        if (riid == IID_IRecordListEntry) {
            *out = static_cast<IRecordListEntry*>(&m_fields);
            return TRUE;
        }
        return VtableDouble::FindInterface(riid, out);
    }
    HRESULT get_LocaleName(BSTR* value) override { return Text(m_name, value); }
    HRESULT put_LocaleName(BSTR value) override { return Keep(m_name, value); }
    HRESULT get_DisplayName(BSTR* value) override { return Text(m_display, value); }
    HRESULT put_DisplayName(BSTR value) override { return Keep(m_display, value); }

private:
    class Fields : public TearOff<IRecordListEntry, CLocaleEntry> {
    public:
        using TearOff::TearOff;
        // The flag and the two reals have no place in a locale entry.
        HRESULT put_Field(LONG index, VARIANT value) override
        {
            // The index is checked first, then the type, and the type only for the fields that are
            // kept. A VT_R8 at index 3 is accepted and dropped, the same value at index 1 gives
            // E_INVALIDARG, and so does index 5 with a value of any type.
            if (index < 0 || index > 4)
                return E_INVALIDARG;
            if (index > 1)
                return S_OK;
            if (value.vt != VT_BSTR)
                return E_INVALIDARG;
            return Keep(index == 0 ? m_outer->m_name : m_outer->m_display, value.bstrVal);
        }
    };

    static HRESULT Text(const std::u16string& text, BSTR* value)
    {
        // The caller gets a string of its own and has to free it with SysFreeString.
        if (value == NULL)
            return E_POINTER;
        *value = SysAllocString(text.c_str());
        return *value != NULL ? S_OK : E_OUTOFMEMORY;
    }
    static HRESULT Keep(std::u16string& text, BSTR value)
    {
        // A null BSTR is a valid empty string, so it clears the text instead of failing. Other
        // text is copied up to its first null character.
        text = value != NULL ? value : u"";
        return S_OK;
    }

    std::u16string m_name, m_display;
    // Only the address of the entry is stored while it is still being built; the strings are not
    // touched until put_Field is called.
    Fields m_fields{this};
};

class CRecordListObject : public VtableDouble<ILocaleList, IID_ILocaleList> {
public:
    BOOL FindInterface(REFIID riid, void** out) override
    {
        if (riid == IID_IRecordList) {
            *out = static_cast<IRecordList*>(&m_records);
            return TRUE;
        }
        return VtableDouble::FindInterface(riid, out);
    }
    HRESULT get_Count(LONG* value) override
    {
        if (value == NULL)
            return E_POINTER;
        *value = (LONG)m_entries.size();
        return S_OK;
    }
    HRESULT Append(ILocaleRecord** record) override
    {
        if (record == NULL)
            return E_POINTER;
        CLocaleEntry* Entry = New();
        *record = Entry;
        // This reference is the caller's and comes on top of the one the list holds, so the entry
        // outlives whichever of the two lets go first.
        Entry->AddRef();
        return S_OK;
    }
    HRESULT Reset() override
    {
        m_next = 0;
        return S_OK;
    }
    HRESULT Next(ILocaleRecord** record) override
    {
        if (record == NULL)
            return E_POINTER;
        *record = NULL;
        // At the end the cursor stays where it is. With two entries, the third call gives S_FALSE
        // and a null record; after one more Append the next call returns that new entry without a
        // Reset.
        if (m_next >= m_entries.size())
            return S_FALSE;
        *record = m_entries[m_next++].Get();
        (*record)->AddRef();
        return S_OK;
    }

private:
    class Records : public TearOff<IRecordList, CRecordListObject> {
    public:
        using TearOff::TearOff;
        HRESULT Append(IRecordListEntry** entry) override
        {
            if (entry == NULL)
                return E_POINTER;
            // QueryInterface adds the caller's reference to the list's, so both Append methods
            // leave the same ownership behind.
            return m_outer->New()->QueryInterface(IID_IRecordListEntry, (void**)entry);
        }
    };

    // The new entry, its first reference the list's.
    CLocaleEntry* New()
    {
        m_entries.emplace_back();
        // The pointer New returns is borrowed from the list. It stays valid when the vector grows,
        // because only the smart pointers move and not the entries.
        m_entries.back().Attach(new CLocaleEntry);
        return m_entries.back().Get();
    }

    std::vector<LvComPtr<CLocaleEntry>> m_entries;
    size_t m_next = 0;
    Records m_records{this};
};

}  // namespace

WIN32_EXPORT BOOL DllMain(HINSTANCE i, DWORD r, LPVOID) { return Module_DllMain(i, r, "PlvRecordList"); }
WIN32_EXPORT HRESULT DllGetClassObject(REFCLSID c, REFIID i, LPVOID* o)
{
    return Module_GetClassObject<CRecordListObject>(CLSID_RecordListObject, c, i, o);
}
WIN32_EXPORT HRESULT DllCanUnloadNow() { return Module_CanUnloadNow(); }
WIN32_EXPORT HRESULT DllRegisterServer()
{
    return Module_RegisterServer(CLSID_RecordListObject, u"Record list object (test double)");
}
WIN32_EXPORT HRESULT DllUnregisterServer() { return Module_UnregisterServer(CLSID_RecordListObject); }
