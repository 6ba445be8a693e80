// Name/value pairs of wide strings or BSTRs, both empty when made; the
// elements of the owning object lists of item properties and owners.
#pragma once

#include "support/bstring.h"
#include "support/wstring.h"

struct WStringProp {
    WString Name;
    WString Value;
};

struct BStringProp {
    BString Name;
    BString Value;
};
