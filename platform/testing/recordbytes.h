// A record of fixed size built field by field at the offsets its layout
// gives, for tests that write a layout down themselves instead of taking
// it from the structure under test.
#pragma once

#include "nt/ntdef.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

struct PlvTestBytes {
    explicit PlvTestBytes(size_t size) : Data(size, '\0') {}
    PlvTestBytes& U16(size_t at, USHORT value) { return Put(at, &value, 2); }
    PlvTestBytes& U32(size_t at, ULONG value) { return Put(at, &value, 4); }
    PlvTestBytes& U64(size_t at, ULONGLONG value) { return Put(at, &value, 8); }
    PlvTestBytes& Text(size_t at, const std::string& text) { return Put(at, text.data(), text.size()); }
    PlvTestBytes& Wide(size_t at, const std::u16string& text) { return Put(at, text.data(), text.size() * 2); }
    std::string Data;

private:
    // A field past the record's end is the test's own mistake: it throws.
    PlvTestBytes& Put(size_t at, const void* bytes, size_t length)
    {
        if (at > Data.size() || length > Data.size() - at)
            throw std::out_of_range("a field past the record's end");
        memcpy(&Data[at], bytes, length);
        return *this;
    }
};

// Bytes in the order they are appended, little-endian, for records and
// answers written down field after field.
struct PlvTestAppendBytes {
    std::vector<UCHAR> V;
    PlvTestAppendBytes& U8(ULONG X)
    {
        V.push_back((UCHAR)X);
        return *this;
    }
    PlvTestAppendBytes& U16(ULONG X) { return U8(X).U8(X >> 8); }
    PlvTestAppendBytes& U32(ULONG X) { return U16(X).U16(X >> 16); }
    PlvTestAppendBytes& U64(ULONGLONG X) { return U32((ULONG)X).U32((ULONG)(X >> 32)); }
    // UTF-16 units without a terminator.
    PlvTestAppendBytes& Text(const std::u16string& T)
    {
        for (char16_t C : T)
            U16(C);
        return *this;
    }
    PlvTestAppendBytes& Zero(size_t N)
    {
        V.insert(V.end(), N, 0);
        return *this;
    }
    PlvTestAppendBytes& Append(const std::vector<UCHAR>& Other)
    {
        V.insert(V.end(), Other.begin(), Other.end());
        return *this;
    }
};
