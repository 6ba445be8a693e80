/*
 * Remembers which client certificate belongs to a gateway host and finds it again in the user's
 * store. The host setting decides the registry key under which the others are read and written, so
 * Create puts it in before anything is loaded. CreateForRequest builds a list from the registry,
 * and Get falls back to a copy of the module's list when an option is set. OpenStore and
 * FindCertificate then turn the stored names into a certificate context.
 */
#include "gateway/base/clientcertsettings.h"
#include "gateway/base/certificates.h"
#include "gateway/base/gatewaytext.h"

#include "support/gatewayoptions.h"
#include "support/regkey.h"

#include <new>

namespace {

constexpr DWORD TextCapacity = 1024;
constexpr int KeyPathCapacity = 256;
constexpr DWORD UseModuleListOption = 0x40;

const WCHAR* ValueNameOf(LVGATEWAYCLIENTCERTSETTING key)
{
    switch (key) {
    case LVGATEWAYCLIENTCERTSETTING_STORE:
        return u"Certificate.Client.Store";
    case LVGATEWAYCLIENTCERTSETTING_SUBJECT:
        return u"Certificate.Client.Subject";
    case LVGATEWAYCLIENTCERTSETTING_ISSUER:
        return u"Certificate.Client.Issuer";
    case LVGATEWAYCLIENTCERTSETTING_SERIALNUM:
        return u"Certificate.Client.SerialNum";
    default:
        // The host ends up here: it is part of the key path and has no value of its own, so Load
        // and Save skip it with S_FALSE.
        return NULL;
    }
}

bool IsKnownKey(LVGATEWAYCLIENTCERTSETTING key) { return key >= 0 && key <= LVGATEWAYCLIENTCERTSETTING_SERIALNUM; }


}  // namespace

GatewayClientCertificateSetting::GatewayClientCertificateSetting(LVGATEWAYCLIENTCERTSETTING key,
                                                                 GatewayClientCertificateSettings* owner)
    : PersistSetting(key), m_owner(owner)
{
    m_value.Assign(key == LVGATEWAYCLIENTCERTSETTING_STORE ? u"MY" : u"");
}

void GatewayClientCertificateSetting::KeyPath(WString& out) const
{
    out.Assign(u"LvOstra\\User");
    // The host setting holds the host itself, and a setting without an owner has no list to ask,
    // so both use their own value.
    const WCHAR* Host = m_key == LVGATEWAYCLIENTCERTSETTING_HOST || m_owner == NULL
                            ? m_value.GetText()
                            : m_owner->ValueOf(LVGATEWAYCLIENTCERTSETTING_HOST);
    if (*Host == 0)
        return;
    // The path must fit the key path buffer with its separator.
    WCHAR Name[KeyPathCapacity];
    int Length = 0;
    // What is left for the host after the path so far, the backslash and the NUL: 256 - 1 - 12 - 1
    // = 242. A longer host is cut, so hosts that agree in their first 242 characters share a key.
    int Room = KeyPathCapacity - 1 - out.GetLength() - 1;
    for (; Host[Length] != 0 && Length < Room; Length++)
        Name[Length] = Host[Length];
    Name[Length] = 0;
    GatewayName_MakeSafe(Name);
    out.Append(u"\\");
    out.Append(Name);
}

HRESULT GatewayClientCertificateSetting::Load()
{
    if (!IsKnownKey(m_key))
        return E_FAIL;
    const WCHAR* Name = ValueNameOf(m_key);
    if (Name == NULL)
        return S_FALSE;
    WString Path;
    KeyPath(Path);
    WCHAR Text[TextCapacity];
    LVClientRegistryKey Key(Path.GetText());
    // A missing value is no error: the store reads as MY, as in the constructor, the others as
    // empty text, and the result is still S_OK.
    Key.QueryStringDefault(Text, TextCapacity, Name, m_key == LVGATEWAYCLIENTCERTSETTING_STORE ? u"MY" : u"");
    m_value.Assign(Text);
    return S_OK;
}

HRESULT GatewayClientCertificateSetting::Save()
{
    if (!IsKnownKey(m_key))
        return E_FAIL;
    const WCHAR* Name = ValueNameOf(m_key);
    if (Name == NULL)
        return S_FALSE;
    WString Path;
    KeyPath(Path);
    LVClientRegistryKey(Path.GetText()).SetString(m_value.GetText(), Name);
    return S_OK;
}

int GatewayClientCertificateSetting::SetValue(const WCHAR* value)
{
    const WCHAR* Text = value != NULL ? value : u"";
    // NULL counts as empty text. A result of 1 means that the value was already the same, 0 that
    // it was replaced.
    if (m_value.Compare(Text) == 0)
        return 1;
    m_value.Assign(Text);
    return 0;
}

GatewayClientCertificateSetting* GatewayClientCertificateSetting::CloneFor(GatewayClientCertificateSettings* owner) const
{
    // The copy refers to the new list, so its key path follows the host there. Adding it to that
    // list is left to the caller.
    auto* Copy = new (std::nothrow) GatewayClientCertificateSetting(m_key, owner);
    if (Copy != NULL) {
        Copy->m_value.Assign(m_value.GetText());
        Copy->CopyFlagsFrom(*this);
    }
    return Copy;
}

GatewayClientCertificateSetting* GatewayClientCertificateSettings::Need(LVGATEWAYCLIENTCERTSETTING key)
{
    GatewayClientCertificateSetting* Setting = Find(key);
    if (Setting != NULL)
        return Setting;
    Setting = new (std::nothrow) GatewayClientCertificateSetting(key, this);
    // A setting that Add refused doesn't belong to the list, so it is deleted here.
    if (Setting != NULL && FAILED(Add(Setting))) {
        delete Setting;
        Setting = NULL;
    }
    return Setting;
}

