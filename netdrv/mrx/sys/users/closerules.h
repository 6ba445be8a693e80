// The application rules a close asks of an open: whether its check-in may
// be put off until the editor lets the file go. Reads the user's option
// word, the open's rule flags and image name; takes no lock beyond the
// class list's own.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "openfile.h"

// User flags read here: never put a check-in off, or not one of a document
// the user owns; a safe-save application's check-in may be put off anyway.
constexpr ULONG PLV_USER_CLOSE_NO_DEFER = 0x40000000;
constexpr ULONG PLV_USER_CLOSE_NO_DEFER_OWN = 0x20000000;

// FALSE for an open by a silent check-in or a console application, for one
// the user's flags forbid (see above), and for one opened asking for a
// read-only file; TRUE otherwise.
BOOLEAN Close_CanDefer(PRX_CONTEXT RxContext, const PlvFobxExtension* Open);

// The spreadsheet rule: TRUE lets the close of a save that went straight
// into the document (no temporary file) be kept for a later check-in.
// Only for excel.exe's open of a Document object as new local content
// (OpenKind 2), not pending delete, whose ObjectHandle is document-like for
// the request's server and whose work file's own name (after the first ']'
// of its last component) is Name, ignoring case; FALSE whenever the
// administrator set PLV_ADMIN_NO_SPREADSHEET_DEFER.
BOOLEAN PlvCanDeferNonSmartSaveAlways(PRX_CONTEXT RxContext, PCUNICODE_STRING Name, const PlvFobxExtension* Open);
