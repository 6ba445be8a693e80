// The link collection of compound HTML uploads: the links of an HTML page
// to the local files that go with it are rewritten to where those parts
// will be found.
#pragma once

#include "items/htmlscan.h"
#include "items/itemobj.h"

class CEnumObj;

// Status values of the link collection.
constexpr LONG HtmlLinksNotCopied = -212;       // the content could not be copied
constexpr LONG HtmlLinksNotReplaced = -201;     // a replacement could not be applied
constexpr LONG HtmlLinksNoStream = -202;        // no new stream
constexpr LONG HtmlLinksNotWritten = -213;      // the text could not be written

// The links of an HTML item's content that name a part of the parts list
// (the owner list the upload keeps) take the reference the part builds
// for itself; the rewritten page becomes the item's content stream when
// at least one link was replaced. S_OK (0), S_FALSE (1) with the status,
// or E_OUTOFMEMORY. Nothing happens to an item that is not "text/html" or
// without parts.
HRESULT LvCollectHtmlLinks(CItemObj* item, CEnumObj* parts, LONG* status);

// The element's link against the parts: on the first part it names, the
// element takes the part's reference as its replacement. S_OK whether or
// not one matched; E_UNEXPECTED without parts.
HRESULT LvMatchHtmlLink(CItemObj* item, CEnumObj* parts, HtmlElement& element);
