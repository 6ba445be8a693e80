// Collection listings: the form command View and the XML interface's
// PROPFIND of a collection or a container. A listing the caller allows to
// be cached is answered from the user's .lvxdir file while it is fresh and
// written there after each fetch.
#pragma once

#include "gateway/objects/listingcache.h"
#include "gateway/objects/lvobject.h"

class CClientRequest;
class CServerResponse;

// The property-selection record a listing carries: the core word, then one
// word per class group.
constexpr int ListingSelectionWords = 14;

class CLvObjCollectionDownloader : public CLvObject {
public:
    CLvObjCollectionDownloader(CLVAccessData* accessData, CAdviseSink* owner, const DWORD* selection,
                               CGatewaySettings* settings);

    int Execute(const WCHAR* baseUrl, int type, int number, DWORD flags) override;
    void OnComplete(int kind, int code) override;

    // TRUE when the listing was answered from the cache; the owner's event
    // source then holds the cached request and response.
    BOOL TryCache(const WCHAR* serverUrl, DWORD useCacheFlag);
    LONG MakeCachePath(const WCHAR* serverUrl);
    // A fresh cache file as a new request and response pair (counted).
    LONG ReadCache(CClientRequest** request, CServerResponse** response);
    // The parsed listing saved to the cache path when the cache was asked for.
    LONG WriteCache(CServerResponse* response);

    DWORD useCache = 0;
    DWORD userKey;
    DWORD selection[ListingSelectionWords];
    WCHAR cachePath[DirCacheNameChars];
};

class CLvXmlCollectionDownloader : public CLvObjCollectionDownloader {
public:
    using CLvObjCollectionDownloader::CLvObjCollectionDownloader;
    // 0 when served from the cache, 1 while the exchange runs, else a status.
    int Execute(const WCHAR* baseUrl, int type, int number, DWORD flags) override;
};

class CLvXmlContainerDownloader : public CLvObjCollectionDownloader {
public:
    using CLvObjCollectionDownloader::CLvObjCollectionDownloader;
    // The container's base type in the high 16 bits of flags.
    int Execute(const WCHAR* baseUrl, int type, int number, DWORD flags) override;
};
