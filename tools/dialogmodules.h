// The compiled resources of every module that has them, as plvdialogs
// shows them: written by the build (tools/CMakeLists.txt), one entry per
// set of resource scripts, named by the module that is no test where one is.
#pragma once

#include "win32/win32.h"

struct PlvDialogModule {
    const char* Name;
    const WIN32_MODULE_RESOURCES* Tables;
};

extern const PlvDialogModule PlvDialogModules[];
extern const unsigned PlvDialogModuleCount;
