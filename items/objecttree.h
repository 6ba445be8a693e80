// The object tree of a document (its versions with their renditions) or of
// a mail message (its parts), read by one PROPFIND that asks the server
// for the tree properties alone.
#pragma once

#include "itemcat.h"
#include "lvgateway.h"
#include "support/comptr.h"

#include <string>

class CItemObj;

// One tree request on a handler. Status -222 when the item's kind has no
// tree. Only the item's interface is read, so an item of another module
// serves as well as the library's own.
class LvObjectTree {
public:
    // Takes a reference on the handler; status 5 until InitFromItem.
    explicit LvObjectTree(IGatewayHandler* handler);
    // The same, filled from the item at once.
    LvObjectTree(IGatewayHandler* handler, IItemObj* item);
    virtual ~LvObjectTree();
    LvObjectTree(const LvObjectTree&) = delete;
    LvObjectTree& operator=(const LvObjectTree&) = delete;

    // Fills the request from the item's type, handle number and base
    // type: 0, or 1 with status -222 for an item without a tree.
    int InitFromItem(IItemObj* item);
    // Sends the request; the gateway status goes to Status.
    HRESULT Submit();
    // Parses the reply into Enumerator; Status -501 until it is parsed.
    HRESULT ReadReply();
    // Submit and, when it went through, ReadReply; an exception inside
    // them ends with status -500 and E_FAIL.
    HRESULT Request();
    // Before the submit: the Depth header and the properties asked for.
    HRESULT Prepare(IClientRequest* request, IGatewaySettings* settings);
    // After the body is built: what a variant changes in the settings.
    virtual HRESULT PrepareRequest(IClientRequest* request, IGatewaySettings* settings) { return S_OK; }
    // The parsed reply's items, walked by the reply kind.
    HRESULT TakeReply(IContentData* content);

    LONG Status = 5;
    LvComPtr<IGatewayHandler> Handler;
    LONG ItemType = 0;
    LONG HandleNumber = 0;
    LONG Depth = 0;
    LONG ReplyKind = 0;             // 14 the parts, 16 the versions
    std::u16string TreeProperties;  // comma-separated
    std::u16string HandleText;
    LvComPtr<IEnumObj> Enumerator;
    LONG LastError = 0;
};

// The tree whose descriptors the gateway writes into a list file (read
// afterwards as an item list), for servers of version 4 and later.
class LvObjectTree2 : public LvObjectTree {
public:
    // listFile is the caller's and outlives the tree.
    LvObjectTree2(IGatewayHandler* handler, const WCHAR* listFile) : LvObjectTree(handler), ListFile(listFile) {}

    HRESULT PrepareRequest(IClientRequest* request, IGatewaySettings* settings) override;

    const WCHAR* ListFile;
};

// The item's object tree: the tree's root as a new item whose contents
// are the root's versions (or parts), each with its renditions. S_OK, or
// E_UNEXPECTED for a reply without a root.
HRESULT LvGatewayLoadObjectTree(IGatewayHandler* handler, CItemObj* item);

// A tree item named by the server's reference of a version object
// ("v_Document-N") is that version object (type 12), so that the
// renditions and content elements below it keep the records of the
// document and its version; other items are left as they are.
HRESULT LvTakeVersionReference(CItemObj* item, const WCHAR* reference);

// The object tree on the item's own handler: S_OK, else the failure
// with the status in the item's last status.
HRESULT LoadObjectTree(CItemObj* item);
