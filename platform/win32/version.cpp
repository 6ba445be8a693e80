// Version resources read from module files: a compiled VERSIONINFO is a
// record in the module's WIN32_RESOURCE_SECTION (resourcefile.cpp).
#include "imageint.h"

#include <string>
#include <vector>

namespace {
constexpr DWORD TypeVersion = 16;
constexpr DWORD VersionId = 1;

// Closes the handle on whichever path ReadVersionBlock returns by. A returned GetLastError value
// is taken before the destructor runs, so CloseHandle cannot change it.
struct FileCloser {
    HANDLE H;
    ~FileCloser()
    {
        if (H != INVALID_HANDLE_VALUE)
            CloseHandle(H);
    }
};

// The version block of a module file into Block; ERROR_SUCCESS or the error.
DWORD ReadVersionBlock(LPCWSTR Path, std::vector<BYTE>& Block)
{
    if (Path == NULL)
        return ERROR_INVALID_PARAMETER;
    FileCloser File{CreateFileW(Path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, NULL)};
    if (File.H == INVALID_HANDLE_VALUE)
        return GetLastError();
    LARGE_INTEGER Size;
    if (!GetFileSizeEx(File.H, &Size))
        return GetLastError();
    // Win32Module_ReadResource gets at the file through this reader alone. A short read counts as
    // a failure, and a request of 4 GB or more fails too, since Read is a DWORD and can never
    // equal it.
    auto ReadAt = [&](ULONGLONG Offset, void* Buffer, ULONGLONG Bytes) {
        LARGE_INTEGER At;
        At.QuadPart = (LONGLONG)Offset;
        DWORD Read;
        return SetFilePointerEx(File.H, At, NULL, FILE_BEGIN) && ReadFile(File.H, Buffer, (DWORD)Bytes, &Read, NULL) &&
               Read == Bytes;
    };
    return Win32Module_ReadResource(ReadAt, (ULONGLONG)Size.QuadPart, TypeVersion, VersionId, Block);
}

// Copies the bytes out, so a field may lie at an odd address.
template <typename T> T Field(const BYTE* Data, SIZE_T Offset)
{
    T Value;
    memcpy(&Value, Data + Offset, sizeof(T));
    return Value;
}

// One node of a version block, checked to lie inside [Begin, End).
struct Node {
    const BYTE* Begin;
    const BYTE* End;          // Begin + its length
    const WCHAR* Key;         // terminated inside the node
    const BYTE* Value;
    SIZE_T ValueBytes;
    UINT ValueLength;         // as the caller is told: characters of a text, else bytes
    const BYTE* Children;     // the first child's place
};

// Rounds up to a multiple of four counted from the block's start, not from the address in memory:
// offset 38 becomes 40, and 40 stays.
const BYTE* Align4(const BYTE* Base, const BYTE* P) { return Base + ((P - Base + 3) & ~(ptrdiff_t)3); }

bool ReadNode(const BYTE* Base, const BYTE* At, const BYTE* End, Node& Out)
{
    // The difference is signed, so a place past End fails here as well.
    if (End - At < 6)
        return false;
    WORD Length = Field<uint16_t>(At, 0);
    WORD ValueLength = Field<uint16_t>(At, 2);
    WORD Type = Field<uint16_t>(At, 4);
    // A length of at least 6 also guarantees that the sibling loop in VerQueryValueW moves
    // forward.
    if (Length < 6 || Length > End - At || Type > 1)
        return false;
    Out.Begin = At;
    Out.End = At + Length;
    const BYTE* Key = At + 6;
    const BYTE* P = Key;
    for (;; P += 2) {
        if (Out.End - P < 2)
            return false;
        if (Field<uint16_t>(P, 0) == 0)
            break;
    }
    Out.Key = (const WCHAR*)Key;
    Out.Value = Align4(Base, P + 2);
    // A text's length is stored in characters, so 5 means 10 bytes; a binary value's length is
    // already in bytes.
    Out.ValueBytes = Type == 1 ? (SIZE_T)ValueLength * 2 : ValueLength;
    Out.ValueLength = ValueLength;
    if (Out.Value > Out.End || Out.ValueBytes > (SIZE_T)(Out.End - Out.Value))
        return false;
    // Rounding can put this up to three bytes past Out.End, so callers must compare it with End
    // before reading.
    Out.Children = Align4(Base, Out.Value + Out.ValueBytes);
    return true;
}

// Key comparison ignoring case, the key read in place (it may be unaligned).
bool SameKey(const WCHAR* Key, const std::u16string& Name)
{
    // Needs a key that ReadNode accepted: its zero ends the walk at the latest. Only A to Z are
    // folded; other letters must match exactly.
    const BYTE* P = (const BYTE*)Key;
    for (SIZE_T i = 0;; i++, P += 2) {
        WCHAR C = Field<uint16_t>(P, 0);
        if (i == Name.size())
            return C == 0;
        auto Lower = [](WCHAR X) { return X >= u'A' && X <= u'Z' ? (WCHAR)(X + 32) : X; };
        if (C == 0 || Lower(C) != Lower(Name[i]))
            return false;
    }
}
}

DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle)
{
    if (lpdwHandle != NULL)
        *lpdwHandle = 0;
    std::vector<BYTE> Block;
    DWORD Error = ReadVersionBlock(lptstrFilename, Block);
    if (Error != ERROR_SUCCESS) {
        Win32_Fail(Error);
        return 0;
    }
    return (DWORD)Block.size();
}

BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData)
{
    if (lpData == NULL)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    std::vector<BYTE> Block;
    DWORD Error = ReadVersionBlock(lptstrFilename, Block);
    if (Error != ERROR_SUCCESS)
        return Win32_Fail(Error);
    // The file is read anew here, so the size is checked against this block and not the one
    // GetFileVersionInfoSizeW measured.
    if (dwLen < Block.size())
        return Win32_Fail(ERROR_INSUFFICIENT_BUFFER);
    memcpy(lpData, Block.data(), Block.size());
    return TRUE;
}

BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen)
{
    // Cleared first, so every failure below leaves it 0.
    if (puLen != NULL)
        *puLen = 0;
    if (pBlock == NULL || lpSubBlock == NULL || lplpBuffer == NULL)
        return FALSE;
    const BYTE* Base = (const BYTE*)pBlock;
    // No buffer size is passed in, so the block's own first word bounds all later reads; the
    // caller must hand over the whole block.
    WORD RootLength = Field<uint16_t>(Base, 0);
    Node Current;
    if (!ReadNode(Base, Base, Base + RootLength, Current))
        return FALSE;
    // Goes one level down per name. Backslashes only separate, so "\" or an empty path stays at
    // the root and yields its value.
    for (const WCHAR* P = lpSubBlock; *P != 0;) {
        if (*P == u'\\') {
            P++;
            continue;
        }
        const WCHAR* Stop = P;
        while (*Stop != 0 && *Stop != u'\\')
            Stop++;
        std::u16string Name(P, Stop);
        P = Stop;
        bool Found = false;
        for (const BYTE* Child = Current.Children; Child < Current.End;) {
            Node Next;
            // One malformed child ends the query, even if a later sibling would match.
            if (!ReadNode(Base, Child, Current.End, Next))
                return FALSE;
            if (SameKey(Next.Key, Name)) {
                // From here on the children are bounded by the matched node's end, no longer its
                // parent's.
                Current = Next;
                Found = true;
                break;
            }
            // Siblings start on four-byte offsets, so a child ending at 38 is followed by one at
            // 40.
            Child = Align4(Base, Next.End);
        }
        if (!Found)
            return FALSE;
    }
    *lplpBuffer = (LPVOID)Current.Value;
    // The result points into the caller's block and is valid only as long as that is.
    if (puLen != NULL)
        *puLen = Current.ValueLength;
    return TRUE;
}
