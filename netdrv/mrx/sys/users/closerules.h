// The application rules a close asks of an open: whether its check-in may
// be put off until the editor lets the file go. Reads the user's option
// word, the open's rule flags and image name; takes no lock.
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
