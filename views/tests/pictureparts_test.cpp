// What the picture pages decide without a server: the format code of an
// item's content by its MIME type or file name, and where a scroll request
// leaves the picture.
#include "views/pictureobject.h"
#include "views/pictview.h"

#include "testing/plvtest.h"

namespace {

TEST(PictureFormatTest, TheMimeTypeDecidesBeforeTheExtension)
{
    const struct {
        const WCHAR* Mime;
        const WCHAR* Name;
        LONG Format;
    } Cases[] = {
        {u"image/bmp", u"", PictureFormatBmp},
        {u"image/gif", NULL, PictureFormatGif},
        {u"IMAGE/PNG", u"a.txt", PictureFormatPng},
        {u"image/jpeg", u"", PictureFormatJpeg},
        {u"application/vnd.rurarivod.vellum.binder", u"", PictureFormatJpeg},
        {u"image/tiff", u"", PictureFormatTiff},
        {u"image/targa", u"", PictureFormatTarga},
        {u"", u"C:\\Scans\\PAGE.TIF", PictureFormatTiff},
        {u"text/plain", u"photo.JPEG", PictureFormatJpeg},
        {NULL, u"map.vlw", PictureFormatJpeg},
        {u"", u"shot.png", PictureFormatPng},
        {u"application/octet-stream", u"README", PictureFormatNone},
        // The extension is after the last backslash, and holds no blank.
        {u"", u"C:\\old.png\\notes", PictureFormatNone},
        {u"", u"holiday.png copy", PictureFormatNone},
        {u"", u"trailing.", PictureFormatNone},
        {u"", u"", PictureFormatNone},
    };
    for (size_t i = 0; i < sizeof Cases / sizeof Cases[0]; i++)
        EXPECT_EQ(PictureFormatOf(Cases[i].Mime, Cases[i].Name), Cases[i].Format) << "case " << i;
}

// A 2000-pixel picture in a 500-pixel window: the last column is reached
// at offset 1500, where the last page shows columns 1500 to 1999.
TEST(PictureScrollTest, EachRequestMovesWithinTheExtentLessTheWindow)
{
    const struct {
        int Code, Thumb, From;
        BOOL Moved;
        int To;
    } Cases[] = {
        {SB_LINEDOWN, 0, 0, TRUE, 10},
        {SB_LINEDOWN, 0, 1495, TRUE, 1500},
        {SB_LINEUP, 0, 5, TRUE, 0},
        {SB_PAGEDOWN, 0, 100, TRUE, 600},
        {SB_PAGEDOWN, 0, 1200, TRUE, 1500},
        {SB_PAGEUP, 0, 700, TRUE, 200},
        {SB_THUMBPOSITION, 1234, 0, TRUE, 1234},
        {SB_THUMBPOSITION, 1501, 0, TRUE, 1500},
        {SB_TOP, 0, 900, TRUE, 0},
        {SB_BOTTOM, 0, 0, TRUE, 1500},
        {SB_THUMBTRACK, 800, 300, FALSE, 300},
        {SB_ENDSCROLL, 0, 300, FALSE, 300},
    };
    for (const auto& C : Cases) {
        int Offset = C.From;
        EXPECT_EQ(ScrolledOffset(C.Code, C.Thumb, 2000, 500, &Offset), C.Moved) << C.Code << " from " << C.From;
        EXPECT_EQ(Offset, C.To) << C.Code << " from " << C.From;
    }
    // A picture smaller than the window does not move.
    int Offset = 40;
    EXPECT_TRUE(ScrolledOffset(SB_LINEDOWN, 0, 300, 500, &Offset));
    EXPECT_EQ(Offset, 0);
}

}  // namespace
