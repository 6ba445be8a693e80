/*
 * Decides whether the check-in of a closing open may wait. Close_CanDefer weighs the user's option
 * word against the open's owner, image name and requested attributes;
 * PlvCanDeferNonSmartSaveAlways matches a spreadsheet open's work file against a document name.
 * Both only read the open and answer FALSE when it is NULL.
 */
#include "closerules.h"

#include "apprules.h"
#include "direntry.h"
#include "objhandle.h"
#include "pathutil.h"
#include "openrules.h"
#include "settings.h"
#include "textutil.h"
#include "trace.h"
#include "userflags.h"

BOOLEAN Close_CanDefer(PRX_CONTEXT RxContext, const PlvFobxExtension* Open)
{
    if (Open == NULL)
        return FALSE;
    ULONG Flags = RxContext_GetUserFlags(PlvDevice, RxContext);
    // The second flag forbids only on a match: with 0x20000000 set, owner 7 and user 7 are
    // forbidden, owner 9 is not.
    BOOLEAN Forbidden = (Flags & PLV_USER_CLOSE_NO_DEFER) != 0 ||
                        ((Flags & PLV_USER_CLOSE_NO_DEFER_OWN) != 0 &&
                         Open->OwnerId == RxContext_GetUserNumber(RxContext));
    if (Forbidden && !ImageName_IsSafeSaveApp(PlvDevice, Open->ImageName))
        return FALSE;
    if (Open->SilentCheckinApp != 0 || Open->ConsoleApp != 0)
        return FALSE;
    return (Open->RequestedAttributes & FILE_ATTRIBUTE_READONLY) == 0;
}

BOOLEAN PlvCanDeferNonSmartSaveAlways(PRX_CONTEXT RxContext, PCUNICODE_STRING Name, const PlvFobxExtension* Open)
{
    if ((PlvAdminOptions & PLV_ADMIN_NO_SPREADSHEET_DEFER) != 0 || Open == NULL || Name == NULL)
        return FALSE;
    if (WStr_CompareN(Open->ImageName, u"excel.exe", PLV_OPEN_IMAGE_CHARS, TRUE) != 0 ||
        Open->ObjectType != PLV_OBJECT_TYPE_DOCUMENT || Open->OpenKind != PlvOpenKind_LocalOnly ||
        Open->StandardInfo.DeletePending != 0 || !ClassList_IsFolderHandle1(PlvDevice, Open->ObjectHandle, RxContext))
        return FALSE;
    UNICODE_STRING Path, Own;
    RtlInitUnicodeString(&Path, Open->WorkFilePath);
    UniStr_GetFileName(&Path, &Own);
    // The work file is "[parent]" and the name; the name may hold ']' itself.
    LONG Bracket = UniStr_FindChar(&Own, u']');
    if (Bracket < 0)
        return FALSE;
    // For "[Docs]Plan [2].xlsx" the first ']' is at 5: the buffer moves 6 characters and Length
    // falls from 38 to 26 bytes, leaving "Plan [2].xlsx".
    Own.Buffer += Bracket + 1;
    Own.Length -= (USHORT)((Bracket + 1) * sizeof(WCHAR));
    Own.MaximumLength = Own.Length;
    if (!UniStr_Equal(&Own, Name, TRUE))
        return FALSE;
    PlvLog_Printf(TRACE_WORK_FILE, 2, "PlvCanDeferNonSmartSaveAlways returns TRUE for '%wZ'", &Path);
    return TRUE;
}
