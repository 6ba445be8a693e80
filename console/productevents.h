// Product events (DRVUI_EVENT) as far as the console takes them: the text
// a browser add-on sends one character per message, and WIP events. The
// text may come from a low-integrity process, so what it writes is bounded
// and allow-listed.
#pragma once

#include "console/driveframe.h"

#include <string>

// Longest text of category 1; a longer one is dropped whole.
constexpr size_t ProductEventTextChars = 4096;

class ProductEvents {
public:
    void OnProductEvent(ProtoFrame* Frame, WPARAM wParam, LPARAM lParam);

private:
    void OnText(ProtoFrame* Frame, WORD Tag, LPARAM lParam);

    std::u16string m_text;
    bool m_overflow = false;
};

// "<sub-key>\t<value>\t<SZ|DW>:<data>" into the low-integrity copy of the
// user's Preferences: 0, the registry's error, ERROR_INVALID_PARAMETER for
// a malformed record or type, ERROR_ACCESS_DENIED for a value outside the
// web check-out's own.
DWORD ParseWebCheckoutRecord(ProtoFrame* Frame, const std::u16string& Text);
