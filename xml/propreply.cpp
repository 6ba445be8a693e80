// The property reply: every RESPONSE of a multistatus read into a property
// model from the PROPSTAT (or, for links, LINKSTAT) whose status is 200.
#include "xml/propreply.h"

#include "xml/itempropsall.h"
#include "xml/servermaps.h"

#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/records/itemhandle.h"
#include "support/variantholder.h"

namespace {
// The source name up to the slash that begins its first "/lvweb/", else its
// first "/lvcgi/": the scheme, host and that slash.
WString BaseAddress(const WCHAR* source)
{
    const WCHAR* Cut = wcsstr(source, u"/lvweb/");
    if (Cut == NULL)
        Cut = wcsstr(source, u"/lvcgi/");
    WString Base;
    // The extra character keeps the slash: "x/lvweb/y" has its cut at 1, so two characters remain,
    // "x/". A source with neither marker is taken whole.
    if (Cut != NULL)
        Base.AssignCount(source, (int)(Cut - source) + 1);
    else
        Base.Assign(source);
    return Base;
}

int NewServerForReply(const WCHAR* source, IDispatch** server)
{
    LvComPtr<IDispatch> Server;
    if (FAILED(CoCreateInstance(CLSID_Server, NULL, CLSCTX_INPROC_SERVER, IID_IDispatch, Server.PutVoid())) ||
        !Server)
        return 0;
    WString Base = BaseAddress(source);
    LvVariant Address;
    Address.Value.vt = VT_BSTR;
    Address.Value.bstrVal = SysAllocString(Base.GetText() != NULL ? Base.GetText() : u"");
    Dispatch_PutProperty(Server.Get(), u"LumavaultAddress", Address.Value);
    *server = Server.Detach();
    return -1;
}
}  // namespace

int RememberReplyAddress(CXmlDomHrefElement& href, CXmlParser& reader)
{
    // An empty address means that none is kept yet, so a response with an empty HREF leaves the
    // place to the next one.
    if (!reader.ReplyAddress.IsEmpty())
        return 0;
    return reader.ReplyAddress.Assign(href.GetText()) ? 0 : 1;
}

// The reply address only decides whether a search is made; the search itself uses the reader's
// whole source name. The caller can test the object alone, as it is null whenever the result is 0.
int FindServerForReply(CXmlParser& reader, IDispatch** server)
{
    *server = NULL;
    if (reader.ReplyAddress.IsEmpty())
        return 0;
    LvComPtr<IDispatch> Store;
    if (FAILED(CoCreateInstance(CLSID_Store, NULL, CLSCTX_INPROC_SERVER, IID_IDispatch, Store.PutVoid())) ||
        !Store)
        return 0;
    const WCHAR* Source = reader.SourceName.GetText() != NULL ? reader.SourceName.GetText() : u"";
    int Result = 0;
    LONG LoadStatus = 0;
    // The store's maps are loaded before the search; when that fails, no new server is made either
    // and the result stays 0.
    if (Dispatch_CallForNumber(Store.Get(), u"Load", {}, &LoadStatus) == S_OK) {
        LvVariant Criteria;
        Criteria.Value.vt = VT_BSTR;
        Criteria.Value.bstrVal = SysAllocString(Source);
        VARIANT Flags;
        VariantInit(&Flags);
        Flags.vt = VT_I4;
        Flags.lVal = ServerMapFindByAddress;
        LvComPtr<IDispatch> Known;
        // A search that succeeds without giving an object counts as not found and leads to a new
        // server.
        if (Criteria.Value.bstrVal != NULL &&
            Dispatch_CallForObject(Store.Get(), u"Find", {Criteria.Value, Flags}, Known.Put()) == S_OK &&
            Known) {
            *server = Known.Detach();
            Result = 1;
        } else {
            Known.Reset();
            Result = NewServerForReply(Source, server);
        }
    }
    return Result;
}

