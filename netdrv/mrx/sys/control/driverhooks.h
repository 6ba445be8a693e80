// The hook records through which the lower layers call upward (trace/trace.h,
// services/proclist.h, users/dircache.h, users/k2u.h,
// users/sessionhooks.h, dircache/foldermaps.h). Driver entry fills them before the
// first request can arrive; until then each hook left NULL stands for a
// module that holds nothing yet.
#pragma once

// Points every lower layer's hook at the module above that serves it.
void PlvDriver_SetHooks();
