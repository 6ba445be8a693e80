// Inside the stand-in: the requestor a thread serves. The turn changes each
// time the thread's ids are set, so that what is learnt about a requestor's
// process is kept for that one request only: its process id may name
// another process by the next.
#pragma once

#include "ntdef.h"

ULONGLONG NtPlatform_RequestorTurn();
