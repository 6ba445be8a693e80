// The extended-attribute records fed random buffers of exact length: the
// set records' parser and the query callback for the names answered from
// the open alone never read or write outside the caller's buffer, and a
// successful answer never charges more than the buffer holds.
#include "eas.h"
#include "openfile.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    // Head: mode (1); for a query also the handle text's length (1) and text.
    if (Size < 1)
        return 0;
    bool Query = (Data[0] & 1) != 0;
    Data++;
    Size--;
    PlvFcbExtension FcbExt{};
    if (Query) {
        if (Size < 1)
            return 0;
        size_t Chars = Data[0] % PLV_OPEN_HANDLE_CHARS;
        Data++;
        Size--;
        if (Chars > Size)
            Chars = Size;
        for (size_t I = 0; I < Chars; I++)
            FcbExt.ObjectHandle[I] = FcbExt.ParentHandle[I] = Data[I] < 0x80 ? Data[I] : (WCHAR)(0x100 + Data[I]);
        Data += Chars;
        Size -= Chars;
    }
    // Its own allocation, so that a read past the end is caught.
    std::vector<uint8_t> Buffer(Data, Data + Size);
    uint8_t* Bytes = Size != 0 ? Buffer.data() : nullptr;
    if (!Query) {
        PlvEaSetRequest Request;
        if (NT_SUCCESS(PlvEa_ParseSet(Bytes, (ULONG)Size, &Request))) {
            if (strlen(Request.UserName) >= sizeof Request.UserName || strlen(Request.Password) >= sizeof Request.Password)
                abort();
        }
        return 0;
    }
    PlvEaName Name = PlvEa_NameOf(Bytes, (ULONG)Size);
    if (Name != PlvEa_Handle1 && Name != PlvEa_ParentHandle1 && Name != PlvEa_Attr1)
        return 0;
    FCB Fcb{};
    Fcb.Context = &FcbExt;
    PlvFobxExtension Open{};
    Open.BasicInfo.FileAttributes = Size > 20 ? Bytes[20] * 0x10101u : 0;
    FOBX Fobx{};
    Fobx.Context = &Open;
    RX_CONTEXT Rx{};
    Rx.pFcb = &Fcb;
    Rx.pFobx = &Fobx;
    Rx.Info.Buffer = Bytes;
    Rx.Info.LengthRemaining = (LONG)Size;
    if (NT_SUCCESS(PlvMRxQueryEaInfo(&Rx)) && (Rx.Info.LengthRemaining < 0 || (size_t)Rx.Info.LengthRemaining > Size))
        abort();
    return 0;
}
