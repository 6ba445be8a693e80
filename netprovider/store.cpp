// The server-map library's store object.
#include "netprovider/sources.h"

#include "com/com.h"

HRESULT PlvNp_CreateStore(IStore** Store)
{
    *Store = nullptr;
    // The library's Store class registers itself with its CLSID; until it
    // is registered on this machine there is no store to load.
    return REGDB_E_CLASSNOTREG;
}
