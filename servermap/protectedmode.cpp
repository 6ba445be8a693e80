/*
 * Looks the query function up in ieframe.dll at run time and keeps a conclusive answer in
 * file-wide variables. Once Cached is set, later calls return from them without loading the
 * module; any other failure leaves them untouched, so the next call asks again.
 */
#include "servermap/protectedmode.h"

#include "support/fileholder.h"

namespace {
// Not locked: concurrent first calls store the same answer.
HRESULT CachedResult = E_NOTIMPL;
BOOL CachedProtected = FALSE;
bool Cached = false;
}

HRESULT QueryProtectedModeProcess(BOOL* isProtected)
{
    if (Cached) {
        if (isProtected != NULL)
            *isProtected = CachedProtected;
        return CachedResult;
    }
    HRESULT Result = E_NOTIMPL;
    LvModuleHandle Browser(LoadLibraryW(u"ieframe.dll"));
    if (Browser.Get() != NULL) {
        auto Query = (HRESULT(*)(BOOL*))(void*)GetProcAddress(Browser.Get(), "IEIsProtectedModeProcess");
        if (Query != NULL)
            Result = Query(isProtected);
    }
    if (Result == S_OK || Result == E_NOTIMPL) {
        CachedResult = Result;
        CachedProtected = isProtected != NULL && *isProtected;
        Cached = true;
    }
    return Result;
}
