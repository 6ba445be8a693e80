// Type libraries over the tables a module exports, their registration, and
// Automation's late-bound call (ITypeInfo::Invoke) over the tables' call
// routines.
#include "com.h"
#include "comint.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {
// Written as ProxyStubClsid32 of each interface registered below, so that COM marshals them with
// Automation's own proxy, which works from the registered type library.
const WCHAR AutomationProxy[] = u"{00020424-0000-0000-C000-000000000046}";

// A null text gives a null BSTR, not an empty one. The caller frees the result.
BSTR MakeBstr(LPCWSTR Text) { return Text != NULL ? SysAllocString(Text) : NULL; }

// Lower case with no prefix or leading zeros, as the registry keys under TypeLib are spelt: 1033
// gives "409". An unsigned takes at most eight digits, so the buffer has room for the terminator.
std::u16string Hex(unsigned Value)
{
    WCHAR Buffer[16];
    _snwprintf(Buffer, 16, u"%x", Value);
    return Buffer;
}

// Both halves are hexadecimal, so version 1.10 in decimal becomes "1.a"; ParseVersion reads the
// same form back.
std::u16string VersionText(WORD Major, WORD Minor) { return Hex(Major) + u"." + Hex(Minor); }

class TypeLib;

// Member indexes against a name, ignoring case.
struct NameOrder {
    // std::equal_range compares an element with the key both ways round, hence the two overloads.
    // Both must order names just as the sort in GetIDsOfNames does, or the search misses entries.
    const WIN32_TYPE_INFO* Info;
    bool operator()(UINT Member, LPCOLESTR Name) const { return _wcsicmp(Info->Members[Member].Name, Name) < 0; }
    bool operator()(LPCOLESTR Name, UINT Member) const { return _wcsicmp(Name, Info->Members[Member].Name) < 0; }
};

// One type of a library's table. It holds a reference on its TypeLib, because m_info points into
// the module that the library keeps loaded; the library holds none back, so there is no cycle.
class TypeInfo final : public Com_Object<TypeInfo, ITypeInfo, IID_ITypeInfo> {
public:
    TypeInfo(TypeLib* Lib, UINT Index, const WIN32_TYPE_INFO* Info);
    ~TypeInfo();


    HRESULT GetTypeAttr(TYPEATTR** ppTypeAttr) override;
    void ReleaseTypeAttr(TYPEATTR* pTypeAttr) override { delete pTypeAttr; }
    HRESULT GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) override;
    HRESULT Invoke(PVOID pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                   EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
    HRESULT GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                             BSTR* pBstrHelpFile) override;
    HRESULT GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) override;
    HRESULT GetImplTypeFlags(UINT index, INT* pImplTypeFlags) override;
    HRESULT GetImplTypeInfo(UINT index, ITypeInfo** ppTInfo) override;
    HRESULT GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) override;

private:
    // Params may be null, but if it counts arguments then rgvarg must be valid, since the first
    // entry is read. InvokeMember checks that beforehand.
    const WIN32_MEMBER_INFO* FindMember(MEMBERID Id, WORD Flags, const DISPPARAMS* Params) const;
    HRESULT InvokeMember(PVOID pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                         UINT* puArgErr);

    TypeLib* m_lib;    // referenced
    UINT m_index;
    const WIN32_TYPE_INFO* m_info;
    // The members' indexes by name ignoring case (those of one name in
    // table order), made at the first name look-up: a late-bound caller
    // looks up a name at each call, over a hundred members and more.
    std::once_flag m_byNameMade;
    std::vector<UINT> m_byName;
};

// Owns the module whose exported table it reads. Strings, guids and call routines all stay in the
// module, so nothing taken from m_info may be used after the last reference to the library is
// gone.
class TypeLib final : public Com_Object<TypeLib, ITypeLib, IID_ITypeLib> {
public:
    TypeLib(HMODULE Module, const WIN32_TYPELIB_INFO* Info) : m_module(Module), m_info(Info) {}
    ~TypeLib() { FreeLibrary(m_module); }


