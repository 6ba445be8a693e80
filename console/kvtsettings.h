// The client's namespace settings for the low-integrity components.
#pragma once

#include "console/driveframe.h"

// The client's logon mode and server list copied into the low-integrity
// copy of the user's registry, after the server list changed; each step
// that cannot be done is skipped.
void WriteKvtSettings(ProtoFrame* Frame);
