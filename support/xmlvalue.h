// Property values made safe for the gateway's XML request bodies, under
// the escape flags of the client's "XmlEscapeFlags" setting (under
// LvOstra\Settings, default 1), read once per process.
#pragma once

#include "support/wstring.h"

constexpr DWORD XmlEscapeUnderscore = 0x1;  // control characters become "_", not a reference
constexpr DWORD XmlEscapeDomCdata = 0x10;   // every value a CDATA section made by the XML DOM
constexpr DWORD XmlEscapeCdataMode = 0x100; // values as CDATA sections, CDATA markers inside escaped
constexpr DWORD XmlEscapeNone = 0x8000;
constexpr DWORD XmlEscapeNbspScanned = 0x1000; // internal: a no-break space pair replaced, all scanned
constexpr DWORD XmlEscapeDefault = XmlEscapeUnderscore;

// The flags in force: the setting, read on first use.
DWORD XmlValue_Flags();
// Forgets the flags read, so the next use reads the setting again.
void XmlValue_ResetFlags();

// 1 when out holds the text to write, 0 when the value goes unchanged.
int XmlValue_Escape(const WCHAR* value, WString& out);
// The same under the given flags.
int XmlValue_EscapeWith(const WCHAR* value, DWORD flags, WString& out);
// CDATA mode: 1 with out set, 0 when the value goes unchanged.
int XmlValue_CdataWrap(const WCHAR* value, WString& out);
// The first length characters with control characters (U+0000 to U+001F
// but TAB, LF and CR) as "_" or "&#xNN;" and " & ' < > as entities; 0, or
// E_OUTOFMEMORY.
HRESULT XmlValue_EscapeEntities(const WCHAR* value, int length, DWORD flags, WString& out);
// Each U+00C2 U+00A0 pair (a UTF-8 no-break space read as Latin-1) becomes
// "&nbsp;"; the text's new length.
int XmlValue_ReplaceNbsp(WString& text);
// The XML text of a CDATA section holding the value, made by the XML DOM.
HRESULT XmlValue_MsxmlCdata(const WCHAR* value, WString& out);
