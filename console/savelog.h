// Saving the log view to a text file the user picks (menu command 5,
// remote command 16).
#pragma once

#include "console/driveframe.h"
#include "console/logview.h"

void SaveLogAs(ProtoFrame* Frame, DriveUiView& View);
