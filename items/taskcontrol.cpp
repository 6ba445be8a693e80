#include "taskcontrol.h"

#include "support/lvxinfoblock.h"
#include "support/wstring.h"

#include <string>

namespace {
// The three words before the type list.
constexpr ULONG SettingsWordBytes = 12;
}  // namespace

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
    if (newVal != NULL && (Copy = SysAllocString(newVal)) == NULL)
        return E_OUTOFMEMORY;
    SysFreeString(m_retrievableItemTypes);
    m_retrievableItemTypes = Copy;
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

std::vector<BYTE> CTaskControlSettings::SaveToBlock() const
{
    WString Types(m_retrievableItemTypes != NULL ? m_retrievableItemTypes : u"");
    const char* Narrow = Types.GetNarrow();
    std::vector<BYTE> Block(SettingsWordBytes);
    Lvx_Put32(&Block[0], (DWORD)m_retrievalMode);
    Lvx_Put32(&Block[4], m_dontKeepClientPropsInXmlDom);
    Lvx_Put32(&Block[8], m_secondOption);
    Block.insert(Block.end(), Narrow, Narrow + strlen(Narrow) + 1);
    return Block;
}

HRESULT CTaskControlSettings::LoadFromStream(IStream* stream, ULONG length)
{
    if (length <= SettingsWordBytes)
        return S_OK;
    ULONGLONG Left;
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
    SysFreeString(m_retrievableItemTypes);
    m_retrievableItemTypes = Copy;
    m_retrievalMode = (TCS_RETRIEVALMODE)Lvx_Get32((const BYTE*)Bytes.data());
    m_dontKeepClientPropsInXmlDom = Lvx_Get32((const BYTE*)Bytes.data() + 4);
    m_secondOption = Lvx_Get32((const BYTE*)Bytes.data() + 8);
    return S_OK;
}
