// The requests that change one server object's properties: the CGI form
// command ApplyProps, and the XML interface's PROPPATCH with a
// propertyupdate body whose operation element sets or removes them. The
// properties are given as name and value arrays or as a ready set; the
// set is freed once the body is built, so a failed send needs them again.
#pragma once

#include "gateway/objects/lvobject.h"

#include "support/records/lvxpropset.h"

class CLvObjectPropSetter : public CLvObject {
public:
    CLvObjectPropSetter(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings);
    ~CLvObjectPropSetter() override;

    int Execute(const WCHAR* baseUrl, int type, int number, DWORD flags) override;
    // A reply that does not confirm the change: 17/20010.
    void OnComplete(int kind, int code) override;
    // Nonzero when the body was built.
    virtual int BuildBody(WString& out);
    // count names and values (NULL values: empty ones) as a new set: form
    // text, values in the ANSI code page percent-encoded. 1.
    virtual int SetProperties(int count, const WCHAR* const* names, const WCHAR* const* values);
    void FreeProperties();

    LvxPropertySet* properties = NULL;

protected:
    // The built body freed of its set, given to the client, sent.
    int SendBody(const WCHAR* url);
};

class CLvXmlPropSetter : public CLvObjectPropSetter {
public:
    CLvXmlPropSetter(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings);

    // The XML POST client.
    int CreateHttpClient() override;
    int Execute(const WCHAR* baseUrl, int type, int number, DWORD flags) override;
    // The properties of an item object (IItemObj).
    int Prepare(const WCHAR* baseUrl, IDispatch* item) override;
    int BuildBody(WString& out) override;
    // Names through the aliases, with their standard type ("link." names:
    // links, others text); values as given, non-ASCII ones as their UTF-8
    // bytes (the access data then announces UTF-8).
    int SetProperties(int count, const WCHAR* const* names, const WCHAR* const* values) override;
    // The entries of set taken over (set is left empty).
    void TakeProperties(LvxPropertySet* set);

    const WCHAR* operation = u"set";
};

class CLvXmlPropRemover : public CLvXmlPropSetter {
public:
    CLvXmlPropRemover(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings);
};
