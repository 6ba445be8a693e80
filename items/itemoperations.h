// What the item's load, save, download, upload and create operations
// share: the masks a request sends, the handler they run on and the
// answers of the handler they take after a request.
#pragma once

#include "items/gatewayrequest.h"

#include <string>

// The exclusions of the item cut from the masks of a request: the core
// exclusions always, the class exclusions when they name the class the
// type mask belongs to (or no class).
void LvApplyExclusions(CItemObj* item, LONG* core, LONG* type);

// The item's handler for an operation (referenced): 0, or the binding's
// status with the failure reported under the caption.
LONG LvOperationHandler(CItemObj* item, UINT captionId, IGatewayHandler** handler);

// Whether a property name the server lists is one of the item's own
// rather than the server's bookkeeping.
bool LvIsLoadableDavProperty(const WCHAR* name);

// 1 for a path with "*" or "?", 2 for one with a double quote, else 0.
int LvPathSpecKind(const WCHAR* path);
void LvFormFeedToComma(const WCHAR* source, std::u16string& target);

// The automatic version comment as a gateway setting element: the tag,
// the flags (bit 0x2 read back: the user fixed the comment) and the text.
struct LvAutoVersionComment {
    std::u16string Tag = u"AutoVersionComment";
    bool HasFlags = false;
    LONG Flags = 0;
    std::u16string Comment;

    // The first element of the tag in the text: E_UNEXPECTED without text,
    // E_FAIL without the tag, E_INVALIDARG when its CDATA text is missing
    // or not closed by the tag. A text split into several CDATA sections
    // (where it holds "]]>") is joined.
    static HRESULT Parse(LvAutoVersionComment& fragment, const WCHAR* text);
    // "<tag flags=n><![CDATA[text]]></tag>" as a VT_BSTR; "]]>" in the
    // text splits the section.
    static HRESULT Format(const LvAutoVersionComment& fragment, VARIANT* out);
};

// A picture of the item's image (itemabstract.cpp): with the Reload
// option (then cleared) of the address downloaded into the Cache folder,
// else of its local file, which must exist.
HRESULT LvLoadPictureFromUrl(IDispatch** picture, CItemObj* item, const WCHAR* url);

// The classes a server defines itself (33 to 255).
inline bool LvIsCustomType(LONG type) { return type >= 33 && type <= 255; }
// The item's local file (property 0x80000002); empty without one.
std::u16string LvLocalFileOf(CItemObj* item);

// The creation bodies of a group and a user: texts in CDATA sections (split
// where they hold "]]>"), pre-encoded when not ASCII (*encoded then set),
// member handles escaped as attribute values; unless ExcludedProps bit 0x01
// is set, the item's further properties follow its own fields.
HRESULT LvGroupCreationBody(CItemObj* item, std::u16string& body, bool* encoded);
// The item's further named properties as elements of a creation body
// (values as CDATA sections, pre-encoded as the body's others): none with a
// blank in its name, "client_data", a name beginning with one of the
// prefixes, or a name that is no element name. The number appended, -1
// when memory is short.
int LvAppendOtherProps(CItemObj* item, int count, const WCHAR* const* prefixes, std::u16string& body, bool* encoded);
HRESULT LvUserCreationBody(CItemObj* item, std::u16string& body, bool* encoded);
