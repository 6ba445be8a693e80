/*
 * Keeps an item's task settings, answers for them to late-bound callers by name and id, and turns
 * them into a byte block and back. Such calls try the named options first and go on to the type
 * information only on E_NOTIMPL. The strings are BSTRs the object owns; a new one is allocated
 * before the old one is freed, so a failed allocation leaves the settings as they were. Saving and
 * loading share one layout, and the narrow text kept for saving has to be dropped whenever the
 * type list is replaced.
 */
#include "items/taskcontrol.h"
#include "items/itemobj.h"

#include "items/schemacache.h"

#include "support/records/lvxinfoblock.h"
#include "support/wstring.h"

#include <string>

namespace {
// The three words before the type list.
constexpr ULONG SettingsWordBytes = 12;
}  // namespace

// An unset list comes back as an empty string, so S_OK comes with a string that the caller frees.
HRESULT CTaskControlSettings::get_RetrievableItemTypes(BSTR* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = SysAllocString(m_retrievableItemTypes != NULL ? m_retrievableItemTypes : u"");
    return *pVal != NULL ? S_OK : E_OUTOFMEMORY;
}

HRESULT CTaskControlSettings::put_RetrievableItemTypes(BSTR newVal)
{
    BSTR Copy = NULL;
    // Copying before the old list is freed also allows for a caller that passes the object's own
    // string. NULL skips the allocation and leaves Copy NULL.
    if (newVal != NULL && (Copy = SysAllocString(newVal)) == NULL)
        return E_OUTOFMEMORY;
    SysFreeString(m_retrievableItemTypes);
    m_retrievableItemTypes = Copy;
    // Without this SaveToBlock would go on writing the text of the old list.
    m_narrowKept = false;
    return S_OK;
}

HRESULT CTaskControlSettings::get_RetrievalMode(TCS_RETRIEVALMODE* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = m_retrievalMode;
    return S_OK;
}

HRESULT CTaskControlSettings::put_RetrievalMode(TCS_RETRIEVALMODE newVal)
{
    m_retrievalMode = newVal;
    return S_OK;
}

// A list "ab" gives 12 + 2 + 1 = 15 bytes. An empty list still gives 13 because of its NUL, just
// enough for LoadFromStream not to skip it.
std::vector<BYTE> CTaskControlSettings::SaveToBlock()
{
    if (!m_narrowKept) {
        WString Types(m_retrievableItemTypes != NULL ? m_retrievableItemTypes : u"");
        const char* Text = Types.GetNarrow();
        m_narrowTypes = Text != NULL ? Text : "";
        m_narrowKept = true;
    }
    const char* Narrow = m_narrowTypes.c_str();
    std::vector<BYTE> Block(SettingsWordBytes);
    Lvx_Put32(&Block[0], (DWORD)m_retrievalMode);
    Lvx_Put32(&Block[4], m_dontKeepClientPropsInXmlDom);
    Lvx_Put32(&Block[8], m_secondOption);
    Block.insert(Block.end(), Narrow, Narrow + strlen(Narrow) + 1);
    return Block;
}

HRESULT CTaskControlSettings::LoadFromStream(IStream* stream, ULONG length)
{
    // Nothing is read in this case: the stream stays at the start of the part and the settings
    // keep their values.
    if (length <= SettingsWordBytes)
        return S_OK;
    ULONGLONG Left;
    // The length sizes the buffer below, so one larger than the rest of the stream is refused
    // before memory is taken. When Stream_BytesLeft returns false, the read itself decides.
    if (Stream_BytesLeft(stream, Left) && Left < length)
        return E_FAIL;
    std::string Bytes(length, '\0');
    ULONG Read = 0;
    if (FAILED(stream->Read(Bytes.data(), length, &Read)) || Read != length)
        return E_FAIL;
    // The text ends at its NUL, or at the part's end.
    std::string Types(Bytes.c_str() + SettingsWordBytes, strnlen(Bytes.c_str() + SettingsWordBytes, length - SettingsWordBytes));
    WString Wide;
    if (!Wide.AssignAnsi(Types.c_str()))
        return E_OUTOFMEMORY;
    BSTR Copy = SysAllocString(Wide.GetText() != NULL ? Wide.GetText() : u"");
    if (Copy == NULL)
        return E_OUTOFMEMORY;
    // Nothing from here on can fail, so the list and the three words change together or, after an
    // error above, not at all.
    SysFreeString(m_retrievableItemTypes);
    m_retrievableItemTypes = Copy;
    m_narrowKept = false;
    m_retrievalMode = (TCS_RETRIEVALMODE)Lvx_Get32((const BYTE*)Bytes.data());
    m_dontKeepClientPropsInXmlDom = Lvx_Get32((const BYTE*)Bytes.data() + 4);
    m_secondOption = Lvx_Get32((const BYTE*)Bytes.data() + 8);
    return S_OK;
}

