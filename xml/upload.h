// Upload replies: what the server made of an upload (a document and its
// preferred version, renditions, a mail message and its parts, several
// documents), one record per version, rendition, message part or document.
#pragma once

#include "xml/xmlparser.h"

class CItemProps;

class CXmlUploadParser : public CXmlParser {
public:
    using CXmlParser::CXmlParser;

    DWORD Interpret() override;
};

// The HANDLE's first LVREF as the model's own handle, type and name: 0, 12
// no LVREF, 1 memory.
int ReadOwnHandle(CItemProps& model, CSafeXmlDomElement& handle);
// The HANDLE's item into the out values, nothing written.
int ReadContextHandle(CXmlParser& reader, CSafeXmlDomElement& handle, DWORD* type, DWORD* number);
// The preferred version's record and one per rendition: the last step's
// result.
int ReadPreferredVersion(CSafeXmlDomElement& preferred, CXmlParser& reader);
