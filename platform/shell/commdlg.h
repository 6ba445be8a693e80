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
