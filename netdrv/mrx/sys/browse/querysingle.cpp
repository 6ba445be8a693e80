// Single-name server queries: when they may be asked.
#include "querysingle.h"

#include "mapsession.h"
#include "openfile.h"
#include "pathutil.h"
#include "settings.h"
#include "textutil.h"

namespace {

BOOLEAN IsPseudoFolder(PRX_CONTEXT RxContext)
{
    const PlvFcbExtension* Fcb = RxContext_GetFcbExtension(RxContext);
    if (Fcb == NULL)
        return FALSE;
    UNICODE_STRING Handle = UniStr_SlotView(Fcb->ObjectHandle, PLV_OPEN_HANDLE_CHARS);
    return UniStr_CompareWide(&Handle, u"Collection-2", -1, FALSE) == 0 ||
           UniStr_CompareWide(&Handle, u"Collection-3", -1, FALSE) == 0;
}

}  // namespace

BOOLEAN PlvQuerySingle_ServerAllowed(PRX_CONTEXT RxContext, PCUNICODE_STRING Template)
{
    if (PlvAdminOptions & PLV_ADMIN_NO_SINGLE_QUERIES)
        return FALSE;
    const PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    ULONG Version = Session != NULL && Session->ServerMap != NULL ? Session->ServerMap->ServerVersion : 0;
    if (Version == 0)
        return TRUE;
    if (Version < PLV_SINGLE_QUERY_SERVER_VERSION)
        return FALSE;
    if (IsPseudoFolder(RxContext))
        return FALSE;
    return Template == NULL || !UniStr_ExtensionIs(Template, u".url");
}
