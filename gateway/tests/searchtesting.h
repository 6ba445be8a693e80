// What the search tests share: texts as UTF-8 and a body read back by
// xmllint.
#pragma once

#include "testing/peers.h"
#include "testing/xmllint.h"
#include "testing/plvtest.h"

#include "support/texthelpers.h"

#include <string>
#include <vector>
