// What the property-set files share: a set in memory and its serialized
// form, and the storage that keeps the sets of one file.
#pragma once

#include "propset.h"

#include <map>
#include <string>
#include <vector>

// One value: a scalar's little-endian bytes, or a text.
struct PropValue {
    VARTYPE Type = VT_EMPTY;
    ULONGLONG Scalar = 0;
    std::u16string Text;
};

struct PropSet {
    CLSID Clsid = {};
    std::map<PROPID, PropValue> Values;
    std::map<PROPID, std::u16string> Names;
};

// A set is at most this large, as the system's simple sets are; a bigger
// one gives STG_E_MEDIUMFULL when written and is refused when read.
constexpr size_t PropSetMaxBytes = 256 * 1024;
constexpr size_t PropNameMaxChars = 255;

// The bytes of a scalar type, 0 for a text or a type that is not kept.
ULONG PropValue_ScalarSize(VARTYPE Type);
// STG_E_INVALIDPARAMETER for a type that is not kept.
HRESULT PropValue_FromVariant(const PROPVARIANT& Variant, PropValue& Value);
// A CoTaskMem copy of a text with its terminator; NULL when out of memory.
LPWSTR PropText_Copy(const std::u16string& Text);
// A text is copied into a CoTaskMem block (E_OUTOFMEMORY).
HRESULT PropValue_ToVariant(const PropValue& Value, PROPVARIANT& Variant);

// STG_E_INVALIDHEADER unless Bytes are one whole set of Fmtid: every
// offset, count and length inside the bytes, code page 1200, no id twice.
HRESULT PropSet_Parse(const std::vector<BYTE>& Bytes, REFFMTID Fmtid, PropSet& Set);
// STG_E_MEDIUMFULL beyond PropSetMaxBytes.
HRESULT PropSet_Serialize(const PropSet& Set, REFFMTID Fmtid, std::vector<BYTE>& Bytes);

// The sets of one open file, as the property storages reach them.
struct PropSetFile {
    virtual ~PropSetFile() = default;
    virtual bool Writable() const = 0;
    // STG_E_FILENOTFOUND when the file has no such set.
    virtual HRESULT Load(REFFMTID Fmtid, std::vector<BYTE>& Bytes) = 0;
    virtual HRESULT Store(REFFMTID Fmtid, const std::vector<BYTE>& Bytes) = 0;
    // A property storage of the set closes.
    virtual void Closed(REFFMTID Fmtid) = 0;
};

// A property storage over the set Data of File, which it keeps referenced
// through Owner until its release.
IPropertyStorage* PropertyStorage_New(PropSetFile* File, IUnknown* Owner, REFFMTID Fmtid, DWORD Mode, DWORD Flags,
                                      PropSet Data);
