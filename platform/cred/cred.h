// The Credential Manager (advapi32's Cred calls) and the credential prompt
// of credui.dll. Each user's credentials are one store file under the root,
// <root>/cred/<uid>, readable and writable by that user and root alone. The
// prompt is what a person answers: tests answer it (credtest.h).
#pragma once

#include "win32/win32.h"
#include "win32/win32window.h"

#define CRED_TYPE_GENERIC 1
#define CRED_TYPE_DOMAIN_PASSWORD 2
#define CRED_PERSIST_SESSION 1
#define CRED_PERSIST_LOCAL_MACHINE 2
#define CRED_PERSIST_ENTERPRISE 3
#define CRED_MAX_CREDENTIAL_BLOB_SIZE 2560
#define CRED_ENUMERATE_ALL_CREDENTIALS 0x1

typedef struct _CREDENTIAL_ATTRIBUTEW {
    LPWSTR Keyword;
    DWORD Flags;
    DWORD ValueSize;
    LPBYTE Value;
} CREDENTIAL_ATTRIBUTEW, *PCREDENTIAL_ATTRIBUTEW;

typedef struct _CREDENTIALW {
    DWORD Flags;
    DWORD Type;
    LPWSTR TargetName;
    LPWSTR Comment;
    FILETIME LastWritten;
    DWORD CredentialBlobSize;
    LPBYTE CredentialBlob;
    DWORD Persist;
    DWORD AttributeCount;
    PCREDENTIAL_ATTRIBUTEW Attributes;
    LPWSTR TargetAlias;
    LPWSTR UserName;
} CREDENTIALW, *PCREDENTIALW;
typedef const CREDENTIALW* PCCREDENTIALW;
static_assert(sizeof(CREDENTIALW) == 80);

// A credential (one block, freed with CredFree); ERROR_NOT_FOUND when the
// user has none of that target (case ignored) and type.
BOOL CredReadW(LPCWSTR TargetName, DWORD Type, DWORD Flags, PCREDENTIALW* Credential);
// Adds or replaces the credential of its target and type.
BOOL CredWriteW(PCCREDENTIALW Credential, DWORD Flags);
BOOL CredDeleteW(LPCWSTR TargetName, DWORD Type, DWORD Flags);
// The user's credentials whose target matches Filter ("prefix*" or a whole
// name; NULL all), as one block of pointers (CredFree).
BOOL CredEnumerateW(LPCWSTR Filter, DWORD Flags, DWORD* Count, PCREDENTIALW** Credential);
void CredFree(PVOID Buffer);

// ---- The prompt ----
#define CREDUI_MAX_USERNAME_LENGTH 513
#define CREDUI_MAX_PASSWORD_LENGTH 256
#define CREDUI_FLAGS_INCORRECT_PASSWORD 0x00001
#define CREDUI_FLAGS_DO_NOT_PERSIST 0x00002
#define CREDUI_FLAGS_ALWAYS_SHOW_UI 0x00080
#define CREDUI_FLAGS_EXPECT_CONFIRMATION 0x20000
#define CREDUI_FLAGS_GENERIC_CREDENTIALS 0x40000
#define CREDUI_FLAGS_KEEP_USERNAME 0x100000

typedef struct _CREDUI_INFOW {
    DWORD cbSize;
    HWND hwndParent;
    LPCWSTR pszMessageText;
    LPCWSTR pszCaptionText;
    HANDLE hbmBanner;
} CREDUI_INFOW, *PCREDUI_INFOW;

// Shows the prompt with the user buffer's text as the user; a person's
// answer fills the buffers (the user kept with CREDUI_FLAGS_KEEP_USERNAME)
// and gives NO_ERROR; ERROR_CANCELLED when he cancels.
DWORD CredUIPromptForCredentialsW(PCREDUI_INFOW pUiInfo, LPCWSTR pszTargetName, PVOID Reserved,
                                  DWORD dwAuthError, LPWSTR pszUserName, ULONG ulUserNameBufferSize,
                                  LPWSTR pszPassword, ULONG ulPasswordBufferSize, BOOL* pfSave, DWORD dwFlags);
// Tells the prompt whether the credential it gave worked.
DWORD CredUIConfirmCredentialsW(LPCWSTR pszTargetName, BOOL bConfirm);
