// PLVNP's routines as its parts call one another: plain routines over
// records. The router's entry points and the exports are in the files that
// implement them (extern "C", exported); everything here stays inside the
// library.
#pragma once

#include "cred/cred.h"
#include "mpr/mpr.h"
#include "netdrv/mrx/inc/plvmrxio.h"
#include "win32/win32.h"
#include "win32/win32window.h"

// ---- Module (module.cpp) ----
constexpr ULONG PLVNP_FLAG_WINSOCK = 0x1;
constexpr ULONG PLVNP_FLAG_LIBRARIES = 0x8;
constexpr ULONG PLVNP_FLAG_SUBMISSION_BOXES = 0x10;
constexpr ULONG PLVNP_FLAG_MAPS_LOADED = 0x40;

constexpr ULONG PLVNP_OPT_USER_MAP = 0x1;
constexpr ULONG PLVNP_OPT_USER_MAP_DOMAIN = 0x2;
constexpr ULONG PLVNP_OPT_SERVICE_STATION = 0x10;
constexpr ULONG PLVNP_OPT_PRIVATE_CONNECT_BITS = 0x20;
constexpr ULONG PLVNP_OPT_NO_REFRESH = 0x100;
constexpr ULONG PLVNP_OPT_NO_WINDOWS_TABLE = 0x200;
constexpr ULONG PLVNP_OPT_EMPTY_PASSWORD_PROMPT = 0x1000;
constexpr ULONG PLVNP_OPT_STORED_FIRST = 0x2000;
constexpr ULONG PLVNP_OPT_DISABLED_APPS = 0x80000000;

struct PlvNpModuleState {
    HINSTANCE WindowInstance;
    HINSTANCE ResourceInstance;
    DWORD ProcessId;
    ULONG Flags;
    ULONG Options;
    WCHAR ProcessName[41];
};
extern PlvNpModuleState PlvNp_Module;

BOOL PlvNp_DllMain(HINSTANCE Instance, DWORD Reason, LPVOID Reserved);
BOOL PlvNp_ModuleInit(HINSTANCE Instance);
void PlvNp_ModuleCleanup();
BOOL PlvNp_GetProcessName();
BOOL PlvNp_IsDisabledApp();
BOOL PlvNp_IsDesktopIntegrationOn();
typedef DWORD MSIHANDLE_NP;
int PlvNp_MsiLog(MSIHANDLE_NP Install, int MessageType, const WCHAR* Format, ...);
UINT PlvNp_MsiGetProperty(MSIHANDLE_NP Install, const WCHAR* Name, WCHAR* Buffer, DWORD* Length);
UINT PlvNp_MsiGetNumberProperty(MSIHANDLE_NP Install, const WCHAR* Name, DWORD* Value);

// ---- Toolkit (toolkit.cpp) ----
void* PlvNp_Alloc(SIZE_T Size);
void PlvNp_Free(void* Block);
// Overwrites a block that held a secret and frees it.
void PlvNp_FreeWiped(void* Block, SIZE_T Size);
// The same for a NUL-terminated text (NULL is left alone).
void PlvNp_FreeWipedText(char* Text);
WCHAR* PlvNp_DupWide(const WCHAR* Text);
// Length bytes from From (none read when Length is 0) and a terminating 0.
char* PlvNp_DupRange(const char* From, SIZE_T Length);

struct PlvNpList {
    ULONG Capacity;
    ULONG Count;
    void** Items;
};
PlvNpList* PlvNp_NewList();
HRESULT PlvNp_ListAdd(PlvNpList* List, void* Item);
// S_OK with the item, 1 for an empty slot, E_POINTER without a list,
// E_INVALIDARG for an index out of range.
HRESULT PlvNp_ListGet(PlvNpList* List, ULONG Index, void** Item);
void PlvNp_ListFreeWith(PlvNpList* List, void (*Release)(void*));
void PlvNp_ListFree(PlvNpList* List);

struct PlvNpTokenList {
    WCHAR* Copy;
    ULONG Count;
    ULONG Length;
};
PlvNpTokenList* PlvNp_NewTokenList(const WCHAR* Text, WCHAR Separator);
BOOL PlvNp_TokenListHasItems(const PlvNpTokenList* List);
// The next token from a 1-based cursor, which becomes 0 after the last.
const WCHAR* PlvNp_NextToken(const PlvNpTokenList* List, ULONG* Cursor);
void PlvNp_FreeTokenList(PlvNpTokenList* List);

