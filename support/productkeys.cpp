/*
 * Each key class only picks a root and a base path; RegistryKeyHolder joins the sub-key, owns the
 * resulting string and lends it to RegistryKey through m_path. Writes create the key first, and a
 * failure to open or create it is returned in place of the value's result.
 */
#include "support/productkeys.h"

namespace {
const WCHAR ProductPath[] = u"Software\\Pelam\\LumavaultDrive";
const WCHAR PreferencesPath[] = u"Software\\Pelam\\LumavaultDrive\\Preferences";
const WCHAR CommonSettingsPath[] = u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings";
const WCHAR InstallerOptionsPath[] = u"SOFTWARE\\Pelam\\LumavaultDrive\\Installer\\Options";
const WCHAR MrxServicePath[] = u"SYSTEM\\CurrentControlSet\\services\\PLVMRX";
const WCHAR LowIntegrityPrefix[] = u"Software\\Microsoft\\Internet Explorer\\InternetRegistry\\REGISTRY\\USER\\";
const WCHAR LowPreferencesPath[] = u"\\Software\\Pelam\\LumavaultDrive\\Preferences";
const WCHAR LowClientPath[] = u"\\Software\\Pelam\\Lumavault Client";

std::u16string LowIntegrityPath(const WCHAR* userSid, const WCHAR* keyPath)
{
    // The prefix ends with a backslash and both key paths begin with one, so a SID such as
    // S-1-5-18 fits between them without a separator.
    return std::u16string(LowIntegrityPrefix) + (userSid != NULL ? userSid : u"") + keyPath;
}
}

// The base starts with a NULL path because m_builtPath is constructed after it.
RegistryKeyHolder::RegistryKeyHolder(HKEY root, const WCHAR* basePath, const WCHAR* subKey)
    : RegistryKey(root, NULL), m_builtPath(basePath)
{
    if (subKey != NULL)
        m_builtPath.append(u"\\").append(subKey);
    // Set after the last append, which may move the string's buffer.
    m_path = m_builtPath.c_str();
}

RegistryKeyHolder::~RegistryKeyHolder() { Close(); }

LSTATUS RegistryKeyHolder::Close()
{
    LSTATUS Result = RegistryKey::Close();
    m_builtPath.clear();
    m_builtPath.shrink_to_fit();
    // Shrinking may free the old buffer, so m_path is pointed at the now empty string; the old
    // path is gone after a close.
    m_path = m_builtPath.c_str();
    return Result;
}

LSTATUS RegistryKeyHolder::DeleteValue(const WCHAR* valueName)
{
    LSTATUS Result = Open(KEY_SET_VALUE);
    return Result == ERROR_SUCCESS ? RegDeleteValueW(m_key, valueName) : Result;
}

LSTATUS RegistryKeyHolder::WriteDword(const WCHAR* valueName, DWORD value)
{
    LSTATUS Result = Create();
    return Result == ERROR_SUCCESS ? RegSetValueExW(m_key, valueName, 0, REG_DWORD, (const BYTE*)&value, sizeof value)
                                   : Result;
}

LSTATUS RegistryKeyHolder::WriteString(const WCHAR* valueName, const WCHAR* text)
{
    LSTATUS Result = Create();
    // The size is in bytes and includes the terminator: "abc" gives 8. The text is measured even
    // when Create failed, so it must not be NULL.
    DWORD Bytes = (DWORD)((wcslen(text) + 1) * sizeof(WCHAR));
    return Result == ERROR_SUCCESS ? RegSetValueExW(m_key, valueName, 0, REG_SZ, (const BYTE*)text, Bytes) : Result;
}

ProductKey::ProductKey(const WCHAR* subKey) : RegistryKeyHolder(HKEY_CURRENT_USER, ProductPath, subKey) {}

PreferencesKey::PreferencesKey(const WCHAR* subKey) : RegistryKeyHolder(HKEY_CURRENT_USER, PreferencesPath, subKey) {}

CommonSettingsKey::CommonSettingsKey(const WCHAR* subKey)
    : RegistryKeyHolder(HKEY_LOCAL_MACHINE, CommonSettingsPath, subKey)
{
}

OpenInstallerOptionsKey::OpenInstallerOptionsKey()
    : RegistryKeyHolder(HKEY_LOCAL_MACHINE, InstallerOptionsPath, NULL)
{
}

OpenMrxServiceKey::OpenMrxServiceKey(const WCHAR* subKey)
    : RegistryKeyHolder(HKEY_LOCAL_MACHINE, MrxServicePath, subKey)
{
}

// The temporary path lives until the base constructor returns, which has copied it by then.
LowIntegrityPreferencesKey::LowIntegrityPreferencesKey(const WCHAR* userSid, const WCHAR* subKey)
    : RegistryKeyHolder(HKEY_CURRENT_USER, LowIntegrityPath(userSid, LowPreferencesPath).c_str(), subKey)
{
}

LowIntegrityClientKey::LowIntegrityClientKey(const WCHAR* userSid, const WCHAR* subKey)
    : RegistryKeyHolder(HKEY_CURRENT_USER, LowIntegrityPath(userSid, LowClientPath).c_str(), subKey)
{
}
