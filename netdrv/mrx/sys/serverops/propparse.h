// PROPFIND replies (207 multistatus) into directory entries: one "response"
// element per object, its "href" and the "prop" element with the
// properties the request asked for. Names become valid and unique in a
// Windows listing, with their 8.3 short names, dates, sizes, attributes from
// ownership and locks, and the object handle and parent references.
//
// The parsers read only the reply body's own bytes: each response is copied
// and every search stays inside it. A response that fails is left out; a
// listing fails when its last response fails or when the reply holds more
// responses than DirectoryMaxItems.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "astring.h"
#include "direntry.h"
#include "mapsession.h"
#include "plvhttpclient.h"

struct PlvDeviceState;

// Query flags of a PROPFIND (PlvServerOp QueryFlags).
constexpr ULONG PLV_QUERY_ONLY_HIDDEN = 0x1;          // listings keep only items hidden by client data
constexpr ULONG PLV_QUERY_NO_HIDDEN = 0x2;            // listings leave them out
constexpr ULONG PLV_QUERY_NAME_DOCUMENT_TYPE = 0x4;   // body 5 for an item
constexpr ULONG PLV_QUERY_VALID_NAMES = 0x10;
constexpr ULONG PLV_QUERY_NO_NAME_OPTIONS = 0x20;
constexpr ULONG PLV_QUERY_RAW_REPLY_HEADERS = 0x100;
constexpr ULONG PLV_QUERY_NAME_PARENTS = 0x10000;     // exact value: body 6
constexpr ULONG PLV_QUERY_WITH_PARENTS = 0x20000;
constexpr ULONG PLV_QUERY_VERSIONS = 0x40000;
constexpr ULONG PLV_QUERY_CHOSEN = 0x80000;
constexpr ULONG PLV_QUERY_RESTRICT_NAME = 0x100000;
constexpr ULONG PLV_QUERY_RESTRICT_BASE = 0x200000;   // a second literal without the extension
constexpr ULONG PLV_QUERY_WILDCARD = 0x400000;

// Parse options of the item parser.
constexpr ULONG PLV_PARSE_PARENTS = 0x1;              // parent reference = the item's parents
constexpr ULONG PLV_PARSE_PARENTS_ONLY = 0x2;         // stop after the parents
constexpr ULONG PLV_PARSE_VALID_NAMES = 0x10;         // long names made valid file names
constexpr ULONG PLV_PARSE_CLASS_FOLDERS = 0x1000;     // only folder handles of the class list
constexpr ULONG PLV_PARSE_USER_ALL_WRITABLE = 0x2000; // user flag 0x80000000
constexpr ULONG PLV_PARSE_USER_OWNERSHIP = 0x4000;    // user flag 0x20000000
constexpr ULONG PLV_PARSE_USER_WRITABLE = 0x8000;     // user flag 0x40000000
constexpr ULONG PLV_PARSE_URL_HANDLES = 0x4000000;
constexpr ULONG PLV_PARSE_FOLDER_HANDLES = 0x8000000;
constexpr ULONG PLV_PARSE_DOCUMENT_HANDLES = 0x10000000;
constexpr ULONG PLV_PARSE_TWO_LITERALS = 0x20000000;
constexpr ULONG PLV_PARSE_RESTRICTED = 0x40000000;    // the first response is an answer too
constexpr ULONG PLV_PARSE_SINGLE = 0x80000000;        // the response is taken whatever its position

// User flags the parsers read (userflags.h holds the word).
constexpr ULONG PLV_USER_CLASS_FOLDERS = 0x100;
constexpr ULONG PLV_USER_OWNER_WRITABLE = 0x20000000;
constexpr ULONG PLV_USER_ALL_WRITABLE = 0x40000000;
constexpr ULONG PLV_USER_ALL_READONLY = 0x80000000;

// The guest user sees every entry read-only.
constexpr ULONG PLV_GUEST_USER = 1;

// The server users list as the item parser feeds it; its module sets the
// routine at driver entry. While it is NULL the names are not kept.
struct PlvUsersListServices {
    // Records the user of one "entityowner" or "modified_by" element of a
    // request context's listing: the element's text [Start, End) and the
    // number of its user handle.
    NTSTATUS (*AddFromItem)(PRX_CONTEXT RxContext, PCSTR Start, PCSTR End, PULONG Handle);
};
extern PlvUsersListServices PlvUsersListHooks;

