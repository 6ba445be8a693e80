// The interface of the outside transport component that carries https
// connections when gateway option 0x2 is set: connect, its own TLS, send,
// receive and close. The component is not part of the gateway; only these
// calls are fixed. Hosts are narrow texts, ports integers.
#pragma once

#include "com/com.h"

// {2CF35BE0-DD16-4415-9C76-DB55BB6BE863}
constexpr CLSID CLSID_OutsideTransport = {0x2CF35BE0, 0xDD16, 0x4415, {0x9C, 0x76, 0xDB, 0x55, 0xBB, 0x6B, 0xE8, 0x63}};
// {EE8CE82D-D54E-44B5-A080-B428D93F7AF4}
constexpr IID IID_IOutsideTransport = {0xEE8CE82D, 0xD54E, 0x44B5, {0xA0, 0x80, 0xB4, 0x28, 0xD9, 0x3F, 0x7A, 0xF4}};

// Capability bits.
constexpr DWORD OutsideTransport_ConnectsToAddress = 0x1;
constexpr DWORD OutsideTransport_KeepsConnection = 0x2;
constexpr DWORD OutsideTransport_Proxies = 0x4;

class IOutsideTransport : public IUnknown {
public:
    virtual HRESULT GetCapabilities(DWORD* flags) = 0;
    virtual HRESULT Connect(const char* serverHost, const char* proxyHost, int serverPort, int proxyPort) = 0;
    virtual HRESULT ConnectToAddress(const char* serverAddress, const char* serverHost, const char* proxyHost,
                                     int serverPort, int proxyPort) = 0;
    virtual HRESULT Start() = 0;
    virtual HRESULT Send(const BYTE* data, DWORD length, DWORD* sent) = 0;
    virtual HRESULT Receive(BYTE* buffer, DWORD size, DWORD* received) = 0;
    virtual HRESULT Close() = 0;
    virtual HRESULT GetLastError(DWORD* error) = 0;
};
