// MultiByteToWideChar and WideCharToMultiByte over our own code-page tables.
#include "win32int.h"
#include "win32case.h"

#include "nls/nls.h"

namespace {
// Only the ANSI and OEM aliases are replaced; any other number passes through as it is and must be
// one the tables support.
bool ResolveCodePage(UINT CodePage, unsigned& Resolved)
{
    Resolved = CodePage == CP_ACP ? Nls_AnsiCodePage() : CodePage == CP_OEMCP ? Nls_OemCodePage() : CodePage;
    return Nls_IsSupportedCodePage(Resolved);
}

// Counts or writes units into Out (capacity Max, 0 = count only); false when full.
template <typename T> struct Sink {
    T* Out;
    int Max;
    int Count = 0;
    bool Put(T Unit)
    {
        // With Max 0 nothing is written and the count cannot run out, so one loop serves both the
        // size query and the conversion.
        if (Max != 0) {
            if (Count >= Max)
                return false;
            Out[Count] = Unit;
        }
        Count++;
        return true;
    }
};
}

UINT GetACP() { return Nls_AnsiCodePage(); }
UINT GetOEMCP() { return Nls_OemCodePage(); }

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar)
{
    unsigned Cp;
    // A length of 0 is an error, not an empty conversion, which is why Win32_Widen handles empty
    // text before calling.
    if (lpMultiByteStr == NULL || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
        (cchWideChar > 0 && lpWideCharStr == NULL)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!ResolveCodePage(CodePage, Cp)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if ((dwFlags & ~(DWORD)(MB_PRECOMPOSED | MB_ERR_INVALID_CHARS)) != 0) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    // -1 means terminated text, and the terminator is converted and counted too: "abc" gives 4. An
    // explicit length adds no terminator.
    size_t Length = cbMultiByte == -1 ? strlen(lpMultiByteStr) + 1 : (size_t)cbMultiByte;
    const unsigned char* Src = (const unsigned char*)lpMultiByteStr;
    Sink<WCHAR> Out{lpWideCharStr, cchWideChar};
    bool Fits = true;
    if (Nls_IsSingleByte(Cp)) {
        for (size_t i = 0; i < Length && Fits; i++)
            Fits = Out.Put(Nls_ByteToUnicode(Cp, Src[i]));
    } else {
        // i moves by the bytes each sequence used, so it has no step in the loop head. An invalid
        // sequence is an error only under MB_ERR_INVALID_CHARS; otherwise the code point the
        // decoder gave is written.
        for (size_t i = 0; i < Length && Fits;) {
            uint32_t CodePoint;
            bool Valid;
            i += Nls_DecodeUtf8(Src + i, Length - i, &CodePoint, &Valid);
            if (!Valid && (dwFlags & MB_ERR_INVALID_CHARS)) {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                return 0;
            }
            // A code point above U+FFFF takes two units, so the buffer can fill between the halves
            // of a pair.
            char16_t Units[2];
            size_t N = Nls_EncodeUtf16(CodePoint, Units);
            for (size_t u = 0; u < N && Fits; u++)
                Fits = Out.Put(Units[u]);
        }
    }
    // By now the buffer already holds the units that fitted; the return of 0 is what tells the
    // caller not to use them.
    if (!Fits) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    return Out.Count;
}

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCCH lpDefaultChar, LPBOOL lpUsedDefaultChar)
{
    unsigned Cp;
    if (lpWideCharStr == NULL || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
        (cbMultiByte > 0 && lpMultiByteStr == NULL)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!ResolveCodePage(CodePage, Cp)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    bool Utf8 = !Nls_IsSingleByte(Cp);
    // UTF-8 has an encoding for every character, so a default character has no use there and both
    // pointers must be null.
    if (Utf8 && (lpDefaultChar != NULL || lpUsedDefaultChar != NULL)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if ((dwFlags & ~(DWORD)WC_ERR_INVALID_CHARS) != 0 || (!Utf8 && dwFlags != 0)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    size_t Length = cchWideChar == -1 ? wcslen(lpWideCharStr) + 1 : (size_t)cchWideChar;
    Sink<CHAR> Out{lpMultiByteStr, cbMultiByte};
    bool Fits = true;
    bool UsedDefault = false;
    for (size_t i = 0; i < Length && Fits;) {
        uint32_t CodePoint;
        bool Valid;
        if (Utf8) {
            i += Nls_DecodeUtf16(lpWideCharStr + i, Length - i, &CodePoint, &Valid);
            if (!Valid && (dwFlags & WC_ERR_INVALID_CHARS)) {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                return 0;
            }
            unsigned char Bytes[4];
            size_t N = Nls_EncodeUtf8(CodePoint, Bytes);
            for (size_t b = 0; b < N && Fits; b++)
                Fits = Out.Put((CHAR)Bytes[b]);
        } else {
            unsigned char Byte;
            // Each UTF-16 unit is looked up by itself, so a surrogate pair yields two bytes here,
            // not one. The caller's default character wins over NLS_DEFAULT_CHAR.
            if (!Nls_UnicodeToByte(Cp, lpWideCharStr[i], &Byte)) {
                Byte = lpDefaultChar != NULL ? (unsigned char)*lpDefaultChar : NLS_DEFAULT_CHAR;
                UsedDefault = true;
            }
            i++;
            Fits = Out.Put((CHAR)Byte);
        }
    }
    if (!Fits) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Written only on success; the error returns above leave the caller's flag as it was.
    if (lpUsedDefaultChar != NULL)
        *lpUsedDefaultChar = UsedDefault;
    return Out.Count;
}

std::u16string Win32_Widen(std::string_view Text, UINT CodePage)
{
    if (Text.empty())
        return u"";
    // The first call counts, the second fills a string of exactly that size. The length is passed
    // because a string_view need not end in a terminator, and a failed count gives an empty
    // string.
    int N = MultiByteToWideChar(CodePage, 0, Text.data(), (int)Text.size(), NULL, 0);
    std::u16string Out((size_t)(N > 0 ? N : 0), u'\0');
    if (N > 0)
        MultiByteToWideChar(CodePage, 0, Text.data(), (int)Text.size(), Out.data(), N);
    return Out;
}

std::string Win32_Narrow(std::u16string_view Text, UINT CodePage)
{
    if (Text.empty())
        return "";
    int N = WideCharToMultiByte(CodePage, 0, Text.data(), (int)Text.size(), NULL, 0, NULL, NULL);
    std::string Out((size_t)(N > 0 ? N : 0), '\0');
    if (N > 0)
        WideCharToMultiByte(CodePage, 0, Text.data(), (int)Text.size(), Out.data(), N, NULL, NULL);
    return Out;
}

DWORD CharUpperBuffW(LPWSTR lpsz, DWORD cchLength)
{
    // One unit maps to one unit, so the text keeps its length and no terminator is needed.
    for (DWORD I = 0; I < cchLength; I++)
        lpsz[I] = Nls_Upcase(lpsz[I]);
    return cchLength;
}
