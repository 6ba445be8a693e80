// Version lists and chosen-property replies. Both walk the children of one
// element with PlvXml_NextChildElement, bounded by that element's end.
#include "propreplies.h"

#include "logname.h"
#include "pool.h"
#include "response.h"
#include "textutil.h"
#include "trace.h"
#include "xmlscan.h"

namespace {

// Longest part of a "date" value that is parsed; the buffer in ReadVersion has one byte more for
// the NUL.
constexpr ULONG DateTextMax = 40;

// A half-open range [Start, End) of text that belongs to someone else: nothing is freed through
// it, it has no NUL at End, and it is valid only while the reply body or copy under it lives.
struct Span {
    PCSTR Start;
    PCSTR End;
};

// The content of the element Name inside Outer.
BOOLEAN Enter(PCSTR Name, Span Outer, Span* Inner)
{
    PlvXmlElement Found;
    // Inner is written only when the element is found, so callers can chain calls with && and stop
    // at the first one missing.
    if (!PlvXml_GetElementText(Name, Outer.Start, Outer.End, &Found))
        return FALSE;
    *Inner = {Found.ValueStart, Found.ValueEnd};
    return TRUE;
}

BOOLEAN NameIs(const PlvXmlChild& Child, PCSTR Name)
{
    return AnsiStr_EqualStr(&Child.Name, Name, FALSE);
}

// Body borrows the reply's bytes, so Reply has to stay alive while any Span derived from it is in
// use.
NTSTATUS ReplyBody(PlvHttpResponse* Reply, Span* Body)
{
    PCSTR Data;
    ULONG Length;
    if (!PlvHttpResponse_GetMemoryBody(Reply, &Data, &Length))
        return STATUS_NO_MEMORY;
    if (Length == 0)
        return STATUS_BUFFER_TOO_SMALL;
    *Body = {Data, Data + Length};
    return STATUS_SUCCESS;
}

// The texts of one version, read whole.
struct VersionTexts {
    AString Document;
    AString Handle;
    AString ContentType;
    AString Comment;
};

// ReadVersion starts with all four texts zeroed and calls this on every path, so texts that were
// never read pass through here too.
void FreeTexts(VersionTexts* Texts)
{
    AString_Free(&Texts->Document);
    AString_Free(&Texts->Handle);
    AString_Free(&Texts->ContentType);
    AString_Free(&Texts->Comment);
}

// One "version" element into a record; NULL with *Status set when memory is
// short, NULL with STATUS_SUCCESS for a version without children.
PlvVersionRecord* ReadVersion(Span Version, NTSTATUS* Status)
{
    // The fixed fields collect here first, because the size of the pool block is known only after
    // every text has been read.
    PlvVersionRecord Head{};
    VersionTexts Texts{};
    // Counts children of any name, known or not; zero at the end means an empty version, which
    // yields no record and no error.
    ULONG Children = 0;
    BOOLEAN Ok = TRUE;
    PCSTR Cursor = Version.Start;
    PlvXmlChild Child;
    // Ok turns FALSE when a text cannot be joined, which ends the walk and drops the whole
    // version.
    while (Ok && PlvXml_NextChildElement(&Cursor, Version.End, &Child)) {
        const PlvXmlElement& E = Child.Element;
        ANSI_STRING Value{(USHORT)(E.ValueEnd - E.ValueStart), (USHORT)(E.ValueEnd - E.ValueStart),
                          const_cast<PCHAR>(E.ValueStart)};
        PlvLog_Printf(TRACE_DIR_MANAGEMENT, 3, "VersionProp %d: %Z, %Z", Children, &Child.Name, &Value);
        Children++;
        PCSTR Start, End;
        if (NameIs(Child, "lvref")) {
            // An "lvref" without a "handle" attribute is no error: the version is kept with an
            // empty Handle.
            if (PlvXml_GetAttributeValue("lvref", "handle", E.Start, E.After, &Start, &End))
                Ok = PlvXml_JoinCdata(Start, End, &Texts.Handle);
        } else if (NameIs(Child, "videntifier")) {
            Head.VIdentifier = (USHORT)PlvXml_ParseNumber(E.ValueStart, E.ValueEnd);
        } else if (NameIs(Child, "getcontentlength")) {
            Head.Size = (ULONGLONG)PlvXml_ParseNumber64(E.ValueStart, E.ValueEnd);
        } else if (NameIs(Child, "date")) {
            // The value has no NUL of its own. The zeroed buffer supplies one even when the text
            // is cut: of a 50-byte value, 40 bytes are copied and byte 40 stays 0.
            CHAR Date[DateTextMax + 1] = {};
            ULONG Length = (ULONG)(E.ValueEnd - E.ValueStart);
            RtlCopyMemory(Date, E.ValueStart, Length < DateTextMax ? Length : DateTextMax);
            IsoDate_Parse(Date, &Head.Date);
        } else if (NameIs(Child, "comment")) {
            Ok = PlvXml_JoinCdata(E.ValueStart, E.ValueEnd, &Texts.Comment);
        } else if (NameIs(Child, "owner")) {
            PlvXml_ParseHandle("lvref", E.ValueStart, E.ValueEnd, &Head.Owner);
        } else if (NameIs(Child, "getcontenttype")) {
            Ok = PlvXml_JoinCdata(E.ValueStart, E.ValueEnd, &Texts.ContentType);
        } else if (NameIs(Child, "document")) {
            Ok = PlvXml_JoinCdata(E.ValueStart, E.ValueEnd, &Texts.Document);
        } else if (NameIs(Child, "ispreferred")) {
            // The element's presence alone sets the flag; its value is not looked at.
            Head.Flags |= PLV_VERSION_PREFERRED;
        } else if (NameIs(Child, "modified_by") && E.ValueEnd != E.ValueStart) {
            // An empty "modified_by" fails the test above and leaves the flag clear, though it
            // still counts as a child.
            Head.Flags |= PLV_VERSION_MODIFIED;
        }
    }
    PlvVersionRecord* Record = NULL;
    *Status = Ok ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
    if (Ok && Children != 0) {
        // The 4 at the end is one NUL per text. With texts of 10, 6, 8 and 0 bytes the total is 64
        // + 24 + 4 = 92. Texts begins at offset 60, inside the 64, so 32 bytes are there for the
        // 28 needed.
        ULONG Total = sizeof(PlvVersionRecord) + Texts.Document.Length + Texts.Handle.Length +
                      Texts.ContentType.Length + Texts.Comment.Length + 4;
        Record = (PlvVersionRecord*)Pool_Alloc(Total, PLV_TAG_MISC);
        if (Record == NULL) {
            *Status = STATUS_INSUFFICIENT_RESOURCES;
        } else {
            RtlZeroMemory(Record, Total);
            *Record = Head;
            // Set after the head is copied, since that copy would overwrite it with zero; the
            // packed texts have to follow the copy for the same reason.
            Record->TotalLength = Total;
            // A byte position within Record->Texts, not the XML cursor of the same name outside.
            // It carries on from text to text, so the four are packed one after another.
            ULONG Cursor = 0;
            PackedString_PutAString((PCANSI_STRING)&Texts.Document, &Record->Document, Record->Texts, &Cursor);
            PackedString_PutAString((PCANSI_STRING)&Texts.Handle, &Record->Handle, Record->Texts, &Cursor);
            PackedString_PutAString((PCANSI_STRING)&Texts.ContentType, &Record->ContentType, Record->Texts, &Cursor);
            PackedString_PutAString((PCANSI_STRING)&Texts.Comment, &Record->Comment, Record->Texts, &Cursor);
        }
    }
    // The record holds its own copies by now, so the working texts go whether or not a record was
    // made.
    FreeTexts(&Texts);
    return Record;
}

}

