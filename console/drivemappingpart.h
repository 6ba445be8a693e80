// The console's later layers with the drive mapping and the user's driver
// set-up in place; what is still to come refuses as the plain part does.
#pragma once

#include "console/consolelater.h"

std::unique_ptr<DriveUiLaterPart> CreateDriveMappingPart(ProtoFrame* Frame);
