// The requests the views' workers run: the version history of a document
// (the picture versions view), the object tree or history and then the
// properties of a document (the document view), the property view's load,
// and the routing-task properties of a document. Each opens its own
// gateway handler on the worker thread through the item's server.
#pragma once

#include "views/itempaneworker.h"

#include "support/comptr.h"
#include "support/valueenum.h"

#include "lvservermap.h"

// The versions family: a reply file of its own in the Cache folder, the
// gateway opened through the item's server.
class ItemVersionsViewWorkerThread : public ItemPaneWorkerThread {
protected:
    int RunRequest(IItemObj* item, LONG* status, LONG* errorCode) override;
    // "IVW-<process>-<worker>.dat" in the Cache folder, once at Start.
    void MakeReplyFileName(IItemObj* item) override;
    virtual BOOL IsSupportedItem(IItemObj* item);
    virtual HRESULT ExecuteRequest(IItemObj* item, LONG* status, LONG* errorCode);
    virtual HRESULT AfterListing(IItemObj* item, LONG* status) { return 0; }

    // The history list into the reply file, then AfterListing.
    HRESULT HistoryList(IItemObj* item, LONG* status, LONG* errorCode);
};

class ItemDocViewWorkerThread : public ItemVersionsViewWorkerThread {
public:
    ~ItemDocViewWorkerThread() override;
    // 1 while nothing was loaded; the worker's thread must have posted.
    HRESULT TakeUpdatedItem(IItemObj* target);
    // The view's calls (docviewworker.cpp): a new load for the window, the
    // one before it cancelled; a cancel; the loaded list handed over; the
    // loaded properties into the item.
    HRESULT Load(IItemObj* item, HWND window, DWORD parameter1, DWORD parameter2);
    HRESULT Cancel();
    HRESULT TakeResult(IItemObj* item, LvComPtr<IEnumObj>& list);
    HRESULT FinishResult(IItemObj* item);

protected:
    // The object tree from servers of version 4 on, else the history list.
    HRESULT ExecuteRequest(IItemObj* item, LONG* status, LONG* errorCode) override;
    // The item's properties, unless parameter 2 says not.
    HRESULT AfterListing(IItemObj* item, LONG* status) override;
    void DiscardResults() override { FreeSlot(m_updated); }

private:
    HGLOBAL m_updated = NULL;
};

// The property and record views' worker: every item; list flags 47.
class ItemPropsViewWorkerThread : public ItemVersionsViewWorkerThread {
public:
    ItemPropsViewWorkerThread() { ListFlags = 47; }

protected:
    BOOL IsSupportedItem(IItemObj* item) override { return TRUE; }
    HRESULT ExecuteRequest(IItemObj* item, LONG* status, LONG* errorCode) override;
};

// The names of the properties the views show for items of the folder
// class ("Collection" for none): its ShownProps setting, else
// summary, description, keywords, abstract and url. The caller deletes it.
CSVEnumerator* LoadShownPropertyNames(const WCHAR* folderClassName);
// S_OK when the item's class declares "clientFileLink", S_FALSE when not.
HRESULT HasClientFileLinkProperty(IItemObj* item);
// A document's file links, or a mail message's ShownItemProps of its
// type, added to the list: 0, or 1 when the item's type adds none.
HRESULT AddItemTypeProperties(IItemObj* item, IPropertyIDs* list);

class ItemRoutingTaskWorkerThread : public ItemPaneWorkerThread {
public:
    ~ItemRoutingTaskWorkerThread() override;
    HRESULT TakeUpdatedItem(IItemObj* target);

protected:
    // The document's routing-task properties loaded into the item.
    int RunRequest(IItemObj* item, LONG* status, LONG* errorCode) override;
    void DiscardResults() override { FreeSlot(m_updated); }

private:
    HGLOBAL m_updated = NULL;
};
