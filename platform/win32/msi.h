// The Windows Installer calls that custom actions bind from MSI.dll at run
// time (exported with C names), over a recorder: a test opens an install
// session with its properties and reads the messages posted to its log.
#pragma once

#include "win32.h"

#include <string>
#include <utility>
#include <vector>

typedef DWORD MSIHANDLE;
typedef int INSTALLMESSAGE;
#define INSTALLMESSAGE_INFO 0x04000000
#define ERROR_INVALID_HANDLE_STATE 1609L

extern "C" {
MSIHANDLE MsiCreateRecord(UINT cParams);
UINT MsiRecordSetStringW(MSIHANDLE hRecord, UINT iField, LPCWSTR szValue);
int MsiProcessMessage(MSIHANDLE hInstall, INSTALLMESSAGE eMessageType, MSIHANDLE hRecord);
UINT MsiGetPropertyW(MSIHANDLE hInstall, LPCWSTR szName, LPWSTR szValueBuf, LPDWORD pcchValueBuf);
UINT MsiCloseHandle(MSIHANDLE hAny);
}

// An install session with these properties, as a custom action's handle.
MSIHANDLE MsiTest_OpenSession(const std::vector<std::pair<std::u16string, std::u16string>>& Properties);
// The messages posted to the session: their type and field 0.
std::vector<std::pair<int, std::u16string>> MsiTest_Messages(MSIHANDLE Session);
