// The "dt1" child-list text the server sends for a document's children: a
// tree of versions, their renditions and the renditions' content elements.
// N stands for a number that is skipped, LEN for a count of characters:
//
//   whole text   dt1<N\COUNT:  COUNT versions  >
//   version      <N\COUNT:<LEN:NAME\NUMBER>  COUNT - 1 renditions  >
//   rendition    <N\COUNT:<LEN:FIRST\NUMBER\SECOND\REST>  COUNT - 1 elements  >
//   element      <LEN:TEXT>
//
// A LEN that runs past the end of the text, or past its own header's ">",
// refuses the element. Each parser answers E_INVALIDARG for text not in its
// form, E_FAIL when a child fails (the child is deleted, the ones before it
// stay), E_OUTOFMEMORY, and on success the characters it took, closing ">"
// included.
#pragma once

#include "support/objlist.h"

// In a namespace of their own: the version tree that formats the text
// (xml/doctree.h) has classes of the same names and other layouts, and a
// program may link both.
namespace childlist {

class DocContElem {
public:
    HRESULT Parse(const WCHAR* text, int* consumed);

    WString Text;
};

class DocRendition : public CppObjList<DocContElem> {
public:
    HRESULT Parse(const WCHAR* text, int* consumed);

    WString Rest;
    WString First;
    WString Second;
    int Number = 2;
};

class DocVersion : public CppObjList<DocRendition> {
public:
    HRESULT Parse(const WCHAR* text, int* consumed);

    WString Name;    // the version's handle text
    int Number = 1;
};

} // namespace childlist

class LvxChildList : public CppObjList<childlist::DocVersion> {
public:
    HRESULT Parse(const WCHAR* text);
};