int PlvNp_CompareText(const WCHAR* A, const WCHAR* B, BOOL IgnoreCase);
// The first Count characters without case; -1 when A is shorter.
int PlvNp_PrefixCompare(const WCHAR* A, const WCHAR* B, SIZE_T Count);
// "\\PLV@" at the start (case ignored): the text after it, else NULL.
const WCHAR* PlvNp_IsPlvUncName(const WCHAR* Name);
// Copies at most Chars - 1 characters and a NUL; FALSE when it was cut.
BOOL PlvNp_CopyText(WCHAR* Out, SIZE_T Chars, const WCHAR* Text);
BOOL PlvNp_SplitDomainUser(const WCHAR* Text, WCHAR* Domain, SIZE_T DomainChars, WCHAR* User, SIZE_T UserChars);
int PlvNp_FormatResource(WCHAR* Out, SIZE_T Chars, UINT Id, ...);

char* PlvNp_WideToUtf8Owned(const WCHAR* Text);
WCHAR* PlvNp_Utf8ToWideOwned(const char* Text);

// Escaped text (caller frees), 3 x length + 1 bytes at most.
char* PlvNp_UrlEscape(const char* Text, ULONG Switches);
char* PlvNp_UrlUnescape(const char* Text, ULONG Switches);

const WCHAR* PlvNp_FindValueByData(HKEY Root, const WCHAR* Path, const WCHAR* Data, WCHAR* Name, DWORD NameChars);
DWORD PlvNp_ReadString(HKEY Root, const WCHAR* Path, const WCHAR* Value, WCHAR* Out, DWORD Chars,
                       const WCHAR* Default);
DWORD PlvNp_ReadDword(HKEY Root, const WCHAR* Path, const WCHAR* Value, DWORD Default);
WCHAR* PlvNp_ReadStringCopy(HKEY Root, const WCHAR* Path, const WCHAR* Value);
HKEY PlvNp_OpenMachineKey(const WCHAR* Path);
// A REG_MULTI_SZ value of an HKLM key into List (Chars characters), always
// ended by an empty string; FALSE, with an empty list, when there is none.
BOOL PlvNp_ReadMachineList(const WCHAR* Path, const WCHAR* Value, WCHAR* List, DWORD Chars);
HKEY PlvNp_CreateMachineKey(const WCHAR* Path);
LSTATUS PlvNp_WriteValue(HKEY Key, const WCHAR* Value, DWORD Type, const void* Data, DWORD Size);

BOOL PlvNp_IsWindowClass(HWND Window, const WCHAR* Class);
BOOL PlvNp_SendConsoleMessage(HWND Console, const WCHAR* Title, const WCHAR* Text);
const WCHAR* PlvNp_NetErrorName(DWORD Error);
int PlvNp_MessageBox(HWND Window, UINT Style, UINT Id, ...);
void PlvNp_ConsoleMessage(HWND Console, UINT Id, ...);

// ---- Control device (device.cpp) ----
DWORD PlvNp_ControlDevice(ULONG Code, const void* Input, DWORD InputSize, void* Output, DWORD* OutputSize);
// The device opened without sharing for a sequence of requests.
HANDLE PlvNp_OpenDevice();
DWORD PlvNp_DeviceCall(HANDLE Device, ULONG Code, const void* Input, DWORD InputSize, void* Output,
                       DWORD* OutputSize);
// The driver's key of the calling user: FALSE when his name cannot be read
// or does not fit.
BOOL PlvNp_GetUserKey(SysuserId* Key);
HRESULT PlvNp_SetDriverParam(ULONG Number, ULONG Type, ULONG ValueOrLength, const void* Block);

// ---- Server names and maps (names.cpp) ----
constexpr ULONG PLVNP_SERVER_CHARS = 56;
constexpr ULONG PLVNP_SHARE_CHARS = 32;
ULONG PlvNp_ParseUncServerShare(const WCHAR* Path, WCHAR* Server, WCHAR* Share, ULONG ShareChars);
ULONG PlvNp_GetUncShare(const WCHAR* Path, WCHAR* Share, ULONG ShareChars);
ULONG PlvNp_GetUncShareLength(const WCHAR* Path);
BOOL PlvNp_HasPlvUncPrefix(const WCHAR* Name);
BOOL PlvNp_IsHandleComponent(const WCHAR* Component);
ULONG PlvNp_ServerNameFromUrl(const WCHAR* Url, WCHAR* Host, ULONG HostChars);
WCHAR* PlvNp_ResolveHostAlias(const WCHAR* Host, ULONG Length);
ULONG PlvNp_NormalizeServerUrl(const WCHAR* ServerPart, WCHAR* Url, ULONG UrlChars, WCHAR* Host, ULONG HostChars);
BOOL PlvNp_FillServerAddress(PlvServerMap* Map);
HRESULT PlvNp_FindServerMap(const WCHAR* Path, BOOL Refresh, PlvServerMap* Map);
BOOL PlvNp_GetServerMapByIndex(const SysuserId* Key, USHORT Index, PlvServerMap* Map);
ULONG PlvNp_GetUserServerMaps(const SysuserId* Key, PlvServerMap** Maps);
HRESULT PlvNp_RegisterServerMap(HWND Window, const WCHAR* RemoteName, const WCHAR* User, const WCHAR* Password,
                                DWORD ConnectFlags);