    UINT GetTypeInfoCount() override { return m_info->TypeCount; }
    // Makes a new object at each call, and its first reference belongs to the caller. The sorted
    // name index is kept per object, so a caller that looks up names often gains by holding on to
    // one TypeInfo.
    HRESULT GetTypeInfo(UINT index, ITypeInfo** ppTInfo) override
    {
        if (ppTInfo == NULL)
            return E_INVALIDARG;
        *ppTInfo = NULL;
        if (index >= m_info->TypeCount)
            return TYPE_E_ELEMENTNOTFOUND;
        *ppTInfo = new (std::nothrow) TypeInfo(this, index, &m_info->Types[index]);
        return *ppTInfo != NULL ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT GetTypeInfoType(UINT index, TYPEKIND* pTKind) override
    {
        if (pTKind == NULL)
            return E_INVALIDARG;
        if (index >= m_info->TypeCount)
            return TYPE_E_ELEMENTNOTFOUND;
        *pTKind = m_info->Types[index].Kind;
        return S_OK;
    }
    HRESULT GetTypeInfoOfGuid(const GUID& guid, ITypeInfo** ppTinfo) override
    {
        if (ppTinfo == NULL)
            return E_INVALIDARG;
        *ppTinfo = NULL;
        // Types without a guid are skipped. If a guid is in the table twice, the first entry
        // answers.
        for (UINT i = 0; i < m_info->TypeCount; i++)
            if (m_info->Types[i].Guid != NULL && *m_info->Types[i].Guid == guid)
                return GetTypeInfo(i, ppTinfo);
        return TYPE_E_ELEMENTNOTFOUND;
    }
    // The caller gives the structure back through ReleaseTLibAttr, which deletes it. The locale is
    // 0, in line with the "0" key that RegisterTypeLib writes the path under.
    HRESULT GetLibAttr(TLIBATTR** ppTLibAttr) override
    {
        if (ppTLibAttr == NULL)
            return E_INVALIDARG;
        *ppTLibAttr = new (std::nothrow) TLIBATTR{*m_info->LibId, 0, SYS_WIN64, m_info->MajorVersion,
                                                  m_info->MinorVersion, 0};
        return *ppTLibAttr != NULL ? S_OK : E_OUTOFMEMORY;
    }
    void ReleaseTLibAttr(TLIBATTR* pTLibAttr) override { delete pTLibAttr; }
    HRESULT GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                             BSTR* pBstrHelpFile) override
    {
        // Index -1 stands for the library itself; 0 up to TypeCount - 1 are its types.
        if (index < -1 || index >= (INT)m_info->TypeCount)
            return TYPE_E_ELEMENTNOTFOUND;
        LPCWSTR Name = index == -1 ? m_info->Name : m_info->Types[index].Name;
        if (pBstrName != NULL)
            *pBstrName = MakeBstr(Name);
        // Only the library has a help string; for a type the caller gets a null BSTR.
        if (pBstrDocString != NULL)
            *pBstrDocString = index == -1 ? MakeBstr(m_info->HelpString) : NULL;
        if (pdwHelpContext != NULL)
            *pdwHelpContext = 0;
        if (pBstrHelpFile != NULL)
            *pBstrHelpFile = NULL;
        return S_OK;
    }

    const WIN32_TYPELIB_INFO* Info() const { return m_info; }

private:
    HMODULE m_module;    // one load, freed with the library
    const WIN32_TYPELIB_INFO* m_info;
};

TypeInfo::TypeInfo(TypeLib* Lib, UINT Index, const WIN32_TYPE_INFO* Info) : m_lib(Lib), m_index(Index), m_info(Info)
{
    // Paired with the Release in the destructor. It keeps the module, and so the table behind
    // m_info, loaded even when the caller has let go of the library.
    m_lib->AddRef();
}

TypeInfo::~TypeInfo() { m_lib->Release(); }

HRESULT TypeInfo::GetTypeAttr(TYPEATTR** ppTypeAttr)
{
    if (ppTypeAttr == NULL)
        return E_INVALIDARG;
    // Value-initialised, so fields not set below are zero. The caller returns it through
    // ReleaseTypeAttr, which must delete what is allocated here.
    auto* Attr = new (std::nothrow) TYPEATTR{};
    if (Attr == NULL)
        return E_OUTOFMEMORY;
    if (m_info->Guid != NULL)
        Attr->guid = *m_info->Guid;
    Attr->typekind = m_info->Kind;
    Attr->cFuncs = (WORD)m_info->MemberCount;
    Attr->cVars = (WORD)m_info->ValueCount;
    Attr->cImplTypes = (WORD)m_info->ImplementedCount;
    // Interfaces() picks the types to register by this same kind, dual or not; the dual flag only
    // tells callers that the vtable can be used too.
    if (m_info->Kind == TKIND_DISPATCH)
        Attr->wTypeFlags = TYPEFLAG_FDISPATCHABLE | (m_info->Dual ? TYPEFLAG_FDUAL : 0);
    Attr->wMajorVerNum = m_lib->Info()->MajorVersion;
    Attr->wMinorVerNum = m_lib->Info()->MinorVersion;
    if (m_info->Kind == TKIND_ALIAS)
        Attr->tdescAlias.vt = m_info->AliasOf;
    *ppTypeAttr = Attr;
    return S_OK;
}

// The first name is a member's and the rest are its parameters'. A parameter's id is its position
// in the table, which is what InvokeMember expects in rgdispidNamedArgs: for names "Item" and
// "Index", with Index as the first parameter, the answer is Item's id and 0.
HRESULT TypeInfo::GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId)
{
    if (rgszNames == NULL || pMemId == NULL)
        return E_INVALIDARG;
    if (cNames == 0)
        return S_OK;
    // Every slot starts as MEMBERID_NIL, so after DISP_E_UNKNOWNNAME the caller can see which
    // names were not found.
    for (UINT i = 0; i < cNames; i++)
        pMemId[i] = MEMBERID_NIL;
    HRESULT Hr = DISP_E_UNKNOWNNAME;
    // Threads may share one TypeInfo; call_once lets one of them build the index while the others
    // wait, and later calls only read it.
    std::call_once(m_byNameMade, [this] {
        m_byName.resize(m_info->MemberCount);
        for (UINT m = 0; m < m_info->MemberCount; m++)
            m_byName[m] = m;
        // Stable, so members of one name stay in table order.
        std::stable_sort(m_byName.begin(), m_byName.end(), [this](UINT Left, UINT Right) {
            return _wcsicmp(m_info->Members[Left].Name, m_info->Members[Right].Name) < 0;
        });
    });
    // A null first name gives an empty range and so ends as DISP_E_UNKNOWNNAME.
    auto Named = rgszNames[0] == NULL ? std::make_pair(m_byName.end(), m_byName.end())
                                      : std::equal_range(m_byName.begin(), m_byName.end(), rgszNames[0], NameOrder{m_info});
    // A name may stand for a get and a put; a parameter is looked for in each.
    for (auto At = Named.first; At != Named.second; ++At) {
        const WIN32_MEMBER_INFO& Member = m_info->Members[*At];
        pMemId[0] = Member.Id;
        Hr = S_OK;
        for (UINT n = 1; n < cNames; n++) {
            for (UINT p = 0; p < Member.ParamCount && rgszNames[n] != NULL; p++)
                if (_wcsicmp(Member.Params[p].Name, rgszNames[n]) == 0)
                    pMemId[n] = (MEMBERID)p;
        }
    }
    if (Hr != S_OK)
        return Hr;
    // Known parameters keep their ids even when another name makes the call fail.
    for (UINT n = 1; n < cNames; n++)
        if (pMemId[n] == MEMBERID_NIL)
            return DISP_E_UNKNOWNNAME;
    return S_OK;
}

