/*
 * Creates objects on the server by posting a property set as XML. One base class does the work,
 * and the derived constructors only swap the progress text, command id and command word.
 * SetProperties or TakeProperties fills the set first; Execute then turns it into a URL and body,
 * frees it, attaches a client and sends. The set serves one request, so it has to be given again
 * before another Execute.
 */
#include "gateway/objects/xmlcreators.h"

#include "gateway/base/gatewaytext.h"
#include "gateway/client/httpclientget.h"

#include "support/records/lvxinfoblock.h"
#include "support/records/lvxpropids.h"

#include <new>

CLvXmlEntityCreator::CLvXmlEntityCreator(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings)
    : CLvObjectCreator(accessData, owner, settings)
{
    progressTextId = 2418;
    commandId = CMDID_MKRES;
}

// The set is owned here; after Execute has freed it the pointer is NULL and the delete does
// nothing.
CLvXmlEntityCreator::~CLvXmlEntityCreator() { delete properties; }

// The base constructor runs first with the MKRES values, so the ones assigned here replace them.
CLvXmlCollectionCreator::CLvXmlCollectionCreator(CLVAccessData* accessData, CAdviseSink* owner,
                                                 CGatewaySettings* settings)
    : CLvXmlEntityCreator(accessData, owner, settings)
{
    progressTextId = 2462;
    commandId = CMDID_MKDIR;
    commandWord = u"MKCOL";
}

CLvXmlUserCreator::CLvXmlUserCreator(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings)
    : CLvXmlEntityCreator(accessData, owner, settings)
{
    progressTextId = 2420;
    commandId = CMDID_MKUSR;
    commandWord = u"MKUSR";
}

CLvXmlGroupCreator::CLvXmlGroupCreator(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings)
    : CLvXmlEntityCreator(accessData, owner, settings)
{
    progressTextId = 2422;
    commandId = CMDID_MKGRP;
    commandWord = u"MKGRP";
}

int CLvXmlEntityCreator::CreateHttpClient() { return AttachOwnClient(new (std::nothrow) CHttpClientXmlPost(this)); }

int CLvXmlEntityCreator::SetProperties(int count, const WCHAR* const* names, const WCHAR* const* values)
{
    delete properties;
    properties = new (std::nothrow) LvxPropertySet();
    for (int i = 0; properties != NULL && i < count; i++) {
        const WCHAR* Name = MapPropertyAlias(names[i]);
        DWORD Id = LvxInfo_NameToBits(Name);
        // A name that maps to no property id is sent as a string.
        DWORD Type = Id != 0 ? (DWORD)LvxInfo_PropertyType(Id) : (DWORD)LvxTypeString;
        const WCHAR* Value = values != NULL && values[i] != NULL ? values[i] : u"";
        if (!properties->AddValue({Type, Name, Value, FALSE})) {
            delete properties;
            properties = NULL;
        }
    }
    return 1;
}

void CLvXmlEntityCreator::TakeProperties(LvxPropertySet* set)
{
    delete properties;
    properties = LvxPropertySet_Clone(set);
}

int CLvXmlEntityCreator::BuildBody(WString& out)
{
    if (!out.Assign(u"<?xml version=\"1.0\" ?><propertyupdate><set><prop>"))
        return 0;
    // With no set the loop is skipped and the body holds an empty prop element.
    for (int i = 0; properties != NULL && i < properties->Count; i++) {
        // Each writer's text lasts until its next call: copied in turn.
        WString Open, Value, Close, Element;
        Open.Assign(LvxPropertySet_WriteTypes(properties, i, targetType, (DWORD)targetNumber));
        Value.Assign(LvxPropertySet_WriteRef(i, properties));
        Close.Assign(LvxPropertySet_WriteLinks(i, properties, FALSE));
        // An empty value is allowed and gives an empty element, but without both tag texts the XML
        // would be malformed, so the whole body fails.
        if (Open.IsEmpty() || Close.IsEmpty() ||
            !Element.Format(u"<%s>%s</%s>", Open.GetText(), Value.IsEmpty() ? u"" : Value.GetText(),
                            Close.GetText()) ||
            !out.Append(Element.GetText()))
            return 0;
    }
    return out.Append(u"</prop></set></propertyupdate>") ? 1 : 0;
}

int CLvXmlEntityCreator::Execute(const WCHAR* baseUrl, int type, int number, DWORD flags)
{
    SetTargetHandle(type, number, flags);
    WString Url;
    HRESULT Built;
    // The class name is left out only when class and base class agree and the command is not
    // MKRES. With MKCOL, flags 0x00010001 have 1 in both halves and take the plain URL; 0x00050001
    // have 1 and 5, so the name of class 1 is added.
    if ((flags & 0xFFFF) == (flags >> 16) && wcscmp(commandWord, u"MKRES") != 0) {
        Built = BuildCommandUrl(Url, commandWord, baseUrl, TRUE);
    } else {
        WString Class = LVHandleHttpStringT((int)(flags & 0xFFFF));
        Built = BuildCommandUrlWithName(Url, commandWord, baseUrl, Class.IsEmpty() ? u"" : Class.GetText());
    }
    if (FAILED(Built))
        return Built;
    WString Body;
    if (!BuildBody(Body))
        return LVOSTR_E_SYSRES;
    // A target text set earlier wins; otherwise the string property displayname supplies it. This
    // must run before the set is freed below.
    for (int i = 0; targetText == NULL && properties != NULL && i < properties->Count; i++)
        if (_wcsicmp(properties->Names[i], u"displayname") == 0 && properties->Types[i] == LvxTypeString) {
            if (FAILED(SetTargetText(properties->Values[i])))
                return LVOSTR_E_SYSRES;
        }
    delete properties;
    properties = NULL;
    int Result = CreateHttpClient();
    if (Result != 0)
        return Result;
    // The cast relies on CreateHttpClient having attached a CHttpClientPost or a class derived
    // from it; an override must keep to that.
    Result = static_cast<CHttpClientPost*>(httpClient)->SetBody(Body.GetText());
    if (Result != 0)
        return Result;
    return SendRequest(Url.GetText());
}
