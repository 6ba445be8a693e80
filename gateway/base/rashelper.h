// The Remote Access Service, bound at run time as the Internet library is:
// the connection calls from rasapi32.dll and the dialogs from rasdlg.dll.
#pragma once

#include "support/extlibrary.h"
#include "ras/ras.h"

class RasHelper {
public:
    RasHelper();

    // 1 when both libraries are loaded and every call bound, else 0.
    int Load();

    decltype(&::RasEnumEntriesW) RasEnumEntriesW = NULL;
    decltype(&::RasEnumConnectionsW) RasEnumConnectionsW = NULL;
    decltype(&::RasHangUpW) RasHangUpW = NULL;
    decltype(&::RasGetConnectStatusW) RasGetConnectStatusW = NULL;
    decltype(&::RasDialDlgW) RasDialDlgW = NULL;
    decltype(&::RasPhonebookDlgW) RasPhonebookDlgW = NULL;

private:
    ExternalLibrary m_api;
    ExternalLibrary m_dialogs;
};
