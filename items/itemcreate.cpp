// CreateObject: the item for a handle text relative to this one (a
// version of a document, a rendition of a version, an attachment of a
// mail message …), bound to the same server and with this item as its
// parent item object.
#include "items/itembinding.h"
#include "items/itemfields.h"
#include "items/itemfind.h"
#include "items/itemhierarchy.h"

#include "support/comerror.h"
#include "support/comptr.h"
#include "support/records/itemhandle.h"
#include "support/records/lvxinfoblock.h"
#include "support/records/lvxinforead.h"
#include "support/variantholder.h"
#include "support/wstring.h"

namespace {

bool Contains(const WCHAR* text, const WCHAR* part) { return wcsstr(text, part) != NULL; }

// What a handle text makes of the item: a new item named by a text, a
// version of this document, or the text resolved on an intermediate item
// of a given type.
struct Plan {
    enum { Refused, Named, Version, Resolved } Kind = Refused;
    const WCHAR* Handle = NULL;  // Named: the text the new item takes
    LONG Through = 0;            // Resolved: the intermediate item's type
};

Plan Named(const WCHAR* handle) { return {Plan::Named, handle, 0}; }
Plan Through(LONG type) { return {Plan::Resolved, NULL, type}; }

Plan PlanFor(LONG type, const WCHAR* text)
{
    bool Empty = *text == 0;
    switch (type) {
    case 0:
        return Named(Empty ? u"Server" : text);
    case 1:
        return Named(Empty ? u"Collection" : text);
    case 2:
    case 9:
    case 20:
        return Named(Empty ? u"File" : text);
    case 3:
        if (Empty)
            return {Plan::Version, NULL, 0};
        if (Contains(text, u"File") && Contains(text, u"/"))
            return Named(text);
        if (Contains(text, u"Version") || Contains(text, u"Rendition") || Contains(text, u"ContElem"))
            return Through(4);
        return {};
    case 4:
        if (Empty)
            return Named(u"Version");
        if (Contains(text, u"Version"))
            return Named(text);
        if (Contains(text, u"Rendition") || Contains(text, u"ContElem"))
            return Through(12);
        return {};
    case 5:
        return Named(Empty ? u"Event" : text);
    case 6:
    case 8:
        return Named(Empty ? u"Bulletin" : text);
    case 11:
        if (Empty)
            return Named(u"ContElem");
        return Contains(text, u"ContElem") ? Named(text) : Plan{};
    case 12:
        if (Empty)
            return Named(u"Rendition");
        if (Contains(text, u"Rendition"))
            return Named(text);
        return Contains(text, u"ContElem") ? Through(11) : Plan{};
    case 15:
        return Named(Empty ? u"User" : text);
    default:
        return {};
    }
}

// A new item bound like the item, with the item as its parent item object.
HRESULT NewChild(CItemObj* item, LONG type, CItemObj** out)
{
    HRESULT Hr = LvNewBoundItem(item, out);
    if (FAILED(Hr))
        return Hr;
    if (type != 0)
        (*out)->put_TypeNum(type);
    return S_OK;
}

// The parent link is a courtesy of the new item: one the hierarchy does not
// allow leaves it without, as any other item made from a handle.
HRESULT Finish(CItemObj* item, CItemObj* made, IDispatch** out)
{
    made->put_ParentItemObject(static_cast<IItemObj*>(item));
    CopyServerBinding(item, static_cast<IItemObj*>(made));
    *out = static_cast<IItemObj*>(made);
    return S_OK;
}

}  // namespace

