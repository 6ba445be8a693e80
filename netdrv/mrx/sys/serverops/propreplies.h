// The two PROPFIND replies read by walking the child elements of a "prop"
// element: the version list of a document and the reply to a query for
// caller-chosen properties. Like the listing parsers they read only the
// reply body's own bytes, and texts are read whole where the server split
// their CDATA sections.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "astring.h"
#include "buffers.h"
#include "packedstring.h"
#include "plvhttpclient.h"

// At most this many "version" elements are read.
constexpr ULONG PLV_VERSIONS_MAX = 256;

// Flags of a version record.
constexpr USHORT PLV_VERSION_PREFERRED = 0x1;   // "ispreferred" present
constexpr USHORT PLV_VERSION_MODIFIED = 0x2;    // "modified_by" present and not empty

// One "version" element; a pool block of TotalLength bytes whose texts
// (narrow, each with a NUL) follow the head from Texts on.
struct PlvVersionRecord {
    ULONG TotalLength;          // sizeof the record + the texts' lengths + 1 each
    TIME_FIELDS Date;
    ULONG Reserved1;
    ULONGLONG Size;             // "getcontentlength"
    ULONG Owner;                // number of the "owner" user handle
    USHORT VIdentifier;
    USHORT Flags;
    PackedString Document;
    PackedString Handle;        // the "handle" attribute of its "lvref"
    ULONG Reserved2;
    PackedString ContentType;
    PackedString Comment;
    CHAR Texts[4];
};
static_assert(sizeof(PlvVersionRecord) == 64);
static_assert(offsetof(PlvVersionRecord, Date) == 4 && offsetof(PlvVersionRecord, Size) == 24 &&
              offsetof(PlvVersionRecord, Owner) == 32 && offsetof(PlvVersionRecord, VIdentifier) == 36 &&
              offsetof(PlvVersionRecord, Flags) == 38 && offsetof(PlvVersionRecord, Document) == 40 &&
              offsetof(PlvVersionRecord, Handle) == 44 && offsetof(PlvVersionRecord, ContentType) == 52 &&
              offsetof(PlvVersionRecord, Comment) == 56 && offsetof(PlvVersionRecord, Texts) == 60);

// One child element of the chosen-properties reply: lengths and offsets
// from the start of the reply record's copy; the tag is what lies between
// "<" and ">".
struct PlvPropertyEntry {
    USHORT TagLength;
    USHORT TagOffset;
    USHORT NameLength;
    USHORT NameOffset;
    USHORT ValueLength;
    USHORT ValueOffset;
};

// The first "response" of a chosen-properties reply: a copy of its text,
// cut after the "prop" element, and one entry per child of "prop".
struct PlvPropertyReply {
    AString Text;
    ULONG Index;
    USHORT HrefNameLength;      // the last path component of the href
    USHORT HrefNameOffset;
    PtrVector* Properties;      // of PlvPropertyEntry (pool blocks)
};
void PlvPropertyReply_Free(PlvPropertyReply* Reply);

// The versions of the first response into a new PtrVector of
// PlvVersionRecord; an empty list when the reply has no "versions"
// element. STATUS_NO_MEMORY without a reply body in memory,
// STATUS_BUFFER_TOO_SMALL for an empty one, STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS PlvHttp_ParsePropfindVersionsResponse(PRX_CONTEXT RxContext, ULONG QueryFlags, PCUNICODE_STRING Target,
                                               LONG UserId, PlvHttpResponse* Reply, ULONG Version,
                                               PtrVector** Records);
// The first response into a new PlvPropertyReply (a pool block; free it
// with PlvPropertyReply_Free and Pool_Free); STATUS_MORE_ENTRIES and none
// without a response.
NTSTATUS PlvHttp_ParsePropertyResponse(PRX_CONTEXT RxContext, ULONG QueryFlags, PlvHttpResponse* Reply, ULONG Version,
                                       PlvPropertyReply** Record);
// One response text (Length bytes) into Record (zeroed here):
// STATUS_DATA_ERROR without "href" or "prop", STATUS_INVALID_NETWORK_RESPONSE
// for a response too long for 16-bit offsets, STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS PlvHttp_ParsePropertyItem(PRX_CONTEXT RxContext, ULONG Index, PCSTR Text, ULONG Length, ULONG Options,
                                   PlvPropertyReply* Record);
