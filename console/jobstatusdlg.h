// The small progress window of a long server job (a logon, a schema fetch,
// a server map, the start-up mounts). It runs modally on a thread of its
// own; the job's thread hands it texts under the dialog's mutex and steers
// it through single-byte flags that the window's timers poll.
#pragma once

#include "support/mywnd.h"
#include "support/wstring.h"

#include <atomic>

// The dialogs and their controls.
constexpr UINT MappingStatusTemplate = 2311;
constexpr UINT StartupStatusTemplate = 2312;
constexpr int StatusIcon = 2420;
constexpr int StatusBody = 2400;       // three lines
constexpr int StatusHeading = 2422;    // one line

// Texts of the progress steps.
enum : UINT {
    StatusTextWait = 1221,
    StatusTextConnect = 1280,
    StatusTextLogon = 1281,
    StatusTextSchemaStart = 1282,
    StatusTextSend = 1283,
    StatusTextResponse = 1284,
    StatusTextSchemaData = 1285,
    StatusTextData = 1286,
};

// Phases (the last SetStatus code) that choose the texts.
enum : LONG { StatusPhaseLogon = 1, StatusPhaseSchema = 2, StatusPhaseDone = 3 };

class NetdriveJobStatusDlg : public CMyDialog {
public:
    // Silent: no text is ever stored and no window shown.
    NetdriveJobStatusDlg(UINT TemplateId, bool Silent);
    ~NetdriveJobStatusDlg() override;

    BOOL OnInitDialog() override;
    void OnDestroy() override;
    // The Cancel button (and Escape).
    void OnCancel() override;
    void OnTimer(UINT_PTR Id) override;

    // Phase := Code; the heading := Text when given, the body "Bitte warten".
    void SetStatus(LONG Code, const WCHAR* Text);
    void SetBodyText(UINT StringId);
    void SetBodyFormatted(UINT StringId, ...);
    // The dialog's mutex, for callers that set the texts themselves: TRUE
    // when taken (at most 60 seconds of waiting), then Unlock.
    BOOL LockTexts();
    void UnlockTexts();

    // The dialog's window while it exists, for any thread.
    HWND Window() const { return m_shown; }
    HWND GetOwner() const { return m_parent; }
    void SetOwner(HWND Owner) { m_parent = Owner; }

    std::atomic<LONG> Phase;
    std::atomic<bool> DialogActive;
    std::atomic<bool> Cancelled;
    std::atomic<bool> FinishRequested;
    const bool Silent;
    std::atomic<bool> ShowRequested;
    std::atomic<bool> Hidden;
    // Under the mutex.
    LONG Pending;
    int Dots;
    WString Heading;
    WString Body;

private:
    void SetBody(const WCHAR* Text);
    void KillTimers();
    HANDLE m_mutex;
    std::atomic<HWND> m_shown;
};
