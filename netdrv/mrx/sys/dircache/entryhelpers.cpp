/*
 * Compares and matches names for the directory cache and answers two simple mini-redirector
 * questions, keeping no state of its own.
 */
#include "entryhelpers.h"

#include "mapsession.h"

#include "nt/ntfsrtl.h"

BOOLEAN PlvNameEqualsCounted(PCWSTR Name, const PackedString* Packed, const WCHAR* Area, BOOLEAN IgnoreCase)
{
    UNICODE_STRING Left, Right;
    // A name too long for a UNICODE_STRING fails the init and counts as not equal.
    if (Name == NULL || Packed == NULL || Area == NULL || !NT_SUCCESS(RtlInitUnicodeStringEx(&Left, Name)))
        return FALSE;
    Right.Buffer = const_cast<PWCH>(Area) + Packed->Offset;
    Right.Length = Right.MaximumLength = Packed->Length;
    return RtlEqualUnicodeString(&Left, &Right, IgnoreCase);
}

BOOLEAN PlvNameInExpression(PCUNICODE_STRING UpcasedTemplate, PCUNICODE_STRING Template, PCUNICODE_STRING Name)
{
    // With IgnoreCase set, FsRtlIsNameInExpression upcases only the name, so the expression must
    // already be in upper case.
    if (UpcasedTemplate != NULL && UpcasedTemplate->Length != 0)
        return FsRtlIsNameInExpression(UpcasedTemplate, Name, TRUE, NULL);
    return FsRtlIsNameInExpression(Template, Name, FALSE, NULL);
}

ULONG PlvMRxGetNetRootKind(PRX_CONTEXT RxContext)
{
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    return Session != NULL ? Session->NetRootKind : PlvNetRoot_Unknown;
}

NTSTATUS PlvMRxNotImplemented(PRX_CONTEXT RxContext)
{
    UNREFERENCED_PARAMETER(RxContext);
    return STATUS_NOT_IMPLEMENTED;
}