NTSTATUS PlvHttp_ParsePropfindVersionsResponse(PRX_CONTEXT RxContext, ULONG QueryFlags, PCUNICODE_STRING Target,
                                               LONG UserId, PlvHttpResponse* Reply, ULONG Version,
                                               PtrVector** Records)
{
    UNREFERENCED_PARAMETER(RxContext);
    UNREFERENCED_PARAMETER(Version);
    *Records = NULL;
    Span Body;
    NTSTATUS Status = ReplyBody(Reply, &Body);
    if (Status != STATUS_SUCCESS)
        return Status;
    PlvLog_Printf(TRACE_DIR_MANAGEMENT, 2, "PlvHttp_ParsePropfindVersionsResponse: TARGET=%wZ, USER=%d; Options=%X",
                  Target, UserId, QueryFlags);
    // Made before the search, so that a reply lacking any of the elements below still answers with
    // an empty list.
    PtrVector* Vector = PtrVector_New();
    if (Vector == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    Span Response, Href, Propstat, Prop, Versions;
    // Each step searches only inside the element found before it, and "propstat" only behind the
    // end of "href". A missing element skips the loop with Status still STATUS_SUCCESS.
    if (Enter("response", Body, &Response) && Enter("href", Response, &Href) &&
        Enter("propstat", {Href.End, Response.End}, &Propstat) && Enter("prop", Propstat, &Prop) &&
        Enter("versions", Prop, &Versions)) {
        PCSTR Cursor = Versions.Start;
        // Versions without children use up a turn too, so the limit holds for elements read, not
        // records returned. A failure reported by ReadVersion ends the loop through Status.
        for (ULONG Read = 0; Status == STATUS_SUCCESS && Read < PLV_VERSIONS_MAX; Read++) {
            PlvXmlElement Found;
            if (!PlvXml_GetElementText("version", Cursor, Versions.End, &Found))
                break;
            // Moved on before the element is read, so that one yielding no record is not found
            // again.
            Cursor = Found.After;
            PlvVersionRecord* Record = ReadVersion({Found.ValueStart, Found.ValueEnd}, &Status);
            // The vector owns the record only once the add succeeds; until then it has to be freed
            // here.
            if (Record != NULL && PtrVector_Add(Vector, Record, NULL) != 0) {
                Pool_Free(Record);
                Status = STATUS_INSUFFICIENT_RESOURCES;
            }
        }
    }
    PlvLog_Printf(TRACE_DIR_MANAGEMENT, 2, "PlvHttp_ParsePropfindVersionsResponse succeeded: Status=%X, ItemCount=%d",
                  Status, Vector->Count);
    // All or nothing: one failure discards the versions already read, and *Records stays NULL.
    if (Status != STATUS_SUCCESS) {
        // The records go first, while the vector can still reach them.
        PtrVector_FreeItems(Vector);
        PtrVector_Delete(&Vector);
        return Status;
    }
    *Records = Vector;
    return STATUS_SUCCESS;
}

// Frees what the reply holds but not the block itself, which stays the caller's. It accepts a
// record that was only partly filled, and the zeroing at the end lets it be called twice.
void PlvPropertyReply_Free(PlvPropertyReply* Reply)
{
    if (Reply == NULL)
        return;
    AString_Free(&Reply->Text);
    if (Reply->Properties != NULL) {
        PtrVector_FreeItems(Reply->Properties);
        PtrVector_Delete(&Reply->Properties);
    }
    RtlZeroMemory(Reply, sizeof *Reply);
}

// Works on a private copy, and every offset in Record counts from its start. On failure the parts
// already made stay in Record, so the caller has to call PlvPropertyReply_Free after an error as
// well.
NTSTATUS PlvHttp_ParsePropertyItem(PRX_CONTEXT RxContext, ULONG Index, PCSTR Text, ULONG Length, ULONG Options,
                                   PlvPropertyReply* Record)
{
    UNREFERENCED_PARAMETER(RxContext);
    UNREFERENCED_PARAMETER(Options);
    RtlZeroMemory(Record, sizeof *Record);
    Record->Index = Index;
    // Offsets into the copy are 16 bits wide.
    if (Length > MAXUSHORT - 1)
        return STATUS_INVALID_NETWORK_RESPONSE;
    if (!AString_Assign(&Record->Text, Text, (LONG)Length))
        return STATUS_INSUFFICIENT_RESOURCES;
    PCSTR Copy = Record->Text.Buffer;
    Span Whole{Copy, Copy + Record->Text.Length}, Href;
    if (!Enter("href", Whole, &Href)) {
        PlvLog_Text(TRACE_DIR_MANAGEMENT, 3, "href not found");
        return STATUS_DATA_ERROR;
    }
    // Ends up behind the last slash: "/a/b/doc.txt" gives "doc.txt" with length 7. An href without
    // a slash is taken whole, and one ending in a slash gives length 0.
    PCSTR Name = Href.Start;
    for (PCSTR At = Href.Start; At < Href.End; At++)
        if (*At == '/')
            Name = At + 1;
    Record->HrefNameOffset = (USHORT)(Name - Copy);
    Record->HrefNameLength = (USHORT)(Href.End - Name);
    PlvXmlElement Prop;
    // An href that runs past "prop" was never closed before it.
    if (!PlvXml_GetElementText("prop", Copy, Whole.End, &Prop) || Href.End > Prop.After)
        return STATUS_DATA_ERROR;
    // Later searches of the caller stay inside "prop".
    Record->Text.Buffer[Prop.After - Copy] = 0;
    // The cut only shortens the end and moves nothing, so the offsets already taken stay right.
    Record->Text.Length = (USHORT)(Prop.After - Copy);
    // A "prop" without children succeeds with an empty vector.
    Record->Properties = PtrVector_New();
    if (Record->Properties == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    PCSTR Cursor = Prop.ValueStart;
    PlvXmlChild Child;
    while (PlvXml_NextChildElement(&Cursor, Prop.ValueEnd, &Child)) {
        auto* Entry = (PlvPropertyEntry*)Pool_Alloc(sizeof(PlvPropertyEntry), PLV_TAG_MISC);
        if (Entry == NULL)
            return STATUS_INSUFFICIENT_RESOURCES;
        // Tag, name and value all lie within the copy, which has at most 65534 bytes, so each
        // length and offset fits in 16 bits.
        Entry->TagLength = Child.Tag.Length;
        Entry->TagOffset = (USHORT)(Child.Tag.Buffer - Copy);
        Entry->NameLength = Child.Name.Length;
        Entry->NameOffset = (USHORT)(Child.Name.Buffer - Copy);
        Entry->ValueLength = (USHORT)(Child.Element.ValueEnd - Child.Element.ValueStart);
        Entry->ValueOffset = (USHORT)(Child.Element.ValueStart - Copy);
        // An entry that was not added is freed here; those added before it stay in Properties for
        // the caller to free.
        if (PtrVector_Add(Record->Properties, Entry, NULL) != 0) {
            Pool_Free(Entry);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS PlvHttp_ParsePropertyResponse(PRX_CONTEXT RxContext, ULONG QueryFlags, PlvHttpResponse* Reply, ULONG Version,
                                       PlvPropertyReply** Record)
{
    UNREFERENCED_PARAMETER(Version);
    *Record = NULL;
    Span Body;
    NTSTATUS Status = ReplyBody(Reply, &Body);
    if (Status != STATUS_SUCCESS)
        return Status;
    Span Response;
    if (!Enter("response", Body, &Response)) {
        PlvLog_Text(TRACE_DIR_MANAGEMENT, 3, "RESPONSE not found");
        return STATUS_MORE_ENTRIES;
    }
    // The block is not cleared here: PlvHttp_ParsePropertyItem zeroes it before it can fail, which
    // is what makes the free below valid.
    auto* Parsed = (PlvPropertyReply*)Pool_Alloc(sizeof(PlvPropertyReply), PLV_TAG_MISC);
    if (Parsed == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    Status = PlvHttp_ParsePropertyItem(RxContext, 0, Response.Start, (ULONG)(Response.End - Response.Start), QueryFlags,
                                       Parsed);
    // Contents first, then the block, as a caller does with a successful reply.
    if (Status != STATUS_SUCCESS) {
        PlvPropertyReply_Free(Parsed);
        Pool_Free(Parsed);
        return Status;
    }
    *Record = Parsed;
    return STATUS_SUCCESS;
}
