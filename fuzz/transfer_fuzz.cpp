// What other processes hand over in data transfer, read as the receiver
// reads it: the packed formats of a drop or the clipboard, a CF_HDROP block
// and virtual-file descriptors, each in global memory of exactly the input's
// size so that any read past the end is seen.
#include "ole/dataobject.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size > 0x40000)
        return 0;
    std::vector<BYTE> Exact(Data, Data + Size);
    std::vector<OleRenderedFormat> Formats;
    if (Ole_UnpackRendered(Exact.data(), Exact.size(), Formats) && Ole_PackRendered(Formats) != Exact)
        abort();

    HGLOBAL Block = GlobalAlloc(GMEM_MOVEABLE, Size);
    if (Block == NULL)
        return 0;
    if (Size != 0) {
        memcpy(GlobalLock(Block), Data, Size);
        GlobalUnlock(Block);
    }
    UINT Names = DragQueryFileW((HDROP)Block, 0xFFFFFFFF, NULL, 0);
    for (UINT I = 0; I < Names; I++) {
        WCHAR Name[MAX_PATH];
        if (DragQueryFileW((HDROP)Block, I, Name, MAX_PATH) > DragQueryFileW((HDROP)Block, I, NULL, 0))
            abort();
    }
    for (bool Wide : {false, true}) {
        UINT Count = 0;
        if (Ole_FileGroupCount(Block, Wide, Count) &&
            4 + (size_t)Count * (Wide ? sizeof(FILEDESCRIPTORW) : sizeof(FILEDESCRIPTORA)) > Size)
            abort();
    }
    GlobalFree(Block);
    return 0;
}
