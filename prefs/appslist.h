// The editor programs for which saving a document asks for a check-in
// (dialog 111): the user's Checkin\InteractiveApps, one value per program,
// 1 when ticked; written and handed to the driver on OK alone.
#pragma once

#include "support/mywnd.h"
#include "support/wstring.h"

class AppsList : public CMyDialog {
public:
    explicit AppsList(HWND Parent);

    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    LRESULT OnNotify(NMHDR* Header) override;
    void OnOK() override;

    BOOL Modified;

private:
    HWND List() const { return GetDlgItem(m_window, 1080); }
    void AddProgram();
    void RemoveSelected();
};

// The program's "FileDescription": of the file itself, else of the program
// its App Paths entry or its registered edit or open command names; empty
// when none is found.
WString ReadProgramDescription(const WCHAR* NameOrPath);
// The program of a command line, in place: what a leading quote encloses,
// else the text up to its first blank; FALSE when it cannot be cut.
BOOL ProgramFromCommandLine(WCHAR* Command);
// A version-resource string of a file in its first translation.
BOOL ReadVersionString(const WCHAR* Path, const WCHAR* Name, WString& Out);
