// Form posts and searches: CLvObjPost posts caller-given fields to a
// caller-given URL, CLvObjSearch posts the search form to ApplySearch, and
// CLvXmlSearch posts a searchrequest document to Search. Both searches read
// the reply as a list of hits.
#pragma once

#include "gateway/objects/lvobject.h"

#include "support/narrowstring.h"

class CHttpClientPost;

class CLvObjPost : public CLvObjGet {
public:
    CLvObjPost(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings);

    // The form body of the pairs (names and values back to back, each
    // ending in a NUL): name "=" the value form-encoded, joined by "&".
    int SetSearchTerms(int count, const WCHAR* names, const WCHAR* values);
    // Posts formText to url itself.
    int SendRequest(const WCHAR* url) override;

    AString formText;

protected:
    // Hands formText to a new client of this request: 0, or the failure.
    int AttachBody(CHttpClientPost* client);
};

// The selection words a search copies from the settings, in this order.
enum SearchWord {
    SearchWordCore,
    SearchWordDocument,
    SearchWordCollection,
    SearchWordBulletinBoard,
    SearchWordCalendar,
    SearchWordUrl,
    SearchWordSavedQuery,
    SearchWordUnusedServer,
    SearchWordUnusedVersionRoot,
    SearchWordUser,
    SearchWordGroup,
    SearchWordEvent,
    SearchWordBulletin,
    SearchWordWorkspace,
    SearchWordCount
};

class CLvObjSearch : public CLvObjPost {
public:
    CLvObjSearch(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings);

    // Posts formText to the ApplySearch command below url.
    int SendRequest(const WCHAR* url) override;
    // A reply the hit list parser refuses ends as kind 17, code 20013.
    void OnComplete(int kind, int code) override;

    DWORD selectionWords[SearchWordCount] = {};

protected:
    // Posts formText with the client to the command below url.
    int SendToCommand(CHttpClientPost* client, const WCHAR* command, const WCHAR* url);
};

class CLvXmlSearch : public CLvObjSearch {
public:
    using CLvObjSearch::CLvObjSearch;

    // The searchrequest body into formText: with no terms the values are
    // the whole body, with one the name is the number of results and the
    // value the condition text, else the terms by name. scopeHref is the
    // scope when no scope term names one. Nonzero when the body was made.
    int BuildSearchRequest(const WCHAR* names, const WCHAR* values, int count, const WCHAR* scopeHref);
    // Posts formText to the Search command below url.
    int SendRequest(const WCHAR* url) override;
};
