// The person who answers credential prompts, for tests. A test queues
// answers in its process; a program a test runs reads them from the file
// that PLV_CREDUI_SCRIPT names, one line per prompt: "ANSWER user<TAB>password"
// or "CANCEL", and appends every prompt and confirmation to that file's
// ".log" sibling ("PROMPT target<TAB>error<TAB>flags<TAB>user shown", "CONFIRM
// target<TAB>0|1"; passwords are never written). A prompt that nothing
// answers is cancelled and recorded.
#pragma once

#include "cred.h"

#include <string>
#include <vector>

void CredTest_Answer(LPCWSTR User, LPCWSTR Password, BOOL Save = FALSE);
void CredTest_Cancel();

struct CREDTEST_PROMPT {
    std::u16string Target;
    std::u16string Caption;
    DWORD AuthError;
    DWORD Flags;
    std::u16string UserShown;
    bool Answered;
};
std::vector<CREDTEST_PROMPT> CredTest_Prompts();
// Each CredUIConfirmCredentialsW: the target and whether it worked.
std::vector<std::pair<std::u16string, BOOL>> CredTest_Confirmations();
