// The review of the server maps' refresh rates (refreshreview.h).
#include "prefs/refreshreview.h"

#include "prefs/listview.h"
#include "prefs/prefsdriver.h"
#include "prefs/propsheet.h"
#include "prefs/servermaps.h"

#include "support/bstring.h"
#include "support/variantholder.h"

#include <functional>

namespace {
// Lists the refresh rate that each server map's settings prescribe and, on reload, fetches the
// rates again and applies them. OnInitDialog fills the list with a row per map from the stored
// settings and keeps the store; QueryServers walks the same store, asks each server for its
// record, and finds the row again by the instance id kept as its item data. Both get their text
// from DescribeRate, which reads the value, parses it with ParseRefreshRate and, only when asked,
// passes it to the driver and the console.
enum : int { IdServers = 501, IdReload = 502, IdProgress = 503 };
// UpdateUserInfo: the user's record with the administrator's settings.
constexpr LONG FetchUserRecord = 0x118;
constexpr int HighestRate = 32767;

LONG InstanceId(IServer* Server)
{
    LONG Id = 0;
    Server->get_InstanceId(&Id);
    return Id;
}

// The prescribed rate's text: S_OK, S_FALSE without one, else the error.
HRESULT PrescribedRate(IServer* Server, WString& Text)
{
    LvBstr Set(u"AdminCfg"), Id(u"autorefresh_interval");
    LvComPtr<IPropCollection> Props;
    if (FAILED(Server->get_CustomProps(Set.Get(), Props.Put())) || !Props)
        return S_FALSE;
    LONG Loaded = 0;
    Props->Load(&Loaded);
    LvComPtr<ICustomProp> Prop;
    if (FAILED(Props->Find(Id.Get(), Prop.Put())) || !Prop)
        return S_FALSE;
    LvVariant Value;
    HRESULT Result = Prop->get_Value(&Value.Value);
    // E_FAIL from the property counts as no value; other failures go to the caller as errors.
    if (Result == E_FAIL)
        return S_FALSE;
    if (FAILED(Result))
        return Result;
    if (Value.Value.vt != VT_BSTR || Value.Value.bstrVal == NULL || Value.Value.bstrVal[0] == 0)
        return S_FALSE;
    Text.Assign(Value.Value.bstrVal);
    return S_OK;
}

}

// "-1" gives -1, "-0" gives 0, and "32768" passes the loop but fails the range check; an empty
// text, a lone minus, a blank or a plus sign gives FALSE. Seconds is written only on success, and
// Text must not be null.
BOOL ParseRefreshRate(const WCHAR* Text, int& Seconds)
{
    const WCHAR* C = Text;
    bool Negative = *C == u'-';
    if (Negative)
        C++;
    if (*C == 0)
        return FALSE;
    long Value = 0;
    for (; *C != 0; C++) {
        // Checking Value before it is multiplied keeps it at 327679 or less, so a long row of
        // digits cannot overflow.
        if (*C < u'0' || *C > u'9' || Value > HighestRate)
            return FALSE;
        Value = Value * 10 + (*C - u'0');
    }
    if (Negative)
        Value = -Value;
    if (Value < -1 || Value > HighestRate)
        return FALSE;
    Seconds = (int)Value;
    return TRUE;
}

BOOL ServerPrescribesRefreshRate()
{
    LONG Loaded = -1;
    LvComPtr<IStore> Store = LoadServerStore(Loaded);
    BOOL Found = FALSE;
    if (Store)
        ForEachServerMap(Store.Get(), [&](IServer* Server) {
            WString Text;
            // A non-empty text is enough, even one that ParseRefreshRate would reject; the walk
            // stops at the first map that has one.
            Found = PrescribedRate(Server, Text) == S_OK;
            return !Found;
        });
    return Found;
}

AdminRefreshConfigReviewDlg::AdminRefreshConfigReviewDlg(HWND Owner)
    : CMyDialog(500, PrefsInstance, Owner), m_owner(Owner)
{
}

