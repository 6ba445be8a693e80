// The frames of the window socket (winremote.cpp): one request, for
// WM_COPYDATA its data in the frames after it, and one reply. Fixed-width
// fields, little-endian as the machine is; both sides are this stand-in.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t WinFrameMagic = 0x57564C50;    // "PLVW"
constexpr size_t WinFrameMaxClassChars = 256;
constexpr size_t WinFrameMaxTitleChars = 32767;
constexpr size_t WinFrameChunkBytes = 32 * 1024;
// WM_COPYDATA's data is held in one piece of memory on the receiving side.
constexpr uint32_t WinFrameMaxCopyData = 16 * 1024 * 1024;

enum class WinFrameKind : uint32_t { Search = 1, Describe = 2, Send = 3, Post = 4 };

// A request; the class and the title (UTF-16, ClassChars and TitleChars
// characters, no terminator) follow it in the same frame.
struct WinRequest {
    uint32_t Magic;
    uint32_t Kind;
    uint32_t Window;    // the target, or a search's parent
    uint32_t After;    // a search: the first window after this one
    uint32_t Message;
    uint32_t SearchKind;    // WinSearchKind
    uint64_t WParam;
    uint64_t LParam;
    uint64_t CopyDataWord;    // COPYDATASTRUCT.dwData
    uint32_t CopyDataSize;    // bytes in the frames that follow
    uint16_t ClassChars;
    uint16_t TitleChars;
    uint32_t Flags;
    uint32_t Reserved;
};
static_assert(sizeof(WinRequest) == 64);
static_assert(offsetof(WinRequest, WParam) == 24);
static_assert(offsetof(WinRequest, CopyDataSize) == 48);
constexpr uint32_t WinFrameAnyClass = 1;
constexpr uint32_t WinFrameAnyTitle = 2;

// The answer; a description's class and title follow it.
struct WinReply {
    uint32_t Magic;
    uint32_t Error;    // a Win32 error
    uint64_t Result;    // a send's LRESULT
    uint32_t Window;    // a search's window
    uint32_t ThreadId;
    uint32_t Parent;
    uint32_t Flags;
    uint16_t ClassChars;
    uint16_t TitleChars;
    uint32_t Reserved;
};
static_assert(sizeof(WinReply) == 40);
static_assert(offsetof(WinReply, ClassChars) == 32);
constexpr uint32_t WinFrameMessageOnly = 1;
