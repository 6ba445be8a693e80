// The banner the hidden reflector shows while one of its prompts is up: a
// small window saying what is asked, which pushes the prompt in front of
// the user's other windows. A check-in banner shows the title of the local
// check-in form, its HTML character references decoded.
#pragma once

#include "reflector/progressdlg.h"
#include "reflector/protoframe.h"

#include "support/narrowstring.h"
#include "support/wstring.h"

// The banner dialog and its text control.
constexpr WORD IDD_K2UBANNER = 220;
constexpr int IDC_K2UBANNER_TEXT = 222;

// Banner kinds.
enum : int {
    PlvBannerNone = 0,
    PlvBannerConnect = 1,         // text 202
    PlvBannerUserLogon = 2,       // text 203
    PlvBannerNewFileCheckin = 3,  // the title of the form "DocCheckin"
    PlvBannerVersionCheckin = 4,  // the title of the form "DocVersionCheckin"
    PlvBannerJ5Logon = 6,         // text 201
};

// A text whose HTML character references can be replaced by their
// characters, looked up in the table "HTMLEscapeCharacterList.htm" of the
// client Data folder (one built-in row when it cannot be read).
class WHTMLInnerString : public WString {
public:
    WHTMLInnerString() = default;
    explicit WHTMLInnerString(const WCHAR* text) : WString(text) {}

    // Every "&name;" replaced; a name the table lacks leaves the whole text
    // as it was, an "&" without a ";" after it stays.
    void DecodeEntities();
    // The character of a reference name ("amp", "#252"); FALSE when the
    // table has none.
    BOOL LookupEntity(const WCHAR* name, int length, WCHAR* character);

private:
    AString m_table;
    bool m_tableRead = false;
};

// The title of the local check-in form (Data folder
// "\Scripts\Forms\LvWebCheckinUI\" form ".htm"), decoded and trimmed:
// E_INVALIDARG without a Data folder, E_FAIL without a title, or the
// file's error.
HRESULT GetCheckinFormTitle(const WCHAR* form, WHTMLInnerString& title);

class PlvSimpleDlg2 : public PlvSimpleDlg {
public:
    PlvSimpleDlg2(ProtoFrame* host, int kind);
    ~PlvSimpleDlg2() override;

    // The modeless dialog 220 owned by owner; NULL when it cannot be made.
    HWND Open(HWND owner);
    // The text shown (set once the dialog is open).
    const WCHAR* BannerText() const { return m_text.GetText(); }
    HWND Target() const { return m_target; }

    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnTimer(UINT_PTR id) override;

private:
    // The first top-level dialog whose title holds the banner text (and,
    // for a check-in, whose owner is the banner).
    HWND FindCheckinDialog();

    WHTMLInnerString m_text;
    int m_kind;
    ProtoFrame* m_host;
    HWND m_target = NULL;
    int m_count = 0;
};

// The banner of one prompt: shown unless the options say no banner, gone
// with the prompt.
class PromptBanner {
public:
    PromptBanner(ProtoFrame* host, int kind) : m_dialog(host, kind)
    {
        if (!(host->GetFlags() & K2UFRAME_NOPARENT))
            m_dialog.Open(host->GetWindowHandle());
    }
    HWND Window() const { return m_dialog.GetHandle(); }
    const WCHAR* Caption() const { return m_dialog.BannerText(); }

private:
    PlvSimpleDlg2 m_dialog;
};
