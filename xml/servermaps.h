// What the readers call of the server map library: its Store and Server
// classes, made in-process by class id and driven through IDispatch by the
// member names the library gives (Store: Load, Find; Server:
// LumavaultAddress). A server object also answers IID_IServer.
#pragma once

#include "com/com.h"
#include "support/moduleids.h"

// Store.Find by the server address (a BSTR criterion).
constexpr LONG ServerMapFindByAddress = (LONG)0x90000002;
