// The SSPI side of a single-sign-on login: one state per login over the
// function table of security.dll, a context stepped token by token, and the
// tokens' base64 done by the driver (B64ENCODE, B64DECODE).
#pragma once

#include "netprovider/plvnp.h"
#include "sspi/sspi.h"

// An explicit credential's part, UTF-16 with its length in characters.
struct PlvSspiText {
    WCHAR* Buffer;
    ULONG Length;
};

struct PlvSspiState {
    HMODULE Library;
    PSecurityFunctionTableW Table;
    BOOL FirstStep;
    BOOL Complete;  // no further token expected
    WCHAR* Package;
    WCHAR* Target;
    ULONG Requirements;
    CredHandle Credentials;
    BOOL HaveCredentials;
    CtxtHandle Context;
    BOOL HaveContext;
    BOOL Explicit;  // Domain, User and Password were given
    PlvSspiText Domain;
    PlvSspiText User;
    PlvSspiText Password;
    BYTE* Output;  // of the package's maximum token size
    ULONG OutputSize;
    ULONG OutputLength;
    BYTE* Input;
    ULONG InputLength;
    ULONG Attributes;  // the ISC_RET_ flags of the last step
    SECURITY_STATUS Status;
};

// Loads security.dll and takes its table; without one the state's status
// is SEC_E_SECPKG_NOT_FOUND, or the Win32 error of the load.
BOOL PlvNp_LoadSecurityInterface(PlvSspiState* State);
void PlvNp_FreeSspiLibrary(PlvSspiState* State);
// A state for Package and Target with the requirements (22 for 0, never
// ISC_REQ_ALLOCATE_MEMORY); NULL when the interface, the package or memory
// is missing.
PlvSspiState* PlvNp_NewSspiState(const WCHAR* Package, const WCHAR* Target, ULONG Requirements);
// Explicit credentials for the first step (Domain may be empty).
BOOL PlvNp_SetSspiIdentity(PlvSspiState* State, const WCHAR* Domain, const WCHAR* User, const WCHAR* Password);
// The server's base64 token as the next input; an empty one only before
// the first step. FALSE when the driver cannot decode it.
BOOL PlvNp_SetSspiInput(PlvSspiState* State, const char* Text);
// One step of the context; FALSE with the state's status on a failure.
BOOL PlvNp_SspiStep(PlvSspiState* State);
// A step and its output token in base64 (freed with PlvNp_Free).
BOOL PlvNp_SspiStepEncoded(PlvSspiState* State, char** Text);
void PlvNp_ResetSspiState(PlvSspiState* State);
void PlvNp_DestroySspiState(PlvSspiState* State);
// The credentials the login used into the map's Windows-logon fields: the
// explicit ones, else the Windows account's; state 0x20.
void PlvNp_StoreLoginCredentials(const PlvSspiState* State, PlvServerMap* Map);

// Base64 through the driver: 0 or the control call's error.
DWORD PlvNp_DriverBase64Encode(const BYTE* Bytes, ULONG Length, char** Text);
DWORD PlvNp_DriverBase64Decode(const char* Text, BYTE** Bytes, ULONG* Length);
