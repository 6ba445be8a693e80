#include "mapstore.h"

LvServerMapStore* ServerMapStore = nullptr;
