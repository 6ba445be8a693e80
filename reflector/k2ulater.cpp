// Answers of the reflector's parts that are not built yet: each refuses
// plainly, so that the driver's request fails instead of waiting.
#include "reflector/k2uwindow.h"

// ---- Later: check-ins and offline changes ----
BOOL k2uReflector::RunCheckinDialog(const PlvServerMap* Map, const PlvK2UCheckin* Request, ULONG StatusHint)
{
    Response()->Status = K2USTATUS_CANCELLED;
    return TRUE;
}

void k2uWindow::OnOfflineChange(const PlvServerMap* Map, const PlvK2UEvent* Event)
{
}