// Finds the table entry for an id and a kind of call. A get and a put may share an id, so the id
// alone does not decide. Flags is a mask: a caller passing DISPATCH_METHOD and
// DISPATCH_PROPERTYGET together gets whichever of the two comes first in the table.
const WIN32_MEMBER_INFO* TypeInfo::FindMember(MEMBERID Id, WORD Flags, const DISPPARAMS* Params) const
{
    // A put of an object goes to putref when there is no plain put.
    bool ObjectValue = false;
    // Arguments are stored last first, so for a put the value assigned is rgvarg[0]. VT_BYREF is
    // masked off so that a reference to an object counts as an object.
    if (Params != NULL && Params->cArgs != 0) {
        VARTYPE Vt = Params->rgvarg[0].vt & ~VT_BYREF;
        ObjectValue = Vt == VT_DISPATCH || Vt == VT_UNKNOWN;
    }
    const WIN32_MEMBER_INFO* Fallback = NULL;
    for (UINT m = 0; m < m_info->MemberCount; m++) {
        const WIN32_MEMBER_INFO& Member = m_info->Members[m];
        if (Member.Id != Id)
            continue;
        // An exact match returns at once, while a fallback is only remembered, since a better
        // entry may still follow in the table.
        if (Member.InvokeKind & Flags)
            return &Member;
        if ((Flags & DISPATCH_PROPERTYPUT) && ObjectValue && Member.InvokeKind == DISPATCH_PROPERTYPUTREF)
            Fallback = &Member;
        // The other way round needs no look at the value: a putref goes to a plain put whenever no
        // putref is found.
        if ((Flags & DISPATCH_PROPERTYPUTREF) && Member.InvokeKind == DISPATCH_PROPERTYPUT)
            Fallback = &Member;
    }
    return Fallback;
}

