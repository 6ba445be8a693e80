// PROPFIND replies as the listing, single-item, version-list and
// chosen-property parsers read them, and the XML scanners on their own, over
// a body that lies in an allocation of exactly its size: nothing may read
// outside the reply, whatever the server sends; a listing read as its reply
// arrives is the listing of the whole reply. The first byte picks the query
// target, the parser, the query flags and where a listing's reply is split
// as it arrives.
#include "propparse.h"
#include "propreplies.h"
#include "xmlscan.h"
#include "entryrecord.h"
#include "pool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const ULONG QueryFlags[] = {0, PLV_QUERY_VALID_NAMES, PLV_QUERY_WITH_PARENTS, PLV_QUERY_NO_HIDDEN,
                            PLV_QUERY_ONLY_HIDDEN | PLV_QUERY_RESTRICT_NAME, PLV_QUERY_NAME_PARENTS};

void Scan(PCSTR Text, PCSTR End)
{
    PlvXmlElement Element;
    PCSTR Cursor = Text;
    while (PlvXml_GetElementText("response", Cursor, End, &Element)) {
        if (Element.Start < Text || Element.After > End || Element.ValueStart > Element.ValueEnd)
            abort();
        Cursor = Element.After;
    }
    PlvXmlChild Child;
    for (Cursor = Text; PlvXml_NextChildElement(&Cursor, End, &Child);) {
        if (Cursor > End || Child.Element.ValueEnd > End || Child.Element.ValueStart > Child.Element.ValueEnd)
            abort();
        PCSTR Start, Stop;
        PlvXml_GetAttributeValue("lvref", "handle", Child.Element.Start, Child.Element.After, &Start, &Stop);
        AString Joined{};
        if (PlvXml_JoinCdata(Child.Element.ValueStart, Child.Element.ValueEnd, &Joined) &&
            Joined.Length > Child.Element.ValueEnd - Child.Element.ValueStart)
            abort();
        AString_Free(&Joined);
    }
    ULONG Number = 0, Attributes = 0;
    PlvXml_ParseLockDiscovery(Text, End, &Number);
    PlvXml_ParseClientData(Text, End, &Attributes);
    PlvXml_GetElementTextLvref("owner", Text, End, &Element);
    PlvXml_ParseNumber64(Text, End);
}

// The listing of the body read as it arrives, in two pieces split at Split
// of a reply with its length, must be the listing of the whole body, entry
// for entry and byte for byte.
void CheckStreamed(PCSTR Body, size_t BodyLength, ULONG Flags, PCUNICODE_STRING Target, size_t Split,
                   NTSTATUS WholeStatus, const PtrVector* Whole)
{
    char Head[96];
    int HeadLength = snprintf(Head, sizeof Head, "HTTP/1.1 207 Multi-Status\r\nContent-Length: %zu\r\n\r\n",
                              BodyLength);
    PlvHttpResponse* Reply = PlvHttpResponse_New();
    PlvListingStream* Stream = Reply != NULL ? PlvListingStream_ForSession(Reply, NULL, NULL, Flags, Target, 7) : NULL;
    if (Stream == NULL)
        abort();
    if (PlvHttpResponse_ProcessReceived(Reply, Head, (ULONG)HeadLength) < 0)
        abort();
    if (PlvHttpResponse_ProcessReceived(Reply, Body, (ULONG)Split) < 0 ||
        PlvHttpResponse_ProcessReceived(Reply, Body + Split, (ULONG)(BodyLength - Split)) < 0)
        abort();
    PtrVector* Entries = NULL;
    NTSTATUS Status = PlvListingStream_Finish(Stream, &Entries);
    LONG Count = Entries != NULL ? Entries->Count : -1, WholeCount = Whole != NULL ? Whole->Count : -1;
    if (Status != WholeStatus || Count != WholeCount)
        abort();
    for (LONG I = 0; I < Count; I++) {
        auto* A = (const PlvDirEntry*)Entries->Items[I];
        auto* B = (const PlvDirEntry*)Whole->Items[I];
        if (A->Size != B->Size || memcmp(A, B, A->Size) != 0)
            abort();
    }
    PlvHttp_FreeEntries(Entries);
    PlvListingStream_Free(Stream);
    PlvHttpResponse_Release(Reply);
}

