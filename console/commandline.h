// plvdrive's command line: which switch it carries and what that asks of a
// running instance or of a new one. Pure parsing; the entry acts on it.
#pragma once

#include "win32/win32.h"

#include <string>

enum class DriveUiOperation {
    Window,            // hand the code to a running instance, else start the window
    Kill,              // "-k": hand over, else end without a window
    UnpackForms,       // console-mode operations
    StartService,
    StopService,
    FixProviderOrder,
    Encrypt,
    Decrypt,
    RemoveForms,
    ConsolePrompt,
    Help,              // "--help", "-?" or "/?" alone: the switches' summary
};

struct DriveUiCommand {
    DriveUiOperation Operation = DriveUiOperation::Window;
    WPARAM Code = 1;            // DRVUI_COMMAND code for a running instance
    LPARAM CommandLParam = 1;
    int Show = SW_HIDE;
    UINT MenuCommand = 0;       // WM_COMMAND posted to the new window, 0 for none
    BOOL CommandOnly = FALSE;   // ends after the hand-over without a window
    BOOL InstallSwitch = FALSE; // "-i" or "-x": frame flag 0x20, the code posted to itself
    int Result = -2;            // exit code after a hand-over
    std::string Text;           // the text to encrypt or decrypt
};

// The line without the program name. "-encrypt " and "-decrypt " are
// tested first, so that their text is never read as switches; the other
// switches match only as whole blank-separated words.
DriveUiCommand ParseDriveUiCommandLine(const char* Line);
