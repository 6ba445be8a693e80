// The outside HTML filter of the gateway's threads: the converter the XML
// filter calls first, then what the reply parsers call for HTML bodies.
// Results are the filter's own small numbers (0 success), which
// HtmlFilterStatus turns into gateway status codes.
#pragma once

#include "xml/xmlentity.h"

inline const IID IID_IHtmlFilter = {0xA0483515, 0xB251, 0x11D1, {0xBD, 0xB2, 0x00, 0x00, 0x86, 0x13, 0x9E, 0x6F}};

struct IHtmlFilter : IHtmlConverter {
    // The reply's bytes, copied by the filter.
    virtual LONG LoadInput(const BYTE* data, DWORD length) = 0;
    // The output of the last parse: a global block (the caller's) and its
    // length; to a file with its length.
    virtual LONG DetachOutput(HGLOBAL* out, DWORD* length) = 0;
    virtual LONG SaveOutputToFile(const WCHAR* path, DWORD* length) = 0;
    // The input read as the kind of reply (the content data's parse kinds).
    virtual LONG Parse(LONG kind, DWORD flags) = 0;
    virtual LONG ParseListing(LONG kind, DWORD number1, DWORD number2, DWORD* handle) = 0;
    virtual LONG ConvertToLvxInfo(LONG count, const WCHAR* const* names, WCHAR** values, const DWORD* types,
                                  const DWORD* counts) = 0;
    // What the last parse found.
    virtual DWORD GetItemCount() = 0;
    virtual DWORD GetParentType() = 0;
    virtual DWORD GetParentHandle() = 0;
    virtual DWORD GetFirstItemHandle() = 0;
    virtual const WCHAR* GetTitleText() = 0;
};

// The gateway status of an HTML filter result.
LONG HtmlFilterStatus(LONG result);
