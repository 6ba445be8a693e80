// The program information: the about box of the console or of a component
// of the client, with the product's name and version.
#pragma once

#include "console/driveframe.h"

// The about box, modal to the main window, for the component (none: the
// console itself) read through the version-information object; with
// WithConsole the console follows as the second product. The failure to
// create the about box, else the result of showing it.
HRESULT ShowProgramInfo(ProtoFrame* Frame, const WCHAR* Component, BOOL WithConsole);
