// The repair of a mail message's property reply whose body (or sent-mail
// body) holds a CDATA section that the mail text itself breaks: the
// section's content is escaped and wrapped in one clean section, so that
// the reply loads.
#pragma once

#include "support/narrowstring.h"

class AStringSplittable : public AString {
public:
    using AString::AString;

    // Cut at the first start marker and the last end marker; dropMarkers
    // leaves both out of before and after. 0 when a marker was found, else 1.
    int Split(const char* startMarker, const char* endMarker, bool dropMarkers, AString& before, AString& middle,
              AString& after) const;
};

class AStringCDATA : public AString {
public:
    using AString::AString;

    // Section markers inside the content become text: 1, or 0 without memory.
    int EscapeNestedMarkers();
};

class AStringMailMessagePropfindXML : public AStringSplittable {
public:
    using AStringSplittable::AStringSplittable;

    // The reply's text; UTF-16 with its byte-order mark is taken as UTF-8
    // and its declaration says so.
    HRESULT ReadStream(IStream* stream);
    // The element's content as one CDATA section: 0 rewrapped, 1 nothing
    // to do, E_UNEXPECTED for a text that is no XML document or whose
    // content is more than one section.
    HRESULT WrapElementInCData(const char* name);
};

// The section's content of the element between its tags: 0, 1 no element
// or no section, E_UNEXPECTED text around the section.
HRESULT ExtractElementContent(const AStringSplittable& text, const char* startTag, const char* endTag,
                              AString& before, AString& content, AString& after);

// The reply repaired into a new stream on global memory, rewound: S_OK,
// S_FALSE when nothing was changed (no stream), or the failure.
HRESULT MailMessageReply_Repair(IStream* reply, IStream** repaired);
