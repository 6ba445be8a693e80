// The frame around one request of an item operation on its gateway
// handler, and how an operation records its failure.
#pragma once

#include "items/itemobj.h"

// Begin and End
// come in pairs on one thread; End runs on every path after Begin.
// Begin replaces the handler's whole mode word by the item's gateway
// mode (bit 0x1 added while someone listens) and End restores it.
void BeginGatewayRequest(IDispatch* handler, CItemObj* item);

// The result of restoring the handler's mode (or of clearing the
// client window when Begin set one).
HRESULT EndGatewayRequest(CItemObj* item, IDispatch* handler);

// Records a failure in the error-report object: the caption and text
// of the string table and the error type filled with the status.
// Nothing is shown here.
void ReportError(CItemObj* item, LONG status, UINT captionId, UINT textId);

// 1 while the item's asynchronous task runs; a finished task is
// collected and freed on the way (never for a worker copy).
int IsTaskRunning(CItemObj* item);

// Drops the handler's cached listing of the container a change
// touched: the result of ClearCollectionCache; 1 for an item without
// a parent, 0 for a container that has no listing.
HRESULT ClearContainerCache(CItemObj* item, IDispatch* handler);

// Gives to the gateway mode of from and, where to holds none, its
// status object, error-report object and name-conflict resolver.
LONG ShareStatusObjects(CItemObj* from, CItemObj* to);

// The last status, error code and error-report object.
void CopyErrorState(CItemObj* from, CItemObj* to);
