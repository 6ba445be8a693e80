// The date texts of search conditions: a local OLE date as the server's
// UTC date text.
#pragma once

#include "com/com.h"

#include <string>

// The date as UTC text, the ISO form "2024-03-05T14:07:09Z" or the HTTP
// form "Tue, 05 Mar 2024 14:07:09 GMT"; a "to" bound at exactly midnight
// stands for the end of that day, 23:59:59. False, text untouched, for a
// date that cannot be converted.
bool FormatSearchDate(DATE date, bool isoForm, bool toBound, std::u16string& text);
