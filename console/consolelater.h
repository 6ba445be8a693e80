// The later console layers' work as far as it exists: refused plainly.
#pragma once

#include "console/windowparts.h"

#include <memory>

std::unique_ptr<DriveUiLaterPart> CreatePlainLaterPart(ProtoFrame* Frame);
