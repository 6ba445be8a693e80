// The page "Files: check-in prompts, write protection and the double-click action".
#pragma once

#include "prefs/propsheet.h"

class ProppageFile : public CPropPage {
public:
    ProppageFile() : CPropPage(103) {}
};
