#include "console/productevents.h"

#include "support/productkeys.h"


namespace {

constexpr WORD CategoryText = 1;
constexpr WORD CategoryWip = 7;
constexpr WORD TagWebCheckoutRecord = 0x5257;    // "WR"
constexpr WORD TagLogFolder = 0x474C;            // "LG"
constexpr DWORD EventLog = 0x8000;

// The only values a sender may set: those the web check-out reads.
const WCHAR* const WebCheckoutValues[] = {u"LogFolder", u"ForceEditVerb"};

bool AllowedWebCheckoutValue(const std::u16string& SubKey, const std::u16string& Name)
{
    if (_wcsicmp(SubKey.c_str(), u"WebCheckout") != 0)
        return false;
    for (const WCHAR* Allowed : WebCheckoutValues)
        if (_wcsicmp(Name.c_str(), Allowed) == 0)
            return true;
    return false;
}

// As _wtol: blanks, a sign, the digits up to the first other character.
long LongOf(const std::u16string& Text)
{
    size_t At = Text.find_first_not_of(u" \t");
    if (At == std::u16string::npos)
        return 0;
    bool Negative = Text[At] == u'-';
    if (Text[At] == u'-' || Text[At] == u'+')
        At++;
    unsigned long Value = 0;
    for (; At < Text.size() && Text[At] >= u'0' && Text[At] <= u'9'; At++)
        Value = Value * 10 + (unsigned long)(Text[At] - u'0');
    return Negative ? -(long)Value : (long)Value;
}

DWORD WriteValue(HKEY Key, const WCHAR* Name, DWORD Type, const void* Data, DWORD Bytes)
{
    return (DWORD)RegSetValueExW(Key, Name, 0, Type, (const BYTE*)Data, Bytes);
}

}

DWORD ParseWebCheckoutRecord(ProtoFrame* Frame, const std::u16string& Text)
{
    size_t KeyEnd = Text.find(u'\t');
    size_t NameEnd = KeyEnd == std::u16string::npos ? KeyEnd : Text.find(u'\t', KeyEnd + 1);
    size_t TypeEnd = NameEnd == std::u16string::npos ? NameEnd : Text.find(u':', NameEnd + 1);
    if (TypeEnd == std::u16string::npos)
        return ERROR_INVALID_PARAMETER;
    std::u16string SubKey = Text.substr(0, KeyEnd), Name = Text.substr(KeyEnd + 1, NameEnd - KeyEnd - 1),
                   Type = Text.substr(NameEnd + 1, TypeEnd - NameEnd - 1), Data = Text.substr(TypeEnd + 1);
    if (Type != u"SZ" && Type != u"DW")
        return ERROR_INVALID_PARAMETER;
    if (!AllowedWebCheckoutValue(SubKey, Name))
        return ERROR_ACCESS_DENIED;
    const WCHAR* Sid = Frame->GetUserSidString();
    LowIntegrityPreferencesKey Key(Sid ? Sid : u"", SubKey.c_str());
    if (Key.GetHandle() == NULL) {
        if (DWORD Created = (DWORD)Key.Create())
            return Created;
    }
    if (Type == u"SZ")
        return WriteValue(Key.GetHandle(), Name.c_str(), REG_SZ, Data.c_str(),
                          (DWORD)((Data.size() + 1) * sizeof(WCHAR)));
    DWORD Number = (DWORD)LongOf(Data);
    return WriteValue(Key.GetHandle(), Name.c_str(), REG_DWORD, &Number, sizeof Number);
}

void ProductEvents::OnProductEvent(ProtoFrame* Frame, WPARAM wParam, LPARAM lParam)
{
    WORD Category = (WORD)(wParam & 0xFFFF);
    if (Category == CategoryWip)
        Frame->LogFormat(EventLog, u"WIP_EVENT: WP=%X, LP=%X", (DWORD)wParam, (DWORD)lParam);
    else if (Category == CategoryText)
        OnText(Frame, (WORD)((wParam >> 16) & 0xFFFF), lParam);
}

void ProductEvents::OnText(ProtoFrame* Frame, WORD Tag, LPARAM lParam)
{
    WCHAR Character = (WCHAR)(lParam & 0xFFFF);
    WORD Index = (WORD)((lParam >> 16) & 0xFFFF);
    if (Character != 0) {
        if (Index == 0) {
            m_text.clear();
            m_overflow = false;
        }
        if (m_text.size() < ProductEventTextChars)
            m_text += Character;
        else
            m_overflow = true;
        return;
    }
    std::u16string Text;
    Text.swap(m_text);
    if (m_overflow) {
        m_overflow = false;
        Frame->LogFormat(EventLog, u"%c%c> text over %d characters dropped", Tag & 0xFF, Tag >> 8,
                         (int)ProductEventTextChars);
        return;
    }
    Frame->LogFormat(EventLog, u"%c%c> %s", Tag & 0xFF, Tag >> 8, Text.c_str());
    if (Tag == TagWebCheckoutRecord) {
        ParseWebCheckoutRecord(Frame, Text);
    } else if (Tag == TagLogFolder) {
        size_t Slash = Text.rfind(u'\\');
        if (Slash != std::u16string::npos)
            Text.resize(Slash + 1);
        PreferencesKey(u"WebCheckout").SetString(Text.c_str(), u"LogFolder");
        const WCHAR* Sid = Frame->GetUserSidString();
        LowIntegrityPreferencesKey(Sid ? Sid : u"", u"WebCheckout").SetString(Text.c_str(), u"LogFolder");
    }
}
