// Ids of the SDK's own classes and interfaces that libraries below their
// module make in-process and drive through IDispatch by member name. The
// values come from the modules' generated ids alone: each library that uses
// one builds its module's IDL with GUIDS_ONLY, so no id is typed twice.
#pragma once

#include "com/com.h"

// The item library (items/itemcat.idl).
extern const CLSID CLSID_ItemObj;  // answers IItemObj
extern const CLSID CLSID_ItemCat;  // the enumerator, answers IEnumObj
extern const IID IID_IItemObj;
extern const IID IID_IEnumObj;

// The server map library (servermap/lvservermap.idl).
extern const CLSID CLSID_Store;
extern const IID IID_IStore;
extern const CLSID CLSID_Server;
extern const IID IID_IServer;  // the server object's own, dual
