// The property reply: every RESPONSE of a multistatus read into a property
// model from the PROPSTAT (or, for links, LINKSTAT) whose status is 200.
#include "propreply.h"

#include "itempropsall.h"

int RememberReplyAddress(CXmlDomHrefElement& href, CXmlParser& reader)
{
    if (!reader.ReplyAddress.IsEmpty())
        return 0;
    return reader.ReplyAddress.Assign(href.GetText()) ? 0 : 1;
}

DWORD ReadPropertyReply(CXmlParser& reader, CItemProps& model)
{
    IXMLDOMElement* RootElement = NULL;
    IXMLDOMDocument* Document = reader.Document();
    if (Document == NULL || FAILED(Document->get_documentElement(&RootElement)) || RootElement == NULL)
        return 10;
    CSafeXmlDomElement Root(RootElement);
    bool Links = (reader.Options & 0x1000) != 0;
    const WCHAR* StatusName = Links ? u"LINKSTAT" : u"PROPSTAT";
    const WCHAR* PropName = Links ? u"LINKS" : u"PROP";
    if (!Root.IsNamed(u"MULTISTATUS"))
        return 13;
    DWORD Result = 0;
    XmlDom_ForEachChild(Root, [&](CSafeXmlDomElement& Response) {
        if (!Response.IsNamed(u"RESPONSE"))
            return true;
        bool Read = false;
        CXmlDomElementEnum Parts(XmlDom_AddRefNode(Response));
        for (int At = Parts.HasElements(); At != 0 && !Read;) {
            IXMLDOMElement* PartElement = Parts.Next(&At);
            if (PartElement == NULL)
                break;
            CSafeXmlDomElement Part(PartElement, TRUE);
            if (Part.IsNamed(u"HREF")) {
                CXmlDomHrefElement Href(PartElement);
                PartElement = NULL;
                model.SetFromHref(Href);
                RememberReplyAddress(Href, reader);
                continue;
            }
            if (Part.IsNamed(StatusName)) {
                CSafeXmlDomElement Prop;
                int Status = 0;
                XmlDom_ForEachChild(Part, [&](CSafeXmlDomElement& Child) {
                    if (Child.IsNamed(PropName)) {
                        Child.Element()->AddRef();
                        Prop.Attach(Child.Element());
                    } else if (Child.IsNamed(u"STATUS")) {
                        Child.Element()->AddRef();
                        CXmlDomStatusElement StatusElement(Child.Element());
                        Status = StatusElement.GetStatusCode();
                        if (Status != 200 && Status != 404)
                            reader.SetErrorText(StatusElement.GetText());
                    }
                    return true;
                });
                if (Prop.Element() == NULL) {
                    Result = 2;
                } else if (Status != 200) {
                    Result = reader.HasErrorText() ? 25 : 2;
                } else {
                    Read = true;
                    Result = (DWORD)model.ReadPropElements(Prop, FALSE);
                    if (Result == 0) {
                        Result = (DWORD)model.Commit();
                        reader.ItemType = model.OwnHandle().ItemType;
                        reader.ItemHandle = model.OwnHandle().HandleNumber;
                        reader.ParentList.RemoveAll(FALSE);
                        reader.ParentList.Reserve(model.Parents.Count());
                        for (DWORD i = 0; i < model.Parents.Count(); i++)
                            reader.ParentList.Add(model.Parents.TypeAt(i), model.Parents.NumberAt(i));
                        reader.ItemCount = model.ReadCount;
                    }
                }
            }
            if (PartElement != NULL)
                PartElement->Release();
        }
        return Result == 0;
    });
    return Result;
}

DWORD CXmlPropParser::Interpret()
{
    CItemPropsAll Model(*this);
    Model.LinksMode = (Options & 0x1000) != 0 ? 1 : 0;
    return ReadPropertyReply(*this, Model);
}
