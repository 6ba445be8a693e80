// Custom properties: the property elements of a reply that the property
// model does not know by name, each a name with one or more text values.
#pragma once

#include "xml/domaccess.h"
#include "support/objlist.h"

class CItemProps;
class CItemPropsAll;
struct LvxCustomValue;

// One owned text cell.
class XPString {
public:
    explicit XPString(WCHAR* text = NULL) : Text(text) {}
    XPString(const XPString&) = delete;
    XPString& operator=(const XPString&) = delete;
    ~XPString();

    WCHAR* Text;
};

class XPStringList : public CppObjList<XPString> {
public:
    // The texts in slot order.
    void CollectTexts(const WCHAR** out) const;
    // The length of the texts joined with one separator (absent texts are empty).
    int JoinedLength() const;
    // Appends a copy of the text: 0, or 1 when it cannot be allocated.
    int AppendCopy(const WCHAR* text);
    // The owner's escape decoding of every text: 1, or 0 at the first failure.
    int DecodeValues(const CItemProps& owner);
};

class XPCustomProp : public XPStringList {
public:
    XPCustomProp() = default;
    ~XPCustomProp() override;

    // The element's tag name ("LVCLIENT_A_B" as "A B"): 0, 1 when it cannot
    // be copied.
    int ReadName(CSafeXmlDomElement& element);
    int ExportEntry(LvxCustomValue& entry) const;
    // Appends a value whose block passes to the property: 1, or 0.
    int AddValue(WCHAR* block);

    WCHAR* Name = NULL;
    BOOL MultiValued = FALSE;
};

class XPCustomPropList : public CppObjList<XPCustomProp> {
public:
    // 0 read (or nothing to read), 1 allocation failure.
    int ReadElement(CSafeXmlDomElement& element);
    void AddText(const WCHAR* name, const WCHAR* value);
    void AddOwned(WCHAR* name, WCHAR* value);
    XPCustomProp* FindLongContentLength() const;
    // Each property to the model, single-valued ones as one text: 0.
    int FormatDisplay(CItemPropsAll& model) const;
    int DecodeValues(const CItemProps& owner);
};
