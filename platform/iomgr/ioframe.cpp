// Checks of the control-device frames: a head whose length fits its kind,
// and a body whose parts add up to that length exactly.
#include "ioframe.h"

#include <cstring>

namespace {

// Validates frames in two stages for IoFrameReader::Feed. Once 16 bytes are in, CheckHead judges
// the kind, direction and length before Needed lets that length decide how much more to collect.
// CheckBody then runs on the complete frame, before it is handed on.
template <typename T> T BodyOf(const std::vector<UCHAR>& Frame)
{
    T Body;
    // Copied out because the byte buffer promises no alignment for the body type.
    memcpy(&Body, Frame.data() + sizeof(IoFrameHead), sizeof Body);
    return Body;
}

constexpr ULONG Fixed = sizeof(IoFrameHead) + 16;

}  // namespace

size_t IoFrameReader::Needed() const
{
    // Until the head is complete its Length cannot be read, so only the head is asked for.
    if (m_frame.size() < sizeof(IoFrameHead))
        return sizeof(IoFrameHead);
    return ((const IoFrameHead*)m_frame.data())->Length;
}

bool IoFrameReader::CheckHead() const
{
    auto* Head = (const IoFrameHead*)m_frame.data();
    if (Head->Reserved != 0)
        return false;
    switch (Head->Kind) {
    case IoFrameOpen:
        return !m_fromHost && Head->Length >= Fixed && Head->Length <= Fixed + IoFrameMaxName;
    case IoFrameControl:
        return !m_fromHost && Head->Length >= Fixed && Head->Length <= IoFrameMaxLength;
    case IoFrameStop:
        return !m_fromHost && Head->Length == sizeof(IoFrameHead);
    case IoFrameReply:
        return m_fromHost && Head->Length >= Fixed && Head->Length <= IoFrameMaxLength;
    case IoFramePending:
        return m_fromHost && Head->Length == sizeof(IoFrameHead);
    default:
        return false;
    }
}

bool IoFrameReader::CheckBody() const
{
    auto* Head = (const IoFrameHead*)m_frame.data();
    switch (Head->Kind) {
    case IoFrameOpen: {
        // An open with a 10-byte name must have Length 16 + 16 + 10 = 42.
        auto Body = BodyOf<IoFrameOpenBody>(m_frame);
        return Body.NameLength % 2 == 0 && Body.NameLength <= IoFrameMaxName && Head->Length == Fixed + Body.NameLength;
    }
    case IoFrameControl: {
        auto Body = BodyOf<IoFrameControlBody>(m_frame);
        // The caps come first so that the 32-bit sum below cannot wrap round to a matching Length.
        return Body.InputLength <= IoFrameMaxData && Body.OutputLength <= IoFrameMaxData &&
               Head->Length == Fixed + Body.InputLength;
    }
    case IoFrameReply: {
        auto Body = BodyOf<IoFrameReplyBody>(m_frame);
        return Body.Reserved == 0 && Body.Information <= IoFrameMaxData && Head->Length == Fixed + Body.Information;
    }
    default:
        return true;
    }
}
