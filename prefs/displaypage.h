// The page "Display: how drive contents look in the file manager".
#pragma once

#include "prefs/propsheet.h"

class ProppageDisplay : public CPropPage {
public:
    ProppageDisplay() : CPropPage(106) {}
};
