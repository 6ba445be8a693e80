// The workers that download one version's content into a reply file of
// the Cache folder through the item's server; the picture pages' worker
// refuses what the picture object cannot show.
#pragma once

#include "views/itempaneworker.h"

#include "lvservermap.h"

// "IVDWT-<instance>-<handle>-<version>.dat" in the Cache folder, upper-case hex.
HRESULT LvVersionPictureFileName(IItemObj* item, IServer* server, AStringW& path);

class ItemVersionDownloadWorkerThread : public ItemPaneWorkerThread {
public:
    ~ItemVersionDownloadWorkerThread() override;

    // With an item: the previous reply file deleted, the item's own named.
    void MakeReplyFileName(IItemObj* item) override;
    virtual BOOL IsSupportedItem(IItemObj* item) { return TRUE; }

protected:
    int RunRequest(IItemObj* item, LONG* status, LONG* errorCode) override;
    virtual LONG AfterDownload(IItemObj* item, IServer* server, LONG status, LONG errorCode) { return 0; }
};

class ItemPictViewWorkerThread : public ItemVersionDownloadWorkerThread {
public:
    // Not for picture format codes 1 (none), 5 (TIFF) and 6 (Targa).
    BOOL IsSupportedItem(IItemObj* item) override;
};
