// The frames of the control-device socket: how a process's opens and calls
// of a device reach the host and their results come back. Shared by the
// host's server and the user-mode side; base types only, so user-mode code
// can include it.
//
// A connection is one open: its first frame is an open, after which the
// client sends calls, each with an id of its own choosing that no call still
// running on the connection uses, and the host answers each call once with
// a reply, preceded by a pending notice when the driver left the call
// pending. Lengths are little-endian and exact: a frame whose parts
// disagree, or that is larger than the caps, ends the connection.
#pragma once

#include "nt/ntdef.h"

#include <vector>

enum IoFrameKind : USHORT {
    IoFrameOpen = 1,       // client: open the device named in the frame
    IoFrameControl = 2,    // client: one control call
    IoFrameStop = 3,       // client: ask the host to stop (system account or elevated callers only)
    IoFrameReply = 0x81,   // host: the result of the open or of a call
    IoFramePending = 0x82, // host: the driver left the call pending
};

struct IoFrameHead {
    ULONG Length;    // the whole frame, head included
    USHORT Kind;
    USHORT Reserved;
    ULONGLONG Id;
};
static_assert(sizeof(IoFrameHead) == 16);

// Body of IoFrameOpen, followed by NameLength bytes of UTF-16 name (\??\NAME).
struct IoFrameOpenBody {
    ULONG DesiredAccess;
    ULONG ShareAccess;
    ULONG CreateOptions;
    ULONG NameLength;
};
static_assert(sizeof(IoFrameOpenBody) == 16);

// Body of IoFrameControl, followed by InputLength bytes of input.
struct IoFrameControlBody {
    ULONG IoControlCode;
    ULONG InputLength;
    ULONG OutputLength;
    ULONG ThreadId;    // the calling thread, as the caller's process knows it
};
static_assert(sizeof(IoFrameControlBody) == 16);

// Body of IoFrameReply, followed by Information bytes of output (none for
// an error status).
struct IoFrameReplyBody {
    LONG Status;
    ULONG Reserved;
    ULONGLONG Information;
};
static_assert(sizeof(IoFrameReplyBody) == 16);

// A call's input and output are at most this large; device names at most
// 512 bytes.
constexpr ULONG IoFrameMaxData = 1u << 20;
constexpr ULONG IoFrameMaxName = 512;
constexpr ULONG IoFrameMaxLength = sizeof(IoFrameHead) + 16 + IoFrameMaxData;

// Reassembles frames from a byte stream cut anywhere. Feed hands each
// complete frame that checks out to OnFrame; it answers false (and stays
// failed) once the stream holds a frame that does not, after which the
// connection is to be dropped.
class IoFrameReader {
public:
    // FromHost: the frames the client reads (reply, pending); otherwise the
    // frames the host reads (open, control, stop).
    explicit IoFrameReader(bool FromHost) : m_fromHost(FromHost) {}
    template <typename F> bool Feed(const void* Data, size_t Length, F OnFrame)
    {
        auto* P = (const UCHAR*)Data;
        while (!m_failed && Length != 0) {
            size_t Want = Needed() - m_frame.size();
            size_t Take = Length < Want ? Length : Want;
            m_frame.insert(m_frame.end(), P, P + Take);
            P += Take;
            Length -= Take;
            if (m_frame.size() == sizeof(IoFrameHead) && !CheckHead()) {
                m_failed = true;
            } else if (m_frame.size() == Needed()) {
                if (!CheckBody()) {
                    m_failed = true;
                } else {
                    OnFrame((const IoFrameHead*)m_frame.data());
                    m_frame.clear();
                }
            }
        }
        return !m_failed;
    }
    bool Failed() const { return m_failed; }
    // True between frames: a stream that ends here ended cleanly.
    bool AtBoundary() const { return m_frame.empty(); }

private:
    size_t Needed() const;
    bool CheckHead() const;
    bool CheckBody() const;

    bool m_fromHost;
    bool m_failed = false;
    std::vector<UCHAR> m_frame;
};