HRESULT TypeInfo::Invoke(PVOID pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                         EXCEPINFO* pExcepInfo, UINT* puArgErr)
{
    // No exception crosses a COM call.
    try {
        // The vectors in InvokeMember are what may throw bad_alloc here.
        return InvokeMember(pvInstance, memid, wFlags, pDispParams, pVarResult, puArgErr);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// Turns the caller's DISPPARAMS into one VARIANTARG per declared parameter, in declared order, and
// hands the array to the member's Call routine. It works in steps: match arguments to parameters
// (Given), convert or borrow each value (Args, Owned), give missing optionals and the retval a
// place to live (Locals), call, then free what was made here and pass on the result.
HRESULT TypeInfo::InvokeMember(PVOID pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams,
                               VARIANT* pVarResult, UINT* puArgErr)
{
    // With these checks, cArgs - cNamedArgs cannot wrap below, and neither array is read through a
    // null pointer.
    if (pvInstance == NULL || pDispParams == NULL || (pDispParams->cArgs != 0 && pDispParams->rgvarg == NULL) ||
        pDispParams->cNamedArgs > pDispParams->cArgs ||
        (pDispParams->cNamedArgs != 0 && pDispParams->rgdispidNamedArgs == NULL))
        return E_INVALIDARG;
    const WIN32_MEMBER_INFO* Member = FindMember(memid, wFlags, pDispParams);
    if (Member == NULL || Member->Call == NULL)
        return DISP_E_MEMBERNOTFOUND;
    bool Put = (Member->InvokeKind & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    UINT Count = Member->ParamCount;
    UINT Inputs = 0;    // parameters the caller can give: all but the retval
    for (UINT p = 0; p < Count; p++)
        if (!(Member->Params[p].Flags & WIN32_PARAM_RETVAL))
            Inputs++;
    const DISPPARAMS& Dp = *pDispParams;
    // Only a surplus is refused here. Too few arguments are found later, parameter by parameter,
    // since the missing ones may be optional.
    if (Dp.cArgs > Inputs)
        return DISP_E_BADPARAMCOUNT;

    // Which rgvarg entry gives each parameter: named ones first, then the
    // positional ones from the end of the array.
    std::vector<LONG> Given(Count, -1);
    // The named arguments are the first cNamedArgs entries of rgvarg, so i indexes both arrays.
    for (UINT i = 0; i < Dp.cNamedArgs; i++) {
        DISPID Name = Dp.rgdispidNamedArgs[i];
        // The value of a put carries DISPID_PROPERTYPUT instead of a position and goes to the last
        // input. For a put with parameters (Index, Value), Inputs is 2 and the value, rgvarg[0],
        // lands at position 1; the loop for positional arguments then gives rgvarg[1] to Index. On
        // a member that is no put, the negative id fails the range check.
        LONG Position = Name == DISPID_PROPERTYPUT && Put ? (LONG)Inputs - 1 : Name;
        // Given[Position] >= 0 means the same parameter was named twice.
        if (Position < 0 || Position >= (LONG)Inputs || Given[Position] >= 0 ||
            (Member->Params[Position].Flags & WIN32_PARAM_RETVAL)) {
            if (puArgErr != NULL)
                *puArgErr = i;
            return DISP_E_PARAMNOTFOUND;
        }
        Given[Position] = (LONG)i;
    }
    UINT Positional = Dp.cArgs - Dp.cNamedArgs;
    // Positional arguments are stored in reverse: with two of them and none named, rgvarg[1] goes
    // to parameter 0 and rgvarg[0] to parameter 1. Since j stays below cArgs, which is at most
    // Inputs, Given[j] is in range.
    for (UINT j = 0; j < Positional; j++) {
        LONG Index = (LONG)(Dp.cArgs - 1 - j);
        // A named argument has already taken a place that the positional ones need.
        if (Given[j] >= 0) {
            if (puArgErr != NULL)
                *puArgErr = (UINT)Index;
            return DISP_E_PARAMNOTFOUND;
        }
        Given[j] = Index;
    }

    // Args is what the member sees. Owned marks the entries converted here, which must be cleared;
    // the others are borrowed from the caller or point into Locals.
    std::vector<VARIANTARG> Args(Count);
    std::vector<bool> Owned(Count, false);
    // Args keeps pointers into this vector, so it must not be resized after this.
    std::vector<VARIANT> Locals(Count);    // a missing optional VARIANT* and the retval's storage
    // All entries are initialised before anything can fail, because the clean-up runs over every
    // parameter even when the loop below stops early.
    for (UINT p = 0; p < Count; p++) {
        VariantInit(&Args[p]);
        VariantInit(&Locals[p]);
    }
    HRESULT Hr = S_OK;
    LONG RetvalAt = -1;
    for (UINT p = 0; p < Count && SUCCEEDED(Hr); p++) {
        const WIN32_PARAM_INFO& Param = Member->Params[p];
        VARTYPE Type = Param.Type;
        VARTYPE Base = Type & ~VT_BYREF;
        // The member gets a pointer to write its result through: to the whole VARIANT if it
        // returns one, otherwise to the value field, whose type is filled in after the call. The
        // caller's pVarResult is not passed, so a failed call leaves it alone.
        if (Param.Flags & WIN32_PARAM_RETVAL) {
            RetvalAt = (LONG)p;
            Args[p].vt = Type;
            Args[p].byref = Base == VT_VARIANT ? (void*)&Locals[p] : (void*)&Locals[p].llVal;
            continue;
        }
        if (Given[p] < 0) {
            if (!(Param.Flags & WIN32_PARAM_OPTIONAL)) {
                Hr = DISP_E_PARAMNOTOPTIONAL;
                break;
            }
            // A missing optional argument: VT_ERROR DISP_E_PARAMNOTFOUND
            // in a VARIANT, zero otherwise.
            VARIANT& Missing = Type & VT_BYREF ? Locals[p] : Args[p];
            if (Base == VT_VARIANT) {
                Missing.vt = VT_ERROR;
                Missing.scode = DISP_E_PARAMNOTFOUND;
            } else {
                // The type is set along with the zero so that, for a by-reference parameter, the
                // clean-up can free what the member stored there, such as a BSTR.
                Missing.vt = Base;
                Missing.llVal = 0;
            }
            if (Type & VT_BYREF) {
                Args[p].vt = Type;
                Args[p].byref = Base == VT_VARIANT ? (void*)&Locals[p] : (void*)&Locals[p].llVal;
            }
            continue;
        }
        VARIANTARG& Source = Dp.rgvarg[Given[p]];
        if (Type & VT_BYREF) {
            // A reference of the exact type is passed straight through, so the member writes into
            // the caller's own variable.
            if (Source.vt == Type) {
                Args[p] = Source;
            } else if (Type == (VT_BYREF | VT_VARIANT)) {
                // For a VARIANT* the member gets the address of the caller's rgvarg entry itself,
                // whatever type it holds.
                Args[p].vt = Type;
                Args[p].byref = &Source;
            } else {
                // No conversion is tried for other references: the member would write to a
                // converted copy and the caller would never see it.
                Hr = DISP_E_TYPEMISMATCH;
            }
        } else if (Type == VT_VARIANT) {
            // A shallow copy: the caller still owns any string or object in it, so Owned stays
            // false. A reference to a VARIANT is followed once, because the member expects the
            // value.
            Args[p] = Source.vt == (VT_BYREF | VT_VARIANT) ? *(VARIANT*)Source.byref : Source;
        } else {
            // Makes a separate value even if the type already fits, so it has to be cleared after
            // the call. A VT_I4 of 5 for a VT_BSTR parameter becomes a new string "5".
            Hr = VariantChangeType(&Args[p], &Source, 0, Type);
            Owned[p] = SUCCEEDED(Hr);
            // Overflow is reported as such, so a caller can tell a number out of range from a
            // value of the wrong kind; other conversion failures become a type mismatch.
            if (Hr != DISP_E_OVERFLOW && FAILED(Hr))
                Hr = DISP_E_TYPEMISMATCH;
        }
        // The index reported is the one in the caller's rgvarg, not the parameter's position.
        if (FAILED(Hr) && puArgErr != NULL)
            *puArgErr = (UINT)Given[p];
    }
    if (SUCCEEDED(Hr))
        Hr = Member->Call(pvInstance, Args.data());
    // Runs after failure as well as success. Locals of an optional parameter that was given are
    // still VT_EMPTY, so clearing them does nothing. The retval is left out because its storage is
    // dealt with below.
    for (UINT p = 0; p < Count; p++) {
        if (Owned[p])
            VariantClear(&Args[p]);
        if ((Member->Params[p].Flags & WIN32_PARAM_OPTIONAL) && (LONG)p != RetvalAt)
            VariantClear(&Locals[p]);
    }
    if (RetvalAt >= 0) {
        VARIANT& Ret = Locals[RetvalAt];
        VARTYPE Base = Member->Params[RetvalAt].Type & ~VT_BYREF;
        // The member wrote a bare value through the pointer; with the type set, the local becomes
        // a proper VARIANT. A retval that is itself a VARIANT already carries the type the member
        // gave it.
        if (Base != VT_VARIANT) {
            Ret.vt = Base;
            if (FAILED(Hr)) {
                // What a failed member wrote is not handed on.
                Ret.vt = VT_EMPTY;
            }
        }
        // The copy moves ownership of any string or object to the caller, so the local must not be
        // cleared then. If the caller wants no result, or the call failed, it is cleared here
        // instead.
        if (SUCCEEDED(Hr) && pVarResult != NULL)
            *pVarResult = Ret;
        else
            VariantClear(&Ret);
    }
    return Hr;
}

// MEMBERID_NIL asks about the type itself. Otherwise the first member with the id answers, which
// is enough when a get and a put share both id and name. Every out pointer may be null.
HRESULT TypeInfo::GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                                   BSTR* pBstrHelpFile)
{
    LPCWSTR Name = NULL;
    if (memid == MEMBERID_NIL) {
        Name = m_info->Name;
    } else {
        for (UINT m = 0; m < m_info->MemberCount && Name == NULL; m++)
            if (m_info->Members[m].Id == memid)
                Name = m_info->Members[m].Name;
        if (Name == NULL)
            return TYPE_E_ELEMENTNOTFOUND;
    }
    if (pBstrName != NULL)
        *pBstrName = MakeBstr(Name);
    if (pBstrDocString != NULL)
        *pBstrDocString = NULL;
    if (pdwHelpContext != NULL)
        *pdwHelpContext = 0;
    if (pBstrHelpFile != NULL)
        *pBstrHelpFile = NULL;
    return S_OK;
}

// The member's name comes first, then its parameters' names in order without the retval, as many
// as cMaxNames allows. Only the first member with the id is used. The caller frees the strings,
// and *pcNames says how many there are.
HRESULT TypeInfo::GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames)
{
    if (rgBstrNames == NULL || pcNames == NULL)
        return E_INVALIDARG;
    *pcNames = 0;
    for (UINT m = 0; m < m_info->MemberCount; m++) {
        const WIN32_MEMBER_INFO& Member = m_info->Members[m];
        if (Member.Id != memid)
            continue;
        UINT Written = 0;
        if (Written < cMaxNames)
            rgBstrNames[Written++] = MakeBstr(Member.Name);
        for (UINT p = 0; p < Member.ParamCount && Written < cMaxNames; p++)
            if (!(Member.Params[p].Flags & WIN32_PARAM_RETVAL))
                rgBstrNames[Written++] = MakeBstr(Member.Params[p].Name);
        *pcNames = Written;
        return S_OK;
    }
    return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT TypeInfo::GetImplTypeFlags(UINT index, INT* pImplTypeFlags)
{
    if (pImplTypeFlags == NULL)
        return E_INVALIDARG;
    if (index >= m_info->ImplementedCount)
        return TYPE_E_ELEMENTNOTFOUND;
    *pImplTypeFlags = m_info->ImplementedFlags[index];
    return S_OK;
}

HRESULT TypeInfo::GetImplTypeInfo(UINT index, ITypeInfo** ppTInfo)
{
    if (ppTInfo == NULL)
        return E_INVALIDARG;
    *ppTInfo = NULL;
    if (index >= m_info->ImplementedCount)
        return TYPE_E_ELEMENTNOTFOUND;
    // Looked up by guid in the same library, so an interface missing from this table gives
    // TYPE_E_ELEMENTNOTFOUND.
    return m_lib->GetTypeInfoOfGuid(*m_info->Implemented[index], ppTInfo);
}

HRESULT TypeInfo::GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex)
{
    if (ppTLib == NULL)
        return E_INVALIDARG;
    // The reference added here is the caller's to release.
    m_lib->AddRef();
    *ppTLib = m_lib;
    if (pIndex != NULL)
        *pIndex = m_index;
    return S_OK;
}

// Writes a REG_SZ (NULL name: the default value) under HKCR, creating the key.
HRESULT SetClassValue(const std::u16string& Key, LPCWSTR Name, const std::u16string& Text)
{
    HKEY Handle;
    LSTATUS Result =
        RegCreateKeyExW(HKEY_CLASSES_ROOT, Key.c_str(), 0, NULL, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, NULL, &Handle,
                        NULL);
    if (Result == ERROR_SUCCESS) {
        // The size is in bytes and includes the terminator: "1.0" takes (3 + 1) * 2 = 8.
        Result = RegSetValueExW(Handle, Name, 0, REG_SZ, (const BYTE*)Text.c_str(),
                                (DWORD)((Text.size() + 1) * sizeof(WCHAR)));
        RegCloseKey(Handle);
    }
    return Result == ERROR_SUCCESS ? S_OK : TYPE_E_REGISTRYACCESS;
}

// The guids of a library's dual interfaces and dispinterfaces, with names.
struct Registrable {
    GUID Guid;
    std::u16string Name;
};

// Goes through the ITypeLib interface alone. It stops at the first failure, and what was collected
// up to then stays in Out.
HRESULT Interfaces(ITypeLib* Lib, std::vector<Registrable>& Out)
{
    for (UINT i = 0; i < Lib->GetTypeInfoCount(); i++) {
        ITypeInfo* Info = NULL;
        HRESULT Hr = Lib->GetTypeInfo(i, &Info);
        if (FAILED(Hr))
            return Hr;
        TYPEATTR* Attr = NULL;
        Hr = Info->GetTypeAttr(&Attr);
        BSTR Name = NULL;
        if (SUCCEEDED(Hr) && Attr->typekind == TKIND_DISPATCH)
            Hr = Info->GetDocumentation(MEMBERID_NIL, &Name, NULL, NULL, NULL);
        if (SUCCEEDED(Hr) && Attr->typekind == TKIND_DISPATCH)
            Out.push_back({Attr->guid, Name != NULL ? Name : u""});
        // Push_back has copied the name by now. The releases come before the check of Hr so that a
        // failure leaks nothing; a null Name is fine for SysFreeString.
        SysFreeString(Name);
        if (Attr != NULL)
            Info->ReleaseTypeAttr(Attr);
        Info->Release();
        if (FAILED(Hr))
            return Hr;
    }
    return S_OK;
}

// The path registered for a library version: "<lcid>\win64", else "win32",
// under the locale's own key or "0".
bool RegisteredPath(const std::u16string& VersionKey, LCID Lcid, std::u16string& Path)
{
    // For locale 1033 the order is 409\win64, 409\win32, 0\win64, 0\win32. An empty path counts as
    // not registered, and the search goes on.
    for (const std::u16string& Locale : {Hex(Lcid), std::u16string(u"0")})
        for (const char16_t* Platform : {u"win64", u"win32"})
            if (Com_QueryClassString(VersionKey + u"\\" + Locale + u"\\" + Platform, NULL, Path) && !Path.empty())
                return true;
    return false;
}

// "major.minor" of a version key name, in hexadecimal.
bool ParseVersion(const WCHAR* Text, WORD& Major, WORD& Minor)
{
    unsigned Values[2] = {0, 0};
    int Part = 0, Digits = 0;
    for (const WCHAR* C = Text; *C != 0; C++) {
        int D = *C >= u'0' && *C <= u'9' ? *C - u'0' : *C >= u'a' && *C <= u'f' ? *C - u'a' + 10
                                                     : *C >= u'A' && *C <= u'F' ? *C - u'A' + 10
                                                                                : -1;
        if (*C == u'.' && Part == 0 && Digits != 0) {
            Part = 1, Digits = 0;
            continue;
        }
        // Tested before the next digit is added: at most 0xFFF * 16 + 15 = 0xFFFF can result, so
        // the casts to WORD below lose nothing. A second dot has no digit value and is refused
        // here too.
        if (D < 0 || Values[Part] > 0xFFF)
            return false;
        Values[Part] = Values[Part] * 16 + (unsigned)D;
        Digits++;
    }
    if (Part != 1 || Digits == 0)
        return false;
    Major = (WORD)Values[0], Minor = (WORD)Values[1];
    return true;
}
}

