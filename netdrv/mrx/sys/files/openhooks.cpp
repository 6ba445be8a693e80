// The data layer's services for the open path (openhooks.h).
#include "openhooks.h"

PlvOpenServices PlvOpenHooks;
