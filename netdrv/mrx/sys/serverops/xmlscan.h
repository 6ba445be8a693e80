// The driver reads the server's small XML replies without an XML parser: it
// searches for literal start and end tags, unwraps CDATA sections and reads
// attribute values in double quotes. Every scanner works between a start and
// an end position of the caller's text and never reads outside them, so a
// truncated or hostile reply can only make a search fail. Names are narrow
// texts from the code; the tags searched for are built in an 80-byte buffer,
// and a name that does not fit is not found.
#pragma once

#include "nt/nt.h"

#include "astring.h"

// Bytes of the tag buffer.
constexpr ULONG PLV_XML_TAG_BUFFER = 80;
// Handle attribute values of this length or more are not read.
constexpr ULONG PLV_XML_HANDLE_MAX = 16;
// Number texts of this length or more read as 0.
constexpr ULONG PLV_XML_NUMBER32_MAX = 32;
constexpr ULONG PLV_XML_NUMBER64_MAX = 40;

// One element found: its open tag, the position after its close tag (or
// after the tag of an empty element), and its value without a CDATA wrapper.
struct PlvXmlElement {
    PCSTR Start;
    PCSTR After;
    PCSTR ValueStart;
    PCSTR ValueEnd;
    PCSTR CloseTag;     // NULL for an empty element
};

// One child element found by PlvXml_NextChildElement: the element, the
// text between "<" and ">" (without a final "/"), and its name (the tag cut
// at its first character at or below a blank).
struct PlvXmlChild {
    PlvXmlElement Element;
    ANSI_STRING Tag;
    ANSI_STRING Name;
};

// Where each "<" of a text stands and the name after it, so that a text
// searched for a dozen tags is read once: a search of an indexed text visits
// only the places where its tag's name stands. The indexed searches answer
// exactly as the plain ones; an index that could not be built (memory short)
// or a range outside the indexed text leaves them plain.
struct PlvXmlTagPlace;
struct PlvXmlTagIndex {
    PCSTR Text;
    PCSTR End;
    PlvXmlTagPlace* Places;
    ULONG Count;
    LONG* Heads;        // per bucket, the first place of a name of that hash
    ULONG Buckets;      // a power of two
};
void PlvXmlTagIndex_Build(PlvXmlTagIndex* Index, PCSTR Text, PCSTR End);
void PlvXmlTagIndex_Free(PlvXmlTagIndex* Index);
// PlvXml_GetElementText, PlvXml_FindEmptyElement, PlvXml_ParseLockDiscovery
// and PlvXml_ParseClientData of a range of an indexed text.
ULONG PlvXmlTagIndex_GetElementText(const PlvXmlTagIndex* Index, PCSTR Name, PCSTR Text, PCSTR End,
                                    PlvXmlElement* Element);
ULONG PlvXmlTagIndex_FindEmptyElement(const PlvXmlTagIndex* Index, PCSTR Name, PCSTR Text, PCSTR End, PCSTR* Start,
                                      PCSTR* ElementEnd);
ULONG PlvXmlTagIndex_ParseLockDiscovery(const PlvXmlTagIndex* Index, PCSTR Text, PCSTR End, PULONG Number);
BOOLEAN PlvXmlTagIndex_ParseClientData(const PlvXmlTagIndex* Index, PCSTR Text, PCSTR End, PULONG Attributes);

// The first occurrence of Pattern in [Text, End); when there is none, the
// first occurrence of Pattern upper-cased. NULL when neither occurs.
PCSTR PlvXml_FindText(PCSTR Pattern, PCSTR Text, PCSTR End);
// The element "<Name>" ... "</Name>" (an open tag with attributes is not
// found); a value in CDATA loses its "<![CDATA[" and "]]>". 1 or 0.
ULONG PlvXml_GetElementText(PCSTR Name, PCSTR Text, PCSTR End, PlvXmlElement* Element);
// The same for an element whose open tag is "<Name " with attributes up to
// the next ">".
ULONG PlvXml_GetElementTextLvref(PCSTR Name, PCSTR Text, PCSTR End, PlvXmlElement* Element);
// The next child element from *Cursor on: TRUE with *Cursor after it. An
// element without its close tag is passed over; FALSE when no further
// "<...>" lies before End.
BOOLEAN PlvXml_NextChildElement(PCSTR* Cursor, PCSTR End, PlvXmlChild* Child);
// The position after the next "</Name>" in [From, To): 1 or 0.
ULONG PlvXml_FindEndTag(PCSTR Name, PCSTR From, PCSTR To, PCSTR* After);
// The value of Attribute="..." in the open tag "<Name ...>" in [From, To);
// 0 when "<Name/>" occurs there, when the tag or the attribute is missing
// or the value's closing quote lies beyond the tag.
ULONG PlvXml_GetAttributeValue(PCSTR Name, PCSTR Attribute, PCSTR From, PCSTR To, PCSTR* ValueStart,
                               PCSTR* ValueEnd);
// The number of the handle in the "handle" attribute of the element Name
// in [From, To) through the handle type table: 1 or 0 (also for values of
// PLV_XML_HANDLE_MAX characters or more).
ULONG PlvXml_ParseHandle(PCSTR Name, PCSTR From, PCSTR To, PULONG Number);
// The lock owner: the "lvref" handle inside "owner" inside "lockdiscovery".
ULONG PlvXml_ParseLockDiscovery(PCSTR Text, PCSTR End, PULONG Number);
// The empty element "<Name/>": 1 with its start and end, or 0.
ULONG PlvXml_FindEmptyElement(PCSTR Name, PCSTR Text, PCSTR End, PCSTR* Start, PCSTR* ElementEnd);
// The "client_data" text changes the attributes only when it holds
// "W32FA": SYSTEM from "W32FASystem(1)", HIDDEN and the private hidden bit
// from "W32FAHidden(1)", each cleared otherwise. TRUE when the hidden
// marker is set.
BOOLEAN PlvXml_ParseClientData(PCSTR Text, PCSTR End, PULONG Attributes);
// The value [Start, End) into Out (emptied first) with every
// "]]><![CDATA[" left out, so that a text its writer split into several
// CDATA sections to carry "]]>" reads whole. FALSE when memory is short.
BOOLEAN PlvXml_JoinCdata(PCSTR Start, PCSTR End, AString* Out);
// Decimal texts (an optional "-", digits up to the first other character);
// 0 for texts of PLV_XML_NUMBER32_MAX (PLV_XML_NUMBER64_MAX) characters or
// more.
LONG PlvXml_ParseNumber(PCSTR From, PCSTR To);
LONGLONG PlvXml_ParseNumber64(PCSTR From, PCSTR To);
