// A caller-composed exchange over the XML clients: a POST of the caller's
// XML body at a depth, or a GET of a URL.
#pragma once

#include "gateway/objects/lvobject.h"

class CLvXmlEntity : public CLvObjGet {
public:
    CLvXmlEntity(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings);
    using CLvObjGet::Execute;
    // body NULL: a GET of url; else a POST of body with depthCode (0 to 9)
    // as the Depth line. reserved is not read.
    int Execute(const WCHAR* url, int depthCode, int reserved, const WCHAR* body);
};
