// The credential prompt, answered by the person a test plays (credtest.h).
#include "credtest.h"

#include "win32/answerscript.h"
#include "win32/win32int.h"

#include "nt/nttest.h"

#include <deque>
#include <mutex>

namespace {
struct Answer {
    bool Cancel = false;
    std::u16string User, Password;
    BOOL Save = FALSE;
};

std::mutex PromptLock;
std::deque<Answer> Answers;
bool ScriptRead = false;
std::vector<CREDTEST_PROMPT> Shown;
std::vector<std::pair<std::u16string, BOOL>> Confirmed;

void ResetPrompts()
{
    std::lock_guard<std::mutex> Guard(PromptLock);
    for (Answer& A : Answers)
        explicit_bzero(A.Password.data(), A.Password.size() * sizeof(char16_t));
    Answers.clear();
    Shown.clear();
    Confirmed.clear();
    ScriptRead = false;
}
[[maybe_unused]] const bool Registered = (NtTest_RegisterReset(ResetPrompts), true);

const char ScriptVariable[] = "PLV_CREDUI_SCRIPT";

// The script's answers, once per process, after those the test queued.
void ReadScript()
{
    if (ScriptRead)
        return;
    ScriptRead = true;
    for (std::string& Line : Win32_AnswerScriptLines(ScriptVariable)) {
        Answer A;
        if (Line == "CANCEL") {
            A.Cancel = true;
        } else if (Line.rfind("ANSWER ", 0) == 0) {
            std::string Rest = Line.substr(7);
            size_t Tab = Rest.find('\t');
            A.User = Win32_Widen(Rest.substr(0, Tab));
            A.Password = Tab == std::string::npos ? std::u16string() : Win32_Widen(Rest.substr(Tab + 1));
            explicit_bzero(Rest.data(), Rest.size());
        } else {
            continue;
        }
        explicit_bzero(Line.data(), Line.size());
        Answers.push_back(std::move(A));
    }
}

void Log(const std::string& Line) { Win32_LogToAnswerScript(ScriptVariable, Line); }

bool Copy(const std::u16string& Text, LPWSTR Buffer, ULONG Size)
{
    if (Buffer == nullptr || Text.size() + 1 > Size)
        return false;
    memcpy(Buffer, Text.c_str(), (Text.size() + 1) * sizeof(WCHAR));
    return true;
}
}

void CredTest_Answer(LPCWSTR User, LPCWSTR Password, BOOL Save)
{
    std::lock_guard<std::mutex> Guard(PromptLock);
    Answer A;
    A.User = User != nullptr ? User : u"";
    A.Password = Password != nullptr ? Password : u"";
    A.Save = Save;
    Answers.push_back(std::move(A));
}

void CredTest_Cancel()
{
    std::lock_guard<std::mutex> Guard(PromptLock);
    Answer A;
    A.Cancel = true;
    Answers.push_back(std::move(A));
}

std::vector<CREDTEST_PROMPT> CredTest_Prompts()
{
    std::lock_guard<std::mutex> Guard(PromptLock);
    return Shown;
}

std::vector<std::pair<std::u16string, BOOL>> CredTest_Confirmations()
{
    std::lock_guard<std::mutex> Guard(PromptLock);
    return Confirmed;
}

DWORD CredUIPromptForCredentialsW(PCREDUI_INFOW pUiInfo, LPCWSTR pszTargetName, PVOID Reserved,
                                  DWORD dwAuthError, LPWSTR pszUserName, ULONG ulUserNameBufferSize,
                                  LPWSTR pszPassword, ULONG ulPasswordBufferSize, BOOL* pfSave, DWORD dwFlags)
{
    (void)Reserved;
    if (pszTargetName == nullptr || pszUserName == nullptr || pszPassword == nullptr || ulUserNameBufferSize == 0 ||
        ulPasswordBufferSize == 0)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> Guard(PromptLock);
    ReadScript();
    CREDTEST_PROMPT Prompt;
    Prompt.Target = pszTargetName;
    Prompt.Caption = pUiInfo != nullptr && pUiInfo->pszCaptionText != nullptr ? pUiInfo->pszCaptionText : u"";
    Prompt.AuthError = dwAuthError;
    Prompt.Flags = dwFlags;
    Prompt.UserShown = pszUserName;
    Prompt.Answered = !Answers.empty();
    Shown.push_back(Prompt);
    Log("PROMPT " + Win32_Narrow(Prompt.Target) + "\t" + std::to_string(dwAuthError) + "\t" +
        std::to_string(dwFlags) + "\t" + Win32_Narrow(Prompt.UserShown));
    if (Answers.empty())
        return ERROR_CANCELLED;
    Answer A = std::move(Answers.front());
    Answers.pop_front();
    DWORD Result = ERROR_CANCELLED;
    if (!A.Cancel) {
        bool Fits = ((dwFlags & CREDUI_FLAGS_KEEP_USERNAME) || Copy(A.User, pszUserName, ulUserNameBufferSize)) &&
                    Copy(A.Password, pszPassword, ulPasswordBufferSize);
        Result = Fits ? NO_ERROR : ERROR_INVALID_PARAMETER;
        if (Fits && pfSave != nullptr)
            *pfSave = A.Save;
    }
    explicit_bzero(A.Password.data(), A.Password.size() * sizeof(char16_t));
    return Result;
}

DWORD CredUIConfirmCredentialsW(LPCWSTR pszTargetName, BOOL bConfirm)
{
    if (pszTargetName == nullptr)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> Guard(PromptLock);
    Confirmed.push_back({pszTargetName, bConfirm});
    Log("CONFIRM " + Win32_Narrow(pszTargetName) + "\t" + (bConfirm ? "1" : "0"));
    return NO_ERROR;
}
