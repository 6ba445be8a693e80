// The page "Web check-out: how the drive takes over check-outs from the browser".
#pragma once

#include "prefs/propsheet.h"

class ProppageCheckout : public CPropPage {
public:
    ProppageCheckout() : CPropPage(101) {}
};