void MapCustomClassOnReplyServer(CXmlParser& reader, CItemProps& model, DWORD type)
{
    // Types outside the custom range return before any server object is created.
    if (type < 33 || type > 255)
        return;
    LvComPtr<IDispatch> Server;
    FindServerForReply(reader, Server.Put());
    if (!Server)
        return;
    WCHAR Text[96];
    // Only the class is being mapped, so the handle text is built with the "no item" number.
    LVXITEM_NumericHandleOfCustomClass((int)type, ItemNoId).Format(Text, NULL, 96);
    LVXITEM_StringHandleOfMappedCustomClass Mapped;
    Mapped.Init(Text, Server.Get());
    model.TypeNumber = (DWORD)Mapped.GetBaseType();
}

// Walks the responses until one gives a nonzero result. Within a response the parts are tried in
// order until one with status 200 and a property element is read; parts after it are not looked
// at.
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
            LvComPtr<IXMLDOMElement> PartElement;
            PartElement.Attach(Parts.Next(&At));
            if (!PartElement)
                break;
            CSafeXmlDomElement Part(PartElement.Get(), TRUE);
            if (Part.IsNamed(u"HREF")) {
                CXmlDomHrefElement Href(PartElement.Detach());
                model.SetFromHref(Href);
                // The address has to be remembered before the class is mapped, because the server
                // search gives nothing without it.
                RememberReplyAddress(Href, reader);
                MapCustomClassOnReplyServer(reader, model, model.TypeNumber);
                continue;
            }
            if (Part.IsNamed(StatusName)) {
                CSafeXmlDomElement Prop;
                int Status = 0;
                // Both children are gathered before either is judged, so STATUS may stand before
                // or after the properties.
                XmlDom_ForEachChild(Part, [&](CSafeXmlDomElement& Child) {
                    if (Child.IsNamed(PropName)) {
                        // The child belongs to the walk, while Prop is used after it ends and so
                        // needs a reference of its own.
                        Child.Element()->AddRef();
                        Prop.Attach(Child.Element());
                    } else if (Child.IsNamed(u"STATUS")) {
                        Child.Element()->AddRef();
                        CXmlDomStatusElement StatusElement(Child.Element());
                        Status = StatusElement.GetStatusCode();
                        // A 404 part lists properties that the item lacks, which is usual beside a
                        // 200 part, so it sets no error text.
                        if (Status != 200 && Status != 404)
                            reader.SetErrorText(StatusElement.GetText());
                    }
                    return true;
                });
                if (Prop.Element() == NULL) {
                    Result = 2;
                } else if (Status != 200) {
                    // This result is provisional: a 404 part gives 2, and a 200 part behind it
                    // overwrites that with its own result. If no such part follows, the 2 stands
                    // and ends the walk.
                    Result = reader.HasErrorText() ? 25 : 2;
                } else {
                    Read = true;
                    Result = (DWORD)model.ReadPropElements(Prop, FALSE);
                    if (Result == 0) {
                        Result = (DWORD)model.Commit();
                        // The reader's fields are taken over even when the commit fails; its code
                        // is still the result.
                        reader.ItemType = model.OwnHandle().ItemType;
                        reader.ItemHandle = model.OwnHandle().HandleNumber;
                        // The list is emptied first so that parents of an earlier response do not
                        // mix with these.
                        reader.ParentList.RemoveAll(FALSE);
                        reader.ParentList.Reserve(model.Parents.Count());
                        for (DWORD i = 0; i < model.Parents.Count(); i++)
                            reader.ParentList.Add(model.Parents.TypeAt(i), model.Parents.NumberAt(i));
                        reader.ItemCount = model.ReadCount;
                    }
                }
            }
        }
        return Result == 0;
    });
    return Result;
}

DWORD CXmlPropParser::Interpret()
{
    CItemPropsAll Model(*this);
    // The model and the walk each need to know the links form: the walk picks LINKSTAT and LINKS
    // by the same option bit.
    Model.LinksMode = (Options & 0x1000) != 0 ? 1 : 0;
    return ReadPropertyReply(*this, Model);
}
