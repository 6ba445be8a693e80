// Upload auto-deferral. Of the open record it reads the end of file, the
// writer, the console-application byte, the check-in dialog byte
// (CheckinUiShown: the dialog already ran for this open) and whether the
// open replaced a file by rename (SmartSaveRenamed).
#include "autodefer.h"

#include "openfile.h"
#include "pool.h"
#include "settings.h"
#include "textutil.h"
#include "trace.h"
#include "userflags.h"

#include "serveropshooks.h"

namespace {

// Decides before an upload whether it may go on, is put off or is refused. The close path judges
// the real open record by the user's options, the editor check and the file size, and asks for the
// dialog only when no rule has settled the matter. The version path has no such record, so it
// fills a temporary one and can only allow or refuse. Both reach the editor check and the dialog
// through optional hooks, and a missing hook lets the upload proceed.
constexpr ULONG ActivityCheckinDeferred = 0x80000;
constexpr ULONG ActivityDeferredReplaced = 0x880000;

// The hook answers -1 when no editor holds the file; any other value counts as held, and a missing
// hook as not held.
BOOLEAN HeldByEditor(PRX_CONTEXT RxContext, PlvFobxExtension* Open, BOOLEAN AnyName)
{
    auto* Held = PlvServerOpHooks.EditorCheckoutIsHeldByEditor;
    return Held != NULL && Held(RxContext, Open, AnyName, NULL) != -1;
}

// A missing hook gives STATUS_NOT_FOUND, which both callers treat like consent.
NTSTATUS CheckinDialog(PRX_CONTEXT RxContext, PlvFobxExtension* Open, PlvServerOp* Op)
{
    auto* Dialog = PlvServerOpHooks.CheckinDlg;
    return Dialog != NULL ? Dialog(RxContext_GetMapSession(RxContext), Open, Op) : STATUS_NOT_FOUND;
}

void PostActivity(PRX_CONTEXT RxContext, PlvFobxExtension* Open, ULONG Code)
{
    if (PlvServerOpHooks.ActivityPostForServerMap != NULL)
        PlvServerOpHooks.ActivityPostForServerMap(RxContext, RxContext_GetMapSession(RxContext), Open, Code);
}

BOOLEAN IsAutoDeferApp(PlvFobxExtension* Open)
{
    return PlvServerOpHooks.ImageNameIsAutoDeferApp != NULL && PlvServerOpHooks.ImageNameIsAutoDeferApp(Open);
}

NTSTATUS Deferred(PCSTR Line)
{
    PlvLog_Text(TRACE_TRANSPORT, 2, Line);
    return STATUS_PENDING;
}

// A wide text into a fixed field with its terminator; FALSE when it does not fit.
template <ULONG N>
BOOLEAN CopyField(WCHAR (&Field)[N], PCWSTR Text)
{
    ULONG Length = Text != NULL ? WStr_Length(Text) : 0;
    // Equality is refused as well, because the terminator needs a place: a field of 260 takes at
    // most 259 characters. A NULL text has length 0 and leaves an empty field.
    if (Length >= N)
        return FALSE;
    RtlCopyMemory(Field, Text, Length * sizeof(WCHAR));
    Field[Length] = 0;
    return TRUE;
}

}

