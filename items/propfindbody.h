// The bodies of the XML requests that ask the server for properties, and
// the UTF-8 form of texts that creation bodies carry in CDATA sections.
// A body goes to the gateway as a VT_BSTR VARIANT that the caller frees.
#pragma once

#include "items/itemobj.h"

#include "support/narrowstring.h"

#include <string>

// The property names of a propfind body, each once, in the order added.
// A name goes into the body as an element "<name/>", so only XML names
// are taken: anything else could change what the body asks.
class AStringPropfindXml : public AStringList {
public:
    // S_OK when added, S_FALSE when already listed, E_INVALIDARG for a
    // text that is no XML name, E_OUTOFMEMORY.
    HRESULT AddName(const WCHAR* name);
    // Each name of a comma-separated list; a name that is no XML name is
    // left out. S_OK, or E_OUTOFMEMORY.
    HRESULT AddNames(const WCHAR* commaList);
};

// "PROPFIND/" and the item's handle text.
HRESULT LvPropfindPath(CItemObj* item, WString& path);

// The propfind body of the listed names (converted through the ANSI code
// page).
HRESULT LvBuildPropfindBody(const AStringPropfindXml& list, VARIANT* body);
// The fixed list (whole "<name/>\r\n" lines, the caller's constant), then
// the names the item's record holds.
HRESULT LvBuildFixedPropfindBody(CItemObj* item, const WCHAR* fixedList, VARIANT* body);
// The names a children query asks for, by the item's excluded masks.
HRESULT LvBuildChildrenQueryBody(CItemObj* item, VARIANT* body);

// The fixed list of saved queries.
extern const WCHAR LvSavedQueryPropList[];

// A text placed in a CDATA section of a creation body. Pure ASCII is used
// unchanged; anything else is carried as its UTF-8 bytes, one character
// per byte, and marks the body: its flags then carry LvPostUtf8Body.
struct LvCdataEncoding {
    const WCHAR* Text = NULL;       // the caller's, unchanged
    bool Utf8 = false;
    std::string Bytes;              // the UTF-8 form when Utf8
    std::u16string Widened;         // one character per byte of Bytes
};
// S_OK, with *encoded set (never cleared) when the text is not ASCII;
// E_OUTOFMEMORY or E_FAIL when it does not convert.
HRESULT LvCdataText(const WCHAR* text, LvCdataEncoding& enc, bool* encoded);
// The text as the body holds it.
const WCHAR* LvCdataTextValue(const LvCdataEncoding& enc);

// The flags of a posted body: the Depth code in the low word, and this bit
// for a body whose characters are UTF-8 bytes.
constexpr DWORD LvPostUtf8Body = 0x10000;
// Depth codes of the gateway's table.
constexpr DWORD LvDepthNone = 0;
constexpr DWORD LvDepthZero = 1;
constexpr DWORD LvDepthOne = 2;
constexpr DWORD LvDepthInfinity = 8;
constexpr DWORD LvDepthRoot = 9;
