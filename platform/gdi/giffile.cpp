// GIF through giflib: the first frame on the logical screen, its
// transparent index as alpha 0.
#include "decode.h"

#include <gif_lib.h>

namespace {
struct Reader {
    const uint8_t* Data;
    size_t Size;
    size_t At;
};

int Read(GifFileType* File, GifByteType* Buffer, int Length)
{
    auto* From = (Reader*)File->UserData;
    size_t Take = (size_t)Length < From->Size - From->At ? (size_t)Length : From->Size - From->At;
    if (Take != 0)
        memcpy(Buffer, From->Data + From->At, Take);
    From->At += Take;
    return (int)Take;
}

// The records up to the next image (true) or the file's end (false in
// Ended); false on a record that does not fit. The graphic control of the
// image goes to Control.
bool NextImage(GifFileType* File, GraphicsControlBlock& Control, bool& Ended)
{
    Ended = false;
    for (;;) {
        GifRecordType Type;
        if (DGifGetRecordType(File, &Type) != GIF_OK)
            return false;
        if (Type == TERMINATE_RECORD_TYPE) {
            Ended = true;
            return false;
        }
        if (Type == IMAGE_DESC_RECORD_TYPE)
            return DGifGetImageDesc(File) == GIF_OK;
        if (Type != EXTENSION_RECORD_TYPE)
            return false;
        int Code = 0;
        GifByteType* Block = NULL;
        if (DGifGetExtension(File, &Code, &Block) != GIF_OK)
            return false;
        if (Code == GRAPHICS_EXT_FUNC_CODE && Block != NULL && Block[0] >= 4)
            DGifExtensionToGCB(Block[0], Block + 1, &Control);
        while (Block != NULL)
            if (DGifGetExtensionNext(File, &Block) != GIF_OK)
                return false;
    }
}

// The rest of the file must be whole: later frames are skipped unread up to
// the trailer.
bool RestFits(GifFileType* File)
{
    GraphicsControlBlock Ignored = {};
    bool Ended = false;
    while (NextImage(File, Ignored, Ended)) {
        int Size = 0;
        GifByteType* Block = NULL;
        if (DGifGetCode(File, &Size, &Block) != GIF_OK)
            return false;
        while (Block != NULL)
            if (DGifGetCodeNext(File, &Block) != GIF_OK)
                return false;
    }
    return Ended;
}

// The first image, whose size is checked before its pixels are read (the
// whole-file reader would allocate any size a frame claims).
bool Frame(GifFileType* File, GdiImage& Image)
{
    if (!Gdi_ImageSizeFits(File->SWidth, File->SHeight))
        return false;
    GraphicsControlBlock Control = {};
    Control.TransparentColor = NO_TRANSPARENT_COLOR;
    bool Ended = false;
    if (!NextImage(File, Control, Ended))
        return false;
    // Copies: the later frames' records replace the file's current image.
    const GifImageDesc Desc = File->Image;
    const ColorMapObject* Map = Desc.ColorMap != NULL ? Desc.ColorMap : File->SColorMap;
    if (Map == NULL || !Gdi_ImageSizeFits(Desc.Width, Desc.Height))
        return false;
    const std::vector<GifColorType> Colors(Map->Colors, Map->Colors + Map->ColorCount);
    std::vector<GifPixelType> Raster((size_t)Desc.Width * Desc.Height);
    // An interlaced frame comes in four passes of rows.
    static const int Starts[] = {0, 4, 2, 1}, Steps[] = {8, 8, 4, 2};
    for (int Pass = 0; Pass < (Desc.Interlace ? 4 : 1); Pass++)
        for (int Y = Desc.Interlace ? Starts[Pass] : 0; Y < Desc.Height; Y += Desc.Interlace ? Steps[Pass] : 1)
            if (DGifGetLine(File, Raster.data() + (size_t)Y * Desc.Width, Desc.Width) != GIF_OK)
                return false;
    if (!RestFits(File))
        return false;
    Image = GdiImage();
    Image.Width = File->SWidth;
    Image.Height = File->SHeight;
    // Outside the frame the screen is transparent.
    Image.Pixels.assign((size_t)Image.Width * Image.Height, 0);
    Image.Alpha = true;
    for (int Y = 0; Y < Desc.Height; Y++) {
        for (int X = 0; X < Desc.Width; X++) {
            int Sx = Desc.Left + X, Sy = Desc.Top + Y;
            if (Sx >= Image.Width || Sy >= Image.Height)
                continue;
            int Index = Raster[(size_t)Y * Desc.Width + X];
            if (Index == Control.TransparentColor || (size_t)Index >= Colors.size())
                continue;
            const GifColorType& C = Colors[Index];
            Image.Pixels[(size_t)Sy * Image.Width + Sx] = 0xFF000000u | (C.Red << 16) | (C.Green << 8) | C.Blue;
        }
    }
    return true;
}
}

bool Gdi_DecodeGif(const uint8_t* Data, size_t Size, GdiImage& Image)
{
    Reader From = {Data, Size, 0};
    int Error = 0;
    GifFileType* File = DGifOpen(&From, Read, &Error);
    if (File == NULL)
        return false;
    bool Done = Frame(File, Image);
    DGifCloseFile(File, &Error);
    return Done;
}
