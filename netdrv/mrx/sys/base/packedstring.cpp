#include "packedstring.h"

namespace {

void Packed_Put(const void* Bytes, ULONG Length, ULONG CharSize, PackedString* Packed, PVOID Area, PULONG Cursor)
{
    Packed->Offset = (USHORT)*Cursor;
    Packed->Length = (USHORT)Length;
    if (Length != 0)
        RtlCopyMemory((PUCHAR)Area + (SIZE_T)*Cursor * CharSize, Bytes, Length);
    *Cursor += Length / CharSize + 1;
}

PUNICODE_STRING Extension_Override(PVOID Context)
{
    PlvFobxExtension* Extension = (PlvFobxExtension*)Context;
    if (Extension == NULL || Extension->ServerPath.Buffer == NULL)
        return NULL;
    return &Extension->ServerPath;
}

}  // namespace

void PackedString_PutAString(PCANSI_STRING Text, PackedString* Packed, PVOID Area, PULONG Cursor)
{
    if (Text == NULL || Text->Buffer == NULL)
        Packed_Put(NULL, 0, 1, Packed, Area, Cursor);
    else
        Packed_Put(Text->Buffer, Text->Length, 1, Packed, Area, Cursor);
}

void PackedString_PutUniStr(PCUNICODE_STRING Text, PackedString* Packed, PVOID Area, PULONG Cursor)
{
    if (Text == NULL || Text->Buffer == NULL)
        Packed_Put(NULL, 0, sizeof(WCHAR), Packed, Area, Cursor);
    else
        Packed_Put(Text->Buffer, Text->Length, sizeof(WCHAR), Packed, Area, Cursor);
}

void PackedString_GetAnsi(PANSI_STRING View, const PackedString* Packed, PVOID Area)
{
    View->Buffer = (PCHAR)Area + Packed->Offset;
    View->Length = Packed->Length;
    View->MaximumLength = Packed->Length;
}

void PackedString_GetUniStr(PUNICODE_STRING View, const PackedString* Packed, PVOID Area)
{
    View->Buffer = (PWCH)Area + Packed->Offset;
    View->Length = Packed->Length;
    View->MaximumLength = Packed->Length;
}

PUNICODE_STRING RxContext_GetRemainingName(PRX_CONTEXT RxContext)
{
    PUNICODE_STRING Override = RxContext->pFobx != NULL ? Extension_Override(RxContext->pFobx->Context) : NULL;
    if (Override != NULL)
        return Override;
    return &((PFCB)RxContext->pFcb)->PrivateAlreadyPrefixedName;
}

PUNICODE_STRING Fobx_GetRemainingName(PMRX_FOBX Fobx)
{
    PUNICODE_STRING Override = Extension_Override(Fobx->Context);
    if (Override != NULL)
        return Override;
    return Fobx->pSrvOpen->pAlreadyPrefixedName;
}

PUNICODE_STRING Fcb_GetName(PMRX_SRV_OPEN SrvOpen, PlvFobxExtension* Extension)
{
    PUNICODE_STRING Override = Extension_Override(Extension);
    if (Override != NULL)
        return Override;
    return SrvOpen->pAlreadyPrefixedName;
}
