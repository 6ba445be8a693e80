// The XML interface's object creators: MKRES of a container entity, MKCOL
// of a collection, MKUSR of a user and MKGRP of a group, each posting a
// propertyupdate that sets the new object's properties below its parent.
// They share one body, one URL rule and one sending step; their progress
// and completion are the object creator's.
#pragma once

#include "gateway/objects/lvobjcreate.h"

#include "support/records/lvxpropset.h"

class CLvXmlEntityCreator : public CLvObjectCreator {
public:
    CLvXmlEntityCreator(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings);
    ~CLvXmlEntityCreator() override;

    // type and number name the parent; the low 16 bits of flags the class
    // of the new object, the high 16 its base class.
    int Execute(const WCHAR* baseUrl, int type, int number, DWORD flags) override;
    // The object creator's texts; the title is the progress text.
    using CLvObjectCreator::SetProperties;
    // count names (through the aliases, with their standard type or 1) and
    // values (NULL: empty ones) as a new set. 1.
    int SetProperties(int count, const WCHAR* const* names, const WCHAR* const* values);
    // A copy of the entries of set (set is left empty).
    void TakeProperties(LvxPropertySet* set);
    // The propertyupdate of the set; 0 when it cannot be written.
    int BuildBody(WString& out);
    int CreateHttpClient() override;

    LvxPropertySet* properties = NULL;
    const WCHAR* commandWord = u"MKRES";
};

class CLvXmlCollectionCreator : public CLvXmlEntityCreator {
public:
    CLvXmlCollectionCreator(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings);
};

// A calendar or bulletin board: an entity creator by another name.
class CLvXmlContainerCreator : public CLvXmlEntityCreator {
public:
    using CLvXmlEntityCreator::CLvXmlEntityCreator;
};

class CLvXmlUserCreator : public CLvXmlEntityCreator {
public:
    CLvXmlUserCreator(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings);
};

class CLvXmlGroupCreator : public CLvXmlEntityCreator {
public:
    CLvXmlGroupCreator(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings);
};
