// The map-server wizard's pages. Each holds the sheet and reads and writes
// its record; the pages' own fields are control windows and what a page
// must remember between two of its notifications.
#pragma once

#include "servermap/accessparams.h"
#include "servermap/mapwizard.h"

#include <string>

// Controls of the pages.
enum : int {
    MapAddressCombo = 325,
    MapAdvancedButton = 215,
    MapUseExisting = 310,
    MapCreateNew = 311,
    MapChoiceNote = 323,
    MapUserCombo = 209,
    MapPasswordField = 203,
    MapConfirmField = 204,
    MapFirstNameField = 304,
    MapLastNameField = 307,
    MapEmailField = 305,
    MapUserLabel = 327,
    MapPasswordLabel = 326,
    MapAccountNote = 315,
    MapDomainLabel = 320,
    MapDomainCombo = 316,
    MapServerNameField = 214,
    MapMountCheck = 339,
    MapDriveCombo = 341,
    MapReviewUrl = 201,
    MapReviewUser = 202,
    MapReviewServerName = 217,
    MapReviewHint = 333,
};

// Takes a URL from outside: one that differs (case ignored) from the last
// and begins with http:// or https:// becomes the address text.
class CUrlNotify {
public:
    virtual void TakeUrl(const WCHAR* url) = 0;
    virtual void Detach() = 0;

protected:
    ~CUrlNotify() = default;
};

class CMapServer1 : public CPropPage, public CUrlNotify, public LvServerAccessParams {
public:
    explicit CMapServer1(CMapServerWizard* sheet);
    ~CMapServer1() override;

    INT_PTR OnInitDialog() override;
    int OnSetActive() override;
    int OnKillActive() override;
    INT_PTR OnCommand(WPARAM wParam, LPARAM lParam) override;
    INT_PTR OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

    void TakeUrl(const WCHAR* url) override;
    void Detach() override;

    CMapServerWizard* sheet;
    HWND addressCombo;
    HWND noteWindow;
    std::u16string lastUrl;
    IUnknown* browserSink;

private:
    void ShowNote(const std::u16string& text);
    void RunAdvancedDialog();
};

class CMapServer2 : public CPropPage {
public:
    CMapServer2(CMapServerWizard* sheet, bool newAccounts);
    INT_PTR OnInitDialog() override;
    int OnSetActive() override;
    INT_PTR OnCommand(WPARAM wParam, LPARAM lParam) override;
    LRESULT OnWizardNext() override;

    CMapServerWizard* sheet;
    bool newAccounts;
};

// What the two account pages share: the chosen user name and the reaction
// to its change.
class CMapAccountPage : public CPropPage {
public:
    CMapAccountPage(UINT templateId, CMapServerWizard* sheet);
    // Refreshed from the server's rules, then the record shown with the
    // domain list; only Back when the refresh failed.
    int OnSetActive() override;
    INT_PTR OnCommand(WPARAM wParam, LPARAM lParam) override;

    CMapServerWizard* sheet;
    HWND userCombo;

protected:
    std::u16string ChosenUser() const;
    bool IsGuestChosen() const;
    // 1 done, 0 failed (a cancelled password prompt).
    virtual int Refresh() = 0;
    // Whether a return to the web user always takes the server's logon kind.
    virtual bool ReturnAlwaysRestores() const = 0;
    // The record's texts into the page's fields.
    virtual void ShowRecord() = 0;
    void AddWebUser();
    // The password preset: its note, the password box locked for a single
    // password; false when the user cancelled the prompt.
    bool ApplyPreset(bool& passwordOn, UINT& note);
};

class CMapServer2a : public CMapAccountPage {
public:
    explicit CMapServer2a(CMapServerWizard* sheet);
    INT_PTR OnInitDialog() override;
    int OnKillActive() override;
    LRESULT OnWizardBack() override;
    LRESULT OnWizardNext() override;

protected:
    int Refresh() override;
    bool ReturnAlwaysRestores() const override { return false; }
    void ShowRecord() override;
};

class CMapServer2b : public CMapAccountPage {
public:
    explicit CMapServer2b(CMapServerWizard* sheet);
    INT_PTR OnInitDialog() override;
    int OnKillActive() override;
    LRESULT OnWizardBack() override;
    LRESULT OnWizardNext() override;

    UINT direction;

protected:
    int Refresh() override;
    bool ReturnAlwaysRestores() const override { return true; }
    void ShowRecord() override;
};

class CMapServer3 : public CPropPage, public LvServerFolderParams {
public:
    explicit CMapServer3(CMapServerWizard* sheet);
    INT_PTR OnInitDialog() override;
    int OnSetActive() override;
    INT_PTR OnCommand(WPARAM wParam, LPARAM lParam) override;
    LRESULT OnWizardBack() override;
    LRESULT OnWizardNext() override;

    CMapServerWizard* sheet;

private:
    int MakeDefaults();
    // Adds or raises the folder's "-n" suffix (2 to 9); false when none is left.
    bool RaiseFolderSuffix();
};

class CMapServer4 : public CPropPage {
public:
    explicit CMapServer4(CMapServerWizard* sheet);
    int OnSetActive() override;
    INT_PTR OnCommand(WPARAM wParam, LPARAM lParam) override;
    int OnWizardFinish() override;

    CMapServerWizard* sheet;
    WCHAR url[128];
    WCHAR userName[80];
    WCHAR mapName[80];
    WCHAR wipFolder[80];
};
