// The version history of a document: the form command History and the XML
// interface's PROPFIND of the document's versions, read by the content
// data into the caller's item list; and the listing task that runs one.
// The request's flags name the containing collection: its item type in the
// top 8 bits, its number in the low 24.
#pragma once

#include "gateway/objects/lvobject.h"
#include "gateway/tasks/lvtask.h"

class CLvObjVerHistoryDownloader : public CLvObject {
public:
    CLvObjVerHistoryDownloader(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings);

    // Documents only.
    int Execute(const WCHAR* baseUrl, int type, int number, DWORD flags) override;
    // A reply that cannot be read: 17/20003.
    void OnComplete(int kind, int code) override;
};

class CLvXmlVerHistoryDownloader : public CLvObjVerHistoryDownloader {
public:
    using CLvObjVerHistoryDownloader::CLvObjVerHistoryDownloader;

    // Any type: a version's own history too.
    int Execute(const WCHAR* baseUrl, int type, int number, DWORD flags) override;
};

// Lists a document's versions by the XML request where the server has the
// XML interface, else by the form command.
class CLvListVersions : public CLvList {
public:
    using CLvList::CLvList;
    int CreateRequest() override;
};
