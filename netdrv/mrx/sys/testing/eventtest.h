// The system-log events a test wrote, read back from the error-log
// stand-in: each packet's head, its dump block and its insertion string.
#pragma once

#include "nt/nterrlog.h"
#include "nt/nttest.h"

#include <cstring>
#include <string>
#include <vector>

struct SeenEvent {
    IO_ERROR_LOG_PACKET Head;
    std::string Dump;      // all DumpDataSize bytes
    std::u16string Text;   // the first insertion string, empty without one
};

inline std::vector<SeenEvent> EventTest_Events()
{
    std::vector<SeenEvent> Out;
    for (ULONG I = 0; I < NtTest_ErrorLogCount(); I++) {
        UCHAR Raw[ERROR_LOG_MAXIMUM_SIZE] = {};
        ULONG Size = NtTest_ErrorLogEntry(I, Raw, sizeof Raw);
        SeenEvent E{};
        memcpy(&E.Head, Raw, sizeof E.Head);
        E.Dump.assign((const char*)Raw + offsetof(IO_ERROR_LOG_PACKET, DumpData), E.Head.DumpDataSize);
        for (ULONG At = E.Head.StringOffset; E.Head.NumberOfStrings != 0 && At + 1 < Size; At += 2) {
            char16_t C;
            memcpy(&C, Raw + At, 2);
            if (C == 0)
                break;
            E.Text += C;
        }
        Out.push_back(E);
    }
    return Out;
}

// The events of one message id, in the order written.
inline std::vector<SeenEvent> EventTest_EventsOf(NTSTATUS MessageId)
{
    std::vector<SeenEvent> Out;
    for (const SeenEvent& E : EventTest_Events())
        if (E.Head.ErrorCode == MessageId)
            Out.push_back(E);
    return Out;
}
