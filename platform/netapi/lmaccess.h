// Network management stand-in: the user-modals information of this
// machine, which is joined to no domain, so its accounts domain is the
// machine itself (win32account.h): its name is the computer name and its id
// S-1-5-21-0-0-0, the domain of every user's SID here.
#pragma once

#include "nt/ntsec.h"
#include "win32/win32account.h"

// Level 1: the machine's role and its domain's primary controller; this
// machine is a standalone one, with no controller.
typedef struct _USER_MODALS_INFO_1 {
    DWORD usrmod1_role;
    LPWSTR usrmod1_primary;
} USER_MODALS_INFO_1, *PUSER_MODALS_INFO_1, *LPUSER_MODALS_INFO_1;
#define UAS_ROLE_STANDALONE 0
#define UAS_ROLE_MEMBER 1
#define UAS_ROLE_BACKUP 2
#define UAS_ROLE_PRIMARY 3

typedef struct _USER_MODALS_INFO_2 {
    LPWSTR usrmod2_domain_name;
    PSID usrmod2_domain_id;
} USER_MODALS_INFO_2, *PUSER_MODALS_INFO_2, *LPUSER_MODALS_INFO_2;

#define ERROR_INVALID_LEVEL 124L

// Levels 1 and 2 only (else ERROR_INVALID_LEVEL), of this machine: servername NULL,
// empty or the computer name with or without its leading "\\" (another name
// gives ERROR_BAD_NETPATH). One block, freed with NetApiBufferFree.
NET_API_STATUS NetUserModalsGet(LPCWSTR servername, DWORD level, LPBYTE* bufptr);
