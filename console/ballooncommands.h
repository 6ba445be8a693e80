// What a click on a tray balloon does when its alert carried a command:
// the Explorer properties of the server item, or the check-in of the item's
// edit session (the window itself discards the queued alerts).
#pragma once

#include "console/editsessions.h"

// The 24-byte command at the start of an alert record.
struct BalloonCommand {
    DWORD Kind;
    DWORD Reserved;
    DWORD ObjectNumber;
    DWORD ClassNumber;      // as the driver numbers it
    DWORD ServerHandle;     // the map's InstanceId
    DWORD DisplaySeconds;
};
static_assert(sizeof(BalloonCommand) == 24);

enum : DWORD { BalloonNone = 0, BalloonProperties = 1, BalloonCheckin = 2, BalloonDiscard = 3 };

// Kinds 1 and 2; any other does nothing.
void RunBalloonCommand(ProtoFrame* Frame, PlvEditSessions& Sessions, const BalloonCommand& Command);
