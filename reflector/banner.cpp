/*
 * Shows a small dialog saying which prompt is waiting, and brings that prompt to the front. Its
 * text depends on the banner kind: a string resource, or for check-ins the title cut from a local
 * HTML form, with character references decoded through a lookup table. The same text is then the
 * search key: a timer looks for a top-level dialog whose title contains it, makes that dialog
 * topmost, and on later ticks asks for it to become the foreground window. The text must therefore
 * be settled before the timer starts.
 */
#include "reflector/banner.h"

#include "support/lvsupcore.h"

namespace {

constexpr UINT_PTR BannerTimer = 1;
constexpr int BannerRounds = 5;

const char DefaultEntityTable[] = "<tr>\t<td>&#252;</td>\t<td>&amp;#252;</td>\t<td>&amp;uuml;</td></tr>";

bool IsBlank(WCHAR c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

}  // namespace

BOOL WHTMLInnerString::LookupEntity(const WCHAR* name, int length, WCHAR* character)
{
    if (!m_tableRead) {
        // Set before the attempt, so a file that cannot be read is tried only once per object and
        // the built-in row serves from then on.
        m_tableRead = true;
        WCHAR Path[MAX_PATH + 32];
        int Folder = LvsupModuleCore.CopyDataFolder(Path, MAX_PATH);
        bool Read = false;
        if (Folder != 0) {
            // Folder is used as the path's length, so the name lands at its end. The 32 extra
            // characters of Path hold the 28 of the name and the closing zero.
            wcscpy(Path + Folder, u"\\HTMLEscapeCharacterList.htm");
            Read = SUCCEEDED(m_table.GetFileContent(Path));
        }
        if (!Read)
            m_table.Assign(DefaultEntityTable);
    }
    AString Name;
    Name.AssignWideN(name, length);
    AString Cell;
    // With the built-in row, "uuml" finds the cell "<td>&amp;uuml;</td>", goes back to that row's
    // "<tr>", and reads 252 from its "<td>&#252;</td>" cell.
    Cell.Format("<td>&amp;%s;</td>", Name.GetText());
    const char* Table = m_table.GetText();
    const char* At = strstr(Table, Cell.GetText());
    if (At == NULL)
        return FALSE;
    // The row of that cell begins at the last "<tr>" before it.
    const char* Row = NULL;
    for (const char* Next = strstr(Table, "<tr>"); Next != NULL && Next < At; Next = strstr(Next + 4, "<tr>"))
        Row = Next;
    if (Row == NULL)
        return FALSE;
    const char* Number = strstr(Row, "<td>&#");
    if (Number == NULL || Number > At)
        return FALSE;
    Number += 6;
    unsigned Value = 0;
    const char* Digit = Number;
    for (; *Digit >= '0' && *Digit <= '9' && Value <= 0xFFFF; Digit++)
        Value = Value * 10 + (unsigned)(*Digit - '0');
    // Refuses a cell without digits, a number too large for one WCHAR, and digits not followed
    // directly by the end of the cell.
    if (Digit == Number || Value > 0xFFFF || strncmp(Digit, ";</td>", 6) != 0)
        return FALSE;
    *character = (WCHAR)Value;
    return TRUE;
}

void WHTMLInnerString::DecodeEntities()
{
    const WCHAR* Text = GetText();
    if (Text == NULL || wcschr(Text, u'&') == NULL)
        return;
    // The result is built apart from the original, so the early return on an unknown name leaves
    // this text untouched.
    WString Out;
    const WCHAR* Cursor = Text;
    while (*Cursor != 0) {
        const WCHAR* Amp = wcschr(Cursor, u'&');
        if (Amp == NULL) {
            Out.Append(Cursor);
            break;
        }
        Out.Append(WString(Cursor, (int)(Amp - Cursor)).GetText());
        const WCHAR* Semi = wcschr(Amp + 1, u';');
        if (Semi == NULL) {
            Out.Append(u"&");
            Cursor = Amp + 1;
            continue;
        }
        WCHAR Character[2] = {0, 0};
        if (!LookupEntity(Amp + 1, (int)(Semi - Amp - 1), &Character[0]))
            return;
        Out.Append(Character);
        // Decoding goes on after the semicolon and never rereads its output, so with "amp" in the
        // table "&amp;uuml;" becomes "&uuml;" and stays so.
        Cursor = Semi + 1;
    }
    Out.MoveTo(*this);
}

HRESULT GetCheckinFormTitle(const WCHAR* form, WHTMLInnerString& title)
{
    WCHAR Path[MAX_PATH + 64];
    int Folder = LvsupModuleCore.CopyDataFolder(Path, MAX_PATH);
    if (Folder == 0)
        return E_INVALIDARG;
    WString File;
    File.Format(u"%s\\Scripts\\Forms\\LvWebCheckinUI\\%s.htm", Path, form);
    AString Page;
    HRESULT Hr = Page.GetFileContent(File.GetText());
    if (FAILED(Hr))
        return Hr;
    const char* Start = strstr(Page.GetText(), "<TITLE>");
    // A missing start or end tag both leave End NULL. The search is case-sensitive, and 7 is the
    // length of "<TITLE>".
    const char* End = Start != NULL ? strstr(Start + 7, "</TITLE>") : NULL;
    if (End == NULL)
        return E_FAIL;
    Start += 7;
    AString Narrow;
    Narrow.AssignN(Start, (int)(End - Start));
    title.AssignAnsi(Narrow.GetText());
    title.DecodeEntities();
    const WCHAR* Text = title.GetText();
    // Trimming follows decoding, so blanks that came from references go too. A title of blanks
    // alone ends up empty, still with S_OK.
    int First = 0, Last = title.GetLength();
    while (First < Last && IsBlank(Text[First]))
        First++;
    while (Last > First && IsBlank(Text[Last - 1]))
        Last--;
    WString Trimmed(Text + First, Last - First);
    Trimmed.MoveTo(title);
    return S_OK;
}

// The host is kept as a plain pointer and not owned. It must still exist when the dialog opens,
// because its flags are read then.
PlvSimpleDlg2::PlvSimpleDlg2(ProtoFrame* host, int kind) : m_kind(kind), m_host(host) {}

PlvSimpleDlg2::~PlvSimpleDlg2() = default;

HWND PlvSimpleDlg2::Open(HWND owner)
{
    return Create(IDD_K2UBANNER, owner);
}

BOOL PlvSimpleDlg2::OnInitDialog()
{
    switch (m_kind) {
    case PlvBannerConnect: m_text.LoadModuleResourceText(202); break;
    case PlvBannerUserLogon: m_text.LoadModuleResourceText(203); break;
    case PlvBannerNewFileCheckin: GetCheckinFormTitle(u"DocCheckin", m_text); break;
    case PlvBannerVersionCheckin: GetCheckinFormTitle(u"DocVersionCheckin", m_text); break;
    case PlvBannerJ5Logon: m_text.LoadModuleResourceText(201); break;
    default: break;
    }
    // Covers kinds without a text of their own as well as a form title that could not be read,
    // whose error is dropped above.
    if (m_text.IsEmpty())
        m_text.LoadModuleResourceText(101);
    SetDlgItemTextW(m_hWnd, IDC_K2UBANNER_TEXT, m_text.GetText());
    if (!(m_host->GetFlags() & K2UFRAME_NOACTIVATE) && m_kind != PlvBannerNone)
        SetTimer(m_hWnd, BannerTimer, 500, NULL);
    return TRUE;
}

BOOL PlvSimpleDlg2::OnCommand(WPARAM, LPARAM) { return FALSE; }

HWND PlvSimpleDlg2::FindCheckinDialog()
{
    bool Checkin = m_kind == PlvBannerNewFileCheckin || m_kind == PlvBannerVersionCheckin;
    for (HWND Window = FindWindowExW(NULL, NULL, WC_DIALOG, NULL); Window != NULL;
         Window = FindWindowExW(NULL, Window, WC_DIALOG, NULL)) {
        WCHAR Title[256];
        GetWindowTextW(Window, Title, 256);
        if (wcsstr(Title, m_text.GetText()) == NULL)
            continue;
        // A check-in prompt must be owned by this banner, so another dialog with a similar title
        // is passed over. Other kinds go by the title alone.
        if (Checkin && GetWindow(Window, GW_OWNER) != m_hWnd)
            continue;
        return Window;
    }
    return NULL;
}

void PlvSimpleDlg2::OnTimer(UINT_PTR id)
{
    if (id != BannerTimer)
        return;
    // Stopping the timer makes each tick a one-shot, and the next wait begins only after this
    // tick's work.
    KillTimer(m_hWnd, BannerTimer);
    if (m_target != NULL) {
        SetForegroundWindow(m_target);
    } else {
        m_target = FindCheckinDialog();
        if (m_target != NULL)
            SetWindowPos(m_target, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    }
    // Ticks one to five start the timer again and the sixth does not, so the banner acts for
    // roughly 5.5 seconds: one wait of 500 ms and five of 1000 ms.
    if (m_count++ < BannerRounds)
        SetTimer(m_hWnd, BannerTimer, 1000, NULL);
}
