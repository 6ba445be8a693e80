// The shell calls the system's libraries make: change notifications, which
// are recorded (the lines of <root>/shell/changes, one per call: event,
// flags, first and second item as UTF-8), and the user's special folders.
#pragma once

#include "win32/win32.h"

#include <string>
#include <vector>

#define SHCNE_NETSHARE 0x00000200L
#define SHCNE_NETUNSHARE 0x00000400L
#define SHCNE_DRIVEADD 0x00000100L
#define SHCNE_DRIVEREMOVED 0x00000080L
#define SHCNE_UPDATEDIR 0x00001000L
#define SHCNF_IDLIST 0x0000
#define SHCNF_PATHA 0x0001
#define SHCNF_PATHW 0x0005
#define SHCNF_TYPE 0x00FF
#define SHCNF_FLUSH 0x1000
void SHChangeNotify(LONG wEventId, UINT uFlags, LPCVOID dwItem1, LPCVOID dwItem2);
// The recorded notifications of this root, "event<TAB>flags<TAB>item1<TAB>item2".
std::vector<std::string> ShellTest_Changes();

// C:\Users\<user>\AppData\Local and \Roaming.
#define CSIDL_APPDATA 0x001a
#define CSIDL_LOCAL_APPDATA 0x001c
HRESULT SHGetFolderPathW(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPWSTR pszPath);
