#include "gateway/http/accessdataface.h"

#include "support/comerror.h"
#include "support/weblogontoken.h"

namespace {

HRESULT TextOut(const std::u16string& text, BSTR* value)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(value));
    *value = SysAllocStringLen(text.data(), (UINT)text.size());
    return *value != NULL ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

CLVAccessDataFace::CLVAccessDataFace(CLVAccessData* accessData) : m_access(accessData) { m_access->AddRef(); }

CLVAccessDataFace::~CLVAccessDataFace() { m_access->Release(); }

HRESULT CLVAccessDataFace::get_ServerMap(VARIANT* value) { return m_access->get_ServerMap(value); }
HRESULT CLVAccessDataFace::put_ServerMap(VARIANT value) { return m_access->put_ServerMap(value); }

HRESULT CLVAccessDataFace::get_CapabilityFlags(LONG* value)
{
    if (value == NULL)
        return E_POINTER;
    *value = (LONG)m_access->flags;
    return S_OK;
}

HRESULT CLVAccessDataFace::put_CapabilityFlags(LONG value)
{
    m_access->flags = (DWORD)value;
    return S_OK;
}

HRESULT CLVAccessDataFace::get_NewPassword(BSTR* value) { return TextOut(m_access->newPassword, value); }

HRESULT CLVAccessDataFace::put_NewPassword(BSTR value)
{
    ZeroSecret(m_access->newPassword.data(), m_access->newPassword.size() * sizeof(char16_t));
    m_access->newPassword = value != NULL ? value : u"";
    return S_OK;
}

HRESULT CLVAccessDataFace::get_UserName(BSTR* value) { return TextOut(m_access->userName, value); }
HRESULT CLVAccessDataFace::put_UserName(BSTR value) { return m_access->put_UserName(value); }
HRESULT CLVAccessDataFace::get_Password(BSTR* value) { return TextOut(m_access->password, value); }
HRESULT CLVAccessDataFace::put_Password(BSTR value) { return m_access->put_Password(value); }
HRESULT CLVAccessDataFace::get_Domain(BSTR* value) { return TextOut(m_access->domain, value); }
HRESULT CLVAccessDataFace::put_Domain(BSTR value) { return m_access->put_Domain(value); }
HRESULT CLVAccessDataFace::get_AuthToken(BSTR* value) { return TextOut(m_access->get_AuthToken(), value); }
HRESULT CLVAccessDataFace::put_AuthToken(BSTR value) { return m_access->put_AuthToken(value); }
