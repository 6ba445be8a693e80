/*
 * Relays requests to the routines held in PlvK2U. Arguments are checked before the channel, so a
 * missing map yields STATUS_BAD_NETWORK_NAME even while no routine is attached. An attached
 * routine's own status is returned unchanged.
 */
#include "k2u.h"

#include "mapsession.h"

PlvK2UChannel PlvK2U = {};
BOOLEAN PlvK2U_PromptSwitch = FALSE;

NTSTATUS PlvK2U_ChangeNotification(PlvDeviceState* State, const PlvServerMap* Map, PCUNICODE_STRING Text1,
                                   PCUNICODE_STRING Text2, PCUNICODE_STRING Text3, ULONG EventKind, ULONG Value1,
                                   ULONG Value2, ULONGLONG Value3, ULONGLONG Value4)
{
    if (Map == NULL)
        return STATUS_BAD_NETWORK_NAME;
    if (PlvK2U.ChangeNotification == NULL)
        return STATUS_NOT_FOUND;
    return PlvK2U.ChangeNotification(State, Map, Text1, Text2, Text3, EventKind, Value1, Value2, Value3, Value4);
}

NTSTATUS PlvK2U_LoginDlg(PlvDeviceState* State, PlvMapSession* Session)
{
    // Session is tested before its map pointer is read; both must be set before the channel is
    // tried.
    if (Session == NULL || Session->ServerMap == NULL)
        return STATUS_BAD_NETWORK_NAME;
    if (PlvK2U.LoginDlg == NULL)
        return STATUS_NOT_FOUND;
    return PlvK2U.LoginDlg(State, Session);
}

VOID PlvK2U_ClearHistory(PlvDeviceState* State)
{
    if (PlvK2U.ClearHistory != NULL)
        PlvK2U.ClearHistory(State);
}
