// Helpers shared by the credential cache and prompt tests.
#pragma once

#include "authparams.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

// Fills a fixed WCHAR slot of Chars characters with Text, zeroing the rest.
inline void SetSlot(WCHAR* Slot, ULONG Chars, const char16_t* Text)
{
    memset(Slot, 0, Chars * sizeof(WCHAR));
    for (ULONG i = 0; Text[i] != 0 && i < Chars; i++)
        Slot[i] = Text[i];
}

inline std::u16string WideSlot(const WCHAR* S, ULONG Chars)
{
    std::u16string T;
    for (ULONG i = 0; i < Chars && S[i] != 0; i++)
        T += S[i];
    return T;
}

// Authentication parameters that free their texts.
struct Params {
    HttpAuthParams P;
    Params() { memset(&P, 0, sizeof P); }
    ~Params()
    {
        AString* Texts[] = {&P.Workstation, &P.ServerUrl, &P.Realm, &P.Domain, &P.User, &P.Password, &P.ServerChallenge};
        for (AString* T : Texts)
            AString_Free(T);
    }
    static void Set(AString* T, const char* Value)
    {
        AString_Free(T);
        if (Value != NULL) {
            ASSERT_TRUE(AString_Assign(T, Value, -1));
        }
    }
    static std::string Get(const AString& T) { return T.Buffer != NULL ? std::string(T.Buffer, T.Length) : ""; }
};
