/*
 * Finds an item's picture format and opens, measures and draws its picture through the image
 * object. OpenPicture is the common path: it describes the item to the object, asks whether the
 * picture is cached, and loads the worker's reply file if not. The worker must therefore have a
 * reply file name first; CheckCachedPicture makes one itself, while GetPictureSize and DrawPicture
 * rely on an earlier call. Each call creates its own image object, so nothing but the worker's
 * file name and state carries over between them.
 */
#include "views/pictureobject.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"

#include <cwchar>

namespace {

constexpr LONG ParentIsVersion = 4;

// Searched from the top, by type or by extension, and the first match wins. A type may repeat, as
// image/jpeg does to cover two extensions, as long as its rows agree on the format.
const struct {
    const WCHAR* MimeType;
    const WCHAR* Extension;
    LONG Format;
} PictureFormats[] = {
    {u"image/bmp", u".bmp", PictureFormatBmp},
    {u"image/gif", u".gif", PictureFormatGif},
    {u"image/jpeg", u".jpg", PictureFormatJpeg},
    {u"image/jpeg", u".jpeg", PictureFormatJpeg},
    {u"application/vnd.rurarivod.vellum", u".vlw", PictureFormatJpeg},
    {u"application/vnd.rurarivod.vellum.binder", u".vlb", PictureFormatJpeg},
    {u"image/tiff", u".tif", PictureFormatTiff},
    {u"image/targa", u".tga", PictureFormatTarga},
    {u"image/png", u".png", PictureFormatPng},
};

// From the last "." after the last backslash; none when empty or blank.
const WCHAR* ExtensionOf(const WCHAR* name)
{
    // Looking after the last backslash keeps a dot in a folder name out: "a.b\photo" has no
    // extension. "x.tar.gz" gives ".gz", while "name." and "v1. final" give none.
    const WCHAR* Base = wcsrchr(name, u'\\');
    const WCHAR* Dot = wcsrchr(Base != NULL ? Base : name, u'.');
    if (Dot == NULL || Dot[1] == 0 || wcschr(Dot, u' ') != NULL)
        return NULL;
    return Dot;
}

LvComPtr<IServer> ItemServer(IItemObj* item)
{
    // The result is empty when the item has no server. CheckCachedPicture refuses that, but
    // GetPictureSize goes on with the file alone.
    LvComPtr<IDispatch> Dispatch;
    LvComPtr<IServer> Server;
    if (SUCCEEDED(item->get_Server(Dispatch.Put())) && Dispatch)
        Dispatch->QueryInterface(IID_IServer, (void**)Server.Put());
    return Server;
}

}  // namespace

LONG PictureFormatOf(const WCHAR* mimeType, const WCHAR* fileName)
{
    // The type outranks the name: "image/png" with "a.jpg" is PNG. An unlisted type is no error,
    // it only leaves the choice to the extension. Case is ignored in both.
    if (mimeType != NULL)
        for (const auto& Row : PictureFormats)
            if (_wcsicmp(Row.MimeType, mimeType) == 0)
                return Row.Format;
    const WCHAR* Extension = fileName != NULL ? ExtensionOf(fileName) : NULL;
    if (Extension != NULL)
        for (const auto& Row : PictureFormats)
            if (_wcsicmp(Row.Extension, Extension) == 0)
                return Row.Format;
    return PictureFormatNone;
}

LONG PictureFormatOfItem(IItemObj* item)
{
    LvBstr Mime, Name;
    item->get_MimeType(Mime.Put());
    item->get_Name(Name.Put());
    return PictureFormatOf(Mime.Get() != NULL ? Mime.Get() : u"", Name.Get() != NULL ? Name.Get() : u"");
}

