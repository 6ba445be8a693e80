// The version tree of a document (DOCUMENT_TREE: versions, their
// renditions, their content elements) and its "dt1<...>" text form, in
// which every node is a length-prefixed item so that readers can skip it.
#pragma once

#include "xml/domaccess.h"
#include "support/objlist.h"

class DocContElem {
public:
    WString Text;
    WString Value;
};

class DocRendition : public CppObjList<DocContElem> {
public:
    // The rendition's text (valid while it lives); the content elements'
    // texts are made too.
    const WCHAR* Format();

    WString Text;
    WString Title;
    WString Handle;
    WString RenditionType;
    DWORD Kind = 0;    // 1 preferred, 2 other
};

class DocVersion : public CppObjList<DocRendition> {
public:
    const WCHAR* Format();

    WString Text;
    WString Title;
    WString Handle;
    DWORD Kind = 0;    // 0 preferred, 1 other
};

class DocVersionList : public CppObjList<DocVersion> {
public:
    WString Text;
};

// Reads the versions below the element: the result of the last HANDLE read
// (0, 12 no reference, 1 memory), 0 when none was read.
int ReadVersionTree(DocVersionList& versions, CSafeXmlDomElement& documentTree);
const WCHAR* DocTree_Format(DocVersionList& versions);
