// The toolbox of the form's scripts (icons, new files from templates,
// valid file names, the file-type list), and the document filters that
// decide whether a form may offer link extraction or property parsing.
#pragma once

#include "lvwebcheckinui.h"

// A new toolbox for the page.
HRESULT ToolBox_Create(IToolBox** out);

// A content handler serves the extension, or a document filter of the
// extension (or of ".*") can extract links and its object says CanRun.
bool DocFilterCanExtractLinks(const WCHAR* extension);
// A document filter of the extension (or of ".*") can parse properties
// and its object says CanRun.
bool DocFilterCanParseProps(const WCHAR* extension);
