// The certificate choice, answered by the person a test plays (cryptuitest.h).
#include "crypt/cryptuitest.h"
#include "win32/answerscript.h"
#include "win32/win32int.h"

#include "nt/nttest.h"

#include <deque>
#include <mutex>
#include <optional>

namespace {
// Guards Answers, ScriptRead and Shown together.
std::mutex ChoiceLock;
std::deque<std::optional<std::u16string>> Answers;    // empty: cancel
bool ScriptRead = false;
std::vector<CRYPTUITEST_SELECTION> Shown;

// Clearing ScriptRead as well lets the next choice read the script afresh.
void ResetChoices()
{
    std::lock_guard<std::mutex> Guard(ChoiceLock);
    Answers.clear();
    Shown.clear();
    ScriptRead = false;
}
// The comma expression gives the constant a value, so that the registration runs during static
// initialization.
[[maybe_unused]] const bool Registered = (NtTest_RegisterReset(ResetChoices), true);

const char ScriptVariable[] = "PLV_CRYPTUI_SCRIPT";

// The script's answers, once per process, after those the test queued.
void ReadScript()
{
    // The caller holds ChoiceLock; taking it again here would deadlock.
    if (ScriptRead)
        return;
    ScriptRead = true;
    for (const std::string& Line : Win32_AnswerScriptLines(ScriptVariable)) {
        // "CHOOSE " is 7 characters long, so "CHOOSE Plv Test User" queues "Plv Test User". Lines
        // of another form are passed over.
        if (Line == "CANCEL")
            Answers.push_back(std::nullopt);
        else if (Line.rfind("CHOOSE ", 0) == 0)
            Answers.push_back(Win32_Widen(Line.substr(7)));
    }
}

std::u16string SubjectName(PCCERT_CONTEXT Context)
{
    WCHAR Name[1024];
    CertGetNameStringW(Context, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, NULL, Name, 1024);
    return Name;
}
}

void CryptUiTest_Choose(LPCWSTR SubjectName)
{
    std::lock_guard<std::mutex> Guard(ChoiceLock);
    Answers.push_back(std::u16string(SubjectName));
}

void CryptUiTest_Cancel()
{
    std::lock_guard<std::mutex> Guard(ChoiceLock);
    Answers.push_back(std::nullopt);
}

std::vector<CRYPTUITEST_SELECTION> CryptUiTest_Selections()
{
    std::lock_guard<std::mutex> Guard(ChoiceLock);
    return Shown;
}

PCCERT_CONTEXT CryptUIDlgSelectCertificateFromStore(HCERTSTORE hCertStore, HWND hwnd, LPCWSTR pwszTitle,
                                                    LPCWSTR pwszDisplayString, DWORD dwDontUseColumn, DWORD dwFlags,
                                                    void* pvReserved)
{
    (void)hwnd;
    (void)pwszDisplayString;
    (void)dwFlags;
    (void)pvReserved;
    CRYPTUITEST_SELECTION Selection;
    Selection.Title = pwszTitle != NULL ? pwszTitle : u"";
    Selection.DontUseColumn = dwDontUseColumn;
    std::vector<PCCERT_CONTEXT> Offered;
    // Each enumeration call frees the context handed to it, so the list keeps a duplicate of its
    // own.
    for (PCCERT_CONTEXT Context = CertEnumCertificatesInStore(hCertStore, NULL); Context != NULL;
         Context = CertEnumCertificatesInStore(hCertStore, Context)) {
        Offered.push_back(CertDuplicateCertificateContext(Context));
        Selection.Offered.push_back(SubjectName(Context));
    }
    std::string Line = "SELECT";
    for (const std::u16string& Name : Selection.Offered)
        Line += "\t" + Win32_Narrow(Name);
    PCCERT_CONTEXT Chosen = NULL;
    {
        std::lock_guard<std::mutex> Guard(ChoiceLock);
        // Read on the first choice, so answers a test queued before it stand in front of the
        // script's.
        ReadScript();
        std::optional<std::u16string> Answer;
        // With nothing offered the answer stays in the queue for the next choice.
        if (!Answers.empty() && !Offered.empty()) {
            Answer = Answers.front();
            Answers.pop_front();
        }
        // The first of several equal names wins. A name that isn't offered leaves Chosen NULL,
        // though its answer is used up. The extra duplicate is the caller's reference.
        for (size_t I = 0; Answer && I < Offered.size() && Chosen == NULL; I++)
            if (Selection.Offered[I] == *Answer)
                Chosen = CertDuplicateCertificateContext(Offered[I]);
        if (Chosen != NULL)
            Selection.Chosen = *Answer;
        Shown.push_back(Selection);
    }
    Win32_LogToAnswerScript(ScriptVariable, Line + "\n" + (Chosen != NULL ? "CHOSE " + Win32_Narrow(Selection.Chosen) : std::string("CANCELLED")));
    // Drops the references taken while listing; the chosen certificate survives by its second one.
    for (PCCERT_CONTEXT Context : Offered)
        CertFreeCertificateContext(Context);
    return Chosen;
}
