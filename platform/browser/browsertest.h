// What tests take from the browser module (image ieframe.dll) by name:
// the ExecWB calls of this process in order, and a page's snapshot.
#pragma once

#include "com/com.h"

// The module's export of that name copies up to Room (command, option)
// pairs into Pairs and gives how many calls there were.
typedef ULONG (*PlvBrowser_ExecWBCallsProc)(LONG* Pairs, ULONG Room);
#define PLVBROWSER_EXECWBCALLS "PlvBrowser_ExecWBCalls"

// The export of that name writes the browser's page, as its tree stands,
// as a snapshot of a window of Width x Height pixels to Path (a Linux
// path), as tools/uishot reads them; E_UNEXPECTED before the first page.
typedef HRESULT (*PlvBrowser_WriteSnapshotProc)(IUnknown* Browser, LPCWSTR Path, LONG Width, LONG Height);
#define PLVBROWSER_WRITESNAPSHOT "PlvBrowser_WriteSnapshot"
