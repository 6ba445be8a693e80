// The wizard's address page: the server's URL, its proxy (the user's
// preferences, a proxy map, automatic detection) and, on Next, the check
// of the address and the reading of the server's configuration.
#include "servermap/mapwizardpages.h"

#include "servermap/autoproxy.h"
#include "servermap/mapserveradvdlg.h"
#include "servermap/proxydetect.h"
#include "servermap/proxymaps.h"
#include "servermap/serverhistory.h"

#include "outside.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/regkey.h"

#include <cstring>

namespace {
const WCHAR NetworkKey[] = u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network";
constexpr DISPID NoteWindowMethod = 0x1002B;

std::u16string Format(const std::u16string& format, const WCHAR* text)
{
    WCHAR Buffer[512] = {};
    _snwprintf(Buffer, 512, format.c_str(), text);
    return Buffer;
}
}

CMapServer1::CMapServer1(CMapServerWizard* wizard)
    : CPropPage(MapPageAddress), sheet(wizard), addressCombo(NULL), noteWindow(NULL), browserSink(NULL)
{
}

CMapServer1::~CMapServer1()
{
    if (sheet->Data.logonAttempts > 0)
        ServerHistory::Add(url);
    Detach();
}

// Ignores null, a repeat of the last accepted address in whatever case, and anything but http and
// https. The page's url is cut to 127 units, while lastUrl keeps the whole text so that the repeat
// test still matches a longer one.
void CMapServer1::TakeUrl(const WCHAR* text)
{
    if (text == NULL || _wcsicmp(text, lastUrl.c_str()) == 0)
        return;
    if (_wcsnicmp(text, u"http://", 7) != 0 && _wcsnicmp(text, u"https://", 8) != 0)
        return;
    lastUrl = text;
    wcsncpy(url, text, 127);
    url[127] = 0;
}

void CMapServer1::Detach()
{
    if (browserSink != NULL)
        browserSink->Release();
    browserSink = NULL;
}

INT_PTR CMapServer1::OnInitDialog()
{
    CPropPage::OnInitDialog();
    wcsncpy(url, sheet->Data.url, 127);
    url[127] = 0;
    // With no address in the record one is built from the server name: "SSL-files" gives https and
    // the host "files", other names give http and the whole name.
    if (url[0] == 0) {
        std::u16string HostName = sheet->ServerNameOfServer();
        const WCHAR* Name = HostName.c_str();
        if (_wcsnicmp(Name, u"SSL-", 4) == 0)
            _snwprintf(url, 128, u"https://%s", Name + 4);
        else if (wcslen(Name) < 121)
            _snwprintf(url, 128, u"http://%s", Name);
        else
            wcscpy(url, u"http://");
    }
    addressCombo = GetDlgItem(Window, MapAddressCombo);
    FillServerUrlCombo(addressCombo);
    SetWindowTextW(addressCombo, url);
    return 1;
}

// The first call has the utility object create the note window and keeps its handle; later calls
// only replace its text. If creation fails, noteWindow stays NULL and the next call tries again.
void CMapServer1::ShowNote(const std::u16string& text)
{
    if (noteWindow != NULL) {
        SetWindowTextW(noteWindow, text.c_str());
        return;
    }
    LvComPtr<IDispatch> Utility;
    if (FAILED(CoCreateInstance(CLSID_UtilityObject, NULL, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                (void**)Utility.Put())))
        return;
    // The arguments in reverse order, as dispatch takes them.
    VARIANT Args[6];
    for (VARIANT& Arg : Args)
        VariantInit(&Arg);
    // In calling order the parameters therefore read: window, text, true, 0, 30, 10.
    const LONG Numbers[3] = {10, 30, 0};
    for (int i = 0; i < 3; i++) {
        Args[i].vt = VT_I4;
        Args[i].lVal = Numbers[i];
    }
    Args[3].vt = VT_BOOL;
    Args[3].boolVal = VARIANT_TRUE;
    Args[4].vt = VT_BSTR;
    Args[4].bstrVal = SysAllocString(text.c_str());
    Args[5].vt = VT_I4;
    // Window handles carry only 32 significant bits on 64-bit Windows too, so the trip through a
    // LONG loses nothing.
    Args[5].lVal = (LONG)(LONG_PTR)Window;
    DISPPARAMS Params = {Args, NULL, 6, 0};
    VARIANT Result;
    VariantInit(&Result);
    if (SUCCEEDED(Utility->Invoke(NoteWindowMethod, IID_NULL, 0, DISPATCH_METHOD, &Params, &Result, NULL, NULL)) &&
        Result.vt == VT_I4)
        noteWindow = (HWND)(LONG_PTR)Result.lVal;
    VariantClear(&Result);
    VariantClear(&Args[4]);
}