// The working record of one response.
struct PlvPropfindItem {
    AString Href;
    AString CreationText;
    AString ModifiedText;
    UString Handle;
    UString LongName;
    UString ShortName;
    UString DisplayName;
    UString Parents;
    ULONG Attributes;
    UCHAR IsCollection;
    LONGLONG Size;
    ULONG LockOwner;
    AString ContentType;
    ULONG Owner;
    ULONG Modifier;
    USHORT Version;
    USHORT ParentCount;
    USHORT Type;
    ULONG Kind;             // handle kind bits (objhandle.h)
};
void PlvPropfindItem_Free(PlvPropfindItem* Item);

// One response text (Length bytes, not NUL-terminated) into Item (zeroed
// here): 0, STATUS_MORE_ENTRIES (skipped), STATUS_NO_MEMORY,
// STATUS_DATA_ERROR, STATUS_INVALID_NETWORK_RESPONSE (also for a handle or
// a name that is not valid UTF-8, is empty, "." or "..", or holds "\\",
// "/", ":" or a NUL).
NTSTATUS PlvHttp_ParsePropfindItem(PRX_CONTEXT RxContext, PlvDeviceState* State, PlvMapSession* Session, ULONG Index,
                                   PCSTR Text, ULONG Length, PCUNICODE_STRING QueryTarget, ULONG Options,
                                   PlvPropfindItem* Item);

// Listings and single items. Target is the query target (empty for the
// root of the map); Entries receives a new PtrVector of PlvDirEntry
// records (pool blocks) on success. STATUS_NO_MEMORY without a reply body
// in memory, STATUS_BUFFER_TOO_SMALL for an empty one.
NTSTATUS PlvHttp_ParsePropfindResponse(PRX_CONTEXT RxContext, ULONG Depth, ULONG QueryFlags, PCUNICODE_STRING Target,
                                       LONG UserId, PlvHttpResponse* Reply, ULONG Version, PtrVector** Entries);
NTSTATUS PlvHttp_NRExParsePropfindChildrenResponse(PlvDeviceState* State, PlvMapSession* Session, ULONG Depth,
                                                   ULONG QueryFlags, PCUNICODE_STRING Target, LONG UserId,
                                                   PlvHttpResponse* Reply, PtrVector** Entries);
// Only the first response; STATUS_OBJECT_NAME_NOT_FOUND without one.
NTSTATUS PlvHttp_NRExParsePropfindResponse(PlvDeviceState* State, PlvMapSession* Session, ULONG Depth,
                                           ULONG QueryFlags, PCUNICODE_STRING Target, LONG UserId,
                                           PlvHttpResponse* Reply, PtrVector** Entries);
// Frees a vector of parsed entries.
void PlvHttp_FreeEntries(PtrVector* Entries);

// A depth-1 listing parsed while its reply arrives: made before the send,
// it is the reply's BodyReader and reads each response as soon as all its
// bytes are in, so that the parse keeps pace with a reply the server sends
// as it renders it. Finish reads the rest of the whole body and answers
// what PlvHttp_ParsePropfindResponse (ForContext) or
// PlvHttp_NRExParsePropfindChildrenResponse (ForSession) with the same
// arguments answers for it. A reply dropped for a new attempt starts the
// stream over; a reply that fails keeps nothing of what was read. NULL when
// memory is short; Target outlives the stream, which Free detaches.
struct PlvListingStream;
PlvListingStream* PlvListingStream_ForContext(PlvHttpResponse* Reply, PRX_CONTEXT RxContext, ULONG QueryFlags,
                                              PCUNICODE_STRING Target, LONG UserId);
PlvListingStream* PlvListingStream_ForSession(PlvHttpResponse* Reply, PlvDeviceState* State, PlvMapSession* Session,
                                              ULONG QueryFlags, PCUNICODE_STRING Target, LONG UserId);
NTSTATUS PlvListingStream_Finish(PlvListingStream* Stream, PtrVector** Entries);
void PlvListingStream_Free(PlvListingStream* Stream);

// The attribute word of an entry from ownership and locks.
void PlvHttp_ComputeAttributes(ULONG UserFlags, BOOLEAN IsCollection, ULONG Owner, ULONG LockOwner, ULONG CurrentUser,
                               ULONG Attributes, PULONG Out);
