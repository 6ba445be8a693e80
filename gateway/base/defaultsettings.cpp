/*
 * Loads and saves the gateway's integer and string defaults, each a named value under one settings
 * key of the user's registry. A setting's key picks its value name, for integers through a table
 * that also holds the default, for strings through a switch; a key without a name makes Load and
 * Save fail. Nothing is read at construction: a setting starts with its built-in default, and Load
 * replaces that.
 */
#include "gateway/base/defaultsettings.h"

#include "support/regkey.h"

#include <new>

namespace {

const WCHAR SettingsKeyName[] = u"LvOstra\\Settings";

struct IntEntry {
    LVGATEWAYDEFAULTINTSETTING Key;
    const WCHAR* ValueName;
    DWORD Default;
};
// Rows are found by their key, so their order is free. A key without a row starts at 0 and can be
// neither loaded nor saved.
const IntEntry IntEntries[] = {
    {LVGATEWAYDEFAULTINTSETTING_CACHEEXPIREMINUTES, u"CacheExpireMinutes", 5},
    {LVGATEWAYDEFAULTINTSETTING_SOCKETTXBUFFER, u"SocketTxBuffer", 32768},
    {LVGATEWAYDEFAULTINTSETTING_SOCKETSENDTIMEOUT, u"SocketSendTimeOut", 10000},
    {LVGATEWAYDEFAULTINTSETTING_DEFNEWFILEMAXVERSIONS, u"DefNewFileMaxVersions", 4},
    {LVGATEWAYDEFAULTINTSETTING_MAXMETADATALEN, u"MaxMetaDataLen", 1024},
    {LVGATEWAYDEFAULTINTSETTING_VIEWBUFFERSIZE, u"ViewBufferSize", 2000},
    {LVGATEWAYDEFAULTINTSETTING_SERVERREQUESTTIMEOUT, u"ServerRequestTimeout", 120000},
    {LVGATEWAYDEFAULTINTSETTING_100CONTINUETIMEOUT, u"100ContinueTimeout", 30},
};

const IntEntry* IntEntryOf(LVGATEWAYDEFAULTINTSETTING key)
{
    for (const IntEntry& Entry : IntEntries)
        if (Entry.Key == key)
            return &Entry;
    return NULL;
}

constexpr DWORD ShortestRequestTimeout = 60000;
constexpr DWORD TextCapacity = 1024;

const WCHAR* StrValueName(LVGATEWAYDEFAULTSTRSETTING key)
{
    switch (key) {
    case LVGATEWAYDEFAULTSTRSETTING_LANGTAG:
        return u"LangTag";
    case LVGATEWAYDEFAULTSTRSETTING_UPLOADFILEFILTER:
        return u"UploadFileFilter";
    }
    return NULL;
}

// The part of a filter after its last backslash.
const WCHAR* PatternOf(const WCHAR* filter)
{
    const WCHAR* Slash = wcsrchr(filter, u'\\');
    return Slash != NULL ? Slash + 1 : filter;
}

}  // namespace

GatewayDefaultIntSetting::GatewayDefaultIntSetting(LVGATEWAYDEFAULTINTSETTING key) : PersistSetting(key), m_value(0)
{
    const IntEntry* Entry = IntEntryOf(key);
    if (Entry != NULL)
        m_value = Entry->Default;
}

HRESULT GatewayDefaultIntSetting::Load()
{
    const IntEntry* Entry = IntEntryOf(m_key);
    if (Entry == NULL)
        return E_FAIL;
    // The table's default also stands in when the registry has no such value.
    m_value = LVClientRegistryKey(SettingsKeyName).QueryDword(Entry->ValueName, Entry->Default);
    // A stored 45000 becomes 120000, while exactly 60000 is kept. Only loading applies this limit;
    // SetValue takes any number.
    if (m_key == LVGATEWAYDEFAULTINTSETTING_SERVERREQUESTTIMEOUT && m_value < ShortestRequestTimeout) {
        m_value = Entry->Default;
        MarkChanged();
    }
    return S_OK;
}

HRESULT GatewayDefaultIntSetting::Save()
{
    const IntEntry* Entry = IntEntryOf(m_key);
    // The 100-Continue time-out can be set in the registry and is loaded from there, but is never
    // written back.
    if (Entry == NULL || m_key == LVGATEWAYDEFAULTINTSETTING_100CONTINUETIMEOUT)
        return E_FAIL;
    LVClientRegistryKey(SettingsKeyName).SetDword(Entry->ValueName, m_value);
    return S_OK;
}

// 1 tells that the value was already the same, 0 that a new one was stored.
int GatewayDefaultIntSetting::SetValue(DWORD value)
{
    if (value == m_value)
        return 1;
    m_value = value;
    return 0;
}

GatewayDefaultIntSetting* GatewayDefaultIntSettings::Get(LVGATEWAYDEFAULTINTSETTING key)
{
    GatewayDefaultIntSetting* Setting = Find(key);
    if (Setting != NULL)
        return Setting;
    Setting = new (std::nothrow) GatewayDefaultIntSetting(key);
    // A setting the list did not take still belongs to this method, so it is deleted here and the
    // caller gets NULL.
    if (Setting != NULL && FAILED(Add(Setting))) {
        delete Setting;
        Setting = NULL;
    }
    return Setting;
}

GatewayDefaultStrSetting::GatewayDefaultStrSetting(LVGATEWAYDEFAULTSTRSETTING key) : PersistSetting(key)
{
    m_value.Assign(key == LVGATEWAYDEFAULTSTRSETTING_UPLOADFILEFILTER ? u"*.*" : u"*");
}

HRESULT GatewayDefaultStrSetting::Load()
{
    const WCHAR* Name = StrValueName(m_key);
    if (Name == NULL)
        return E_FAIL;
    WCHAR Text[TextCapacity];
    LVClientRegistryKey Key(SettingsKeyName);
    if (m_key == LVGATEWAYDEFAULTSTRSETTING_LANGTAG) {
        Key.QueryStringDefault(Text, TextCapacity, Name, u"*");
        m_value.Assign(Text);
    } else {
        Key.QueryStringDefault(Text, TextCapacity, Name, u"\\*.*");
        // A stored "C:\docs\*.txt" is kept as "*.txt", and the default "\*.*" as "*.*". Text that
        // ends in a backslash leaves an empty pattern, which Save turns into "*.*".
        m_value.Assign(PatternOf(Text));
    }
    return S_OK;
}

HRESULT GatewayDefaultStrSetting::Save()
{
    const WCHAR* Name = StrValueName(m_key);
    if (Name == NULL)
        return E_FAIL;
    LVClientRegistryKey Key(SettingsKeyName);
    if (m_key == LVGATEWAYDEFAULTSTRSETTING_LANGTAG) {
        Key.SetString(m_value.GetText(), Name);
        return S_OK;
    }
    WString Written(u"\\");
    // The pattern is cut again because SetValue accepts text with a path in it. Pattern points
    // into the text of m_value, which must stay unchanged until the append.
    const WCHAR* Pattern = PatternOf(m_value.GetText());
    Written.Append(*Pattern != 0 ? Pattern : u"*.*");
    Key.SetString(Written.GetText(), Name);
    return S_OK;
}

int GatewayDefaultStrSetting::SetValue(const WCHAR* value)
{
    // NULL counts as empty text, so setting NULL on an empty value reports no change.
    const WCHAR* Text = value != NULL ? value : u"";
    if (m_value.Compare(Text) == 0)
        return 1;
    m_value.Assign(Text);
    return 0;
}
