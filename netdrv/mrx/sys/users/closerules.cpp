#include "closerules.h"

#include "apprules.h"
#include "openrules.h"
#include "userflags.h"

BOOLEAN Close_CanDefer(PRX_CONTEXT RxContext, const PlvFobxExtension* Open)
{
    if (Open == NULL)
        return FALSE;
    ULONG Flags = RxContext_GetUserFlags(PlvDevice, RxContext);
    BOOLEAN Forbidden = (Flags & PLV_USER_CLOSE_NO_DEFER) != 0 ||
                        ((Flags & PLV_USER_CLOSE_NO_DEFER_OWN) != 0 &&
                         Open->OwnerId == RxContext_GetUserNumber(RxContext));
    if (Forbidden && !ImageName_IsSafeSaveApp(PlvDevice, Open->ImageName))
        return FALSE;
    if (Open->SilentCheckinApp != 0 || Open->ConsoleApp != 0)
        return FALSE;
    return (Open->RequestedAttributes & FILE_ATTRIBUTE_READONLY) == 0;
}
