// The page "Offline library: check-out copies, synchronisation and what folder check-ins leave out".
#pragma once

#include "prefs/propsheet.h"

class ProppageOffline : public CPropPage {
public:
    ProppageOffline() : CPropPage(104) {}
};
