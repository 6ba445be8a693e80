// Hiding and unhiding a drive file on the server. A hidden document keeps
// its content in its work file: a document of a single version is taken off
// the server, one with several versions is marked "W32FAHidden(1)". An open
// created hidden (open kind 4) that loses the attribute is marked again
// when its folder still lists it, else uploaded into the folder as a new
// object.
//
// Caller's thread, under RDBSS's FCB locking; the open belongs to the
// request. Server failures are returned as they are.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "openfile.h"

// The work file takes the object's content and the hidden attribute, then
// the object leaves the server or is marked; the open becomes kind 4.
// STATUS_INTERNAL_ERROR when the work file refuses the attribute.
NTSTATUS PlvSetHiddenAttributeProp(PRX_CONTEXT RxContext, PlvFcbExtension* Fcb, PlvFobxExtension* Open);
// The open becomes kind 0 and ServerChanged; the FCB takes the object's
// handle (the listed one, or the new one after the upload).
// STATUS_INTERNAL_ERROR for a listed handle of 160 bytes or more.
NTSTATUS PlvClearHiddenAttributeProp(PRX_CONTEXT RxContext, PlvFcbExtension* Fcb, PlvFobxExtension* Open);
// 1 when the document keeps a single version, else the number of its
// versions; -1 when they cannot be read.
LONG PlvCountDocumentVersions(PRX_CONTEXT RxContext, PlvFcbExtension* Fcb, PlvFobxExtension* Open);