const WCHAR* GatewayClientCertificateSettings::ValueOf(LVGATEWAYCLIENTCERTSETTING key) const
{
    GatewayClientCertificateSetting* Setting = Find(key);
    return Setting != NULL ? Setting->Value() : u"";
}

HRESULT GatewayClientCertificateSettings::BeginLoad()
{
    for (int Key = LVGATEWAYCLIENTCERTSETTING_STORE; Key <= LVGATEWAYCLIENTCERTSETTING_SERIALNUM; Key++)
        if (Need((LVGATEWAYCLIENTCERTSETTING)Key) == NULL)
            return E_OUTOFMEMORY;
    return S_OK;
}

GatewayClientCertificateSettings* GatewayClientCertificateSettings::Create(const WCHAR* host)
{
    auto* List = new (std::nothrow) GatewayClientCertificateSettings;
    if (List == NULL)
        return NULL;
    GatewayClientCertificateSetting* Host = List->Need(LVGATEWAYCLIENTCERTSETTING_HOST);
    if (Host == NULL) {
        delete List;
        return NULL;
    }
    Host->Set(host);
    Host->ClearChanged();
    return List;
}

GatewayClientCertificateSettings* GatewayClientCertificateSettings::CreateForRequest(const WCHAR* host)
{
    if (host == NULL || *host == 0)
        return NULL;
    GatewayClientCertificateSettings* List = Create(host);
    if (List == NULL)
        return NULL;
    List->LoadAll();
    // The loaded values decide, not the result of LoadAll. FindCertificate compares issuer and
    // subject, so a host that lacks either counts as having no certificate; a missing serial
    // number is accepted.
    if (*List->ValueOf(LVGATEWAYCLIENTCERTSETTING_SUBJECT) == 0 ||
        *List->ValueOf(LVGATEWAYCLIENTCERTSETTING_ISSUER) == 0) {
        delete List;
        return NULL;
    }
    return List;
}

GatewayClientCertificateSettings* GatewayClientCertificateSettings::Clone(const GatewayClientCertificateSettings& list)
{
    auto* Copy = new (std::nothrow) GatewayClientCertificateSettings;
    if (Copy == NULL)
        return NULL;
    for (int Key = LVGATEWAYCLIENTCERTSETTING_STORE; Key <= LVGATEWAYCLIENTCERTSETTING_SERIALNUM; Key++) {
        GatewayClientCertificateSetting* Setting = list.Find((LVGATEWAYCLIENTCERTSETTING)Key);
        if (Setting == NULL)
            continue;
        GatewayClientCertificateSetting* Setting2 = Setting->CloneFor(Copy);
        if (Setting2 == NULL || FAILED(Copy->Add(Setting2))) {
            // Copy doesn't own a setting that Add refused, so it is deleted apart. If the clone
            // itself failed, this deletes NULL, which does nothing.
            delete Setting2;
            delete Copy;
            return NULL;
        }
    }
    return Copy;
}

GatewayClientCertificateSettings* GatewayClientCertificateSettings::Get(const WCHAR* host, GatewayOptions& options,
                                                                        const GatewayClientCertificateSettings& moduleList)
{
    // The host's own choice comes before the module's. The fallback is a clone, so the caller owns
    // the result either way and can delete it without touching moduleList.
    GatewayClientCertificateSettings* Own = CreateForRequest(host);
    if (Own != NULL)
        return Own;
    GatewayOption* Option = NULL;
    if (FAILED(options.GetOption(UseModuleListOption, &Option)))
        return NULL;
    Option->MarkLoaded();
    Option->Load();
    return Option->IsSet() ? Clone(moduleList) : NULL;
}

HCERTSTORE GatewayClientCertificateSettings::OpenStore(const Crypt32Binding& crypt32, DWORD* error) const
{
    HCERTSTORE Store = crypt32.CertOpenSystemStoreW(0, ValueOf(LVGATEWAYCLIENTCERTSETTING_STORE));
    if (Store == NULL)
        *error = GetLastError();
    return Store;
}

PCCERT_CONTEXT GatewayClientCertificateSettings::FindCertificate(const Crypt32Binding& crypt32, HCERTSTORE store,
                                                                 DWORD* error) const
{
    const WCHAR* Subject = ValueOf(LVGATEWAYCLIENTCERTSETTING_SUBJECT);
    const WCHAR* Issuer = ValueOf(LVGATEWAYCLIENTCERTSETTING_ISSUER);
    // Passing Each back frees it, so a certificate that doesn't match needs no cleanup. The
    // matching one is returned still held, and the caller must free it.
    for (PCCERT_CONTEXT Each = crypt32.CertEnumCertificatesInStore(store, NULL); Each != NULL;
         Each = crypt32.CertEnumCertificatesInStore(store, Each)) {
        WCHAR Name[TextCapacity];
        crypt32.CertGetNameStringW(Each, CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG, NULL, Name,
                                   TextCapacity);
        // SelectCertificateFromMyStore stores the names in this same simple display form; another
        // form would not match. The first certificate with both names wins.
        if (_wcsicmp(Name, Issuer) != 0)
            continue;
        crypt32.CertGetNameStringW(Each, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, NULL, Name, TextCapacity);
        if (_wcsicmp(Name, Subject) == 0)
            return Each;
    }
    *error = GetLastError();
    return NULL;
}
