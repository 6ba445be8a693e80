// What a gateway handler hands each IAdviseSink in OnDataChange: a zeroed
// global block of GatewayEventRecordSize bytes, its first five u32 the
// event type and values 1 to 4. The handler writes it; the server-map
// library's sink and status callbacks read it.
#pragma once

#include "com/com.h"

constexpr SIZE_T GatewayEventRecordSize = 276;
struct GatewayEventRecord {
    DWORD Type;
    DWORD Value1, Value2, Value3, Value4;
};
// Record types; 1 (the start of a request) is defined but never sent.
constexpr DWORD GatewayEvent_Started = 1;
constexpr DWORD GatewayEvent_Connected = 2;
// Values 1 and 2: the total and the done byte counts.
constexpr DWORD GatewayEvent_Transfer = 3;
constexpr DWORD GatewayEvent_Progress = 4;
// Values 1 and 2: the last error and the status.
constexpr DWORD GatewayEvent_Close = 5;
// Values 3 and 4: the two status values the request reported.
constexpr DWORD GatewayEvent_StatusValues = 6;