HRESULT LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib) { return LoadTypeLibEx(szFile, REGKIND_NONE, pptlib); }

// The library is a table exported by a module, so loading it means loading the module. On success
// the TypeLib owns that load; until it exists, each failing path has to free the module itself.
HRESULT LoadTypeLibEx(LPCOLESTR szFile, REGKIND regkind, ITypeLib** pptlib)
{
    if (szFile == NULL || pptlib == NULL)
        return E_INVALIDARG;
    *pptlib = NULL;
    HMODULE Module = LoadLibraryW(szFile);
    if (Module == NULL)
        return TYPE_E_CANTLOADLIBRARY;
    // The symbol names data, not a function, so the address is cast to the table's type. A module
    // without it, or without a library id, holds no type library.
    auto Info = (const WIN32_TYPELIB_INFO*)(void*)GetProcAddress(Module, WIN32_TYPELIB_SYMBOL);
    if (Info == NULL || Info->LibId == NULL) {
        FreeLibrary(Module);
        return TYPE_E_CANTLOADLIBRARY;
    }
    TypeLib* Lib = new (std::nothrow) TypeLib(Module, Info);
    if (Lib == NULL) {
        FreeLibrary(Module);
        return E_OUTOFMEMORY;
    }
    // Other values of regkind load without registering.
    if (regkind == REGKIND_REGISTER) {
        HRESULT Hr = RegisterTypeLib(Lib, szFile, NULL);
        if (FAILED(Hr)) {
            // Releasing the library also frees the module, through its destructor, so there is no
            // FreeLibrary here.
            Lib->Release();
            return Hr;
        }
    }
    *pptlib = Lib;
    return S_OK;
}

