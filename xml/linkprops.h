// Link properties of the links form of a property reply: each element
// names one kind of link (its tag name and direction) and holds the linked
// items as LVREF elements.
#pragma once

#include "xml/domaccess.h"
#include "support/objlist.h"

class CItemPropsAll;

class XPLvLinkedObject {
public:
    // 12 when the element is no LVREF (nothing stored), else 0.
    int Read(CSafeXmlDomElement& element);

    WString Handle;
    WString DisplayName;
    WString UserName;
};

class XPLvLinkProp : public CppObjList<XPLvLinkedObject> {
public:
    // The tag name and the "direction" attribute: 0.
    int ReadKind(CSafeXmlDomElement& element);
    // "link.NAME.DIRECTION" with one "title (handle)" value per linked
    // object (one empty value without any), through the model.
    int Write(CItemPropsAll& model) const;

    WString Name;
    WString Direction;
};

class XPLvLinkPropList : public CppObjList<XPLvLinkProp> {
public:
    // Each link property in order, up to the first failure.
    int Write(CItemPropsAll& model) const;
};
