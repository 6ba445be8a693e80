// The version history of one document: one record per version, after the
// document's own record, each version naming the document as its parent
// and carrying its branch of the document's version tree.
#pragma once

#include "xml/doctree.h"
#include "xml/xmlparser.h"

class CXmlHistoryParser : public CXmlParser {
public:
    // The reader takes no options of its caller; the context item is the
    // reply's first parent.
    CXmlHistoryParser(CXmlFilter* filter, DWORD parentType, DWORD parentHandle);
    ~CXmlHistoryParser() override;

    DWORD Interpret() override;

    // The document's DISPLAYNAME of the last response read.
    WCHAR* DisplayName = NULL;

private:
    // One PROPSTAT of status 200: its versions read and emitted.
    DWORD ReadVersions(CSafeXmlDomElement& prop);
};

// The tree entry whose handle has the type and number, NULL for none.
DocVersion* FindVersionBranch(DocVersionList& tree, DWORD type, DWORD handle);
// The entry's handle against a type and number: the type difference, or
// for one type the number difference; 0 for the same.
int CompareVersionHandle(DocVersion& entry, DWORD type, DWORD number);
