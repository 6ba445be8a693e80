// The object tree of a document (its versions with their renditions) or of
// a mail message (its parts), read by one PROPFIND that asks the server
// for the tree properties alone.
#pragma once

#include "items/itemobj.h"
#include "lvgateway.h"

#include <string>

// One tree request on a handler. Status -222 when the item's kind has no
// tree.
class LvObjectTree {
public:
    // Fills the request from the item's type, handle number and base type.
    LvObjectTree(IGatewayHandler* handler, CItemObj* item);
    ~LvObjectTree();
    LvObjectTree(const LvObjectTree&) = delete;
    LvObjectTree& operator=(const LvObjectTree&) = delete;

    // Sends the request; the gateway status goes to Status.
    HRESULT Submit();
    // Parses the reply into Enumerator; Status -501 until it is parsed.
    HRESULT ReadReply();
    // Before the submit: the Depth header and the properties asked for.
    HRESULT Prepare(IClientRequest* request, IGatewaySettings* settings);
    // The parsed reply's items, walked by the reply kind.
    HRESULT TakeReply(IContentData* content);

    LONG Status = 0;
    IGatewayHandler* Handler;       // counted
    LONG ItemType;
    LONG HandleNumber;
    LONG Depth = 0;
    LONG ReplyKind = 0;             // 14 the parts, 16 the versions
    std::u16string TreeProperties;  // comma-separated
    std::u16string HandleText;
    IEnumObj* Enumerator = NULL;    // counted
    LONG LastError = 0;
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
