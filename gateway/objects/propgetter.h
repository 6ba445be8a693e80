// The requests that read one server object's properties: the CGI form
// command ViewProps, which answers the server's standard set, and the XML
// interface's PROPFIND, whose body names the properties of the caller's
// table (its query names where it has them, else its names). Either reply is read into that table or into a packed record.
#pragma once

#include "gateway/objects/lvobject.h"

struct PropertyTable;

class CLvObjectPropGetter : public CLvObject {
public:
    CLvObjectPropGetter(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings);

    int SetResultList(PropertyTable* table);
    // The packed-record form: the reply into the record *output names
    // (0 for none), which the read may replace.
    int SetOutput(PropertyTable* table, ULONG_PTR* output);
    int Execute(const WCHAR* baseUrl, int type, int number, DWORD flags) override;
    // A reply that cannot be read into the table: 17/20011.
    void OnComplete(int kind, int code) override;

    PropertyTable* resultList = NULL;    // the caller's: names asked for, then their values
    ULONG_PTR* output = NULL;            // the caller's; NULL for the table form
};

class CLvXmlPropGetter : public CLvObjectPropGetter {
public:
    using CLvObjectPropGetter::CLvObjectPropGetter;

    int Execute(const WCHAR* baseUrl, int type, int number, DWORD flags) override;
    // The properties of an item object (IItemObj).
    int Prepare(const WCHAR* baseUrl, IDispatch* item) override;

private:
    // The XML POST client at depth 0.
    int CreateHttpClient() override;
    // The PROPFIND body of the table's names given to the client and sent.
    int SendBody(const WCHAR* baseUrl, IDispatch* item);
};

// One name's element of a PROPFIND body: "link.NAME[.DIRECTION]" a link
// (direction "source" when none is given), ">ELEMENT>ATTRIBUTE" an element's
// attribute, anything else a property.
std::string PropElement_Format(const std::string& name, BOOL* isLink);
