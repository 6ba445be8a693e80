// The parts the program's window is made of.
#pragma once

#include "console/drivewindow.h"

DriveUiWindowParts DriveUiProgramParts();