// Every packed text of a version record lies inside the record.
void CheckVersions(PtrVector* Records)
{
    for (LONG I = 0; I < Records->Count; I++) {
        auto* R = (const PlvVersionRecord*)Records->Items[I];
        ULONG Area = R->TotalLength - offsetof(PlvVersionRecord, Texts);
        const CHAR* Texts = (const CHAR*)R + offsetof(PlvVersionRecord, Texts);
        const PackedString* Packed[] = {&R->Document, &R->Handle, &R->ContentType, &R->Comment};
        for (const PackedString* P : Packed)
            if ((ULONG)P->Offset + P->Length >= Area || Texts[P->Offset + P->Length] != 0)
                abort();
    }
    PtrVector_FreeItems(Records);
    PtrVector_Delete(&Records);
}

// Every entry of a property reply lies inside its copy of the response.
void CheckProperties(PlvPropertyReply* Reply)
{
    ULONG Length = Reply->Text.Length;
    if ((ULONG)Reply->HrefNameOffset + Reply->HrefNameLength > Length)
        abort();
    for (LONG I = 0; I < Reply->Properties->Count; I++) {
        auto* E = (const PlvPropertyEntry*)Reply->Properties->Items[I];
        if ((ULONG)E->TagOffset + E->TagLength > Length || (ULONG)E->NameOffset + E->NameLength > Length ||
            (ULONG)E->ValueOffset + E->ValueLength > Length)
            abort();
    }
    PlvPropertyReply_Free(Reply);
    Pool_Free(Reply);
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Input, size_t Length)
{
    if (Length == 0)
        return 0;
    ULONG Pick = Input[0];
    size_t BodyLength = Length - 1;
    PCHAR Body = (PCHAR)malloc(BodyLength != 0 ? BodyLength : 1);
    if (Body == NULL)
        abort();
    memcpy(Body, Input + 1, BodyLength);
    Scan(Body, Body + BodyLength);

    PlvHttpResponse* Reply = PlvHttpResponse_New();
    Reply->Body = ResponseBody_New();
    Reply->Body->Stream = DataStream_New();
    if (Reply->Body == NULL || Reply->Body->Stream == NULL)
        abort();
    ByteBuffer Saved = Reply->Body->Stream->Buffer;
    ByteBuffer* Buffer = &Reply->Body->Stream->Buffer;
    Buffer->Data = BodyLength != 0 ? (PUCHAR)Body : NULL;
    Buffer->Used = Buffer->Capacity = (ULONG)BodyLength;
    Buffer->Free = 0;
    UNICODE_STRING Target;
    RtlInitUnicodeString(&Target, (Pick & 0x80) != 0 ? u"Collection-45" : u"");
    ULONG Flags = QueryFlags[(Pick & 0x1F) % (sizeof QueryFlags / sizeof QueryFlags[0])];
    ULONG Parser = (Pick >> 5) & 0x3;
    if (Parser == 2) {
        PtrVector* Records = NULL;
        if (PlvHttp_ParsePropfindVersionsResponse(NULL, Flags, &Target, 7, Reply, 0, &Records) == STATUS_SUCCESS)
            CheckVersions(Records);
    } else if (Parser == 3) {
        PlvPropertyReply* Properties = NULL;
        if (PlvHttp_ParsePropertyResponse(NULL, Flags, Reply, 0, &Properties) == STATUS_SUCCESS)
            CheckProperties(Properties);
    } else {
        PtrVector* Entries = NULL;
        NTSTATUS Status = Parser == 1
                              ? PlvHttp_NRExParsePropfindResponse(NULL, NULL, 0, Flags, &Target, 7, Reply, &Entries)
                              : PlvHttp_NRExParsePropfindChildrenResponse(NULL, NULL, 1, Flags, &Target, 7, Reply,
                                                                          &Entries);
        if (Status == STATUS_SUCCESS && Entries == NULL)
            abort();
        if (Parser != 1)
            CheckStreamed(Body, BodyLength, Flags, &Target, BodyLength * (Pick & 0x1F) / 32, Status, Entries);
        if (Entries != NULL) {
            for (LONG I = 0; I < Entries->Count; I++) {
                const PlvDirEntry* Entry = (const PlvDirEntry*)Entries->Items[I];
                if (Entry == NULL || !PlvDirEntry_IsWellFormed(Entry, Entry->Size))
                    abort();
            }
        }
        PlvHttp_FreeEntries(Entries);
    }
    *Buffer = Saved;
    PlvHttpResponse_Release(Reply);
    free(Body);
    return 0;
}
