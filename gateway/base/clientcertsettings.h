// The client certificate a server host is answered with: store, subject,
// issuer and serial number under the host's key of LvOstra\User.
#pragma once

#include "support/persistsettings.h"
#include "support/wstring.h"

class Crypt32Binding;
class GatewayOptions;
typedef void* HCERTSTORE;
typedef const struct _CERT_CONTEXT* PCCERT_CONTEXT;

enum LVGATEWAYCLIENTCERTSETTING {
    LVGATEWAYCLIENTCERTSETTING_HOST = 0,
    LVGATEWAYCLIENTCERTSETTING_STORE = 1,
    LVGATEWAYCLIENTCERTSETTING_SUBJECT = 2,
    LVGATEWAYCLIENTCERTSETTING_ISSUER = 3,
    LVGATEWAYCLIENTCERTSETTING_SERIALNUM = 4,
};

class GatewayClientCertificateSettings;

class GatewayClientCertificateSetting : public PersistSetting<LVGATEWAYCLIENTCERTSETTING, const WCHAR*> {
public:
    GatewayClientCertificateSetting(LVGATEWAYCLIENTCERTSETTING key, GatewayClientCertificateSettings* owner);

    // The host (key 0) is not stored: S_FALSE. E_FAIL for keys outside 0 to 4.
    HRESULT Load() override;
    HRESULT Save() override;
    const WCHAR* Value() const override { return m_value.GetText(); }
    int SetValue(const WCHAR* value) override;

    // "LvOstra\User", then a backslash and the host name with blanks,
    // controls, :\/*?"<>| and a final full stop made underscores.
    void KeyPath(WString& out) const;

    // A copy of this setting (value, key, flags) for another list.
    GatewayClientCertificateSetting* CloneFor(GatewayClientCertificateSettings* owner) const;

private:
    GatewayClientCertificateSettings* m_owner;
    WString m_value;
};

class GatewayClientCertificateSettings : public PersistSettings<GatewayClientCertificateSetting> {
public:
    // Makes the settings 1 to 4 before they are loaded.
    HRESULT BeginLoad() override;

    // A list whose setting 0 holds the host; NULL when it cannot be made.
    static GatewayClientCertificateSettings* Create(const WCHAR* host);
    // The host's loaded list when it names both subject and issuer, else NULL.
    static GatewayClientCertificateSettings* CreateForRequest(const WCHAR* host);
    // A new list with copies of the settings 1 to 4 of another.
    static GatewayClientCertificateSettings* Clone(const GatewayClientCertificateSettings& list);
    // The host's own list, or, with option 0x40 on (asked again each
    // time), a copy of the module-wide list; NULL when there is none.
    static GatewayClientCertificateSettings* Get(const WCHAR* host, GatewayOptions& options,
                                                 const GatewayClientCertificateSettings& moduleList);

    // The setting of the key, made and added when missing; NULL on failure.
    GatewayClientCertificateSetting* Need(LVGATEWAYCLIENTCERTSETTING key);
    // The key's value, "" when the list has no such setting.
    const WCHAR* ValueOf(LVGATEWAYCLIENTCERTSETTING key) const;

    // The user's system store that setting 1 names; NULL with the Win32
    // error in *error.
    HCERTSTORE OpenStore(const Crypt32Binding& crypt32, DWORD* error) const;
    // The store's first certificate whose issuer and subject (simple
    // display names, case ignored) are the settings'; the serial number is
    // not compared. NULL with the last error in *error.
    PCCERT_CONTEXT FindCertificate(const Crypt32Binding& crypt32, HCERTSTORE store, DWORD* error) const;
};
