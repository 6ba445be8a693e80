// The record of the map that opened the dial-up connection.
#include "servermap/dialup.h"

#include <atomic>

namespace {
std::atomic<LONG> DialledBy{0};
}

void DialUp_Record(LONG instanceId) { DialledBy = instanceId; }

bool DialUp_TakeRecord(LONG instanceId)
{
    LONG Expected = instanceId;
    return instanceId != 0 && DialledBy.compare_exchange_strong(Expected, 0);
}
