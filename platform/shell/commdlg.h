// The common dialog calls for one file, over the shell's file dialog
// (filedialog.h), which the person a test plays answers as he answers the
// dialog objects.
#pragma once

#include "win32/win32.h"

#define OFN_OVERWRITEPROMPT 0x00000002
#define OFN_NOCHANGEDIR 0x00000008
#define OFN_PATHMUSTEXIST 0x00000800
#define OFN_FILEMUSTEXIST 0x00001000

#define CDERR_STRUCTSIZE 0x0001
#define CDERR_INITIALIZATION 0x0002
#define FNERR_INVALIDFILENAME 0x3002
#define FNERR_BUFFERTOOSMALL 0x3003

typedef UINT_PTR (*LPOFNHOOKPROC)(HWND, UINT, WPARAM, LPARAM);

typedef struct tagOFNW {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCWSTR lpstrFilter;    // pairs of a label and its patterns, each NUL-ended, then a NUL
    LPWSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex;     // counted from 1; 0 takes the first
    LPWSTR lpstrFile;       // in: the name (or path) the dialog opens with; out: the chosen path
    DWORD nMaxFile;
    LPWSTR lpstrFileTitle;  // out: the chosen name
    DWORD nMaxFileTitle;
    LPCWSTR lpstrInitialDir;
    LPCWSTR lpstrTitle;
    DWORD Flags;
    WORD nFileOffset;
    WORD nFileExtension;    // after the dot; the terminator's offset without an extension
    LPCWSTR lpstrDefExt;
    LPARAM lCustData;
    LPOFNHOOKPROC lpfnHook;
    LPCWSTR lpTemplateName;
    void* pvReserved;
    DWORD dwReserved;
    DWORD FlagsEx;
} OPENFILENAMEW, *LPOPENFILENAMEW;

// TRUE with the choice; FALSE for Cancel (CommDlgExtendedError 0) or an
// error (its code: a wrong structure size, a name longer than nMaxFile,
// which then holds the characters needed in its first WORD). Without
// OFN_NOCHANGEDIR the chosen file's folder becomes the current directory.
BOOL GetOpenFileNameW(LPOPENFILENAMEW lpofn);
BOOL GetSaveFileNameW(LPOPENFILENAMEW lpofn);
// The last call's error code on this thread.
DWORD CommDlgExtendedError();

// ---- The modeless find dialog ----
#define FR_DOWN 0x00000001
#define FR_WHOLEWORD 0x00000002
#define FR_MATCHCASE 0x00000004
#define FR_FINDNEXT 0x00000008
#define FR_DIALOGTERM 0x00000040
#define FR_SHOWHELP 0x00000080
#define FR_ENABLEHOOK 0x00000100
#define FR_ENABLETEMPLATE 0x00000200
#define FR_NOUPDOWN 0x00000400
#define FR_NOMATCHCASE 0x00000800
#define FR_NOWHOLEWORD 0x00001000
#define FR_ENABLETEMPLATEHANDLE 0x00002000
#define FR_HIDEUPDOWN 0x00004000
#define FR_HIDEMATCHCASE 0x00008000
#define FR_HIDEWHOLEWORD 0x00010000

// The message the dialog sends its owner (RegisterWindowMessageW).
#define FINDMSGSTRINGW u"commdlg_FindReplace"

// The dialog's controls.
#define FINDDLG_EDIT 0x480
#define FINDDLG_WHOLEWORD 0x410
#define FINDDLG_MATCHCASE 0x411
#define FINDDLG_UP 0x420
#define FINDDLG_DOWN 0x421
#define FINDDLG_DIRECTION 0x430
#define FINDDLG_HELP 0x40E

typedef UINT_PTR (*LPFRHOOKPROC)(HWND, UINT, WPARAM, LPARAM);

typedef struct tagFINDREPLACEW {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    DWORD Flags;
    LPWSTR lpstrFindWhat;       // in: the text the dialog opens with; out: the text to find
    LPWSTR lpstrReplaceWith;
    WORD wFindWhatLen;          // characters of lpstrFindWhat, at least 80
    WORD wReplaceWithLen;
    LPARAM lCustData;
    LPFRHOOKPROC lpfnHook;      // with FR_ENABLEHOOK: sees each message first (WM_INITDIALOG's lParam is the structure)
    LPCWSTR lpTemplateName;
} FINDREPLACEW, *LPFINDREPLACEW;

// Opens the modeless find dialog (the caller's message loop passes its
// messages through IsDialogMessageW) and returns it; NULL with the error
// (CommDlgExtendedError): a wrong size, no owner window, a buffer under 80
// characters, or a template (not offered). Find Next sends the owner the
// registered message with the structure: FR_FINDNEXT, the text and the
// options chosen; Cancel sends FR_DIALOGTERM and the dialog goes.
HWND FindTextW(LPFINDREPLACEW lpfr);
