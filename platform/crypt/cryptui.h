// The certificate choice of CryptUI, answered by the person a test plays
// (cryptuitest.h).
#pragma once

#include "crypt/wincert.h"

// Columns the list leaves out (dwDontUseColumn).
#define CRYPTUI_SELECT_ISSUEDTO_COLUMN 0x000000001
#define CRYPTUI_SELECT_ISSUEDBY_COLUMN 0x000000002
#define CRYPTUI_SELECT_INTENDEDUSE_COLUMN 0x000000004
#define CRYPTUI_SELECT_FRIENDLYNAME_COLUMN 0x000000008
#define CRYPTUI_SELECT_LOCATION_COLUMN 0x000000010
#define CRYPTUI_SELECT_EXPIRATION_COLUMN 0x000000020

// The certificate the user chose from the store's (a context of that
// store), or NULL when he cancelled or the store has none.
PCCERT_CONTEXT CryptUIDlgSelectCertificateFromStore(HCERTSTORE hCertStore, HWND hwnd, LPCWSTR pwszTitle,
                                                    LPCWSTR pwszDisplayString, DWORD dwDontUseColumn, DWORD dwFlags,
                                                    void* pvReserved);
