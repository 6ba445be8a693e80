// JPEG through libjpeg. The library only warns of a file cut short (and
// fills the rest grey); here any warning fails the file.
#include "decode.h"

#include <csetjmp>
#include <cstdio>

// The platform's INT32 is the one libjpeg is told to keep.
#define XMD_H
#include <jpeglib.h>

namespace {
struct Failure {
    jpeg_error_mgr Manager;
    jmp_buf Escape;
};

void Fail(j_common_ptr Info)
{
    longjmp(((Failure*)Info->err)->Escape, 1);
}

void Message(j_common_ptr Info, int Level)
{
    if (Level < 0)
        Fail(Info);
}

// Apart from the setjmp frame, and with no object of its own that a jump
// out of the library would leave undestroyed.
bool Decode(jpeg_decompress_struct& Info, const uint8_t* Data, size_t Size, GdiImage& Image,
            std::vector<JSAMPLE>& Row)
{
    jpeg_mem_src(&Info, Data, (unsigned long)Size);
    if (jpeg_read_header(&Info, TRUE) != JPEG_HEADER_OK || !Gdi_ImageSizeFits(Info.image_width, Info.image_height))
        return false;
    if (Info.jpeg_color_space == JCS_CMYK || Info.jpeg_color_space == JCS_YCCK)
        return false;
    Info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&Info);
    if (Info.output_components != 3)
        return false;
    Image.Width = (int)Info.output_width;
    Image.Height = (int)Info.output_height;
    Image.Pixels.resize((size_t)Image.Width * Image.Height);
    Row.resize((size_t)Image.Width * 3);
    while (Info.output_scanline < Info.output_height) {
        JSAMPROW Rows[1] = {Row.data()};
        size_t Y = Info.output_scanline;
        if (jpeg_read_scanlines(&Info, Rows, 1) != 1)
            return false;
        for (int X = 0; X < Image.Width; X++)
            Image.Pixels[Y * Image.Width + X] = Row[X * 3 + 2] | (Row[X * 3 + 1] << 8) | (Row[X * 3] << 16);
    }
    jpeg_finish_decompress(&Info);
    return true;
}
}

bool Gdi_DecodeJpeg(const uint8_t* Data, size_t Size, GdiImage& Image)
{
    jpeg_decompress_struct Info;
    Failure Error;
    Info.err = jpeg_std_error(&Error.Manager);
    Error.Manager.error_exit = Fail;
    Error.Manager.emit_message = Message;
    jpeg_create_decompress(&Info);
    Image = GdiImage();
    std::vector<JSAMPLE> Row;
    bool Done = false;
    if (setjmp(Error.Escape) == 0)
        Done = Decode(Info, Data, Size, Image, Row);
    jpeg_destroy_decompress(&Info);
    if (!Done)
        Image = GdiImage();
    return Done;
}
