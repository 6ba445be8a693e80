// Property names of links: "link.<name>.<attribute>", where a name without
// an attribute stands for its "source".
#pragma once

#include "support/wstring.h"

#include <string>

// FALSE, outputs untouched, when the name does not begin with "link.".
BOOL LinkName_Split(const char* name, std::string& linkName, std::string& attribute);
BOOL LinkName_Split(const WCHAR* name, WString& linkName, WString& attribute);
