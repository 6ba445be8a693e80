// URLs split into scheme, host, port and path; the HTTP client, the TLS
// sessions and the class list keep their server addresses in this form.
#pragma once

#include "nt/nt.h"
#include "astring.h"

struct URLString {
    AString Url;     // the whole URL as given
    AString Scheme;  // up to and including "://", at most 40 characters
    AString Host;    // between "://" and the next "/", at most 128 characters, port removed
    AString Path;    // from the first "/" after the host; empty when there is none
    ULONG Port;      // from the host part; else 443 for "https://", else 80
};

constexpr ULONG URL_SCHEME_MAX = 40;
constexpr ULONG URL_HOST_MAX = 128;

// Each output may be NULL; the port is computed only when Host and Port are
// both given. 1, or 0 when the text holds no "://" (given outputs empty) or
// memory is short.
ULONG URLString_Split(PCANSI_STRING Url, AString* Scheme, AString* Host, PULONG Port, AString* Path);
// Copies Text into Url and splits it: 1, or 0 on failure (record freed).
ULONG URLString_Assign(URLString* Url, PCANSI_STRING Text);
ULONG URLString_AssignW(URLString* Url, PCWSTR Text);
void URLString_Free(URLString* Url);
