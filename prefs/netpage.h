// The page "Network: logon, certificates, proxy and the search port".
#pragma once

#include "prefs/propsheet.h"

class ProppageNet : public CPropPage {
public:
    ProppageNet() : CPropPage(102) {}
};
