/*
 * Turns automation property calls into field accesses or method calls on the CLVAccessData behind
 * m_access. Values with a rule of their own (credentials, user handle, proxy switch, virtual root,
 * server map) go through that object's methods, while plain texts and numbers go straight to its
 * fields by way of the small conversion helpers. A face keeps no copy of a value, so what is put
 * through one face is what another face on the same access data reads next.
 */
#include "gateway/http/accessdataface.h"

#include "gateway/base/gatewayapp.h"
#include "gateway/base/gatewaysettings.h"

#include "support/comerror.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/variantholder.h"
#include "support/weblogontoken.h"

namespace {

// The caller owns the returned BSTR and frees it. The length is passed along, so an empty text
// comes back as an allocated empty string, and NULL can only mean that memory ran out.
HRESULT TextOut(const std::u16string& text, BSTR* value)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(value));
    *value = SysAllocStringLen(text.data(), (UINT)text.size());
    return *value != NULL ? S_OK : E_OUTOFMEMORY;
}

// Automation has no unsigned long here, so the bits are kept and the sign may change: 0xFFFFFFFF
// leaves as -1, and NumberIn turns -1 back into 0xFFFFFFFF.
HRESULT NumberOut(DWORD number, LONG* value)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(value));
    *value = (LONG)number;
    return S_OK;
}

// VARIANT_TRUE is -1, not 1, so a BOOL must be translated and not just cast.
HRESULT FlagOut(BOOL flag, VARIANT_BOOL* value)
{
    if (value == NULL)
        return E_POINTER;
    *value = flag ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// A NULL BSTR is a valid empty string in automation and empties the field. The text is copied up
// to its first NUL; the caller keeps its BSTR.
HRESULT TextIn(std::u16string& field, BSTR value)
{
    field = value != NULL ? value : u"";
    return S_OK;
}

HRESULT NumberIn(DWORD& field, LONG value)
{
    field = (DWORD)value;
    return S_OK;
}

// The gateway option that the access data's SupportLV1x negates.
constexpr DWORD Option_NoLV15 = 0x400000;

}  // namespace

// New access data starts with a count of 1. The face takes over that reference, so there is no
// AddRef here, unlike in the constructor below.
CLVAccessDataFace::CLVAccessDataFace() : m_access(new CLVAccessData(GatewayApp.Options().IsOn(Option_NoLV15))) {}

// Shares existing access data, which must not be NULL. The added reference is the one the
// destructor gives back.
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

// Replaces the whole flag word, including the bits that CopyFromServerMap sets. To change one bit,
// a caller reads the word, alters it and puts it back.
HRESULT CLVAccessDataFace::put_CapabilityFlags(LONG value) { return NumberIn(m_access->flags, value); }

HRESULT CLVAccessDataFace::get_NewPassword(BSTR* value) { return TextOut(m_access->newPassword, value); }

HRESULT CLVAccessDataFace::put_NewPassword(BSTR value)
{
    // Wiped before the assignment, because assigning a longer text may move the string to a new
    // buffer and free the old one with the former password still in it.
    ZeroSecret(m_access->newPassword.data(), m_access->newPassword.size() * sizeof(char16_t));
    m_access->newPassword = value != NULL ? value : u"";
    return S_OK;
}

HRESULT CLVAccessDataFace::get_UserName(BSTR* value) { return TextOut(m_access->userName, value); }
// The credential setters call the access data's methods and not TextIn, since those methods decide
// how the value is taken; the getters for name, password and domain read the product fields
// directly.
HRESULT CLVAccessDataFace::put_UserName(BSTR value) { return m_access->put_UserName(value); }
HRESULT CLVAccessDataFace::get_Password(BSTR* value) { return TextOut(m_access->password, value); }
HRESULT CLVAccessDataFace::put_Password(BSTR value) { return m_access->put_Password(value); }
HRESULT CLVAccessDataFace::get_Domain(BSTR* value) { return TextOut(m_access->domain, value); }
HRESULT CLVAccessDataFace::put_Domain(BSTR value) { return m_access->put_Domain(value); }
HRESULT CLVAccessDataFace::get_AuthToken(BSTR* value) { return TextOut(m_access->get_AuthToken(), value); }
HRESULT CLVAccessDataFace::put_AuthToken(BSTR value) { return m_access->put_AuthToken(value); }

HRESULT CLVAccessDataFace::get_LumavaultAddress(BSTR* value) { return TextOut(m_access->serverAddress, value); }
// Sets the address field alone. SetConnection, which compares the session's identity, is not run,
// and the server map id stays as it is.
HRESULT CLVAccessDataFace::put_LumavaultAddress(BSTR value) { return TextIn(m_access->serverAddress, value); }
HRESULT CLVAccessDataFace::get_ProxyAddress(BSTR* value) { return TextOut(m_access->proxyAddress, value); }
HRESULT CLVAccessDataFace::put_ProxyAddress(BSTR value) { return TextIn(m_access->proxyAddress, value); }
HRESULT CLVAccessDataFace::get_Protocol(BSTR* value) { return TextOut(m_access->protocol, value); }
HRESULT CLVAccessDataFace::put_Protocol(BSTR value) { return TextIn(m_access->protocol, value); }
HRESULT CLVAccessDataFace::get_HostName(BSTR* value) { return TextOut(m_access->hostName, value); }
HRESULT CLVAccessDataFace::put_HostName(BSTR value) { return TextIn(m_access->hostName, value); }
HRESULT CLVAccessDataFace::get_IPAddress(BSTR* value) { return TextOut(m_access->ipAddress, value); }
HRESULT CLVAccessDataFace::put_IPAddress(BSTR value) { return TextIn(m_access->ipAddress, value); }

