// The schema requests: the server's class schemas or its link schema, read
// by the content data into the caller's list. The form class fetches a
// URL the caller gives; the XML class sends a PROPFIND of the site's
// schema property.
#pragma once

#include "gateway/objects/lvobject.h"

class CLvObjSchemaGetter : public CLvObject {
public:
    CLvObjSchemaGetter(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings);

    // The URL with a "/" added when it lacks one.
    int SendRequest(const WCHAR* url) override;
    // A reply that cannot be read: 17/20014.
    void OnComplete(int kind, int code) override;
};

class CLvXmlSchemaGetter : public CLvObjSchemaGetter {
public:
    using CLvObjSchemaGetter::CLvObjSchemaGetter;

    // number 0 asks for the class schemas, another number for the link
    // schema (servers after 5.0 only; older ones give the class schemas).
    int Execute(const WCHAR* baseUrl, int type, int number, DWORD flags) override;
};
