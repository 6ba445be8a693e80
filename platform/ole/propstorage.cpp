// One open property set: its values by id and its dictionary of names. A
// change is made on a copy, written whole, and kept only once written.
#include "propsetint.h"

#include "com/comint.h"
#include "ole32/storageint.h"

#include <mutex>

// Serves one open property set from memory and writes each change through to the file. Reads look
// up values and names under the object's lock. All changes, SetClass included, go through one path
// that edits a copy, serializes it, stores it through the file object and only then makes it the
// current set. Names are resolved to ids through the dictionary, which gives a new name a free id
// on its first write. The object holds a reference on the set storage that made it and tells it on
// destruction that the set is closed.
const IID IID_IPropertyStorage = {0x00000138, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {
// Ids from here up cannot be written or named by callers.
constexpr PROPID FirstReserved = 0x80000000;

bool IsUserId(PROPID Id) { return Id >= PID_FIRST_USABLE && Id < FirstReserved; }

// The id a name has in the dictionary, or PID_ILLEGAL.
PROPID IdOfName(const PropSet& Set, const OLECHAR* Name)
{
    for (const auto& [Id, Known] : Set.Names)
        if (StgName_Equal(Known, Name))
            return Id;
    return PID_ILLEGAL;
}

// Accepts 1 to 255 characters, not counting the terminator. It must run before a name is looked
// up, because IdOfName does not check for NULL.
HRESULT CheckName(const OLECHAR* Name)
{
    if (Name == NULL)
        return STG_E_INVALIDPARAMETER;
    size_t Length = std::char_traits<char16_t>::length(Name);
    return Length == 0 || Length > PropNameMaxChars ? STG_E_INVALIDPARAMETER : S_OK;
}

class PropertyStorage final : public Com_Object<PropertyStorage, IPropertyStorage, IID_IPropertyStorage> {
public:
    PropertyStorage(PropSetFile* File, IUnknown* Owner, REFFMTID Fmtid, DWORD Mode, DWORD Flags, PropSet Data)
        : m_file(File), m_owner(Owner), m_fmtid(Fmtid), m_mode(Mode), m_flags(Flags), m_data(std::move(Data))
    {
        m_owner->AddRef();
    }
    ~PropertyStorage()
    {
        // Closed comes before Release: the file and the owner are the same object, and this may be
        // its last reference.
        m_file->Closed(m_fmtid);
        m_owner->Release();
    }

    HRESULT ReadMultiple(ULONG cpspec, const PROPSPEC rgpspec[], PROPVARIANT rgpropvar[]) override
    {
        if (cpspec != 0 && (rgpspec == NULL || rgpropvar == NULL))
            return STG_E_INVALIDPOINTER;
        std::lock_guard<std::mutex> Guard(m_lock);
        // All slots are set to VT_EMPTY first, so a property that is missing needs no further
        // step. The caller's old contents are overwritten, not freed.
        for (ULONG I = 0; I < cpspec; ++I)
            PropVariantInit(&rgpropvar[I]);
        bool Found = false;
        for (ULONG I = 0; I < cpspec; ++I) {
            PROPID Id;
            // A name that the dictionary lacks is no error: it gives PID_ILLEGAL, which normally
            // finds no value. Ids 0 and 1 find nothing either, as parsing keeps them out of
            // Values.
            HRESULT Hr = IdOf(rgpspec[I], Id);
            if (FAILED(Hr)) {
                FreePropVariantArray(I, rgpropvar);
                return Hr;
            }
            auto Value = m_data.Values.find(Id);
            if (Value == m_data.Values.end())
                continue;
            Hr = PropValue_ToVariant(Value->second, rgpropvar[I]);
            if (FAILED(Hr)) {
                FreePropVariantArray(I, rgpropvar);
                return Hr;
            }
            Found = true;
        }
        return Found ? S_OK : S_FALSE;
    }

    HRESULT WriteMultiple(ULONG cpspec, const PROPSPEC rgpspec[], const PROPVARIANT rgpropvar[],
                          PROPID propidNameFirst) override
    {
        if (cpspec != 0 && (rgpspec == NULL || rgpropvar == NULL))
            return STG_E_INVALIDPOINTER;
        // The entries are applied in order to one copy, so a name added by an earlier entry is
        // found by a later one, and for an id given twice the last value stays. An error at any
        // entry drops the copy with all its edits.
        return Change([&](PropSet& Set) {
            for (ULONG I = 0; I < cpspec; ++I) {
                PropValue Value;
                HRESULT Hr = PropValue_FromVariant(rgpropvar[I], Value);
                if (FAILED(Hr))
                    return Hr;
                PROPID Id;
                if (rgpspec[I].ulKind == PRSPEC_LPWSTR) {
                    Hr = NameToId(Set, rgpspec[I].lpwstr, propidNameFirst, Id);
                } else if (rgpspec[I].ulKind == PRSPEC_PROPID) {
                    Id = rgpspec[I].propid;
                    Hr = IsUserId(Id) ? S_OK : STG_E_INVALIDPARAMETER;
                } else {
                    Hr = STG_E_INVALIDPARAMETER;
                }
                if (FAILED(Hr))
                    return Hr;
                // Replaces an existing value together with its type.
                Set.Values[Id] = std::move(Value);
            }
            return S_OK;
        });
    }

    HRESULT DeleteMultiple(ULONG cpspec, const PROPSPEC rgpspec[]) override
    {
        if (cpspec != 0 && rgpspec == NULL)
            return STG_E_INVALIDPOINTER;
        return Change([&](PropSet& Set) {
            for (ULONG I = 0; I < cpspec; ++I) {
                PROPID Id;
                HRESULT Hr = IdOfIn(Set, rgpspec[I], Id);
                if (FAILED(Hr))
                    return Hr;
                // Erasing an id that has no value does nothing, so deleting a missing property
                // succeeds. Since the name stays, writing it again later uses the same id.
                Set.Values.erase(Id);
            }
            return S_OK;
        });
    }

    HRESULT ReadPropertyNames(ULONG cpropid, const PROPID rgpropid[], LPOLESTR rglpwstrName[]) override
    {
        if (cpropid != 0 && (rgpropid == NULL || rglpwstrName == NULL))
            return STG_E_INVALIDPOINTER;
        std::lock_guard<std::mutex> Guard(m_lock);
        // Cleared before the lookups, so an id without a name reads as NULL.
        for (ULONG I = 0; I < cpropid; ++I)
            rglpwstrName[I] = NULL;
        bool Found = false;
        for (ULONG I = 0; I < cpropid; ++I) {
            auto Name = m_data.Names.find(rgpropid[I]);
            if (Name == m_data.Names.end())
                continue;
            rglpwstrName[I] = PropText_Copy(Name->second);
            if (rglpwstrName[I] == NULL) {
                for (ULONG J = 0; J < I; ++J)
                    CoTaskMemFree(rglpwstrName[J]);
                return E_OUTOFMEMORY;
            }
            Found = true;
        }
        return Found ? S_OK : S_FALSE;
    }

    HRESULT WritePropertyNames(ULONG cpropid, const PROPID rgpropid[], const LPOLESTR rglpwstrName[]) override
    {
        if (cpropid != 0 && (rgpropid == NULL || rglpwstrName == NULL))
            return STG_E_INVALIDPOINTER;
        return Change([&](PropSet& Set) {
            for (ULONG I = 0; I < cpropid; ++I) {
                HRESULT Hr = CheckName(rglpwstrName[I]);
                if (FAILED(Hr) || !IsUserId(rgpropid[I]))
                    return STG_E_INVALIDPARAMETER;
                PROPID Holder = IdOfName(Set, rglpwstrName[I]);
                // An id may take its own name again, for example to change "Title" to "TITLE".
                // Each entry sees the edits before it: with 2 named "A" and 3 named "B", giving
                // "B" to 2 fails even if a later entry would rename 3.
                if (Holder != PID_ILLEGAL && Holder != rgpropid[I])
                    return STG_E_INVALIDPARAMETER;
                // The id needs no value; a name may be there before its property is written.
                Set.Names[rgpropid[I]] = rglpwstrName[I];
            }
            return S_OK;
        });
    }

    HRESULT DeletePropertyNames(ULONG cpropid, const PROPID rgpropid[]) override
    {
        if (cpropid != 0 && rgpropid == NULL)
            return STG_E_INVALIDPOINTER;
        return Change([&](PropSet& Set) {
            for (ULONG I = 0; I < cpropid; ++I)
                Set.Names.erase(rgpropid[I]);
            return S_OK;
        });
    }

    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT Enum(IEnumSTATPROPSTG** ppenum) override
    {
        if (ppenum != NULL)
            *ppenum = NULL;
        return E_NOTIMPL;
    }
    HRESULT SetTimes(const FILETIME*, const FILETIME*, const FILETIME*) override { return E_NOTIMPL; }

    HRESULT SetClass(REFCLSID clsid) override
    {
        return Change([&](PropSet& Set) {
            Set.Clsid = clsid;
            return S_OK;
        });
    }

    HRESULT Stat(STATPROPSETSTG* pstatpsstg) override
    {
        if (pstatpsstg == NULL)
            return STG_E_INVALIDPOINTER;
        std::lock_guard<std::mutex> Guard(m_lock);
        *pstatpsstg = {};
        // Only the format id, class id and flags are filled in; the times and the system version
        // stay zero.
        pstatpsstg->fmtid = m_fmtid;
        pstatpsstg->clsid = m_data.Clsid;
        pstatpsstg->grfFlags = m_flags;
        return S_OK;
    }

private:
    // Edit changes a copy of the set; the copy is written and kept only
    // when Edit succeeds, so a failing call leaves the set as it was.
    template <typename F> HRESULT Change(F Edit)
    {
        // Tests the mode this set was opened with, which may be read-only although the file itself
        // is open for writing.
        if (!Stg_Writable(m_mode))
            return STG_E_ACCESSDENIED;
        // Held until the store is done, so changes reach the file one after another and a reader
        // does not see a set that is not yet written. Store must not call back into this object.
        std::lock_guard<std::mutex> Guard(m_lock);
        PropSet Copy = m_data;
        HRESULT Hr = Edit(Copy);
        if (FAILED(Hr))
            return Hr;
        std::vector<BYTE> Bytes;
        // Serializing comes before Store, so a set over the size limit fails without touching the
        // file.
        Hr = PropSet_Serialize(Copy, m_fmtid, Bytes);
        if (SUCCEEDED(Hr))
            Hr = m_file->Store(m_fmtid, Bytes);
        // The copy becomes current only after it is stored; otherwise reads would return values
        // the file does not have.
        if (SUCCEEDED(Hr))
            m_data = std::move(Copy);
        return Hr;
    }

    // Works on the set passed in, so that DeleteMultiple resolves names in its copy while reads
    // use m_data. An unknown name succeeds with PID_ILLEGAL, and an id is passed on without a
    // range check.
    static HRESULT IdOfIn(const PropSet& Set, const PROPSPEC& Spec, PROPID& Id)
    {
        if (Spec.ulKind == PRSPEC_PROPID) {
            Id = Spec.propid;
            return S_OK;
        }
        if (Spec.ulKind != PRSPEC_LPWSTR || FAILED(CheckName(Spec.lpwstr)))
            return STG_E_INVALIDPARAMETER;
        Id = IdOfName(Set, Spec.lpwstr);
        return S_OK;
    }
    // Reads m_data, so the caller must hold m_lock.
    HRESULT IdOf(const PROPSPEC& Spec, PROPID& Id) const { return IdOfIn(m_data, Spec, Id); }

    // The id of a name, a new one in the dictionary when it has none: the
    // first id from First on that neither a value nor a name uses.
    static HRESULT NameToId(PropSet& Set, const OLECHAR* Name, PROPID First, PROPID& Id)
    {
        HRESULT Hr = CheckName(Name);
        if (FAILED(Hr))
            return Hr;
        // A name that is already known keeps its id, and First is then not even checked.
        Id = IdOfName(Set, Name);
        if (Id != PID_ILLEGAL)
            return S_OK;
        if (!IsUserId(First))
            return STG_E_INVALIDPARAMETER;
        // With First at 2, a value under 2 and only a name under 3, the new id is 4. Skipping
        // named ids keeps a name whose value was deleted from losing its id. The search gives up
        // when 0x7FFFFFFF is taken as well.
        for (Id = First; Set.Values.count(Id) != 0 || Set.Names.count(Id) != 0; ++Id)
            if (Id + 1 == FirstReserved)
                return STG_E_INVALIDPARAMETER;
        Set.Names[Id] = Name;
        return S_OK;
    }

    std::mutex m_lock;
    // Not counted itself; the reference held in m_owner keeps it alive.
    PropSetFile* m_file;
    IUnknown* m_owner;
    const FMTID m_fmtid;
    const DWORD m_mode;
    const DWORD m_flags;
    // The set as last loaded or stored. Guarded by m_lock.
    PropSet m_data;
};
}

IPropertyStorage* PropertyStorage_New(PropSetFile* File, IUnknown* Owner, REFFMTID Fmtid, DWORD Mode, DWORD Flags,
                                      PropSet Data)
{
    return new PropertyStorage(File, Owner, Fmtid, Mode, Flags, std::move(Data));
}

HRESULT PropVariantClear(PROPVARIANT* pvar)
{
    if (pvar == NULL)
        return S_OK;
    if (pvar->vt == VT_LPWSTR)
        CoTaskMemFree(pvar->pwszVal);
    else if (pvar->vt != VT_EMPTY && PropValue_ScalarSize(pvar->vt) == 0)
        return DISP_E_BADVARTYPE;
    // Zeroing the whole record also clears the text pointer, so a second call does not free it
    // again.
    PropVariantInit(pvar);
    return S_OK;
}

HRESULT FreePropVariantArray(ULONG cVariants, PROPVARIANT* rgvars)
{
    if (cVariants != 0 && rgvars == NULL)
        return E_INVALIDARG;
    // The result of each clear is ignored, so one unknown type does not keep the later entries
    // from being freed.
    for (ULONG I = 0; I < cVariants; ++I)
        PropVariantClear(&rgvars[I]);
    return S_OK;
}
