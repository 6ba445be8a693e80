// The picture pages' way to the outside picture object: the format code of
// an item's content, and the object opened on a version's reply file to
// see whether it has the picture, measure it or draw it. No object is kept
// between calls; the object's own cache keeps repeated paints cheap.
#pragma once

#include "views/versiondownload.h"

#include "items/imageobject.h"

#include "gdi/gdi.h"

enum PictureFormat : LONG {
    PictureFormatNone = 1,
    PictureFormatBmp = 2,
    PictureFormatGif = 3,
    PictureFormatJpeg = 4,
    PictureFormatTiff = 5,
    PictureFormatTarga = 6,
    PictureFormatPng = 7,
};

// By the MIME type (case ignored), else by the file name's extension.
LONG PictureFormatOf(const WCHAR* mimeType, const WCHAR* fileName);
LONG PictureFormatOfItem(IItemObj* item);

// The picture object on the worker's reply file: its source set from the
// server and item, the file loaded unless the object has the picture.
HRESULT OpenPicture(IServer* server, IItemObj* item, ItemVersionDownloadWorkerThread* worker, SHORT* cached,
                    IImageObject** picture);
// 0 when the picture object has the picture (the worker's state is then
// 7), 1 when it must be downloaded.
HRESULT CheckCachedPicture(ItemVersionDownloadWorkerThread* worker, IItemObj* item);
HRESULT GetPictureSize(IItemObj* item, ItemVersionDownloadWorkerThread* worker, SIZE* size);
// Drawn into the rectangle's corner; its right and bottom become the
// picture's extent when drawn.
HRESULT DrawPicture(IServer* server, IItemObj* item, ItemVersionDownloadWorkerThread* worker, HDC dc, RECT* frame);