namespace {

// The last argument of a put: a VARIANT of type, by value or by reference
// (also inside a VARIANT by reference); NULL when it is not there.
const VARIANT* LastArgument(DISPPARAMS* arguments, VARTYPE type, VARIANT& plain)
{
    if (arguments == NULL || arguments->cArgs == 0 || arguments->rgvarg == NULL)
        return NULL;
    // Dispatch arguments are stored last to first, so index 0 is the last one, the new value of a
    // property put.
    const VARIANT* Argument = &arguments->rgvarg[0];
    if (Argument->vt == (VT_VARIANT | VT_BYREF) && Argument->pvarVal != NULL)
        Argument = Argument->pvarVal;
    // The type must match exactly, with no conversion: an integer given for a flag ends as NULL,
    // and InvokeOption answers E_INVALIDARG.
    if (Argument->vt == type)
        return Argument;
    if (Argument->vt == (type | VT_BYREF) && Argument->byref != NULL) {
        // The caller supplies plain so that the returned pointer outlives this call. For a string
        // only the pointer is copied: it stays the argument's and must not be freed through plain.
        // A type other than VT_BOOL is read as a BSTR.
        VariantInit(&plain);
        plain.vt = type;
        if (type == VT_BOOL)
            plain.boolVal = *(VARIANT_BOOL*)Argument->byref;
        else
            plain.bstrVal = *(BSTR*)Argument->byref;
        return &plain;
    }
    return NULL;
}

}  // namespace

HRESULT CTaskControlSettings::FindOptionName(const WCHAR* name, UINT count, DISPID* id)
{
    // One name means a member without argument names. On E_NOTIMPL the id is left unwritten. The
    // second flag and the text option have no name here and are reached by id.
    if (name == NULL || count != 1)
        return E_NOTIMPL;
    if (_wcsicmp(name, u"DontKeepClientPropsInXMLDOM") == 0)
        *id = TcsDispidDontKeepClientProps;
    else if (_wcsicmp(name, u"ClearSchemaEnumeratorCache") == 0)
        *id = TcsDispidClearSchemaCache;
    else
        return E_NOTIMPL;
    return S_OK;
}

HRESULT CTaskControlSettings::InvokeOption(DISPID id, WORD kind, DISPPARAMS* arguments, VARIANT* result)
{
    // A first sieve: 0x20001 has the one bit and 0x10003 the other. An id such as 0x20004 passes
    // it but matches no option and ends in E_NOTIMPL below.
    if (!(id & 0x10000) && !(id & 0x20000))
        return E_NOTIMPL;
    // Both flags share the code below through this pointer; NULL leaves the text option, the cache
    // method or an unknown id.
    DWORD* Flag = id == TcsDispidDontKeepClientProps ? &m_dontKeepClientPropsInXmlDom
                  : id == TcsDispidSecondOption      ? &m_secondOption
                                                     : NULL;
    VARIANT Plain;
    if (Flag != NULL || id == TcsDispidTextOption) {
        // A kind with a put bit is a put, whatever other bits it has; without one the property is
        // read.
        if (kind & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
            const VARIANT* Value = LastArgument(arguments, Flag != NULL ? VT_BOOL : VT_BSTR, Plain);
            if (Value == NULL)
                return E_INVALIDARG;
            if (Flag != NULL) {
                *Flag = Value->boolVal != VARIANT_FALSE ? 1 : 0;
                return S_OK;
            }
            BSTR Copy = NULL;
            if (Value->bstrVal != NULL && (Copy = SysAllocString(Value->bstrVal)) == NULL)
                return E_OUTOFMEMORY;
            SysFreeString(m_textOption);
            m_textOption = Copy;
            return S_OK;
        }
        if (result == NULL)
            return E_INVALIDARG;
        // The result is taken as uninitialised, so a value it held before is overwritten and not
        // freed.
        VariantInit(result);
        if (Flag != NULL) {
            result->vt = VT_BOOL;
            // A put stores 1 or 0, but a loaded block may bring another number; whatever is not 0
            // reads as true.
            result->boolVal = *Flag != 0 ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        }
        result->vt = VT_BSTR;
        result->bstrVal = SysAllocString(m_textOption != NULL ? m_textOption : u"");
        return result->bstrVal != NULL ? S_OK : E_OUTOFMEMORY;
    }
    // The kind and the arguments are not looked at, and the cache cleared is not a member of this
    // object.
    if (id == TcsDispidClearSchemaCache) {
        LvItemSchemaRamCache::Clear();
        return S_OK;
    }
    return E_NOTIMPL;
}

HRESULT CTaskControlSettings::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId)
{
    if (rgszNames != NULL && rgDispId != NULL && FindOptionName(rgszNames[0], cNames, rgDispId) == S_OK)
        return S_OK;
    return MyIDispatchImpl::GetIDsOfNames(riid, rgszNames, cNames, lcid, rgDispId);
}

HRESULT CTaskControlSettings::Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                                     VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr)
{
    HRESULT Hr = InvokeOption(dispIdMember, wFlags, pDispParams, pVarResult);
    // E_NOTIMPL alone means "not an option"; other errors, such as E_INVALIDARG, are final.
    if (Hr != E_NOTIMPL)
        return Hr;
    return MyIDispatchImpl::Invoke(dispIdMember, riid, lcid, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
}

CTaskControlSettings* LvTaskSettingsOf(CItemObj* item)
{
    IDispatch* Settings = NULL;
    if (FAILED(item->get_TaskControlSettings(&Settings)) || Settings == NULL)
        return NULL;
    Settings->Release();    // the item keeps its own reference
    // Neither cast is checked: they hold only while the item's settings object is a
    // CTaskControlSettings. The pointer is borrowed, so a caller must not release it.
    return static_cast<CTaskControlSettings*>(static_cast<ITaskControlSettings*>(Settings));
}
