// Winsock 1.1 as the user-mode libraries call it: start-up and host lookup.
// gethostbyname reads <root>/hosts first ("address name..." per line, as
// /etc/hosts) and then asks the system's resolver, IPv4 only. Only code
// that sees no Linux header includes this (its names are libc's).
#pragma once

#include "win32/win32.h"

#define MAKEWORD(a, b) ((WORD)(((BYTE)(a)) | ((WORD)((BYTE)(b))) << 8))
#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128
#define WSAVERNOTSUPPORTED 10092L
#define WSANOTINITIALISED 10093L
#define WSAENETDOWN 10050L
#define WSAHOST_NOT_FOUND 11001L
#define WSATRY_AGAIN 11002L
#define WSANO_RECOVERY 11003L
#define WSANO_DATA 11004L
#define AF_INET 2

typedef struct WSAData {
    WORD wVersion;
    WORD wHighVersion;
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
} WSADATA, *LPWSADATA;

struct hostent {
    char* h_name;
    char** h_aliases;
    short h_addrtype;
    short h_length;
    char** h_addr_list;
};

// Grants at most version 1.1 (a request below it fails with
// WSAVERNOTSUPPORTED); each start-up is matched by one WSACleanup.
int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int iError);
// The thread's own record, valid until its next lookup; NULL with the
// error set (WSANOTINITIALISED before start-up).
hostent* gethostbyname(const char* name);