HRESULT PlvNp_SendHostEntry(const PlvServerMap* Map);
BOOL PlvNp_ServerUrlForPath(const WCHAR* Path, WCHAR* Url, ULONG UrlBytes);
HRESULT PlvNp_AddFolderMap(ULONG MapHandle, const WCHAR* HandleText, const WCHAR* DisplayName);
HRESULT PlvNp_MapHandleFolder(HWND Window, const WCHAR* RemoteName, const WCHAR* Share);
// The map's Domain, read back as "Lumavault" when empty.
void PlvNp_DefaultDomain(PlvServerMap* Map);
// FINDMAP of a name with lookup flags: the map's index.
HRESULT PlvNp_FindMapIndex(const SysuserId* Key, ULONG LookupFlags, const WCHAR* Name, USHORT* Index);

// ---- Proxies and host resolution (proxy.cpp) ----
ULONG PlvNp_ResolveHost(const WCHAR* Url, WCHAR* Entry, ULONG EntryChars, int* Error);
ULONG PlvNp_ResolveHostEntry(const WCHAR* Url, WCHAR* Entry, ULONG EntryChars);
DWORD PlvNp_MatchProxyMap(const WCHAR* ServerAddress, WCHAR* Proxy, DWORD Chars);
DWORD PlvNp_GetIeProxy(PlvServerMap* Map);
void PlvNp_ApplyProxySettings(const char* Url, PlvServerMap* Map);
BOOL PlvNp_IsProxyBypassed(const WCHAR* Url, const WCHAR* Bypass);
// The host of a URL: after "://" up to the first ":" of the rest, else the
// first "/", else the rest. FALSE without "://".
BOOL PlvNp_UrlHost(const WCHAR* Url, WCHAR* Host, ULONG HostChars);
BOOL PlvNp_IsDottedAddress(const WCHAR* Host);

// ---- Connections (connect.cpp) ----
constexpr const WCHAR* PLVNP_PROVIDER_NAME = u"Pelam Lumavault Network";
constexpr const WCHAR* PLVNP_DEVICE_PREFIX = u"\\Device\\PLVMRX\\;";
constexpr const WCHAR* PLVNP_CONSOLE_CLASS = u"LumavaultDriveUI";
constexpr UINT DRVUI_EVENT = 1328;
constexpr WPARAM DRVUIEVT_NP = 4;
constexpr ULONG NP_DRIVECONNECTED = 16;
constexpr ULONG NP_DRIVEDISCONNECTED = 32;
constexpr HRESULT PLVNP_E_DISCONNECTED = (HRESULT)0x800704B1;
constexpr HRESULT PLVNP_E_LOCKED_OUT = (HRESULT)0x80070775;
HRESULT PlvNp_PrepareServerMaps(const WCHAR* RemoteName);
DWORD PlvNp_ConnectWithPrompt(HWND Window, const WCHAR* Path, const WCHAR* User, const WCHAR* Password,
                              DWORD ConnectFlags, BOOL* CredentialsUsed);
DWORD PlvNp_ResolveServerHost(HWND Window, const WCHAR* Path);
void PlvNp_NotifyConsole(ULONG Event, const WCHAR* Drive, const WCHAR* Path, ULONG PathBytes);
DWORD PlvNp_FindConnection(WCHAR Drive, WCHAR* Name, ULONG Size);

// ---- Logon and credentials (logon.cpp) ----
struct PlvCredentialForm {
    WCHAR Target[56];
    WCHAR ServerName[56];
    WCHAR Domain[40];
    WCHAR Entered[80];
    WCHAR UserPart[40];
    WCHAR Password[40];
    BOOL Save;
    DWORD PromptFlags;
    CREDUI_INFOW Info;
    WCHAR Caption[80];
};
DWORD PlvNp_ConnectServerMap(HWND Window, const WCHAR* Path, const WCHAR* User, const WCHAR* Password,
                             ULONG LogonFlags);
