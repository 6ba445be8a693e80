// The proxy of one server address by the system's automatic detection,
// reported to the console's window for diagnosis through a connection
// monitor (switched on by bit value 2 of the DWORD Enable under the client
// key's LvOstra\ConnMon).
#pragma once

#include "com/com.h"

// Messages posted to the console's main window while the monitor is on.
constexpr UINT ConnMonDetectionMessage = 0x1442;    // wParam process id, lParam the detection's result
constexpr UINT ConnMonRecordMessage = 0x1450;       // wParam id1, lParam id2 of a text record
// The record type of a text, in the registry and as WM_COPYDATA's data word.
constexpr DWORD ConnMonTextRecord = 0x102;
// A record carries at most this many bytes of its text.
constexpr DWORD ConnMonTextBytes = 256;

// Answers 0 with the proxy ("http://host:port" in proxy, the host and the
// port) when a proxy was found, 1 when the address is reached directly,
// E_FAIL when no automatic proxy assignment was found, E_NOTIMPL when
// automatic detection does not apply, or another failure of the detection.
// flags is 1 in every caller; the buffers hold proxyChars and hostChars
// characters; each output is optional.
HRESULT DetectProxyForUrl(const WCHAR* serverUrl, DWORD flags, DWORD proxyChars, DWORD hostChars, WCHAR* proxy,
                          WCHAR* host, DWORD* port);

// One report of the connection monitor, on the caller's stack.
struct ConnectionMonitor {
    HWND target = NULL;    // the console's main window (class LumavaultDriveUI)
    HWND sender = NULL;    // the sender of WM_COPYDATA records, if any
    bool enabled = false;

    void ReadSwitch();
    // 1 when posted to the target.
    int Post(UINT message, WPARAM wParam, LPARAM lParam);
    // The target's answer to the WM_COPYDATA record; a target that has gone
    // is forgotten.
    LRESULT SendCopyData(const BYTE* bytes, DWORD length);
    // By WM_COPYDATA when a sender is known and the target takes it, else
    // as a text record in the client key's LvOstra\ConnMon\Data, announced
    // with ConnMonRecordMessage.
    void Record(const BYTE* bytes, DWORD length);
    // The text's UTF-8 bytes without a terminator.
    void RecordText(const WCHAR* text);
};
