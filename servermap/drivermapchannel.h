// The driver's copy of a server map, reached through its control device:
// LOADMAP reads the map and the logon token the driver keeps with it,
// SAVEMAP stores a new token. A Server object whose Options hold 0x100000
// keeps its AuthToken there instead of in itself. The token crosses the
// device as UTF-8 both ways, so any text reads back as it was saved.
#pragma once

#include "netdrv/mrx/inc/plvmrxio.h"
#include "support/wstring.h"
#include "win32/win32.h"

// Lookup flags of LOADMAP: the map by its handle; with its two stored
// texts after the record; only the size of that reply.
constexpr ULONG MapLookupByHandle = 0x10;
constexpr ULONG MapLookupWithTexts = 0x30010;
constexpr ULONG MapLookupReplySize = 0x80030010;
// Save flags of SAVEMAP: every field of the map kept as the driver holds
// it (the low twelve bits), the first text stored as the logon token.
constexpr ULONG MapSaveTokenOnly = 0x10FFF;

// A short-lived channel for one map of the calling user. Its device is
// opened by the first call that needs it and closed by Close or when the
// channel goes.
struct DriverMapChannel {
    explicit DriverMapChannel(DWORD mapHandle) : MapHandle(mapHandle) {}
    ~DriverMapChannel();
    DriverMapChannel(const DriverMapChannel&) = delete;
    DriverMapChannel& operator=(const DriverMapChannel&) = delete;

    DWORD MapHandle;
    WString Token;
    HANDLE Device = INVALID_HANDLE_VALUE;
};

// The driver's key of the calling user: his name upper-cased, in the OEM
// code page, zero-filled; FALSE (and all zero) when it has no name or the
// name does not fit in 31 bytes.
BOOL GetSysuserId(SysuserId* key);

// S_OK opened, S_FALSE already open, else the open's Win32 error.
HRESULT DriverMapChannel_Open(DriverMapChannel& channel);
void DriverMapChannel_Close(DriverMapChannel& channel);
// The driver's record of the map.
HRESULT DriverMapChannel_LoadMap(DriverMapChannel& channel, PlvServerMap* map);
// The map's stored logon token into channel.Token; E_UNEXPECTED for a
// reply whose sizes, offsets or lengths do not hold.
HRESULT DriverMapChannel_LoadToken(DriverMapChannel& channel);
// Stores channel.Token as the map's logon token: S_FALSE for an empty
// token (nothing is sent), E_INVALIDARG for one too long for the record.
HRESULT DriverMapChannel_SaveToken(DriverMapChannel& channel);
