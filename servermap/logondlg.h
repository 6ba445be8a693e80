// The modal dialogs that ask the user for the credentials of one mapped
// server. The caller fills the texts and switches, runs DoModal (1 for OK,
// 2 for Cancel) and after OK reads the texts back. Every text is the
// dialog's and freed with it; the passwords are zeroed first, as are the
// buffers a typed password passed through.
#pragma once

#include "lvservermap.h"
#include "support/mywnd.h"
#include "support/wstring.h"

// Templates and controls of the module's resource script.
enum : UINT {
    LogonTemplate = 5440,
    LogonTemplateDomain = 5448,
    LogonTemplateAgain = 5538,
    LogonTemplateChange = 5536,
    LogonTemplateExpired = 5537,
};
enum : int {
    LogonServerField = 201,
    LogonUserField = 202,
    LogonPasswordField = 203,
    LogonConfirmField = 204,
    LogonNoteField = 314,
    LogonDomainField = 316,
    LogonNewPasswordField = 328,
};

class CLogonDlg : public CMyDialog {
public:
    // Template LogonTemplate, LogonTemplateDomain or LogonTemplateAgain.
    CLogonDlg(UINT templateId, HWND parent);
    ~CLogonDlg() override;

    BOOL OnInitDialog() override;
    void OnOK() override;
    // Fills the controls from the texts and disables what the switches fix.
    virtual void InitControls();

    // Only the password is asked: server and user are shown, not editable.
    bool serverAndUserFixed;
    // User name and password (and a domain choice) cannot be changed.
    bool credentialsLocked;
    // On OK always ends with "/".
    BSTR server;
    BSTR userName;
    // Never shown: the password field starts empty.
    BSTR password;
    // In: the domain entries, separated by ";". Out: the domain chosen.
    BSTR domain;
    bool topMost;
    // Shown in the note field when the dialog opens, then emptied.
    WString note;

protected:
    // Replaces a text member by a copy of text (the old one wiped when
    // wipe is set).
    static void Store(BSTR& member, const WCHAR* text, bool wipe);
};

class CLogonDlg3 : public CLogonDlg {
public:
    CLogonDlg3(UINT templateId, HWND parent);

    void InitControls() override;

    // A preset user name leaves the domain choice open.
    bool keepUserEditable;
};

// The server's "please login again": the password alone, which may be empty.
class CLogonDlg3b : public CLogonDlg3 {
public:
    CLogonDlg3b(UINT templateId, HWND parent);

    void InitControls() override;
    void OnOK() override;
};

// The password policy as the server object hands it out: six words.
struct LogonPasswordPolicy {
    DWORD Size;    // 24, set before the request
    DWORD InactivityMinutes;
    DWORD MinimumLength;
    DWORD Reserved;
    DWORD RuleBits;
    DWORD ExpiresInDays;
};
static_assert(sizeof(LogonPasswordPolicy) == 24, "the record the server object fills");

// A new password, for a change or for an expired one (which also asks for
// the old one). With changeOnServer the server object changes it before
// the dialog ends.
class CLogonDlg4 : public CLogonDlg {
public:
    CLogonDlg4(IServer* serverObject, HWND parent, bool changeOnServer, bool expired);
    ~CLogonDlg4() override;

    void InitControls() override;
    void OnOK() override;

    BSTR newPassword;
    IServer* serverObject;    // not owned
    LogonPasswordPolicy policy;
    bool changeOnServer;
    bool expired;
};

// The default domain entry, "Lumavault", from the first resource module
// that holds it (the satellite before the module's own); NULL when none does.
BSTR LogonDlg_DefaultDomain();
