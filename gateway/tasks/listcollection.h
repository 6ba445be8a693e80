// The collection listing task: runs one listing of a collection (or of the
// server for number 0) into the owner's item list, tells the address and
// title a view shows for it, and afterwards decides with the name-conflict
// resolver what an upload does with a local file or folder that meets an
// object of the same name in the listing.
#pragma once

#include "gateway/objects/collectionlist.h"
#include "gateway/tasks/lvtask.h"
#include "support/comptr.h"

struct INameConflictResolver;
class CGatewaySettings;

// The settings' name-conflict resolver, else a new default one (counted);
// empty when neither is had.
LvComPtr<INameConflictResolver> NameConflictResolver_Get(CGatewaySettings* settings);

class CLvListCollection : public CLvList {
public:
    CLvListCollection(CAdviseSink* owner, CLvUser* user);

    // The XML listing on servers with the XML interface, else the form's;
    // the cache flag joins the request flags when the settings enable it.
    int CreateRequest() override;
    // The collection's View page, or the root address for number 0.
    void GetDisplayUrl(WString& out) override;
    // The listed collection's title, or for number 0 the host of the CGI
    // base ("[HOMEPAGE]" without one).
    void GetTitle(WString& out) override;

    // After the listing: the resolver's decision on the local path (a file,
    // or a folder). handleNumber gets the number of the object to replace
    // or skip, comment a document's version comment; askFlags and
    // replaceAll carry the caller's running choices. LVOSTR_SUCCESS to go
    // on (with handleNumber 0: a new object), else the status that stops.
    LONG CheckNameConflict(const WCHAR* localPath, BOOL isFile, int* handleNumber, WString& comment, LONG* askFlags,
                           LONG* replaceAll);

    DWORD requestFlags = 0x90;
    DWORD selection[ListingSelectionWords] = {0x7E2, 0x80000042, 0x40000010};
};
