/*
 * Collects the login domains among a server's properties, then rewrites the stored names in place
 * as display texts for the property model, so a list is read first and formatted once.
 */
#include "xml/domains.h"

#include "xml/itempropsall.h"

#include <vector>

int XPLvDomainList::ReadElement(CSafeXmlDomElement& element)
{
    DeleteAll();
    int Result = 0;
    XmlDom_ForEachChild(element, [&](CSafeXmlDomElement& Child) {
        if (!Child.IsNamed(u"DOMAIN"))
            return true;
        XPLvDomain* Domain = new XPLvDomain;
        WString Attribute;
        // Both attributes are compared exactly, as the server writes them.
        if (Child.GetAttribute(Attribute, u"type") && Attribute.GetText() != NULL &&
            wcscmp(Attribute.GetText(), u"external") == 0)
            Domain->Flags |= XPLvDomain::External;
        if (Child.GetAttribute(Attribute, u"logindefault") && Attribute.GetText() != NULL &&
            wcscmp(Attribute.GetText(), u"1") == 0)
            Domain->Flags |= XPLvDomain::LoginDefault;
        // The list owns the domain only after Add succeeds, so a failure here frees it; domains
        // added before it stay in the list.
        if (!Domain->Name.Assign(Child.GetText()) || FAILED(Add(Domain))) {
            delete Domain;
            Result = 1;
            return false;
        }
        return true;
    });
    return Result;
}

int XPLvDomainList::FormatDisplay(CItemPropsAll& model)
{
    std::vector<const WCHAR*> Names;
    for (int i = 0; i < GetCapacity(); i++) {
        XPLvDomain* Domain = NULL;
        if (GetAt(i, &Domain) != S_OK)
            continue;
        WString Shown;
        // Flags 3 turn the name corp into corp:3, and a second call would make it corp:3:3.
        if (Shown.Format(u"%s:%X", Domain->Name.GetText() != NULL ? Domain->Name.GetText() : u"", Domain->Flags))
            Domain->Name.Assign(Shown.GetText());
        // These point into the stored names, so the list must stay unchanged until the model call
        // below returns.
        Names.push_back(Domain->Name.GetText() != NULL ? Domain->Name.GetText() : u"");
    }
    model.AddLabelledMultiProperty(u"domains", 9721, Names.data(), (int)Names.size());
    return 0;
}
