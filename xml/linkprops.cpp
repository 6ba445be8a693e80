/*
 * Reads linked items from a reply's elements and writes them out as multi-valued text properties
 * of a CItemPropsAll model. ReadKind and Read fill the names, directions and items; the list's
 * Write then has each link property build its texts and hand them to the model. Codes other than 0
 * are failures and stop the writing.
 */
#include "xml/linkprops.h"

#include "xml/itempropsall.h"

#include <vector>

namespace {
const WCHAR* TextOf(const WString& text) { return text.GetText() != NULL ? text.GetText() : u""; }
}

int XPLvLinkedObject::Read(CSafeXmlDomElement& element)
{
    if (!element.IsNamed(u"LVREF"))
        return 12;
    element.GetAttribute(Handle, u"handle");
    XmlDom_ForEachChild(element, [&](CSafeXmlDomElement& Child) {
        if (Child.IsNamed(u"DISPLAYNAME"))
            DisplayName.Assign(Child.GetText());
        else if (Child.IsNamed(u"USERNAME"))
            UserName.Assign(Child.GetText());
        return true;
    });
    return 0;
}

int XPLvLinkProp::ReadKind(CSafeXmlDomElement& element)
{
    Name.Assign(element.GetTagName());
    element.GetAttribute(Direction, u"direction");
    return 0;
}

int XPLvLinkProp::Write(CItemPropsAll& model) const
{
    WString PropertyName;
    if (!PropertyName.Format(u"link.%s.%s", TextOf(Name), TextOf(Direction)))
        return 1;
    CppObjList<WString> Texts;
    std::vector<const WCHAR*> Values;
    for (int i = 0; i < GetCapacity(); i++) {
        XPLvLinkedObject* Linked = NULL;
        if (GetAt(i, &Linked) != S_OK)
            continue;
        WString* Text = new WString;
        if (FAILED(Texts.Add(Text))) {
            delete Text;
            return 1;
        }
        Text->Format(u"%s (%s)", TextOf(Linked->DisplayName), TextOf(Linked->Handle));
        // Values holds bare pointers into strings that Texts owns, so Texts must live until
        // AddMultiProperty returns.
        Values.push_back(TextOf(*Text));
    }
    // Keeps the property present in the model when nothing is linked.
    if (Values.empty())
        Values.push_back(u"");
    return model.AddMultiProperty(PropertyName.GetText(), Values.data(), (int)Values.size());
}

int XPLvLinkPropList::Write(CItemPropsAll& model) const
{
    for (int i = 0; i < GetCapacity(); i++) {
        XPLvLinkProp* Property = NULL;
        if (GetAt(i, &Property) != S_OK)
            continue;
        if (int Result = Property->Write(model))
            return Result;
    }
    return 0;
}
