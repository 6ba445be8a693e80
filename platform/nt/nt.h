// The kernel stand-in: everything driver code may include.
#pragma once

#include "ntdef.h"
#include "ntstatus.h"
#include "ntke.h"
#include "ntrtl.h"
#include "ntreg.h"
#include "ntfile.h"
#include "ntthread.h"
#include "nterrlog.h"
