// The offline copy of a document follows the attributes that set file
// information gave the document on a server share: the local file of the
// offline top-level item of the same name and object takes read-only and
// normal as the change set them, and its .dirent entry the attributes and
// the lock owner.
//
// The caller's thread at PASSIVE_LEVEL with no lock held; only the local
// file and the .dirent list (under its own lock) change.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "openfile.h"

// Runs only with the offline share configured, for a change that set
// attributes (PLV_SETINFO_CHANGE_ATTRIBUTES in Change) on an open of a
// server object or of new content. Attributes are the ones the open now
// has; PLV_SETINFO_CHANGE_LOCKED or _UNLOCKED in Change make the user or
// nobody the lock owner. A missing offline copy, or one of another object,
// is left alone; failures on the local file are not the caller's.
VOID PlvSetAttributes_MirrorOffline(PRX_CONTEXT RxContext, PlvFcbExtension* Fcb, PlvFobxExtension* Open,
                                    ULONG Attributes, ULONG Change);