DWORD PlvNp_ConnectServerUrl(HWND Window, const WCHAR* Path);
BOOL PlvNp_RebuildConnectRequest(const PlvServerMap* Map, PlvConnectRequest** Request);
DWORD PlvNp_SaveServerMap(const PlvServerMap* Map, const char* Token);
DWORD PlvNp_CheckGuestAccess(const WCHAR* Path);
ULONG PlvNp_FillMapLogon(PlvServerMap* Map, const WCHAR* User, const WCHAR* Password, DWORD ConnectFlags);
HRESULT PlvNp_LogonWithWindowsAccount(const WCHAR* Path, const WCHAR* User, const WCHAR* Password,
                                      PlvCredentialForm** Form);
DWORD PlvNp_ResolveCredentials(HWND Window, const WCHAR* Path, DWORD LastError, BOOL StoredSwitch,
                               const WCHAR* PresetUser, PlvCredentialForm** Form);
BOOL PlvNp_ReadStoredCredential(const PlvCredentialForm* Form, WCHAR* User, WCHAR* Password);
DWORD PlvNp_WriteStoredCredential(const PlvCredentialForm* Form);
BOOL PlvNp_GetLogonMode();
BOOL PlvNp_CredentialTargetFromPath(const WCHAR* Path, WCHAR* Target);
const WCHAR* PlvNp_PathAfterDevice(const WCHAR* Path);
void PlvNp_FreeForm(PlvCredentialForm* Form);

// ---- Logon hand-over (handover.cpp) ----
BOOL PlvNp_SendLogonCredentials(const LUID* LogonId, const MSV1_0_INTERACTIVE_LOGON* Logon, const WCHAR* Station,
                                UCHAR Switch);
BOOL PlvNp_IsExcludedUser(const WCHAR* User, BOOL UserMapSwitch);
HRESULT PlvNp_SendUserEnvironment();
BOOL PlvNp_GetKnownFolder(WCHAR* Buffer, DWORD Chars);

// ---- Enumeration and names (enum.cpp) ----
// \\PLV@server\share\rest: the number of parts found (0 to 3); the rest
// keeps its leading backslash.
ULONG PlvNp_SplitPlvUnc(const WCHAR* Name, WCHAR* Server, WCHAR* Share, const WCHAR** Rest);

// ---- Provider order (order.cpp) ----
int PlvNp_ReadProviderOrder(WCHAR** Text);
BOOL PlvNp_WriteProviderOrder(const WCHAR* Text);
BOOL PlvNp_IsInProviderOrder(const WCHAR* List, const WCHAR* Name);
BOOL PlvNp_InsertIntoProviderOrder(MSIHANDLE_NP Install, DWORD Switches);
BOOL PlvNp_RemoveFromProviderOrder(MSIHANDLE_NP Install, DWORD Switches);

// ---- The library's exports ----
extern "C" {
DWORD NPGetCaps(DWORD nIndex);
DWORD NPAddConnection(LPNETRESOURCEW lpNetResource, LPWSTR lpPassword, LPWSTR lpUserName);
DWORD NPAddConnection3(HWND hwndOwner, LPNETRESOURCEW lpNetResource, LPWSTR lpPassword, LPWSTR lpUserName,
                       DWORD dwFlags);
DWORD NPCancelConnection(LPWSTR lpName, BOOL fForce);
DWORD NPGetConnection(LPWSTR lpLocalName, LPWSTR lpRemoteName, LPDWORD lpnBufferLen);
DWORD NPLogonNotify(PLUID lpLogonId, LPCWSTR lpAuthentInfoType, LPVOID lpAuthentInfo,
                    LPCWSTR lpPreviousAuthentInfoType, LPVOID lpPreviousAuthentInfo, LPWSTR lpStationName,
                    LPVOID StationHandle, LPWSTR* lpLogonScript);
DWORD NPPasswordChangeNotify(LPCWSTR lpAuthentInfoType, LPVOID lpAuthentInfo, LPCWSTR lpPreviousAuthentInfoType,
                             LPVOID lpPreviousAuthentInfo, LPWSTR lpStationName, LPVOID StationHandle,
                             DWORD dwChangeInfo);
DWORD PLVNPSetupProviderOrder(MSIHANDLE_NP Install);
DWORD PLVNPResetProviderOrder(MSIHANDLE_NP Install);
DWORD PLVNPValidateServerUrl(void* Argument);
DWORD PLVNPResolveHostIp(const WCHAR* Url);
DWORD PLVNPQueryProxy(const WCHAR* Server, DWORD Flags, WCHAR* Buffer, DWORD Length);
}
