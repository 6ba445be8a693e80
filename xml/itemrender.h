// An item's packed record rendered as a multistatus document of the shape
// of the server's property replies (reply kind 12), handed out as a stream.
#pragma once

#include "xml/itemrefs.h"

#include "support/wstring.h"

class CXmlGenerator {
public:
    CXmlGenerator(DWORD containerType, DWORD containerHandle, DWORD flags);
    CXmlGenerator(const CXmlGenerator&) = delete;
    CXmlGenerator& operator=(const CXmlGenerator&) = delete;
    virtual ~CXmlGenerator();

    void SetSource(DWORD serverVersion, const WCHAR* serverAddress);
    LONG SetInput(HGLOBAL block, DWORD length);

    // Option bits: 0x1 no declaration, 0x2 custom names with blanks written
    // as LVCLIENT_ names, 0x10 a status in the propstat, 0x1000 a stream.
    DWORD Flags;
    XPLvRef Item;
    DWORD ServerVersion = 0;
    WString ServerAddress;
    DWORD InputLength = 0;
    HGLOBAL InputBlock = NULL;
    IXMLDOMDocument* Document = NULL;
    IStream* OutputStream = NULL;
};

// 0 rendered, 2 no input block or not a readable record, 3 the document
// cannot be started.
DWORD RenderItemRecord(CXmlGenerator& generator);
// The generator's stream to the caller's field, with its size.
void HandOutRenderedStream(CXmlGenerator& generator, IStream** stream, DWORD* length);