NTSTATUS PlvNetUploadLVFile_CheckAutoDefer(PRX_CONTEXT RxContext, PlvFobxExtension* Open, BOOLEAN Update,
                                           PlvServerOp* Op)
{
    ULONG UserFlags = RxContext_GetUserFlags(PlvDevice, RxContext);
    LONGLONG EndOfFile = Open->StandardInfo.EndOfFile.QuadPart;
    // Without the dialog option just one case is put off: a new file, still empty, that an editor
    // holds. No dialog is asked for on this path.
    if ((UserFlags & PLV_USER_CHECKIN_DIALOG) == 0) {
        if (!Update && EndOfFile == 0 && HeldByEditor(RxContext, Open, Update))
            return Deferred("PlvNetUploadLVFile stop: auto-deferred blank file");
        return STATUS_SUCCESS;
    }
    if (Open->ProcessId == 0)
        Open->ProcessId = (ULONGLONG)(ULONG_PTR)PsGetCurrentProcessId();
    // With the admin option set the editor check is not even called, and the rules below apply to
    // unheld files too.
    if ((PlvAdminOptions & PLV_ADMIN_CHECKIN_DIALOG_ALWAYS) == 0 && !HeldByEditor(RxContext, Open, Update))
        return STATUS_SUCCESS;
    // A console application or an open whose dialog has already run skips the automatic deferrals
    // below, but still reaches the dialog call.
    BOOLEAN Unasked = Open->CheckinUiShown == 0 && Open->ConsoleApp == 0;
    if (Unasked && Update && (UserFlags & PLV_USER_DEFER_CHANGED) != 0) {
        PostActivity(RxContext, Open, Open->SmartSaveRenamed ? ActivityDeferredReplaced : ActivityCheckinDeferred);
        return Deferred("PlvNetUploadLVFile stop: check-in auto-deferred");
    }
    if (Unasked && EndOfFile == 0) {
        PlvLog_Text(TRACE_TRANSPORT, 2, "PlvNetUploadLVFile detected blank file");
        // For a new blank file with the 0x80000 option clear, the check-in is put off whatever the
        // application. With it set, only a listed application defers here, and others go on to the
        // dialog. An update with size 0 passes both tests.
        if (!Update && (UserFlags & PLV_USER_DEFER_BLANK_FOR_APPS) == 0)
            return Deferred("PlvNetUploadLVFile stop: check-in auto-deferred");
        if (!Update && IsAutoDeferApp(Open))
            return Deferred("PlvNetUploadLVFile stop: check-in auto-deferred for app");
    }
    NTSTATUS Status = CheckinDialog(RxContext, Open, Op);
    if (Status == STATUS_SUCCESS || Status == STATUS_NOT_FOUND)
        return STATUS_SUCCESS;
    // The dialog itself can put the check-in off; that is posted like an automatic deferral. Any
    // status left after this, errors included, refuses the upload.
    if (Status == STATUS_PENDING) {
        PostActivity(RxContext, Open, ActivityCheckinDeferred);
        return STATUS_PENDING;
    }
    return STATUS_ACCESS_DENIED;
}

NTSTATUS PlvNetUploadLVFileVersion2_CheckAutoDefer(PRX_CONTEXT RxContext, const AString* Title, PCWSTR Handle,
                                                   PCWSTR WorkPath, LONGLONG Size, PlvFobxExtension* Source,
                                                   PlvServerOp* Op)
{
    auto* Open = (PlvFobxExtension*)Pool_AllocNonPaged(sizeof(PlvFobxExtension));
    if (Open == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS Status = STATUS_SUCCESS;
    ULONG TitleLength = Title != NULL ? Title->Length : 0;
    // The title must be shorter than its field, so at least one byte stays free behind it.
    if (!CopyField(Open->ObjectHandle, Handle) || !CopyField(Open->WorkFilePath, WorkPath) ||
        TitleLength >= sizeof(Open->NameUtf8))
        Status = STATUS_NAME_TOO_LONG;
    if (Status == STATUS_SUCCESS) {
        if (TitleLength != 0)
            RtlCopyMemory(Open->NameUtf8, Title->Buffer, TitleLength);
        if (Source != NULL) {
            Open->ProcessId = Source->ProcessId;
            RtlCopyMemory(Open->ImageName, Source->ImageName, sizeof(Open->ImageName));
        }
        Open->StandardInfo.EndOfFile.QuadPart = Size;
        // Nothing in this function tests the mark; the hooks receive it with the record.
        Open->CheckinUiShown = 1;
        if ((PlvAdminOptions & PLV_ADMIN_CHECKIN_DIALOG_ALWAYS) != 0 || HeldByEditor(RxContext, Open, TRUE)) {
            NTSTATUS Dialog = CheckinDialog(RxContext, Open, Op);
            if (Dialog != STATUS_SUCCESS && Dialog != STATUS_NOT_FOUND)
                Status = STATUS_ACCESS_DENIED;
        }
    }
    // Every path after the allocation ends here. The editor and dialog hooks were given this
    // record, so they must not keep a pointer to it.
    Pool_Free(Open);
    return Status;
}
