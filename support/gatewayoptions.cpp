/*
 * Keeps the gateway's switches as bits of one shared word and moves them between memory and the
 * registry. An option object holds a mask and works on those bits in its owner's word, so options
 * with overlapping masks see each other's changes. Loading takes one of two paths: bits in
 * WordBits come from the stored word as a whole, named bits from a value of their own. The
 * machine-wide prohibition of certificate leniencies is applied last when loading and again when a
 * value is set, so it outranks the user's choice.
 */
#include "support/gatewayoptions.h"

#include "support/regkey.h"

#include <new>

namespace {

const WCHAR SettingsKeyName[] = u"LvOstra\\Settings";
const WCHAR MachineGatewayPath[] = u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\UserGateway";

// Bits that live in the word only; an option with any of them re-reads the word.
constexpr DWORD WordBits = 0x10E9;

struct NamedBit {
    DWORD Mask;
    const WCHAR* ValueName;
};
const NamedBit NamedBits[] = {
    {0x100, u"CanLog"},
    {0x200, u"CanAppendToLog"},
    {0x400, u"DebugShow"},
    {0x8000, u"SecureSession.IgnoreCertExpiration"},
    {0x10000, u"SecureSession.AcceptTempServerCert"},
    {0x20000, u"SecureSession.IgnoreCnNoMatch"},
    {0x40000, u"WWWAuthSession.SaveCredentials"},
    {0x80000, u"WWWAuthSession.NTLMLogonPrompt"},
    {0x100000, u"IgnoreMimeType"},
    {0x200000, u"RemoveHtmlTagsFromHttpMsg"},
    {0x400000, u"NoLV15"},
    {0x800000, u"AutoSetWWWAuth"},
    {0x1000000, u"NameClashPromptOnDownload"},
    {0x2000000, u"NameClashPromptOnUpload"},
    {0x4000000, u"UploadAlwaysAsNewDoc"},
    {0x8000000, u"EnableCache"},
    {0x10000000, u"ShowHtmlTags"},
};

// A machine-wide value whose bits 1, 2 and 4 switch up to three option
// bits on.
const DWORD SwitchSources[3] = {0x1, 0x2, 0x4};
struct MachineSwitch {
    const WCHAR* ValueName;
    DWORD Bits[3];
};
// HttpLogOptions = 5 has bits 1 and 4 set and so switches on 0x100 and 0x400. A 0 marks a source
// bit with no option bit behind it.
const MachineSwitch MachineSwitches[] = {
    {u"HttpDumpOptions", {0x1000, 0x2000, 0x4000}},
    {u"HttpLogOptions", {0x100, 0x200, 0x400}},
    {u"HttpSockOptions", {0x80000000, 0x2, 0}},
};
const WCHAR ForbidLeniencyName[] = u"SecureSession.ForbidLeniency";


// Compares whole masks: 0x100 finds CanLog, but 0x300 finds nothing although both of its bits have
// names.
const WCHAR* ValueNameOf(DWORD mask)
{
    for (const NamedBit& Bit : NamedBits)
        if (Bit.Mask == mask)
            return Bit.ValueName;
    return NULL;
}

// The settings key, whose values an option reads as four bytes whatever
// their type.
class SettingsKey : public LVClientRegistryKey {
public:
    SettingsKey() : LVClientRegistryKey(SettingsKeyName) {}

    // ERROR_SUCCESS with the value's first four bytes (zero-extended).
    LSTATUS ReadFourBytes(const WCHAR* valueName, DWORD* out)
    {
        *out = 0;
        LSTATUS Result = Open(KEY_READ);
        if (Result != ERROR_SUCCESS)
            return Result;
        // The type is not asked for. *out was cleared first, so a one-byte value 01 reads as 1;
        // more than four bytes give ERROR_MORE_DATA and then 0.
        DWORD Bytes = sizeof(DWORD);
        Result = RegQueryValueExW(m_key, valueName, NULL, NULL, (LPBYTE)out, &Bytes);
        if (Result != ERROR_SUCCESS)
            *out = 0;
        return Result;
    }
};

}  // namespace