HRESULT CItemObj::CreateObject(BSTR bstrHandle, IDispatch** ppdispObj)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(ppdispObj));
    LV_RETURN_HR_IF(E_UNEXPECTED, m_infoBlock == NULL);
    const WCHAR* Text = bstrHandle != NULL ? bstrHandle : u"";
    LONG Type = (LONG)GetHeader(this, LvxAtClass, 2);
    if (Type == ItemClassUnknown) {
        const WCHAR* Reference = NULL;
        if (LvxInfo_GetString(m_infoBlock, u"LVXAttrib lvref", &Reference) == 0 && Reference != NULL) {
            if (wcsncmp(Reference, u"v_Document-", 11) == 0)
                Type = 12;
            else if (wcsncmp(Reference, u"r_Document-", 11) == 0)
                Type = 11;
        }
    }

    Plan Chosen;
    if (Type == 19) {
        // An attachment of a mail message: a document, or a message in it.
        int Attachment = LvMailAttachTypeFromName(*Text != 0 ? Text : u"attachment");
        LvComPtr<CItemObj> Made;
        LV_RETURN_IF_FAILED(NewChild(this, 0, Made.Put()));
        LvBstr Handle(Attachment == 3 ? u"MailMessage" : u"File");
        HRESULT Hr = Made->put_Handle(Handle.Bstr);
        if (SUCCEEDED(Hr) && Attachment != 0) {
            LvBstr Name(u"MailAttachType");
            LvVariant Scope;
            VARIANT Kind, Value;
            VariantInit(&Kind);
            VariantInit(&Value);
            Scope.Get()->vt = VT_BSTR;
            Scope.Get()->bstrVal = SysAllocString(u"LVXAttrib");
            Kind.vt = Value.vt = VT_I4;
            Kind.lVal = LvxTypeInteger;
            Value.lVal = Attachment;
            Hr = Made->put_LocalProp(Name.Bstr, *Scope.Get(), Kind, Value);
        }
        LV_RETURN_IF_FAILED(Hr);
        return Finish(this, Made.Detach(), ppdispObj);
    }
    if (Type > ItemClassCustomBase && Type <= 255) {
        LONG Base = 0;
        if (FAILED(get_BaseTypeNum(&Base)) || Base <= 0 || Base > ItemClassCustomBase)
            return E_INVALIDARG;
        Chosen = PlanFor(Base, Text);
        if (Base == 3 && Contains(Text, u"/")) {
            // A version of a document of a custom class: this one's own, or
            // one named by the text.
            LVXITEM_StringHandleOfCustomClass Given(Text);
            if (Given.GetType() == Type && (DWORD)Given.GetNumber() == GetHeader(this, LvxAtId, 4)) {
                Chosen = {Plan::Version, NULL, 0};
            } else {
                LvComPtr<CItemObj> Made;
                LV_RETURN_IF_FAILED(NewChild(this, 0, Made.Put()));
                LvBstr Handle(Text);
                HRESULT Hr = Made->put_Handle(Handle.Bstr);
                if (SUCCEEDED(Hr))
                    Hr = Made->put_TypeNum(4);
                if (SUCCEEDED(Hr))
                    Hr = Made->put_ParentHandle(Handle.Bstr);
                LV_RETURN_IF_FAILED(Hr);
                return Finish(this, Made.Detach(), ppdispObj);
            }
        }
    } else {
        Chosen = PlanFor(Type, Text);
    }

    LvComPtr<CItemObj> Made;
    HRESULT Hr = S_OK;
    switch (Chosen.Kind) {
    case Plan::Refused:
        return E_INVALIDARG;
    case Plan::Version:
        Hr = NewChild(this, 4, Made.Put());
        if (SUCCEEDED(Hr))
            Made->put_HandleNum((LONG)GetHeader(this, LvxAtId, 4));
        break;
    case Plan::Named: {
        Hr = NewChild(this, 0, Made.Put());
        LvBstr Handle(Chosen.Handle);
        if (SUCCEEDED(Hr) && FAILED(Hr = Made->put_Handle(Handle.Bstr)))
            Made.Reset();
        break;
    }
    case Plan::Resolved: {
        LvComPtr<CItemObj> Between;
        LV_RETURN_IF_FAILED(NewChild(this, Chosen.Through, Between.Put()));
        Hr = Between->put_ParentItemObject(static_cast<IItemObj*>(this));
        if (SUCCEEDED(Hr))
            Hr = Between->CreateObject(bstrHandle, ppdispObj);
        Between.Reset();
        return Hr;
    }
    }
    LV_RETURN_IF_FAILED(Hr);
    return Finish(this, Made.Detach(), ppdispObj);
}
