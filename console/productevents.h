// Product events (DRVUI_EVENT): the text a browser add-on sends one
// character per message, the add-on's browser state, the reflector's
// failure reports, the network provider's drives and passwords, SiteMinder
// logins and WIP events. The text may come from a low-integrity process,
// so what it writes is bounded and allow-listed.
#pragma once

#include "console/driveframe.h"

#include <string>

// Longest text of category 1; a longer one is dropped whole.
constexpr size_t ProductEventTextChars = 4096;

class ProductEvents {
public:
    void OnProductEvent(ProtoFrame* Frame, WPARAM wParam, LPARAM lParam);

    // The window that gets a copy of every other event; one of the
    // console's user at medium integrity or above only.
    HWND Listener = NULL;
    // The add-on's state, as its events set it.
    HWND HelperWindow = NULL;
    BOOL Connected = FALSE;
    ULONG SessionMap = 0;
    ULONG CheckoutClass = 0;
    ULONG CheckoutNumber = 0;
    ULONGLONG ViewHandle = 0;
    ULONGLONG CheckoutViewHandle = 0;
    // The reflector's reports, as their events fill them in.
    struct Failure {
        DWORD Status = 0;
        DWORD ServerHandle = 0;
        ULONGLONG ItemHandle = 0;
    };
    Failure DirectoryQuery;
    Failure Rename;

private:
    void OnText(ProtoFrame* Frame, WORD Tag, LPARAM lParam);
    void OnBrowserHelper(ProtoFrame* Frame, WORD Code, LPARAM lParam);
    void OnProvider(ProtoFrame* Frame, WORD Code, LPARAM lParam);
    void OnReflector(ProtoFrame* Frame, WORD Code, LPARAM lParam);
    void OnSiteMinder(ProtoFrame* Frame, WORD Code, LPARAM lParam);

    std::u16string m_text;
    bool m_overflow = false;
};

// "<sub-key>\t<value>\t<SZ|DW>:<data>" into the low-integrity copy of the
// user's Preferences: 0, the registry's error, ERROR_INVALID_PARAMETER for
// a malformed record or type, ERROR_ACCESS_DENIED for a value outside the
// web check-out's own.
DWORD ParseWebCheckoutRecord(ProtoFrame* Frame, const std::u16string& Text);
