// The person who answers the certificate choice, for tests. A test queues
// answers in its process; a program a test runs reads them from the file
// that PLV_CRYPTUI_SCRIPT names, one line per choice: "CHOOSE name" (the
// certificate whose subject's simple display name is name) or "CANCEL", and
// appends every choice offered to that file's ".log" sibling ("SELECT"
// and the offered names, each behind a tab, then "CHOSE name" or
// "CANCELLED"). A choice that nothing answers, or whose name is not
// offered, is cancelled and recorded.
#pragma once

#include "crypt/cryptui.h"

#include <string>
#include <vector>

void CryptUiTest_Choose(LPCWSTR SubjectName);
void CryptUiTest_Cancel();

struct CRYPTUITEST_SELECTION {
    std::vector<std::u16string> Offered;    // subjects' simple display names, in the store's order
    std::u16string Title;
    DWORD DontUseColumn;
    std::u16string Chosen;                  // empty when cancelled
};
std::vector<CRYPTUITEST_SELECTION> CryptUiTest_Selections();