// Writes TypeLib\<guid>\<version> with its title, FLAGS, path and HELPDIR, then an Interface key
// for each dispatch type. It stops at the first failure and does not take back keys already
// written.
HRESULT RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir)
{
    if (ptlib == NULL || szFullPath == NULL)
        return E_INVALIDARG;
    TLIBATTR* Attr = NULL;
    HRESULT Hr = ptlib->GetLibAttr(&Attr);
    if (FAILED(Hr))
        return Hr;
    // The guid and version are turned into text first, because Attr is gone after the release.
    std::u16string LibId = Com_GuidText(Attr->guid);
    std::u16string Version = VersionText(Attr->wMajorVerNum, Attr->wMinorVerNum);
    ptlib->ReleaseTLibAttr(Attr);
    BSTR Name = NULL, Help = NULL;
    ptlib->GetDocumentation(-1, &Name, &Help, NULL, NULL);
    // The help string is the title, else the library's name, else nothing. The text is copied
    // before both strings are freed.
    std::u16string Title = Help != NULL && Help[0] != 0 ? Help : Name != NULL ? Name : u"";
    SysFreeString(Name);
    SysFreeString(Help);
    std::u16string Path = szFullPath;
    // By default the folder of the file: C:\a\b.dll gives C:\a. A path with no backslash is used
    // whole, since substr then gets npos as its length.
    std::u16string HelpDir = szHelpDir != NULL ? std::u16string(szHelpDir) : Path.substr(0, Path.find_last_of(u'\\'));
    std::u16string Key = u"TypeLib\\" + LibId + u"\\" + Version;
    Hr = SetClassValue(Key, NULL, Title);
    if (SUCCEEDED(Hr))
        Hr = SetClassValue(Key + u"\\FLAGS", NULL, u"0");
    if (SUCCEEDED(Hr))
        Hr = SetClassValue(Key + u"\\0\\win64", NULL, Path);
    if (SUCCEEDED(Hr))
        Hr = SetClassValue(Key + u"\\HELPDIR", NULL, HelpDir);
    std::vector<Registrable> List;
    if (SUCCEEDED(Hr))
        Hr = Interfaces(ptlib, List);
    for (size_t i = 0; i < List.size() && SUCCEEDED(Hr); i++) {
        std::u16string Interface = u"Interface\\" + Com_GuidText(List[i].Guid);
        // These values let COM go from an interface id to its proxy and, by library id and
        // version, to the type library that describes it.
        Hr = SetClassValue(Interface, NULL, List[i].Name);
        if (SUCCEEDED(Hr))
            Hr = SetClassValue(Interface + u"\\ProxyStubClsid32", NULL, AutomationProxy);
        if (SUCCEEDED(Hr))
            Hr = SetClassValue(Interface + u"\\TypeLib", NULL, LibId);
        if (SUCCEEDED(Hr))
            Hr = SetClassValue(Interface + u"\\TypeLib", u"Version", Version);
    }
    return Hr;
}