// Sets up the proxy whenever the page comes up, by the ProxyType preference: 1 takes the
// configured host and port, 2 tries a proxy map and then automatic detection, and other values
// turn the proxy off. A preference key that does not open counts as 2.
int CMapServer1::OnSetActive()
{
    MapWizardData& Data = sheet->Data;
    RegistryKey Network(HKEY_CURRENT_USER, NetworkKey);
    bool Open = Network.Open(KEY_READ) == ERROR_SUCCESS;
    DWORD ProxyType = Open ? Network.QueryDword(u"ProxyType", 2) : 2;
    if (ProxyType == 1) {
        WCHAR Host[128] = {};
        if (Open)
            Network.QueryStringOrEmpty(u"ProxyHost", 128, Host);
        DWORD Port = Open ? Network.QueryDword(u"ProxyPort", 0) : 0;
        if (Port == 0)
            Port = 8000;
        if (Host[0] != 0) {
            wcscpy(proxyHost, Host);
            proxyPort = Port;
            _snwprintf(Data.proxyUrl, 128, u"http://%s:%d/", Host, (int)Port);
            Data.useProxy = 1;
            useProxy = true;
            WCHAR Note[256];
            _snwprintf(Note, 256, u"Will connect via proxy server '%s' at port %d.", Host, (int)Port);
            ShowNote(Note);
        }
        proxyResolved = true;
    } else if (ProxyType == 2) {
        WCHAR Host[128] = {};
        DWORD Port = 0;
        if (Data.proxyUrl[0] == 0 && SUCCEEDED(FindProxyMap(url, NULL, 0, Host, &Port))) {
            wcscpy(proxyHost, Host);
            proxyPort = Port;
            proxyResolved = true;
        }
        AutoProxyDiscovery Discovery(url);
        if (Discovery.IsAutoProxyWanted()) {
            bool Allowed = Discovery.ReadIEConfig();
            bool Script = Discovery.ieConfig.lpszAutoConfigUrl != NULL && Discovery.ieConfig.lpszAutoConfigUrl[0] != 0;
            if (Allowed) {
                DetectProxyForUrl(url, 1, 128, 128, Data.proxyUrl, proxyHost, &proxyPort);
                // Marks detection to be run again in OnKillActive, since the address may still be
                // edited on this page.
                Data.autoProxyPending = 1;
                ShowNote(MapWizardString(Script ? 5562 : 5557));
            } else if (Script) {
                ShowNote(MapWizardString(5558));
            }
        }
        proxyResolved = true;
    } else {
        proxyHost[0] = 0;
        proxyPort = 0;
        Data.useProxy = 0;
        useProxy = false;
        proxyResolved = true;
    }
    SetWindowTextW(addressCombo, url);
    sheet->SetWizardButtons(PSWIZB_NEXT);
    return CPropPage::OnSetActive();
}

// Works in a fixed order: take the typed address, apply it to the map, reset the wizard if the
// address changed, settle the proxy and only then read the server configuration. It returns 0 when
// the address is not accepted or the configuration cannot be read, and 1 otherwise.
int CMapServer1::OnKillActive()
{
    MapWizardData& Data = sheet->Data;
    GetWindowTextW(addressCombo, url, 128);
    if (!ApplyToServerMap(Data)) {
        MessageBoxW(Window, MapWizardString(5459).c_str(), MapWizardString(5460).c_str(), MB_OK);
        return 0;
    }
    if (changed)
        sheet->ResetForNewAddress();
    if (Data.autoProxyPending && !sheet->IsServerKnown()) {
        // The mark is cleared before the attempt and set again only on success, so a detection
        // that found nothing is not repeated until OnSetActive asks for it.
        Data.autoProxyPending = 0;
        HRESULT Found = DetectProxyForUrl(url, 1, 128, 128, Data.proxyUrl, proxyHost, &proxyPort);
        if (Found != E_NOTIMPL) {
            std::u16string Text;
            if (Found == 0) {
                useProxy = true;
                Data.useProxy = 1;
                Data.autoProxyPending = 1;
                Text = Format(MapWizardString(5559), Data.proxyUrl);
            } else if (Found == 1) {
                Text = MapWizardString(5560);
            } else if (Found == E_FAIL) {
                Text = MapWizardString(5561);
            }
            ShowNote(Text);
        }
    }
    if (complete && !sheet->IsServerKnown()) {
        if (FAILED(sheet->ReadServerConfiguration()))
            return 0;
        sheet->ServerInfoRead();
    }
    if (sheet->IsServerKnown() && noteWindow != NULL) {
        DestroyWindow(noteWindow);
        // A NULL handle makes the next ShowNote create a new window instead of writing to the
        // destroyed one.
        noteWindow = NULL;
    }
    return 1;
}

