// The frames between a program that asks for elevation (ShellExecuteExW's
// "runas") and the broker plvelevate, over the broker's seqpacket socket
// <root>/plvelevate.sock. One connection is one request: the caller sends
// the request frame; the broker answers Refused with a Win32 error, or
// Started with the program's process id and, once the program has ended,
// Ended with its exit code. The caller that wants no process handle closes
// after Started.
#pragma once

#include <cstdint>

constexpr uint32_t ElevateFrameMagic = 0x764C4550;    // "PELv"
constexpr const char* ElevateSocketName = "plvelevate.sock";

// Followed by ImageChars, DirectoryChars and ParameterChars UTF-16 units:
// the program's image name (a name of the image table, never a path), its
// working folder (a Windows path, none for the broker's default) and its
// parameters.
struct ElevateRequest {
    uint32_t Magic;
    uint32_t Show;    // the show command
    uint16_t ImageChars;
    uint16_t DirectoryChars;
    uint32_t ParameterChars;
};
static_assert(sizeof(ElevateRequest) == 16);
constexpr uint32_t ElevateMaxNameChars = 260;
constexpr uint32_t ElevateMaxParameterChars = 32767;

enum class ElevateReplyKind : uint32_t { Refused = 1, Started = 2, Ended = 3 };
struct ElevateReply {
    uint32_t Magic;
    uint32_t Kind;     // ElevateReplyKind
    uint32_t Value;    // Refused: the Win32 error; Started: the process id; Ended: the exit code
    uint32_t Reserved;
};
static_assert(sizeof(ElevateReply) == 16);
