// The locale of a server's list that best fits the user's language: the
// client's language setting, else the language of the installed satellite
// resource library.
#pragma once

#include "servermap/mapprop.h"

#include <vector>

// The language id of SdkLocale.dll beside this module, by the utility
// object's version query; 9 (English) without the file, 0 when it cannot
// be asked.
LANGID SatelliteLanguage();
// The position of the entry of the user's language and country, else of
// the first of the language (one without country preferred), else -1.
int ChooseUserLocale(const std::vector<LVSERVERMAPPROP_LOCALES::Locale>& locales);
