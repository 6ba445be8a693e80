// The Remote Access Service calls as the gateway binds them at run time
// from rasapi32.dll and rasdlg.dll (C names). There is no modem: the
// machine's network is what the test sets (rastest.h), and the dialogs
// connect, fail or are closed as the test's script says. The WinINet
// connection calls (wininet/wininet.h) read and change the same state.
#pragma once

#include "win32/win32.h"

typedef struct HRASCONN__* HRASCONN;

#define RAS_MaxEntryName 256
#define RAS_MaxDeviceType 16
#define RAS_MaxDeviceName 128

#define ERROR_BUFFER_TOO_SMALL 603L
#define ERROR_CANNOT_FIND_PHONEBOOK_ENTRY 623L
#define ERROR_USER_DISCONNECTION 631L
#define ERROR_INVALID_SIZE 632L
#define ERROR_NO_CONNECTION 668L
#define ERROR_RASMAN_CANNOT_INITIALIZE 711L

typedef struct tagRASENTRYNAMEW {
    DWORD dwSize;
    WCHAR szEntryName[RAS_MaxEntryName + 1];
    DWORD dwFlags;
    WCHAR szPhonebookPath[MAX_PATH + 1];
} RASENTRYNAMEW, *LPRASENTRYNAMEW;

typedef struct tagRASCONNW {
    DWORD dwSize;
    HRASCONN hrasconn;
    WCHAR szEntryName[RAS_MaxEntryName + 1];
    WCHAR szDeviceType[RAS_MaxDeviceType + 1];
    WCHAR szDeviceName[RAS_MaxDeviceName + 1];
} RASCONNW, *LPRASCONNW;

typedef enum tagRASCONNSTATE {
    RASCS_OpenPort = 0,
    RASCS_Connected = 0x2000,
    RASCS_Disconnected = 0x2001,
} RASCONNSTATE;

typedef struct tagRASCONNSTATUSW {
    DWORD dwSize;
    RASCONNSTATE rasconnstate;
    DWORD dwError;
    WCHAR szDeviceType[RAS_MaxDeviceType + 1];
    WCHAR szDeviceName[RAS_MaxDeviceName + 1];
} RASCONNSTATUSW, *LPRASCONNSTATUSW;

typedef struct tagRASDIALDLG {
    DWORD dwSize;
    HWND hwndOwner;
    DWORD dwFlags;
    LONG xDlg;
    LONG yDlg;
    DWORD dwSubEntry;
    DWORD dwError;
    ULONG_PTR reserved;
    ULONG_PTR reserved2;
} RASDIALDLG, *LPRASDIALDLG;

typedef struct tagRASPBDLGW {
    DWORD dwSize;
    HWND hwndOwner;
    DWORD dwFlags;
    LONG xDlg;
    LONG yDlg;
    ULONG_PTR dwCallbackId;
    void* pCallback;
    DWORD dwError;
    ULONG_PTR reserved;
    ULONG_PTR reserved2;
} RASPBDLGW, *LPRASPBDLGW;

// The phone book's entries (the default phone book; lpszPhonebook is not
// looked at), each record of dwSize sizeof(RASENTRYNAMEW) (else
// ERROR_INVALID_SIZE). A buffer of *lpcb bytes too small for them all gives
// ERROR_BUFFER_TOO_SMALL with the bytes needed in *lpcb; *lpcEntries is the
// count in both cases. ERROR_RASMAN_CANNOT_INITIALIZE without RAS.
extern "C" DWORD RasEnumEntriesW(LPCWSTR reserved, LPCWSTR lpszPhonebook, LPRASENTRYNAMEW lpRasEntryName,
                                 LPDWORD lpcb, LPDWORD lpcEntries);
// The established connections, by the same buffer rules.
extern "C" DWORD RasEnumConnectionsW(LPRASCONNW lprasconn, LPDWORD lpcb, LPDWORD lpcConnections);
// Starts hanging up: the connection leaves the list at once, but its status
// still reads connected for as many queries as the test set (it goes down
// in the background, as a modem does). ERROR_INVALID_HANDLE for a handle
// that is not a connection.
extern "C" DWORD RasHangUpW(HRASCONN hrasconn);
// RASCS_Connected while the connection is up or still going down;
// ERROR_INVALID_HANDLE once it is gone.
extern "C" DWORD RasGetConnectStatusW(HRASCONN hrasconn, LPRASCONNSTATUSW lprasconnstatus);

// The dial dialog of one entry: TRUE when the script's next dial connects
// it; FALSE with dwError 0 when the user closed the dialog (also when the
// script has no dial left), with the script's error, or with
// ERROR_CANNOT_FIND_PHONEBOOK_ENTRY for an entry the phone book lacks.
extern "C" BOOL RasDialDlgW(LPWSTR lpszPhonebook, LPWSTR lpszEntry, LPWSTR lpszPhoneNumber, LPRASDIALDLG lpInfo);
// The phone-book dialog: the user dials the first entry, by the script's
// next dial as RasDialDlgW; with no entry there is nothing to dial and the
// user closes it.
extern "C" BOOL RasPhonebookDlgW(LPWSTR lpszPhonebook, LPWSTR lpszEntry, LPRASPBDLGW lpInfo);
