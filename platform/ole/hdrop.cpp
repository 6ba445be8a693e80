// Dropped file lists and the item counts of virtual-file descriptors, read
// only as far as their block reaches.
#include "dataobject.h"

#include "win32/win32window.h"

#include <string>
#include <vector>

namespace {
// The names of a CF_HDROP block; false when the block does not hold a whole list.
bool ReadNames(HGLOBAL Block, std::vector<std::u16string>& Names)
{
    // A size of 0 covers bad handles and empty blocks, which are then not locked.
    SIZE_T Size = GlobalSize(Block);
    const BYTE* Data = Size != 0 ? (const BYTE*)GlobalLock(Block) : NULL;
    if (Data == NULL)
        return false;
    bool Whole = false;
    DROPFILES Header;
    if (Size >= sizeof Header) {
        memcpy(&Header, Data, sizeof Header);
        size_t Offset = Header.pFiles;
        size_t Unit = Header.fWide ? sizeof(char16_t) : 1;
        // Names may not start inside the header. Offset only grows, so this decides on the first
        // pass.
        while (Offset >= sizeof Header) {
            std::u16string Name;
            bool Ended = false;
            while (!Ended && Offset + Unit <= Size) {
                char16_t C = 0;
                // A narrow character fills only the low byte of the zeroed C.
                memcpy(&C, Data + Offset, Unit);
                Offset += Unit;
                if (C == 0)
                    Ended = true;
                else
                    Name.push_back(C);
            }
            if (!Ended)
                break;    // ran off the block
            // An empty name is the NUL that closes the list: a, NUL, b, NUL, NUL gives two names
            // and then the end.
            if (Name.empty()) {
                Whole = true;
                break;
            }
            if (!Header.fWide) {
                // Narrow names were gathered one byte per unit. They are turned back into bytes
                // and converted twice, first for the length, since a multi-byte character can take
                // fewer units than bytes.
                std::string Narrow(Name.begin(), Name.end());
                int Chars = MultiByteToWideChar(CP_ACP, 0, Narrow.data(), (int)Narrow.size(), NULL, 0);
                Name.assign((size_t)Chars, u'\0');
                MultiByteToWideChar(CP_ACP, 0, Narrow.data(), (int)Narrow.size(), (LPWSTR)Name.data(), Chars);
            }
            Names.push_back(std::move(Name));
        }
    }
    GlobalUnlock(Block);
    // Names read before the block ran out stay in Names, so callers must check the result first.
    return Whole;
}
}

UINT DragQueryFileW(HDROP hDrop, UINT iFile, LPWSTR lpszFile, UINT cch)
{
    std::vector<std::u16string> Names;
    if (!ReadNames((HGLOBAL)hDrop, Names)) {
        SetLastError(ERROR_INVALID_DATA);
        return 0;
    }
    // This index asks for the number of files.
    if (iFile == 0xFFFFFFFF)
        return (UINT)Names.size();
    if (iFile >= Names.size())
        return 0;
    const std::u16string& Name = Names[iFile];
    if (lpszFile == NULL)
        return (UINT)Name.size();
    if (cch == 0)
        return 0;
    // Leaves room for the NUL: a 10-character name with cch 5 copies 4 and returns 4. The test for
    // cch 0 above keeps cch - 1 from wrapping.
    size_t Copied = Name.size() < cch - 1 ? Name.size() : cch - 1;
    memcpy(lpszFile, Name.data(), Copied * sizeof(char16_t));
    lpszFile[Copied] = 0;
    return (UINT)Copied;
}

bool Ole_FileGroupCount(const BYTE* Data, size_t Size, bool Wide, UINT& Count)
{
    Count = 0;
    UINT Items;
    size_t Record = Wide ? sizeof(FILEDESCRIPTORW) : sizeof(FILEDESCRIPTORA);
    if (Data == NULL || Size < sizeof Items) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    memcpy(&Items, Data, sizeof Items);
    // Dividing the space avoids a product that could overflow. With room for 2 records, a count of
    // 3 is refused and Count stays 0.
    if (Items > (Size - sizeof Items) / Record) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    Count = Items;
    return true;
}

bool Ole_FileGroupCount(HGLOBAL hGlobal, bool Wide, UINT& Count)
{
    SIZE_T Size = GlobalSize(hGlobal);
    const BYTE* Data = Size != 0 ? (const BYTE*)GlobalLock(hGlobal) : NULL;
    // A block that could not be locked arrives as NULL and fails there with ERROR_INVALID_DATA.
    bool Fits = Ole_FileGroupCount(Data, Size, Wide, Count);
    if (Data != NULL)
        GlobalUnlock(hGlobal);
    return Fits;
}

void DragAcceptFiles(HWND hWnd, BOOL fAccept)
{
    // Read first so that the other extended style bits are kept.
    LONG Style = GetWindowLongW(hWnd, GWL_EXSTYLE);
    SetWindowLongW(hWnd, GWL_EXSTYLE, fAccept ? Style | WS_EX_ACCEPTFILES : Style & ~WS_EX_ACCEPTFILES);
}

// Frees the block itself, so the handle must not be queried afterwards.
void DragFinish(HDROP hDrop) { GlobalFree((HGLOBAL)hDrop); }