void CMapServer1::RunAdvancedDialog()
{
    MapWizardData& Data = sheet->Data;
    ResolveProxy();
    CMapServerAdvDlg* Dialog;
    CMapServerAdvDlg2* ProxyDialog = NULL;
    if (!Data.proxyDialog) {
        Dialog = new CMapServerAdvDlg(Window);
    } else {
        WCHAR Address[128] = {};
        GetWindowTextW(addressCombo, Address, 128);
        Dialog = ProxyDialog = new CMapServerAdvDlg2(Window, Address);
    }
    // Before the dialog, an unmade choice shows as 2 when autoLogon is 1 and as 0 otherwise; a
    // made one shows as 1 for autoLoginType 2 and as 0 for the rest. On the way back 2 withdraws
    // the choice, 0 sets the type to 0 and 1 leaves the type alone.
    if (!Data.autoLoginChosen)
        Dialog->logonChoice = Data.autoLogon == 1 ? 2 : 0;
    else
        Dialog->logonChoice = Data.autoLoginType == 2 ? 1 : 0;
    if (Dialog->DoModal() == 1) {
        if (Dialog->logonChoice == 2) {
            Data.autoLoginChosen = 0;
        } else {
            if (Dialog->logonChoice == 0)
                Data.autoLoginType = 0;
            Data.autoLoginChosen = 1;
        }
        if (ProxyDialog != NULL) {
            // Without a special proxy the map entry is written with a null host and port 0, and
            // the page's own proxy state is left untouched.
            if (!ProxyDialog->specialProxy) {
                SetProxyMap(ProxyDialog->address.c_str(), NULL, 0);
            } else {
                SetProxyMap(ProxyDialog->address.c_str(), ProxyDialog->proxyHost, ProxyDialog->proxyPort);
                // Port 0 means no proxy here: both useProxy flags are turned off and the URL is
                // emptied.
                Data.useProxy = ProxyDialog->proxyPort != 0;
                if (ProxyDialog->proxyPort != 0)
                    _snwprintf(Data.proxyUrl, 128, u"http://%s:%d", ProxyDialog->proxyHost,
                               (int)ProxyDialog->proxyPort);
                else
                    Data.proxyUrl[0] = 0;
                useProxy = Data.useProxy != 0;
                proxyPort = ProxyDialog->proxyPort;
                wcscpy(proxyHost, ProxyDialog->proxyHost);
                proxyResolved = true;
                // The explicit setting wins: with the mark left on, OnKillActive could run the
                // detection and overwrite it.
                Data.autoProxyPending = 0;
            }
        }
    }
    delete Dialog;
}

INT_PTR CMapServer1::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (LOWORD(wParam) == MapAdvancedButton && HIWORD(wParam) == BN_CLICKED) {
        RunAdvancedDialog();
        return 1;
    }
    if (LOWORD(wParam) == MapAddressCombo && HIWORD(wParam) == CBN_SETFOCUS) {
        // Typing goes after the address rather than over it.
        SendMessageW(addressCombo, CB_SETEDITSEL, 0, MAKELPARAM(-1, -1));
        return 1;
    }
    return CPropPage::OnCommand(wParam, lParam);
}

// A double click on the note, or on a strip near the bottom while there is none, opens the
// Internet control panel; with a client height of 300 the strip runs from 200 up to 240.
INT_PTR CMapServer1::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg != WM_LBUTTONDBLCLK)
        return CPropPage::OnMessage(msg, wParam, lParam);
    POINT At = {(short)LOWORD(lParam), (short)HIWORD(lParam)};
    RECT Band;
    if (noteWindow != NULL) {
        GetWindowRect(noteWindow, &Band);
        MapWindowPoints(NULL, Window, (POINT*)&Band, 2);
    } else {
        GetClientRect(Window, &Band);
        Band.top = Band.bottom - 100;
        Band.bottom -= 60;
    }
    if (At.x >= Band.left && At.x < Band.right && At.y >= Band.top && At.y < Band.bottom)
        ShellExecuteW(Window, NULL, u"inetcpl.cpl", u",4", NULL, SW_SHOWNORMAL);
    return 1;
}
