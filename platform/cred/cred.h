// The Credential Manager (advapi32's Cred calls) and the credential prompt
// of credui.dll. A user's lasting credentials (CRED_PERSIST_LOCAL_MACHINE
// and ENTERPRISE) are one store file in his own folder under the root,
// <root>/cred/<uid>/store; the folder (0700) is made for him by root, as the
// system makes a user's folders (fs/sharedfolder.h), so nobody else can
// plant or read a file in it. Session credentials (CRED_PERSIST_SESSION)
// are kept apart, in a file of the logon session under
// <root>/cred/<uid>/sessions/: here a logon session is the Linux
// session (setsid) of the calling process, begun by its leader (a login
// shell, or a program that starts one), and it ends when that leader ends;
// its credentials are then gone for every process left in it, and the
// next call of the user removes its file. The prompt is a dialog of the
// dialog model that a person answers: tests answer it (credtest.h).
#pragma once

#include "win32/win32.h"
#include "win32/win32window.h"

#define CRED_TYPE_GENERIC 1
#define CRED_TYPE_DOMAIN_PASSWORD 2
#define CRED_TYPE_DOMAIN_CERTIFICATE 3
#define CRED_TYPE_DOMAIN_VISIBLE_PASSWORD 4
#define CRED_TYPE_GENERIC_CERTIFICATE 5
#define CRED_TYPE_DOMAIN_EXTENDED 6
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
// Adds or replaces the credential of its target and type (of any
// persistence: the new one's decides where it is kept). A type outside 1
// to 6 or a persistence outside 1 to 3 gives ERROR_INVALID_PARAMETER.
BOOL CredWriteW(PCCREDENTIALW Credential, DWORD Flags);
BOOL CredDeleteW(LPCWSTR TargetName, DWORD Type, DWORD Flags);
// The user's credentials, lasting and of the session, whose target matches
// Filter ("prefix*", "*" for all, or a whole name; NULL all, as is
// CRED_ENUMERATE_ALL_CREDENTIALS with no filter), as one block of pointers
// (CredFree); ERROR_NOT_FOUND when none matches.
BOOL CredEnumerateW(LPCWSTR Filter, DWORD Flags, DWORD* Count, PCREDENTIALW** Credential);
void CredFree(PVOID Buffer);

// ---- The prompt ----
#define CREDUI_MAX_USERNAME_LENGTH 513
#define CREDUI_MAX_PASSWORD_LENGTH 256
#define CREDUI_FLAGS_INCORRECT_PASSWORD 0x00001
#define CREDUI_FLAGS_DO_NOT_PERSIST 0x00002
#define CREDUI_FLAGS_SHOW_SAVE_CHECK_BOX 0x00040
#define CREDUI_FLAGS_ALWAYS_SHOW_UI 0x00080
#define CREDUI_FLAGS_PERSIST 0x01000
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

// The prompt, a modal dialog: the caption (or "Connect to " and the
// target), the message text, a line telling that the last logon failed
// (CREDUI_FLAGS_INCORRECT_PASSWORD), the user field showing the user
// buffer's text (read-only with CREDUI_FLAGS_KEEP_USERNAME), the password
// field, each holding what its buffer can, and the save box, shown with
// neither persistence flag, or with CREDUI_FLAGS_DO_NOT_PERSIST and
// CREDUI_FLAGS_SHOW_SAVE_CHECK_BOX, ticked at first as *pfSave says.
// Generic credentials (CREDUI_FLAGS_GENERIC_CREDENTIALS) are of type
// CRED_TYPE_GENERIC, others CRED_TYPE_DOMAIN_PASSWORD.
//
// Without CREDUI_FLAGS_ALWAYS_SHOW_UI, with no error to tell (dwAuthError
// 0, no CREDUI_FLAGS_INCORRECT_PASSWORD) and a stored credential of the
// target whose user is the one shown (or none is shown), that credential
// is the answer and nothing is shown. A person's OK fills the buffers and
// *pfSave (the box's state; TRUE with CREDUI_FLAGS_PERSIST) and gives
// NO_ERROR; Cancel gives ERROR_CANCELLED. A saved answer (the box ticked,
// or CREDUI_FLAGS_PERSIST) is written to the store as a lasting credential
// unless CREDUI_FLAGS_DO_NOT_PERSIST; with CREDUI_FLAGS_EXPECT_CONFIRMATION
// it is held until CredUIConfirmCredentialsW. Both persistence flags
// together, or CREDUI_FLAGS_ALWAYS_SHOW_UI without generic credentials,
// give ERROR_INVALID_FLAGS.
DWORD CredUIPromptForCredentialsW(PCREDUI_INFOW pUiInfo, LPCWSTR pszTargetName, PVOID Reserved,
                                  DWORD dwAuthError, LPWSTR pszUserName, ULONG ulUserNameBufferSize,
                                  LPWSTR pszPassword, ULONG ulPasswordBufferSize, BOOL* pfSave, DWORD dwFlags);
// Tells the prompt whether the credential it gave for the target worked:
// TRUE writes the credential it holds, FALSE drops it. ERROR_NOT_FOUND when
// it holds none for the target.
DWORD CredUIConfirmCredentialsW(LPCWSTR pszTargetName, BOOL bConfirm);