// The interface keys must go first: the file that lists them is found through the version key,
// which is deleted afterwards. If that file no longer loads, the interface keys stay and only the
// library's own key is removed.
HRESULT UnRegisterTypeLib(const GUID& libID, WORD wVerMajor, WORD wVerMinor, LCID lcid, SYSKIND syskind)
{
    std::u16string LibId = Com_GuidText(libID);
    std::u16string LibKey = u"TypeLib\\" + LibId;
    std::u16string VersionKey = LibKey + u"\\" + VersionText(wVerMajor, wVerMinor);
    HKEY Probe;
    // Tells a version that was never registered from one whose key cannot be deleted, which is
    // reported further down as TYPE_E_REGISTRYACCESS.
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, VersionKey.c_str(), 0, KEY_QUERY_VALUE, &Probe) != ERROR_SUCCESS)
        return TYPE_E_LIBNOTREGISTERED;
    RegCloseKey(Probe);
    // The interfaces are those of the registered file, when it still loads.
    std::u16string Path;
    ITypeLib* Lib = NULL;
    if (RegisteredPath(VersionKey, lcid, Path) && SUCCEEDED(LoadTypeLib(Path.c_str(), &Lib))) {
        std::vector<Registrable> List;
        // The result is ignored on purpose of doing as much as possible: after a failure the
        // interfaces collected so far are still handled.
        Interfaces(Lib, List);
        Lib->Release();
        for (const Registrable& R : List) {
            std::u16string Interface = u"Interface\\" + Com_GuidText(R.Guid);
            HKEY Key;
            if (RegOpenKeyExW(HKEY_CLASSES_ROOT, (Interface + u"\\TypeLib").c_str(), 0, KEY_QUERY_VALUE, &Key) !=
                ERROR_SUCCESS)
                continue;
            std::u16string Owner;
            // An interface key may since have been taken over by another library; it is deleted
            // only if its TypeLib value still names this one. Guids are compared ignoring case.
            bool Ours = Com_QueryString(Key, NULL, Owner) && _wcsicmp(Owner.c_str(), LibId.c_str()) == 0;
            RegCloseKey(Key);
            if (Ours)
                RegDeleteTreeW(HKEY_CLASSES_ROOT, Interface.c_str());
        }
    }
    LSTATUS Result = RegDeleteTreeW(HKEY_CLASSES_ROOT, VersionKey.c_str());
    if (Result != ERROR_SUCCESS)
        return TYPE_E_REGISTRYACCESS;
    HKEY Key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, LibKey.c_str(), 0, KEY_ENUMERATE_SUB_KEYS, &Key) == ERROR_SUCCESS) {
        WCHAR Name[64];
        DWORD Length = 64;
        // The library's key goes only when its last version has gone. Any answer but
        // ERROR_NO_MORE_ITEMS, a failure included, leaves it in place.
        bool Empty = RegEnumKeyExW(Key, 0, Name, &Length, NULL, NULL, NULL, NULL) == ERROR_NO_MORE_ITEMS;
        RegCloseKey(Key);
        if (Empty)
            RegDeleteTreeW(HKEY_CLASSES_ROOT, LibKey.c_str());
    }
    return S_OK;
}

