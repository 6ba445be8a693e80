// The stream form of a Server object: its record block, a 28-byte tail, the
// custom-property pair and password texts, and for a host map the stream
// form of its shortcut store. Older Store forms carry older record blocks
// and, in version 1, the 3720-byte legacy record.
#pragma once

#include "lvservermap.h"

class CServer;

// Tail flags.
constexpr DWORD ServerStreamWriter = 0x80000000;
constexpr DWORD ServerStreamSelected = 0x00000001;
constexpr DWORD ServerStreamShortcuts = 0x00010000;
// The password text is sealed under its user's key; a form without this bit
// carries it in clear, as forms written before did.
constexpr DWORD ServerStreamSealedPassword = 0x00020000;
// Save's flags argument: add the shortcut block of a host map.
constexpr DWORD ServerStreamWithShortcuts = 0x10000000;
// The shortcut block: its tag and the most bytes it holds.
constexpr DWORD ShortcutBlockTag = 0x00010001;
constexpr DWORD ShortcutBlockMax = 0x4000;
constexpr DWORD ServerStreamTailSize = 28;

// Load flags: bit 0 an older record block (bit 1: the 116-byte one, else
// the 132-byte one), bit 2 the legacy record of a version-1 Store form.
constexpr DWORD ServerLoadOlder = 0x1;
constexpr DWORD ServerLoadOldest = 0x2;
constexpr DWORD ServerLoadLegacy = 0x4;

// The legacy record and the AuthToken bytes that may follow it.
constexpr DWORD LegacyRecordSize = 3720;
constexpr DWORD LegacyTokenMax = 8192;

HRESULT ServerStream_Load(CServer& server, IStream* stream, DWORD loadFlags);

// The Server object of this module behind an interface; NULL for another's.
CServer* ServerObjectOf(IUnknown* object);

// A Server's stream form in new global memory that outlives the stream;
// the caller frees it.
HRESULT ServerStream_ToGlobal(IServer* server, HGLOBAL* out);
// Loads a Server from a stream form in global memory, which stays the caller's.
HRESULT ServerStream_FromGlobal(IServer* server, HGLOBAL memory);
