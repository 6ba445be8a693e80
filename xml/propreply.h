// The reader of property replies and the filter's item check over it.
#pragma once

#include "xml/xmlparser.h"

// The frame of a property reply.
class CXmlPropParser : public CXmlParser {
public:
    using CXmlParser::CXmlParser;

    // Every property of each response as a labelled text list, the links
    // form with option 0x1000.
    DWORD Interpret() override;
};

// Reads each RESPONSE into the model and commits it: 0, 2 a response
// without properties or refused without a text, 10 no document element,
// 13 no multistatus, 25 refused (the STATUS text is the error text), or
// the model's code. The reader's item, parents and count describe the last
// response read.
DWORD ReadPropertyReply(CXmlParser& reader, CItemProps& model);
// Keeps the first response's HREF text as the reply address: 0, or 1 when
// it cannot be stored.
int RememberReplyAddress(CXmlDomHrefElement& href, CXmlParser& reader);
// The server map of the reply's source: 1 with the stored one the store
// knows, -1 with a new server object on the source's base address, 0 and
// none without a reply address or a loadable store. The object is the
// caller's.
int FindServerForReply(CXmlParser& reader, IDispatch** server);
// A custom class (type 33 to 255) becomes the model's type as the reply's
// server maps it (its base class there); without a server the type stays.
void MapCustomClassOnReplyServer(CXmlParser& reader, CItemProps& model, DWORD type);
