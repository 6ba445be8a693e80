// The parts the program's window is made of.
#pragma once

#include "console/drivewindow.h"

DriveUiWindowParts DriveUiProgramParts();

// The tray part over the notification icon.
std::unique_ptr<DriveUiTrayPart> CreateSysTrayPart(ProtoFrame* Frame);
