// The login domains a server reports among its properties, each with its
// external and login-default flags.
#pragma once

#include "xml/domaccess.h"
#include "support/objlist.h"

class CItemPropsAll;

class XPLvDomain {
public:
    static constexpr DWORD External = 0x1;
    static constexpr DWORD LoginDefault = 0x2;

    WString Name;
    DWORD Flags = 0;
};

class XPLvDomainList : public CppObjList<XPLvDomain> {
public:
    // The DOMAIN children replace the list: 0, or 1 when a name cannot be
    // copied.
    int ReadElement(CSafeXmlDomElement& element);
    // Each name becomes "name:FLAGS" and the names go to the model as
    // "domains": 0.
    int FormatDisplay(CItemPropsAll& model);
};
