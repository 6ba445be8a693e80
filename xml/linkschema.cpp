// The link schema reply: the LINKDESC elements of a LINKSCHEMA, directly
// in PROP or wrapped in SCHEMATA, read as the definitions of one class
// named "linkschema".
#include "xml/classschema.h"

#include "xml/textcells.h"

#include <new>

int XPLvLinkSchema::Read(CSafeXmlDomElement& element)
{
    int Status = 0;
    XmlDom_ForEachChild(element, [&](CSafeXmlDomElement& Child) {
        if (Child.IsNamed(u"type")) {
            // One "type" element supplies type, name and label alike. Each step runs only if the
            // one before it returned 0, and the first failure also ends the walk.
            Status = SetGlobalTextFromElement(&Type, Child);
            if (Status == 0)
                Status = SetGlobalTextFromElement(&Name, Child);
            if (Status == 0)
                Status = SetGlobalTextFromElement(&Label, Child);
        } else if (Child.IsNamed(u"isSystem")) {
            Status = SetGlobalTextFromElement(&System, Child);
        } else if (Child.IsNamed(u"readOnly")) {
            Status = SetGlobalTextFromElement(&ReadOnly, Child);
        } else if (Child.IsNamed(u"requiredBySource")) {
            Status = SetGlobalTextFromElement(&Required, Child);
        }
        // "export", "multiSources" and the other link settings are not kept.
        return Status == 0;
    });
    return Status;
}

int CItemLinksSchema::ReadLinkSchema(CSafeXmlDomElement& element)
{
    XPLvClassSchema* Schema = new (std::nothrow) XPLvClassSchema(u"linkschema");
    // The chain stops at the first failure, and Add comes last, so the delete below meets a schema
    // the list has not taken, or null.
    if (Schema == NULL || !Schema->BaseClass.Assign(u"linkschema") || !Schema->Label.Assign(u"linkschema") ||
        FAILED(Classes.Add(Schema))) {
        delete Schema;
        return 1;
    }
    // The class is already in Classes here, so a link that fails to read leaves the class there
    // with the links before it.
    int Last = 0;
    XmlDom_ForEachChild(element, [&](CSafeXmlDomElement& Child) {
        if (!Child.IsNamed(u"LINKDESC"))
            return true;
        XPLvLinkSchema* Link = new (std::nothrow) XPLvLinkSchema;
        if (Link == NULL) {
            Last = 1;
            return false;
        }
        // Keep gets the new link together with its read result, and any result but 0 ends the walk
        // and is returned.
        Last = Link->Read(Child);
        Schema->Properties.Keep(Link, Last);
        return Last == 0;
    });
    return Last;
}

int CItemLinksSchema::ReadSchemaProp(CSafeXmlDomElement& prop)
{
    int Result = 0;
    XmlDom_ForEachChild(prop, [&](CSafeXmlDomElement& Child) {
        if (Child.IsNamed(u"LINKSCHEMA")) {
            Result = ReadLinkSchema(Child);
        } else if (Child.IsNamed(u"SCHEMATA")) {
            // The inner walk shares Result with the outer one, so a failure inside SCHEMATA stops
            // both. ReadCount goes up for every child passed without failure, whatever its name.
            XmlDom_ForEachChild(Child, [&](CSafeXmlDomElement& Part) {
                if (Part.IsNamed(u"LINKSCHEMA"))
                    Result = ReadLinkSchema(Part);
                else if (Part.IsNamed(u"SCHEMATA_VERSION"))
                    Result = ReadSchemaVersion(Part);
                return Result == 0;
            });
        }
        if (Result == 0)
            ReadCount++;
        return Result == 0;
    });
    return Result;
}
