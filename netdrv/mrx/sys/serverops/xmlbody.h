// The XML request bodies of the server commands: a fixed table of texts
// that the PROPFIND, login, property-update and folder commands send whole
// or fill in. Texts of users and servers go in only through the builders
// here: into CDATA sections split at every "]]>", or as escaped element
// text under a checked element name, so that no such text changes the
// structure of a body.
#pragma once

#include "nt/nt.h"
#include "astring.h"

// Indexes of the body table.
enum PlvXmlBodyIndex : ULONG {
    PLV_BODY_LOGIN = 0,              // format: user name, password, domain
    PLV_BODY_SITE_INFO = 1,
    PLV_BODY_FOLDER = 2,
    PLV_BODY_ITEM = 3,
    PLV_BODY_ITEM_PARENTS = 4,
    PLV_BODY_NAME_DOCUMENT_TYPE = 5,
    PLV_BODY_NAME_PARENTS = 6,
    PLV_BODY_CHOSEN_HEAD = 7,
    PLV_BODY_CHOSEN_TAIL = 8,
    PLV_BODY_VERSIONS = 9,
    PLV_BODY_ITEM_PARENTS_ROOT = 10, // the text of index 4
    PLV_BODY_UPDATE_HEAD = 11,
    PLV_BODY_UPDATE_TAIL = 12,
    PLV_BODY_UPDATE_PROPERTY = 13,   // format: name, value, name
    PLV_BODY_UPDATE_TEXT = 14,       // format: name, value in CDATA, name
    PLV_BODY_RENAME = 15,            // format: new display name in CDATA
    PLV_BODY_FOLDER_RESTRICTED = 16,
    PLV_BODY_ITEM_RESTRICTED = 17,
    PLV_BODY_SECOND_LITERAL = 18,
    PLV_BODY_RESTRICTION_TAIL = 19,
    PLV_BODY_COUNT = 20
};

// The fixed text of an index; NULL beyond the table.
PCSTR PlvXmlBody_Text(ULONG Index);

// Appends Text as the content of an open CDATA section: every "]]>" in it
// becomes "]]]]><![CDATA[>", so the section ends only where the body's own
// text ends it. FALSE when memory is short.
BOOLEAN PlvXmlBody_AppendCdataText(AString* Body, PCSTR Text, ULONG Length);
// Appends Text escaped as element content (& < > " ').
BOOLEAN PlvXmlBody_AppendEscaped(AString* Body, PCSTR Text, ULONG Length);
// An element name built from data: a letter, "_" or ":" first, then
// letters, digits, ".", "-", "_" or ":" (ASCII), at most 80 bytes.
BOOLEAN PlvXmlBody_IsElementName(PCSTR Name);

// The login body (index 0) with the three texts in its CDATA sections.
NTSTATUS PlvXmlBody_BuildLogin(PCSTR UserName, PCSTR Password, PCSTR Domain, AString* Body);
// The rename body (index 15) with the new display name.
NTSTATUS PlvXmlBody_BuildRename(PCSTR DisplayName, AString* Body);
// One property line of an update (index 13, value escaped; or index 14 with
// AsText, value in CDATA): STATUS_INVALID_PARAMETER for a name that is not
// an element name.
NTSTATUS PlvXmlBody_AppendProperty(AString* Body, PCSTR Name, PCSTR Value, BOOLEAN AsText);
