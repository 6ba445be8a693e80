// Controls named in dialog templates by their class id: a template control
// whose class is the braced class id ("{8856F961-...}") is a window of a
// class of that name, which creates the control in place when it is made,
// gives it the window's client site and closes it when the window goes.
// Interfaces the control asks of its site beyond the client site (a web
// browser's UI handler, for one) are answered by the site handler a dialog
// sets on the window.
#pragma once

#include "com/com.h"

// The window class of the class id text, registered once for the process
// (every module's dialogs find it); TRUE when it is there.
BOOL AxHost_RegisterClass(const WCHAR* classId);
// The control of a host window, asked for the interface; E_UNEXPECTED for
// a window that is no host or holds no control.
HRESULT AxHost_QueryControl(HWND window, REFIID riid, void** out);
// The object that answers the control's questions to its site (NULL: none);
// referenced until replaced or the window goes.
HRESULT AxHost_SetSiteHandler(HWND window, IUnknown* handler);
