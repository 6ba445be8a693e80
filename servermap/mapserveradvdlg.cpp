// The wizard's advanced settings dialogs (mapserveradvdlg.h).
#include "servermap/mapserveradvdlg.h"

#include "support/lvsupcore.h"

#include <vector>

namespace {
// Each value here is named after a server address and holds the proxy for it as "host" or
// "host:port".
const WCHAR ProxyMapsKey[] = u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network\\ProxyMaps";
// Limits how many registry values FillHostList looks at.
constexpr DWORD MaxProxyMaps = 128;
// Used for a proxy whose port is not given, both when the list is read and when the dialog is
// closed with OK.
constexpr DWORD DefaultPort = 8000;
constexpr DWORD HighestPort = 65535;

// A decimal port that does not wrap: digits only (blanks around them
// allowed), else or above the highest port the answer is false.
bool ParsePort(const std::u16string& text, ULONGLONG& port)
{
    port = 0;
    bool Digits = false;
    for (char16_t C : text) {
        if (C == u' ')
            continue;
        if (C < u'0' || C > u'9')
            return false;
        Digits = true;
        port = port * 10 + (C - u'0');
        // Checking after each digit keeps the number small: the largest value reached is 65535 *
        // 10 + 9, far below where the type would wrap.
        if (port > HighestPort)
            return false;
    }
    // Empty or blank text is accepted with port 0. The callers give that 0 its meaning:
    // FillHostList shows it as an empty field and OnOK replaces it with the default port.
    return Digits || text.find_first_not_of(u' ') == std::u16string::npos;
}

// Whether a proxy map's name is the address: equal without regard to case,
// or one of the two has a trailing slash that the other lacks.
bool SameAddress(const std::u16string& name, const std::u16string& address)
{
    const std::u16string& Shorter = name.size() <= address.size() ? name : address;
    const std::u16string& Longer = name.size() <= address.size() ? address : name;
    if (Longer.size() == Shorter.size())
        return _wcsicmp(Longer.c_str(), Shorter.c_str()) == 0;
    return Longer.size() == Shorter.size() + 1 && Longer.back() == u'/' &&
           _wcsnicmp(Longer.c_str(), Shorter.c_str(), Shorter.size()) == 0;
}

// Reads at most chars - 1 characters, since the count includes the terminator.
std::u16string ControlText(HWND dialog, int id, int chars)
{
    std::u16string Text((size_t)chars, u'\0');
    GetDlgItemTextW(dialog, id, Text.data(), chars);
    // Returning through c_str() ends the string at its first null. Returning Text itself would
    // keep the padding, and then the empty() test and the comparison with noneText in OnOK would
    // fail.
    return Text.c_str();
}
}

CMapServerAdvDlg::CMapServerAdvDlg(HWND parent) : CMapServerAdvDlg(AdvancedTemplate, parent) {}

CMapServerAdvDlg::CMapServerAdvDlg(UINT templateId, HWND parent)
    : CMyDialog(templateId, LvsupModuleCore.ResourceModule, parent), logonChoice(0)
{
}

// Shows whatever logonChoice holds, so a caller can preset it between construction and DoModal.
BOOL CMapServerAdvDlg::OnInitDialog()
{
    CheckDlgButton(m_window, AdvancedLogon, logonChoice);
    return TRUE;
}

BOOL CMapServerAdvDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (LOWORD(wParam) == AdvancedLogon && HIWORD(wParam) == BN_CLICKED) {
        // The member follows the click itself and not OK, so after a cancelled dialog it may hold
        // a changed value; DoModal's answer tells the two cases apart.
        logonChoice = IsDlgButtonChecked(m_window, AdvancedLogon);
        return TRUE;
    }
    return CMyDialog::OnCommand(wParam, lParam);
}

CMapServerAdvDlg2::CMapServerAdvDlg2(HWND parent, const WCHAR* addressText)
    : CMapServerAdvDlg(AdvancedProxyTemplate, parent), hostCombo(NULL),
      address(addressText != NULL ? addressText : u""), specialProxy(false), proxyPort(0), proxyHost()
{
}

// The order matters: noneText and hostCombo must be set before FillHostList uses them, and the
// port can be shown only after an entry has been selected.
BOOL CMapServerAdvDlg2::OnInitDialog()
{
    CMapServerAdvDlg::OnInitDialog();
    WCHAR None[64] = {};
    LoadStringW(LvsupModuleCore.ResourceModule, 5570, None, 64);
    noneText = None;
    hostCombo = GetDlgItem(m_window, AdvancedProxyHost);
    specialProxy = FillHostList() == 1;
    CheckRadioButton(m_window, AdvancedAutoProxy, AdvancedSpecialProxy,
                     specialProxy ? AdvancedSpecialProxy : AdvancedAutoProxy);
    ShowSelectedPort();
    EnableProxyFields();
    return TRUE;
}