// The major version must match exactly, and the highest minor not below the one asked for wins:
// with 1.0, 1.2, 1.a and 2.0 registered, a request for 1.1 loads 1.a.
HRESULT LoadRegTypeLib(const GUID& rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid, ITypeLib** pptlib)
{
    if (pptlib == NULL)
        return E_INVALIDARG;
    *pptlib = NULL;
    std::u16string LibKey = u"TypeLib\\" + Com_GuidText(rguid);
    HKEY Key;
    if (Com_OpenClassKey(LibKey, &Key) != ERROR_SUCCESS)
        return TYPE_E_LIBNOTREGISTERED;
    bool Found = false;
    WORD BestMinor = 0;
    std::u16string Best;
    for (DWORD i = 0;; i++) {
        WCHAR Name[64];
        DWORD Length = 64;
        if (RegEnumKeyExW(Key, i, Name, &Length, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
            break;
        WORD Major, Minor;
        // Minors are compared as numbers, not text: "10" is 16 and so beats "a", which is 10.
        // Subkeys that are not versions are passed over.
        if (ParseVersion(Name, Major, Minor) && Major == wVerMajor && Minor >= wVerMinor &&
            (!Found || Minor > BestMinor)) {
            Found = true;
            BestMinor = Minor;
            Best = Name;
        }
    }
    RegCloseKey(Key);
    std::u16string Path;
    // Only the best version is tried; if it has no path, a lower minor is not used in its place.
    if (!Found || !RegisteredPath(LibKey + u"\\" + Best, lcid, Path))
        return TYPE_E_LIBNOTREGISTERED;
    return LoadTypeLib(Path.c_str(), pptlib);
}

HRESULT DispGetIDsOfNames(ITypeInfo* ptinfo, LPOLESTR* rgszNames, UINT cNames, DISPID* rgdispid)
{
    if (ptinfo == NULL)
        return E_INVALIDARG;
    return ptinfo->GetIDsOfNames(rgszNames, cNames, rgdispid);
}

// With DispGetIDsOfNames, lets an object build its IDispatch on a type info: _this becomes the
// instance handed to the member's Call routine, so it must be the interface pointer that routine
// expects.
HRESULT DispInvoke(void* _this, ITypeInfo* ptinfo, DISPID dispidMember, WORD wFlags, DISPPARAMS* pparams,
                   VARIANT* pvarResult, EXCEPINFO* pexcepinfo, UINT* puArgErr)
{
    if (ptinfo == NULL)
        return E_INVALIDARG;
    return ptinfo->Invoke(_this, dispidMember, wFlags, pparams, pvarResult, pexcepinfo, puArgErr);
}

// Calls the same event on each connected sink in turn, with the same Params. A failing sink does
// not keep the others from being called; the first failure is what the caller gets back.
HRESULT Com_FireEvent(IConnectionPoint* Point, REFIID Diid, DISPID DispId, DISPPARAMS* Params)
{
    if (Point == NULL)
        return E_POINTER;
    IEnumConnections* Connections = NULL;
    HRESULT Hr = Point->EnumConnections(&Connections);
    if (FAILED(Hr))
        return Hr;
    HRESULT First = S_OK;
    CONNECTDATA Connection;
    while (Connections->Next(1, &Connection, NULL) == S_OK) {
        IDispatch* Sink = NULL;
        HRESULT Result = Connection.pUnk->QueryInterface(Diid, (void**)&Sink);
        // A sink may implement the events through plain IDispatch without answering to the event
        // interface's own id.
        if (FAILED(Result))
            Result = Connection.pUnk->QueryInterface(IID_IDispatch, (void**)&Sink);
        if (SUCCEEDED(Result)) {
            Result = Sink->Invoke(DispId, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, Params, NULL, NULL, NULL);
            Sink->Release();
        }
        // Next hands over a reference on pUnk with each connection, to be released whether or not
        // the call worked.
        Connection.pUnk->Release();
        if (FAILED(Result) && SUCCEEDED(First))
            First = Result;
    }
    Connections->Release();
    return First;
}