HRESULT GatewayOption::Load()
{
    if (m_key & WordBits) {
        DWORD Before = m_owner->GetWord();
        m_owner->BeginLoad();
        // BeginLoad replaces the whole word, so just this option's bits are taken from the result
        // and the rest put back. Otherwise bits that other options have loaded or set would be
        // lost.
        m_owner->SetWord((Before & ~m_key) | (m_owner->GetWord() & m_key));
        return S_OK;
    }
    const WCHAR* ValueName = ValueNameOf(m_key);
    if (ValueName == NULL)
        return S_OK;
    SettingsKey Key;
    if (Key.Open(KEY_READ) != ERROR_SUCCESS)
        return S_FALSE;
    DWORD Value;
    // A missing value leaves the bits as they are: 0x40000 is set in the initial word, so without
    // a stored SaveCredentials it stays on there.
    if (Key.ReadFourBytes(ValueName, &Value) == ERROR_SUCCESS) {
        DWORD Word = m_owner->GetWord();
        m_owner->SetWord(Value != 0 ? Word | m_key : Word & ~m_key);
    }
    if ((m_key & GatewayOptions_CertLeniencyBits) && GatewayOptions_LeniencyForbidden())
        m_owner->SetWord(m_owner->GetWord() & ~m_key);
    return S_OK;
}

HRESULT GatewayOption::Save()
{
    const WCHAR* ValueName = ValueNameOf(m_key);
    if (ValueName == NULL)
        return S_FALSE;
    SettingsKey Key;
    if (Key.Create() != ERROR_SUCCESS)
        return E_FAIL;
    Key.SetDword(ValueName, IsSet() ? 1 : 0);
    return S_OK;
}

// Returns 1 when the word already has the wanted state, 0 when it was changed. Under the
// prohibition a request to switch a leniency on is handled as one to switch it off.
int GatewayOption::SetValue(int flag)
{
    DWORD Word = m_owner->GetWord();
    if (flag != 0 && (m_key & GatewayOptions_CertLeniencyBits) && GatewayOptions_LeniencyForbidden())
        flag = 0;
    DWORD New = flag != 0 ? Word | m_key : Word & ~m_key;
    if (New == Word)
        return 1;
    m_owner->SetWord(New);
    return 0;
}

int GatewayOption::IsSet() const { return (m_owner->GetWord() & m_key) != 0 ? 1 : 0; }

HRESULT GatewayOptions::GetOption(DWORD mask, GatewayOption** out)
{
    *out = Find(mask);
    if (*out != NULL)
        return S_OK;
    GatewayOption* Option = new (std::nothrow) GatewayOption(mask, this);
    if (Option == NULL)
        return E_OUTOFMEMORY;
    // An option the list does not hold would belong to nobody.
    if (FAILED(Add(Option))) {
        delete Option;
        return E_OUTOFMEMORY;
    }
    *out = Option;
    return S_OK;
}

HRESULT GatewayOptions::BeginLoad()
{
    SettingsKey User;
    DWORD Word = User.QueryDword(u"LibOptions", m_word);
    RegistryKey Machine(HKEY_LOCAL_MACHINE, MachineGatewayPath);
    for (const MachineSwitch& Switch : MachineSwitches) {
        DWORD Value = Machine.QueryDword(Switch.ValueName, 0);
        for (int i = 0; i < 3; i++)
            if (Value & SwitchSources[i])
                Word |= Switch.Bits[i];
    }
    // Comes after the user's word and the switches, since LibOptions may itself carry the bits
    // 0x38000 that have to go.
    if (Machine.QueryDword(ForbidLeniencyName, 0) != 0)
        Word &= ~GatewayOptions_CertLeniencyBits;
    m_word = Word;
    return S_OK;
}

HRESULT GatewayOptions::BeginSave()
{
    SettingsKey User;
    if (User.Create() != ERROR_SUCCESS)
        return E_FAIL;
    User.SetDword(u"LibOptions", m_word);
    return S_OK;
}

int GatewayOptions::IsOn(DWORD mask)
{
    GatewayOption* Option = NULL;
    return SUCCEEDED(GetOption(mask, &Option)) ? Option->GetValue() : 0;
}

void GatewayOptions::Change(DWORD mask, int flag)
{
    GatewayOption* Option = NULL;
    if (FAILED(GetOption(mask, &Option)))
        return;
    Option->Set(flag);
    if (Option->IsChanged()) {
        Option->ClearChanged();
        Option->Save();
    }
}

// Reads the registry on each call, so a changed machine setting counts from the next load or set;
// a missing value means not forbidden.
bool GatewayOptions_LeniencyForbidden()
{
    return RegistryKey(HKEY_LOCAL_MACHINE, MachineGatewayPath).QueryDword(ForbidLeniencyName, 0) != 0;
}
