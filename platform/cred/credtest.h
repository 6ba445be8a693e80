// The person who answers credential prompts, for tests. A test queues
// answers in its process; a program a test runs reads them from the file
// that PLV_CREDUI_SCRIPT names, one line per prompt: "ANSWER user<TAB>password"
// (with "<TAB>SAVE" behind it the save box is ticked, without it cleared)
// or "CANCEL", and appends every prompt and confirmation to that file's
// ".log" sibling ("PROMPT target<TAB>error<TAB>flags<TAB>user shown<TAB>
// caption", "CONFIRM target<TAB>0|1"; passwords are never written). A
// queued answer is played on the prompt's dialog as a person would: the
// user typed (unless the field is read-only), the password typed, the save
// box set where it is shown, OK or Cancel pressed. Without a queued answer
// the dialog goes to the test's player (win32player.h) when a step waits
// for its caption; a prompt that nothing answers is cancelled and recorded.
#pragma once

#include "cred.h"

#include <string>
#include <vector>

// The prompt dialog's controls.
#define CREDUI_IDC_MESSAGE 1001
#define CREDUI_IDC_ERROR 1002
#define CREDUI_IDC_USER 1003
#define CREDUI_IDC_PASSWORD 1004
#define CREDUI_IDC_SAVE 1005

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
