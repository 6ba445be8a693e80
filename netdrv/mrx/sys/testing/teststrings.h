// Views and owned counted strings for driver tests.
#pragma once

#include "astring.h"
#include "nt/nt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

inline UNICODE_STRING U(const WCHAR* Text)
{
    UNICODE_STRING View;
    RtlInitUnicodeString(&View, Text);
    return View;
}

inline ANSI_STRING A(const char* Text)
{
    ANSI_STRING View;
    RtlInitAnsiString(&View, Text);
    return View;
}

// Lower-case hexadecimal digits of the bytes.
inline std::string Hex(const UCHAR* Bytes, size_t Length)
{
    static const char Digits[] = "0123456789abcdef";
    std::string Text;
    for (size_t i = 0; i < Length; i++) {
        Text += Digits[Bytes[i] >> 4];
        Text += Digits[Bytes[i] & 0xF];
    }
    return Text;
}

inline std::u16string Text(const UNICODE_STRING& S) { return std::u16string(S.Buffer, S.Length / sizeof(WCHAR)); }
// Counted texts (AString among them), empty when they hold no buffer.
inline std::string Text(const ANSI_STRING& S)
{
    return S.Buffer != nullptr ? std::string(S.Buffer, S.Length) : std::string();
}

// A fixed wide field of a record, filled with Value and NULs behind it.
template <size_t N> void SetField(WCHAR (&Field)[N], const std::u16string& Value)
{
    std::fill(std::begin(Field), std::end(Field), u'\0');
    Value.copy(Field, N);
}

// Freed when the test leaves its scope, whatever the routine under test did.
struct OwnedU {
    UString S;
    OwnedU() { AString_Init(&S); }
    explicit OwnedU(const WCHAR* Value)
    {
        AString_Init(&S);
        EXPECT_TRUE(UString_Assign(&S, Value, -1));
    }
    ~OwnedU() { AString_Free(&S); }
};

struct OwnedA {
    AString S;
    OwnedA() { AString_Init(&S); }
    ~OwnedA() { AString_Free(&S); }
};
