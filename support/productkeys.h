// The drive product's registry keys. Each use builds a short-lived holder
// of one of them, optionally with a sub-key, reads or writes a few values
// (RegistryKey's operations: reads open with KEY_READ on first use and
// fall back to the caller's default, writes create the key) and closes it.
#pragma once

#include "support/regkey.h"

#include <string>

class RegistryKeyHolder : public RegistryKey {
public:
    // The path is the base path, then "\" and the sub-key when one is given.
    RegistryKeyHolder(HKEY root, const WCHAR* basePath, const WCHAR* subKey);
    ~RegistryKeyHolder();

    // Closes the key and frees the path; a second close does nothing.
    LSTATUS Close();
    LSTATUS DeleteValue(const WCHAR* valueName);
    // As SetDword and SetString (REG_SZ), with the result of the write.
    LSTATUS WriteDword(const WCHAR* valueName, DWORD value);
    LSTATUS WriteString(const WCHAR* valueName, const WCHAR* text);

private:
    std::u16string m_builtPath;
};

// HKCU Software\Pelam\LumavaultDrive
class ProductKey : public RegistryKeyHolder {
public:
    explicit ProductKey(const WCHAR* subKey = NULL);
};

// HKCU Software\Pelam\LumavaultDrive\Preferences
class PreferencesKey : public RegistryKeyHolder {
public:
    explicit PreferencesKey(const WCHAR* subKey = NULL);
};

// HKLM SOFTWARE\Pelam\LumavaultDrive\CommonSettings
class CommonSettingsKey : public RegistryKeyHolder {
public:
    explicit CommonSettingsKey(const WCHAR* subKey = NULL);
};

// HKLM SOFTWARE\Pelam\LumavaultDrive\Installer\Options
class OpenInstallerOptionsKey : public RegistryKeyHolder {
public:
    OpenInstallerOptionsKey();
};

// HKLM SYSTEM\CurrentControlSet\services\PLVMRX
class OpenMrxServiceKey : public RegistryKeyHolder {
public:
    explicit OpenMrxServiceKey(const WCHAR* subKey = NULL);
};

// The per-user copies that programs at low integrity read instead of the
// real keys: the key's own path below the user's SID below HKCU
// "Software\Microsoft\Internet Explorer\InternetRegistry\REGISTRY\USER".
class LowIntegrityPreferencesKey : public RegistryKeyHolder {
public:
    LowIntegrityPreferencesKey(const WCHAR* userSid, const WCHAR* subKey = NULL);
};

class LowIntegrityClientKey : public RegistryKeyHolder {
public:
    LowIntegrityClientKey(const WCHAR* userSid, const WCHAR* subKey = NULL);
};
