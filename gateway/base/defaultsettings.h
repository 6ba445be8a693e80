// The gateway's integer and string defaults of LvOstra\Settings, each
// loaded with its default and written back as it is stored.
#pragma once

#include "support/persistsettings.h"
#include "support/wstring.h"

enum LVGATEWAYDEFAULTINTSETTING {
    LVGATEWAYDEFAULTINTSETTING_CACHEEXPIREMINUTES = 1,
    LVGATEWAYDEFAULTINTSETTING_SOCKETTXBUFFER = 2,
    LVGATEWAYDEFAULTINTSETTING_SOCKETSENDTIMEOUT = 3,
    LVGATEWAYDEFAULTINTSETTING_DEFNEWFILEMAXVERSIONS = 4,
    LVGATEWAYDEFAULTINTSETTING_MAXMETADATALEN = 5,
    LVGATEWAYDEFAULTINTSETTING_VIEWBUFFERSIZE = 6,
    LVGATEWAYDEFAULTINTSETTING_SERVERREQUESTTIMEOUT = 7,
    LVGATEWAYDEFAULTINTSETTING_100CONTINUETIMEOUT = 8,
};

enum LVGATEWAYDEFAULTSTRSETTING {
    LVGATEWAYDEFAULTSTRSETTING_LANGTAG = 1,
    LVGATEWAYDEFAULTSTRSETTING_UPLOADFILEFILTER = 2,
};

class GatewayDefaultIntSetting : public PersistSetting<LVGATEWAYDEFAULTINTSETTING, DWORD> {
public:
    // Holds the key's default until it is loaded.
    explicit GatewayDefaultIntSetting(LVGATEWAYDEFAULTINTSETTING key);

    // A ServerRequestTimeout below 60000 ms loads as 120000 and is marked
    // changed. E_FAIL for a key outside the table.
    HRESULT Load() override;
    // E_FAIL for the 100-Continue time-out and keys outside the table.
    HRESULT Save() override;
    DWORD Value() const override { return m_value; }
    int SetValue(DWORD value) override;

private:
    DWORD m_value;
};

class GatewayDefaultIntSettings : public PersistSettings<GatewayDefaultIntSetting> {
public:
    // The setting of the key, made and added on first use; NULL when it
    // cannot be made.
    GatewayDefaultIntSetting* Get(LVGATEWAYDEFAULTINTSETTING key);
};

class GatewayDefaultStrSetting : public PersistSetting<LVGATEWAYDEFAULTSTRSETTING, const WCHAR*> {
public:
    explicit GatewayDefaultStrSetting(LVGATEWAYDEFAULTSTRSETTING key);

    // LangTag as read; UploadFileFilter keeps the part after its last
    // backslash. E_FAIL for other keys.
    HRESULT Load() override;
    // LangTag as it is; UploadFileFilter as a backslash and the pattern
    // ("\*.*" when empty). E_FAIL for other keys.
    HRESULT Save() override;
    const WCHAR* Value() const override { return m_value.GetText(); }
    int SetValue(const WCHAR* value) override;

private:
    WString m_value;
};
