// Where the user's server maps come from: the client's registry server list
// with the installation's first map, or the server-map library's store.
// The store is reached through the narrow interfaces below, the part of the
// library's IStore and IServer that the provider calls (property names as
// the library gives them); names of their own keep the two kinds apart.
#pragma once

#include "netprovider/plvnp.h"

struct PlvNpServer {
    virtual HRESULT GetInstanceId(ULONG* Id) = 0;
    virtual HRESULT GetSessionFlags(ULONG* Flags) = 0;
    virtual HRESULT GetReadOnly(BOOL* ReadOnly) = 0;
    virtual HRESULT GetOptions(ULONG* Options) = 0;
    virtual HRESULT SetOptions(ULONG Options) = 0;
    // Texts are copied into Out (Chars with the NUL, cut to fit).
    virtual HRESULT GetName(WCHAR* Out, ULONG Chars) = 0;
    virtual HRESULT GetPassword(WCHAR* Out, ULONG Chars) = 0;
    virtual HRESULT SetPassword(const WCHAR* Password) = 0;
    virtual HRESULT GetLumavaultAddress(WCHAR* Out, ULONG Chars) = 0;
    virtual HRESULT GetDomain(WCHAR* Out, ULONG Chars) = 0;
    virtual HRESULT GetUserName(WCHAR* Out, ULONG Chars) = 0;
    virtual HRESULT GetAuthToken(WCHAR* Out, ULONG Chars) = 0;
    virtual HRESULT GetConnectionParam(ULONG Number, LONG* Value) = 0;
    virtual HRESULT GetProxyAddress(WCHAR* Out, ULONG Chars) = 0;
    virtual HRESULT SetProxyAddress(const WCHAR* Proxy) = 0;
    virtual HRESULT GetUseProxy(LONG* Use) = 0;
    virtual HRESULT SetUseProxy(LONG Use) = 0;
    virtual void Release() = 0;

protected:
    ~PlvNpServer() = default;
};

struct PlvNpStore {
    virtual HRESULT Load() = 0;
    virtual HRESULT GetLength(ULONG* Count) = 0;
    virtual HRESULT Reset() = 0;
    // S_FALSE at the end.
    virtual HRESULT Next(PlvNpServer** Server) = 0;
    virtual HRESULT Protect() = 0;
    virtual HRESULT Save() = 0;
    virtual HRESULT Unprotect() = 0;
    virtual void Release() = 0;

protected:
    ~PlvNpStore() = default;
};

// A new store object of the server-map library (class Store, in-process)
// for one operation.
HRESULT PlvNp_CreateStore(PlvNpStore** Store);

// Options bits of PlvNpServer.
constexpr ULONG PLVNP_SERVER_OPTION_RAW = 0x800000;
constexpr ULONG PLVNP_SERVER_OPTION_ALTERNATE = 0x40000;
constexpr ULONG PLVNP_FIRST_MAP_HANDLE = 0x10000000;

HRESULT PlvNp_LoadServerMaps();
HRESULT PlvNp_ImportServerList();
HRESULT PlvNp_ReadFirstMap(PlvServerMap* Map);
ULONG PlvNp_FindListIndex(const WCHAR* ServerName);
HRESULT PlvNp_WriteServerList(ULONG Index, const PlvServerMap* Map);
HRESULT PlvNp_ServerMapFromStore(PlvServerMap* Map, PlvNpServer* Server, const SysuserId* Key, BOOL WithProxy);
HRESULT PlvNp_GetProxyForServer(PlvServerMap* Map, PlvNpServer* Server);
void PlvNp_GetFirstMapProxy(PlvServerMap* Map);
HRESULT PlvNp_FindSourceServer(const WCHAR* ServerName, const WCHAR* Domain, BOOL Register, PlvServerMap* Out);
HRESULT PlvNp_FindListServer(const WCHAR* ServerName, const WCHAR* Domain, BOOL Register, PlvServerMap* Out);
HRESULT PlvNp_FindStoreServer(const WCHAR* ServerName, char** Token);
HRESULT PlvNp_SyncStoreServer(const WCHAR* RemoteName);
// Cuts a base address after the "/" before "/lvweb", or gives it a final "/".
void PlvNp_NormalizeBaseAddress(WCHAR* Address, ULONG Chars);