HRESULT OpenPicture(IServer* server, IItemObj* item, ItemVersionDownloadWorkerThread* worker, SHORT* cached,
                    IImageObject** picture)
{
    const WCHAR* Reply = worker->ReplyFile();
    if (Reply == NULL || Reply[0] == 0)
        return E_UNEXPECTED;
    LvComPtr<IImageObject> Image;
    HRESULT Result =
        CoCreateInstance(CLSID_ImageObject, NULL, CLSCTX_INPROC_SERVER, IID_IImageObject, (void**)Image.Put());
    LV_RETURN_IF_FAILED(Result);
    LONG Format = PictureFormatOfItem(item);
    LvBstr Path(Reply);
    if (server != NULL) {
        LONG Handle = 0, Digest = 0, ParentType = 0;
        DATE Date = 0;
        item->get_HandleNum(&Handle);
        // The digest is the session's secret: it goes to the picture object
        // alone and into no log or trace.
        server->get_AuthDigest(&Digest);
        item->get_ParentTypeNum(&ParentType);
        // The date is part of what identifies the picture to the image object: a version goes by
        // its creation, other items by their last change.
        if (ParentType == ParentIsVersion)
            item->get_TimeCreated(&Date);
        else
            item->get_TimeModified(&Date);
        Result = Image->SetSource(Path.Get(), Handle, Digest, Date, -1);
    }
    SHORT Cached = 0;
    Image->IsCached(&Cached);
    // Handed out before the load, so the caller learns the cache state even when the file cannot
    // be read.
    if (cached != NULL)
        *cached = Cached;
    if (Cached == 0) {
        LONG Loaded = 0;
        if (Image->LoadFile(Format, Path.Get(), &Loaded) != S_OK)
            return E_FAIL;
    }
    // A caller that passes no receiver only wants the cache state; the object is then released on
    // return.
    if (picture != NULL)
        *picture = Image.Detach();
    return Result;
}

HRESULT CheckCachedPicture(ItemVersionDownloadWorkerThread* worker, IItemObj* item)
{
    LvComPtr<IServer> Server = ItemServer(item);
    if (!Server)
        return E_INVALIDARG;
    worker->MakeReplyFileName(item);
    SHORT Cached = 0;
    // The result is dropped on purpose of the test below: with no file yet the load fails, and
    // Cached stays 0 just as it does when the object cannot be made.
    OpenPicture(Server.Get(), item, worker, &Cached, NULL);
    // 1 is a success code to SUCCEEDED, so callers must compare with 0 to learn that the picture
    // is there.
    if (Cached == 0)
        return 1;
    worker->SetState(WorkerCompleted);
    return 0;
}

HRESULT GetPictureSize(IItemObj* item, ItemVersionDownloadWorkerThread* worker, SIZE* size)
{
    LvComPtr<IServer> Server = ItemServer(item);
    LvComPtr<IImageObject> Image;
    // On failure the size is left as the caller set it.
    LV_RETURN_IF_FAILED(OpenPicture(Server.Get(), item, worker, NULL, Image.Put()));
    LONG Width = 0, Height = 0;
    Image->GetWidth(&Width);
    Image->GetHeight(&Height);
    size->cx = Width;
    size->cy = Height;
    return S_OK;
}

HRESULT DrawPicture(IServer* server, IItemObj* item, ItemVersionDownloadWorkerThread* worker, HDC dc, RECT* frame)
{
    SHORT Cached = 0;
    LvComPtr<IImageObject> Image;
    LV_RETURN_IF_FAILED(OpenPicture(server, item, worker, &Cached, Image.Put()));
    Image->SetFrame(frame->left, frame->top, frame->right - frame->left, frame->bottom - frame->top, -1, 0);
    LONG Width = 0, Height = 0, Result = 0;
    Image->GetWidth(&Width);
    Image->GetHeight(&Height);
    HRESULT Drawn;
    // OpenPicture loads no file for a cached picture, so the two cases need different draw calls.
    if (Cached != 0) {
        Drawn = Image->DrawCached(dc, &Result);
    } else {
        LONG Flag = 0;
        Image->SetDrawMode(-1);
        Image->GetCacheFlag(&Flag);
        Drawn = Image->Draw(dc, &Result);
    }
    // The frame goes in as the room and comes out as the picture's extent: {10, 20, 210, 120} with
    // a picture of 150 by 100 becomes {10, 20, 160, 120}. If drawing does not return S_OK it stays
    // unchanged.
    if (Drawn == S_OK) {
        frame->right = frame->left + Width;
        frame->bottom = frame->top + Height;
    }
    return Drawn;
}
