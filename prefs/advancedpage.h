// The page "Advanced: the driver's logging and the version-drop file types".
#pragma once

#include "prefs/propsheet.h"

class ProppageAdvanced : public CPropPage {
public:
    ProppageAdvanced() : CPropPage(105) {}
};
