// The creation requests of LVCreate by the item's type (the gateway
// status goes to *status): a collection, a document by the upload of its
// local file, a group, a user, or any other object of the type.
#pragma once

#include "items/itemobj.h"

HRESULT CreateCollection(CItemObj* item, LONG* status);

HRESULT CreateDocument(CItemObj* item, LONG* status);

HRESULT CreateGenericObject(CItemObj* item, LONG type, LONG* status);

HRESULT CreateGroup(CItemObj* item, LONG* status);

HRESULT CreateUser(CItemObj* item, LONG* status);