HRESULT CLVAccessDataFace::get_Port(LONG* value) { return NumberOut(m_access->port, value); }
HRESULT CLVAccessDataFace::put_Port(LONG value) { return NumberIn(m_access->port, value); }
HRESULT CLVAccessDataFace::get_LVVersionNumber(LONG* value) { return NumberOut(m_access->versionNumber, value); }
HRESULT CLVAccessDataFace::put_LVVersionNumber(LONG value) { return NumberIn(m_access->versionNumber, value); }
HRESULT CLVAccessDataFace::get_LVRevisionNumber(LONG* value) { return NumberOut(m_access->revision, value); }
HRESULT CLVAccessDataFace::put_LVRevisionNumber(LONG value) { return NumberIn(m_access->revision, value); }

// The variant type the caller sets on entry selects the form of the answer, so it must be
// initialized before the call.
HRESULT CLVAccessDataFace::get_UserHandle(VARIANT* value) { return m_access->get_UserHandle(value); }
HRESULT CLVAccessDataFace::put_UserHandle(VARIANT value) { return m_access->put_UserHandle(value); }
HRESULT CLVAccessDataFace::get_IsUserLoggedIn(VARIANT_BOOL* value)
{
    return FlagOut(m_access->get_IsUserLoggedIn(), value);
}
HRESULT CLVAccessDataFace::get_UseProxy(VARIANT_BOOL* value) { return FlagOut(m_access->get_UseProxy(), value); }
HRESULT CLVAccessDataFace::put_UseProxy(VARIANT_BOOL value) { return m_access->put_UseProxy(value != VARIANT_FALSE); }

HRESULT CLVAccessDataFace::get_GatewaySettings(IGatewaySettings** value)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(value));
    CGatewaySettings* Settings = m_access->GetSettings();
    if (Settings == NULL)
        return E_FAIL;
    // QueryInterface adds the reference that the caller must release.
    return Settings->QueryInterface(IID_IGatewaySettings, (void**)value);
}
HRESULT CLVAccessDataFace::put_GatewaySettings(IDispatch* value)
{
    // Only the gateway's own settings object: its fields are read directly.
    LvComPtr<CGatewaySettings> Settings;
    Settings.Attach(CGatewaySettings::FromUnknown(value));
    // A foreign object is refused, but a NULL value passes this test and goes on to drop the
    // current settings.
    if (value != NULL && !Settings)
        return E_INVALIDARG;
    m_access->SetSettings(Settings.Get());
    return S_OK;
}

HRESULT CLVAccessDataFace::get_VirtualRoot(BSTR* value)
{
    std::u16string Root;
    HRESULT Hr = m_access->get_VirtualRoot(Root);
    LV_RETURN_IF_FAILED(Hr);
    LV_RETURN_IF_FAILED(TextOut(Root, value));
    // S_FALSE is no failure and passes both checks above, so the caller gets a text and still
    // learns that the virtual root is not in effect. Returning S_OK here would hide that.
    return Hr;
}
HRESULT CLVAccessDataFace::put_VirtualRoot(BSTR value) { return m_access->put_VirtualRoot(value); }
HRESULT CLVAccessDataFace::get_SupportLV1x(VARIANT_BOOL* value) { return FlagOut(m_access->get_SupportLV1x(), value); }
HRESULT CLVAccessDataFace::put_SupportLV1x(VARIANT_BOOL value)
{
    m_access->put_SupportLV1x(value != VARIANT_FALSE);
    return S_OK;
}

HRESULT CLVAccessDataFace::get_BrokerMap(VARIANT* value)
{
    if (value == NULL)
        return E_POINTER;
    // The type is read on entry, so the caller must have initialized the variant. Any type but
    // VT_I4 asks for the map object.
    if (value->vt == VT_I4) {
        value->lVal = m_access->brokerMapId;
        return S_OK;
    }
    // Frees what the caller passed in and leaves VT_EMPTY, which is also what the caller sees when
    // opening the map fails.
    VariantClear(value);
    IDispatch* Map = NULL;
    // Only the id is given, so a brokerMapId of 0 ends in E_INVALIDARG. On success the reference
    // moves into the variant.
    LV_RETURN_IF_FAILED(m_access->OpenServerMap(m_access->brokerMapId, 0, u"", "", &Map));
    value->vt = VT_DISPATCH;
    value->pdispVal = Map;
    return S_OK;
}
HRESULT CLVAccessDataFace::put_BrokerMap(VARIANT value)
{
    if (value.vt == VT_I4) {
        m_access->brokerMapId = value.lVal;
        return S_OK;
    }
    if (value.vt != VT_DISPATCH || value.pdispVal == NULL)
        return E_INVALIDARG;
    LvVariant Id;
    // Of a map object only the instance id is kept, with no reference to the object; get_BrokerMap
    // looks the map up again by that number.
    LV_RETURN_IF_FAILED(Dispatch_GetProperty(value.pdispVal, u"InstanceId", VT_I4, Id.Put()));
    if (Id.Value.vt != VT_I4)
        return E_INVALIDARG;
    // Reached only with a number in hand, so a failed put leaves the former id in place.
    m_access->brokerMapId = Id.Value.lVal;
    return S_OK;
}
