// What the readers call of the server map library: its Store and Server
// classes, made in-process by class id and driven through IDispatch by the
// member names the library gives (Store: Load, Find; Server:
// LumavaultAddress). A server object also answers IID_IServer.
#pragma once

#include "com/com.h"

inline const CLSID CLSID_ServerMapStore = {0xEBCBF110, 0x4D75, 0x11D3, {0xBF, 0x99, 0x00, 0x00, 0x86, 0x13, 0x9E, 0x6F}};
inline const CLSID CLSID_ServerMapServer = {0xEBCBF112, 0x4D75, 0x11D3,
                                            {0xBF, 0x99, 0x00, 0x00, 0x86, 0x13, 0x9E, 0x6F}};
// The server object's own interface (dual).
inline const IID IID_ServerMapServer = {0xEBCBF111, 0x4D75, 0x11D3, {0xBF, 0x99, 0x00, 0x00, 0x86, 0x13, 0x9E, 0x6F}};

// Store.Find by the server address (a BSTR criterion).
constexpr LONG ServerMapFindByAddress = (LONG)0x90000002;
