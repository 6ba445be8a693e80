/*
 * Answers questions about the program and user behind a request by joining two sources: the image
 * name kept in the open's extension, and the user handle and SID kept in the map session.
 * Open_RecordProcess has to fill the image name before the rules that read it from the open can
 * match. Rules that take an Image argument work from the caller's string instead. The name
 * comparisons and list lookups are passed on to the application-rule functions, mostly with the
 * global PlvDevice.
 */
#include "openrules.h"

#include "apprules.h"
#include "objhandle.h"
#include "processimage.h"
#include "settings.h"
#include "userflags.h"

namespace {

PlvFobxExtension* OpenOf(PRX_CONTEXT RxContext)
{
    return RxContext != NULL ? Fobx_GetExtension(RxContext->pFobx) : NULL;
}

// The result points into the open's own ImageName buffer, so it may be used only while the open
// exists.
PCWSTR ImageOf(PRX_CONTEXT RxContext)
{
    PlvFobxExtension* Open = OpenOf(RxContext);
    return Open != NULL ? Open->ImageName : NULL;
}

}  // namespace

// A handle that cannot be looked up gives 0 just like a missing session, so 0 cannot be taken for
// a user.
ULONG MapSession_GetUserNumber(const PlvMapSession* Session)
{
    PlvHandleNumber Number{};
    if (Session == NULL || !HandleType_LookupCountedAnsi((PCANSI_STRING)&Session->UserHandle, &Number))
        return 0;
    return Number.ObjectNumber;
}

ULONG RxContext_GetUserNumber(PRX_CONTEXT RxContext)
{
    return MapSession_GetUserNumber(RxContext_GetMapSession(RxContext));
}

VOID MapSession_SetCallerSid(PRX_CONTEXT RxContext)
{
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    // PlvGetSIDFromRxContext returns 0 for a SID longer than this buffer, so Length never exceeds
    // it.
    UCHAR Sid[PLV_MAP_SESSION_MAX_SID];
    ULONG Length = PlvGetSIDFromRxContext(RxContext, Sid);
    // The SID is also what the user's later V_NET_ROOTs find the session
    // by: an open that carries none leaves it.
    if (Session != NULL && Length != 0) {
        RtlCopyMemory(Session->Sid, Sid, Length);
        Session->SidLength = Length;
    }
}

NTSTATUS Open_RecordProcess(PlvFobxExtension* Open)
{
    // Both values describe the current process, so this must run in the opening program's context
    // and not on a worker thread.
    Open->ProcessId = (ULONGLONG)(ULONG_PTR)PsGetCurrentProcessId();
    return Process_GetCurrentImageName(Open->ImageName, sizeof Open->ImageName);
}

BOOLEAN ImageName_IsAutoDeferApp(PlvFobxExtension* Open)
{
    return Open != NULL && ImageName_IsAutoDeferName(Open->ImageName);
}

BOOLEAN Open_IsExplorer(const PlvFobxExtension* Open)
{
    return Open != NULL && ImageName_Equals(u"explorer.exe", Open->ImageName);
}

BOOLEAN RxContext_IsOfficeApp(PRX_CONTEXT RxContext) { return ImageName_IsOfficeApp(ImageOf(RxContext)); }

BOOLEAN RxContext_IsUnsafeApp(PRX_CONTEXT RxContext) { return AppList_IsUnsafeApp(PlvDevice, ImageOf(RxContext)); }

BOOLEAN AppList_IsFsFilterApp(PRX_CONTEXT RxContext)
{
    return AppList_IsListed(PlvDevice, PlvAppList_FsFilter, ImageOf(RxContext));
}

BOOLEAN RxContext_IsSeqWriteApp(PRX_CONTEXT RxContext, PCWSTR Image)
{
    UNREFERENCED_PARAMETER(RxContext);
    return AppList_IsListed(PlvDevice, PlvAppList_Seqwrite, Image);
}

BOOLEAN RxContext_IsTempExtension(PRX_CONTEXT RxContext, PCUNICODE_STRING Name)
{
    UNREFERENCED_PARAMETER(RxContext);
    return AppList_IsTempExtension(PlvDevice, Name);
}

BOOLEAN Create_IsSilentCheckinApp(PRX_CONTEXT RxContext, PCWSTR Image)
{
    UNREFERENCED_PARAMETER(RxContext);
    return ImageName_IsExplorerOrOutlook(Image) || AppList_IsListed(PlvDevice, PlvAppList_SilentCheckin, Image);
}

BOOLEAN Create_IsConsoleApp(PRX_CONTEXT RxContext, PCWSTR Image)
{
    UNREFERENCED_PARAMETER(RxContext);
    return AppList_IsListed(PlvDevice, PlvAppList_Console, Image);
}

UCHAR Create_ClassifyApp(PRX_CONTEXT RxContext, PCWSTR Image)
{
    // Tested first, so this class wins over the write-enabled one. Its value 0x81 also contains
    // bit 0x1, so a test of that bit alone takes both classes.
    if (ImageName_IsOutlook(Image))
        return PLV_APP_CLASS_DELAYED_UNLOCK;
    if (RxContext_HasUserFlag(PlvDevice, RxContext, PLV_USER_WRITE_ENABLED_APPS) &&
        AppList_IsListed(PlvDevice, PlvAppList_WriteEnabled, Image))
        return PLV_APP_CLASS_WRITE_ENABLED;
    return 0;
}

BOOLEAN Name_IsTempForOpen(PCUNICODE_STRING Name, const PlvFobxExtension* Open)
{
    if (Open == NULL || (PlvGeneralOptions & PLV_GENERAL_NO_TEMP_NAMES) != 0 ||
        (Open->OpenKind != PlvOpenKind_LocalOnly && Open->OpenKind != PlvOpenKind_TempName))
        return FALSE;
    return Name_IsTempByPattern(Name, Open->ImageName) ||
           Name_IsTempByAppPattern(PlvDevice, Name, Open->ImageName, Open->SilentCheckinApp != 0);
}
