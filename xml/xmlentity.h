// The XML filter's interface chain: one vtable of 26 methods after
// IUnknown, answered under all three ids. Methods return the library's
// status numbers (0 success), except where an HRESULT is named.
#pragma once

#include "com/com.h"
#include "xml/xmlfilterids.h"

// What the filter calls of the caller's HTML converter: its first method
// after IUnknown converts a text into a new global block (0), or keeps it (3).
struct IHtmlConverter : IUnknown {
    virtual LONG ConvertText(const WCHAR* text, HGLOBAL* converted, DWORD options) = 0;
};

struct ILvOstraXmlEntity1 : IUnknown {
    virtual LONG ConvertHtmlText(const WCHAR* text, HGLOBAL* out, DWORD flags) = 0;
    virtual LONG ReservedMethod(DWORD first, DWORD second) = 0;
    virtual LONG DetachOutput(HGLOBAL* out, DWORD* length) = 0;
    virtual LONG SaveOutputToFile(const WCHAR* path, DWORD* length) = 0;
    virtual LONG Parse(LONG kind, DWORD flags) = 0;
    virtual LONG ParseSpecialReply(LONG kind, DWORD handle, DWORD type, DWORD* outHandle) = 0;
    virtual LONG ConvertToLvxInfo(ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4) = 0;
    virtual DWORD GetItemCount() = 0;
    virtual DWORD GetParentType() = 0;
    virtual DWORD GetParentHandle() = 0;
    virtual DWORD GetFirstParentHandle() = 0;
    virtual HGLOBAL GetLockInfo() = 0;
    virtual HRESULT SetCallback(IUnknown* converter) = 0;
    virtual LONG SetInputBuffer(HGLOBAL block, DWORD length, DWORD serverVersion, const WCHAR* serverAddress) = 0;
    virtual DWORD GetFirstParentType() = 0;
    virtual const WCHAR* GetSourceName() = 0;
    virtual LONG SetInputStream(IStream* stream, DWORD serverVersion, const WCHAR* serverAddress) = 0;
    virtual LONG DetachOutputStream(IStream** out) = 0;
    virtual LONG GetErrorText(BSTR* text) = 0;
    virtual LONG ParseToLvxInfo(ULONG_PTR r1, ULONG_PTR r2, HGLOBAL* r3) = 0;
};

struct ILvOstraXmlEntity2 : ILvOstraXmlEntity1 {
    virtual LONG SetParentContext(DWORD type, DWORD handle) = 0;
    virtual LONG SetParentHandles(LONG count, const DWORD* types, const DWORD* handles) = 0;
    virtual LONG ConvertToLvxInfoList(ULONG_PTR q1, ULONG_PTR q2, ULONG_PTR q3, ULONG_PTR q4, ULONG_PTR q5) = 0;
};

struct ILvOstraXmlEntity3 : ILvOstraXmlEntity2 {
    virtual HRESULT GetResultEnumerator(DWORD ignored, IDispatch** out) = 0;
    virtual LONG ConvertToLvxInfoEx(ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4, ULONG_PTR p5) = 0;
    virtual LONG ConvertToLvxInfoListEx(ULONG_PTR q1, ULONG_PTR q2, ULONG_PTR q3, ULONG_PTR q4, ULONG_PTR q5,
                                        ULONG_PTR q6) = 0;
};
