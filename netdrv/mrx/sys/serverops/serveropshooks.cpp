// The record the later layers fill at driver entry.
#include "serveropshooks.h"

PlvServerOpServices PlvServerOpHooks;