// Offers each distinct proxy host of the user's maps once and selects the one that belongs to this
// server's address. Without the registry key the list stays empty, even without the "none" entry.
int CMapServerAdvDlg2::FillHostList()
{
    HKEY Key = NULL;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, ProxyMapsKey, 0, KEY_READ, &Key) != ERROR_SUCCESS)
        return 0;
    // This entry gets no item data, so its port reads as 0 and ShowSelectedPort leaves the port
    // field empty.
    SendMessageW(hostCombo, CB_ADDSTRING, 0, (LPARAM)noneText.c_str());
    std::u16string Found;
    for (DWORD i = 0; i < MaxProxyMaps; i++) {
        WCHAR Name[128] = {};
        DWORD NameChars = 128;
        // The buffer has 129 characters but the registry may fill only 256 bytes, that is 128 of
        // them. The last one stays 0, which ends the scan below even if the stored text lacks a
        // terminator.
        WCHAR Data[129] = {};
        DWORD DataBytes = 256;
        DWORD Type = 0;
        if (RegEnumValueW(Key, i, Name, &NameChars, NULL, &Type, (BYTE*)Data, &DataBytes) != ERROR_SUCCESS)
            break;
        if (Type != REG_SZ || Name[0] == 0)
            continue;
        std::u16string Value;
        for (const WCHAR* C = Data; *C != 0; C++)
            if (*C != u' ')
                Value += *C;
        std::u16string Host = noneText;
        // "proxy:3128" gives the host "proxy" with port 3128, and "proxy" alone gives port 8000.
        if (Value != noneText) {
            size_t Colon = Value.find(u':');
            Host = Value.substr(0, Colon);
            ULONGLONG Port = DefaultPort;
            // A port that is no number in range stays unreadable: 0, shown empty.
            if (Colon != std::u16string::npos && !ParsePort(Value.substr(Colon + 1), Port))
                Port = 0;
            // A host that occurs in several maps keeps the port of the first one; the search
            // ignores case.
            if (!Host.empty() &&
                SendMessageW(hostCombo, CB_FINDSTRINGEXACT, (WPARAM)-1, (LPARAM)Host.c_str()) == CB_ERR) {
                LRESULT At = SendMessageW(hostCombo, CB_ADDSTRING, 0, (LPARAM)Host.c_str());
                if (At >= 0)
                    SendMessageW(hostCombo, CB_SETITEMDATA, (WPARAM)At, (LPARAM)Port);
            }
        }
        if (Found.empty() && SameAddress(Name, address))
            Found = Host;
    }
    RegCloseKey(Key);
    SendMessageW(hostCombo, CB_LIMITTEXT, 128, 0);
    if (Found.empty())
        return 0;
    // The entry is looked up by its text after the loop, because positions noted while adding
    // could shift if the box sorts its entries.
    LRESULT At = SendMessageW(hostCombo, CB_FINDSTRINGEXACT, (WPARAM)-1, (LPARAM)Found.c_str());
    if (At < 0)
        return 0;
    SendMessageW(hostCombo, CB_SETCURSEL, (WPARAM)At, 0);
    return 1;
}

// No selection and port 0 both give an empty field, never the text "0".
void CMapServerAdvDlg2::ShowSelectedPort()
{
    LRESULT At = SendMessageW(hostCombo, CB_GETCURSEL, 0, 0);
    LRESULT Port = At >= 0 ? SendMessageW(hostCombo, CB_GETITEMDATA, (WPARAM)At, 0) : 0;
    WCHAR Text[16] = {};
    if (Port > 0)
        _snwprintf(Text, 16, u"%u", (unsigned)Port);
    SetDlgItemTextW(m_window, AdvancedProxyPort, Text);
}

void CMapServerAdvDlg2::EnableProxyFields()
{
    EnableWindow(hostCombo, specialProxy);
    EnableWindow(GetDlgItem(m_window, AdvancedProxyPort), specialProxy);
}

BOOL CMapServerAdvDlg2::OnCommand(WPARAM wParam, LPARAM lParam)
{
    int Id = LOWORD(wParam);
    if ((Id == AdvancedAutoProxy || Id == AdvancedSpecialProxy) && HIWORD(wParam) == BN_CLICKED) {
        specialProxy = IsDlgButtonChecked(m_window, AdvancedSpecialProxy) == BST_CHECKED;
        EnableProxyFields();
        return TRUE;
    }
    if (Id == AdvancedProxyHost && HIWORD(wParam) == CBN_SELCHANGE) {
        // At this notification the box already reports the new selection, so the port can be read
        // directly.
        ShowSelectedPort();
        return TRUE;
    }
    return CMapServerAdvDlg::OnCommand(wParam, lParam);
}

// With the automatic proxy chosen, proxyHost and proxyPort are left untouched, so the caller must
// look at specialProxy first. Otherwise both are set together, and only after the input has
// passed.
void CMapServerAdvDlg2::OnOK()
{
    if (specialProxy) {
        std::u16string Host = ControlText(m_window, AdvancedProxyHost, 128);
        ULONGLONG Port = 0;
        if (Host.empty() || !ParsePort(ControlText(m_window, AdvancedProxyPort, 16), Port)) {
            MessageBeep(MB_OK);
            return;
        }
        if (Host == noneText) {
            Host.clear();
            Port = 0;
        } else if (Port == 0) {
            // An empty port field and a typed 0 both arrive here as 0 and become 8000.
            Port = DefaultPort;
        }
        wcsncpy(proxyHost, Host.c_str(), 127);
        // wcsncpy writes no terminator when the host fills all 127 characters.
        proxyHost[127] = 0;
        proxyPort = (DWORD)Port;
    }
    EndDialog(1);
}
