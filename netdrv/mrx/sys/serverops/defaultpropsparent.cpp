// The parent lookup of the default properties: the directory cache knows
// the parents of what it listed; anything else is asked of the server.
#include "defaultprops.h"

#include "netquery.h"
#include "objhandle.h"
#include "plvdircache.h"
#include "servermap.h"

namespace {

// The last handle of a comma-separated parents text into Parent.
NTSTATUS TakeLastParent(PCUNICODE_STRING Parents, UString* Parent)
{
    // The scan runs backwards and stops just after the last comma. For "12,345" Chars is 6 and
    // First ends at 3, so "345" is taken; a text without a comma is taken whole.
    USHORT Chars = Parents->Length / sizeof(WCHAR);
    USHORT First = Chars;
    while (First > 0 && Parents->Buffer[First - 1] != u',')
        First--;
    // Reached for an empty text and for one that ends in a comma.
    if (First == Chars)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    // Last only points into the buffer of Parents, so the copy into Parent has to be made before
    // the caller frees that text.
    UNICODE_STRING Last = {(USHORT)((Chars - First) * sizeof(WCHAR)), (USHORT)((Chars - First) * sizeof(WCHAR)),
                           Parents->Buffer + First};
    return UString_AssignUniStr(Parent, &Last) ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

}  // namespace

NTSTATUS PlvDefaultProps_FindEntry(PlvDeviceState* State, PlvMapSession* Session, PCWSTR Handle, UString* Parent)
{
    if (Handle == NULL || Handle[0] == 0 || Session == NULL || Session->ServerMap == NULL)
        return STATUS_INVALID_PARAMETER;
    UString Cached;
    AString_Init(&Cached);
    PlvHandleNumber Number;
    NTSTATUS Status = STATUS_NO_SUCH_FILE;
    // A handle that yields no number skips the cache and goes to the server with
    // STATUS_NO_SUCH_FILE still set.
    if (HandleType_Lookup(Handle, &Number))
        Status = PlvDirectoryCache_FindByHandle(State, Session->ServerMap->Handle, &Session->ServerMap->SysuserId,
                                                &Number, FALSE, &Cached);
    // A hit with an empty parents text counts as a miss. A text that is not empty is final, even
    // when no handle follows its last comma.
    if (Status == STATUS_SUCCESS && Cached.Length != 0) {
        Status = TakeLastParent(&Cached, Parent);
        AString_Free(&Cached);
        return Status;
    }
    AString_Free(&Cached);
    // Lack of memory ends the lookup; other cache failures lead on to the server.
    if (Status == STATUS_INSUFFICIENT_RESOURCES)
        return Status;
    AString Listed{};
    Status = PlvNetQueryDefaultProps(State, Session, Handle, NULL, &Listed);
    if (Status == STATUS_SUCCESS) {
        UString Wide;
        AString_Init(&Wide);
        Status = UString_AssignAnsi(&Wide, Listed.Buffer, Listed.Length) ? TakeLastParent(&Wide, Parent)
                                                                         : STATUS_INSUFFICIENT_RESOURCES;
        AString_Free(&Wide);
    }
    AString_Free(&Listed);
    return Status;
}