BOOL AdminRefreshConfigReviewDlg::OnInitDialog()
{
    HWND List = GetDlgItem(m_window, IdServers);
    LVCOLUMNW Column = {};
    Column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    for (auto [Index, Title, Width] : {std::tuple{0, u"Lumavault server", 200}, {1, u"Refresh rate", 164}}) {
        Column.cx = Width;
        Column.pszText = (LPWSTR)Title;
        Column.iSubItem = Index;
        SendMessageW(List, LVM_INSERTCOLUMNW, (WPARAM)Index, (LPARAM)&Column);
    }
    LONG Loaded = -1;
    Store = LoadServerStore(Loaded);
    if (!Store)
        return TRUE;
    ForEachServerMap(Store.Get(), [&](IServer* Server) {
        LVITEMW Item = {};
        Item.mask = LVIF_TEXT | LVIF_PARAM;
        // An index past the end appends the row; the row number the list returns is used for the
        // second column.
        Item.iItem = 0x7FFFFFFF;
        WString Name(ServerMapName(Server).c_str());
        Item.pszText = (LPWSTR)Name.GetText();
        Item.lParam = InstanceId(Server);
        int Row = (int)SendMessageW(List, LVM_INSERTITEMW, 0, (LPARAM)&Item);
        WString Rate;
        if (Row >= 0 && SUCCEEDED(DescribeRate(Server, FALSE, Rate)))
            ListView_SetText(List, Row, 1, Rate.GetText());
        return true;
    });
    return TRUE;
}

BOOL AdminRefreshConfigReviewDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (LOWORD(wParam) == IdReload) {
        QueryServers();
        return TRUE;
    }
    return CMyDialog::OnCommand(wParam, lParam);
}

void AdminRefreshConfigReviewDlg::QueryServers()
{
    if (!Store)
        return;
    HWND List = GetDlgItem(m_window, IdServers);
    ForEachServerMap(Store.Get(), [&](IServer* Server) {
        WString Progress;
        Progress.Format(u"Contacting %s...", ServerMapName(Server).c_str());
        SetDlgItemTextW(m_window, IdProgress, Progress.GetText());
        LONG Result = -1;
        WString Rate;
        // A server that cannot be asked, or a rate the driver refuses, leaves the row's old text
        // standing.
        if (SUCCEEDED(Server->UpdateUserInfo(FetchUserRecord, &Result)) && Result == 0 &&
            SUCCEEDED(DescribeRate(Server, TRUE, Rate))) {
            LVFINDINFOW Find = {};
            Find.flags = LVFI_PARAM;
            Find.lParam = InstanceId(Server);
            int Row = (int)SendMessageW(List, LVM_FINDITEMW, (WPARAM)-1, (LPARAM)&Find);
            if (Row >= 0)
                ListView_SetText(List, Row, 1, Rate.GetText());
        }
        SetDlgItemTextW(m_window, IdProgress, u"");
        return true;
    });
}

HRESULT AdminRefreshConfigReviewDlg::DescribeRate(IServer* Server, BOOL Apply, WString& Text)
{
    WString Value;
    HRESULT Found = PrescribedRate(Server, Value);
    if (FAILED(Found))
        return Found;
    // This returns before the Apply step, so a missing rate sends nothing, whereas a prescribed
    // "0" shows the same text but is sent as 0.
    if (Found == S_FALSE) {
        Text.Assign(u"(Not Specified)");
        return 1;
    }
    // A rate outside -1..32767, or no number, is shown as invalid and set nowhere.
    int Seconds = 0;
    if (!ParseRefreshRate(Value.GetText(), Seconds)) {
        Text.Assign(u"(Invalid Rate)");
        return 0;
    }
    HRESULT Status = S_OK;
    if (Apply) {
        WString Name(ServerMapName(Server).c_str());
        // The cast turns -1 into 65535, which no valid rate reaches, since the parser stops at
        // 32767.
        Status = PrefsDriverSetServerParam(Name.GetText(), (USHORT)Seconds);
        if (SUCCEEDED(Status))
            NotifyConsoleAutorefresh(m_owner, Seconds, (DWORD)InstanceId(Server), Name.GetText());
    }
    // The text is set even when the driver call failed; only Status tells the caller.
    if (Seconds == -1)
        Text.Assign(u"(Refresh Disabled)");
    else if (Seconds == 0)
        Text.Assign(u"(Not Specified)");
    else
        Text.Format(u"Every %d seconds", Seconds);
    return Status;
}
