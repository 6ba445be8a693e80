// Search results: the server's ordinary search reply (a multistatus of the
// found items) and the answer of its XML query facility (a "resultset"
// with the query and its results), one record per item after a container
// record.
#pragma once

#include "xml/xmlparser.h"

struct IEnumDisp;

class CXmlQueryParser : public CXmlDirParser {
public:
    using CXmlDirParser::CXmlDirParser;

    DWORD AddItem(CItemProps& properties) override;
    // RESPONSEDESCRIPTION "first-second": the numbers, the second as the
    // reported parent type, the text as "LVXQuery Index".
    DWORD OnOtherElement(CSafeXmlDomElement& element, CItemProps& properties) override;

    LONG FirstNumber = 0;
    LONG SecondNumber = 0;
};

class CXmlZtqQueryParser : public CXmlDirParser {
public:
    // The enumeration (may be NULL) receives the query's parameters; the
    // reader holds a reference of its own.
    CXmlZtqQueryParser(CXmlFilter* filter, DWORD parentType, DWORD parentHandle, DWORD options,
                       IEnumDisp* enumeration);
    ~CXmlZtqQueryParser() override;

    DWORD Interpret() override;
    DWORD AddItem(CItemProps& properties) override;

private:
    DWORD ReadQuery(CSafeXmlDomElement& query);
    DWORD ReadResult(CSafeXmlDomElement& result);
    // One data wrapper of the child's name and text: false when none can
    // be made.
    bool AddParameter(CSafeXmlDomElement& child);

    IEnumDisp* m_enumeration;
};

// The reference's type and number from a handle text (NULL reads as "").
void SetRefFromHandleText(XPLvRef& reference, const WCHAR* handleText);
