// The abstract, thumbnail and picture of an item, filled on demand: the
// abstract and the thumbnail asked of the server, pictures made of image
// files by the outside picture object. Temporary files go once the
// picture is made, whatever happened.
#include "items/imageobject.h"
#include "items/itemfields.h"
#include "items/itemfind.h"
#include "items/itemframe.h"
#include "items/itemoperations.h"
#include "items/itemtexts.h"
#include "items/pathtests.h"
#include "items/tempfiles.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/lvsupcore.h"
#include "support/records/lvxinfoblock.h"
#include "support/texthelpers.h"
#include "support/wstring.h"

#include <string>

namespace {

// Abstracts and thumbnails came with server version 2.1; 0 is a server
// that names no version.
constexpr DWORD FirstVersionWithAbstracts = 0x20001;
constexpr LONG ThumbnailDownload = 1;
constexpr LONG ThumbnailData = 3;

bool TooOld(IGatewayHandler* handler)
{
    DWORD Version = LvGatewayVersionNumber(handler);
    return Version != 0 && Version < FirstVersionWithAbstracts;
}

// The item's handler for an abstract or thumbnail: S_OK with it, E_FAIL
// (reported) without one, E_NOTIMPL for a server too old for them.
HRESULT RequestHandler(CItemObj* item, UINT caption, IGatewayHandler** handler)
{
    if (LvOperationHandler(item, caption, handler) != 0)
        return E_FAIL;
    if (TooOld(*handler)) {
        (*handler)->Release();
        *handler = NULL;
        return E_NOTIMPL;
    }
    return S_OK;
}

// A picture of the file by the outside picture object, into target only
// when it was made (the old one released).
HRESULT MakePicture(const WCHAR* file, LONG mode, IDispatch** target)
{
    LvComPtr<IImageObject> Image;
    HRESULT Hr = CoCreateInstance(CLSID_ImageObject, NULL, CLSCTX_INPROC_SERVER, IID_IImageObject, Image.PutVoid());
    if (FAILED(Hr))
        return Hr;
    LvBstr Path;
    Path.Attach(SysAllocString(file));
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Path.Get());
    LONG Status = -1;
    Hr = Image->LoadImageFile(Path.Get(), mode, &Status);
    Path.Reset();
    if (SUCCEEDED(Hr) && Status != 0)
        Hr = E_FAIL;
    LvComPtr<IDispatch> Picture;
    if (SUCCEEDED(Hr))
        Hr = Image->GetPicture(Picture.Put());
    if (SUCCEEDED(Hr) && !Picture)
        Hr = E_FAIL;
    LV_RETURN_IF_FAILED(Hr);
    if (*target != NULL)
        (*target)->Release();
    *target = Picture.Detach();
    return S_OK;
}

// The extension of a URL's last path segment with its dot, ".tmp" when it
// has none. The URL comes from the server: only letters and digits make
// an extension, so that the name stays one file of the Cache folder.
std::u16string UrlExtension(const WCHAR* url)
{
    std::u16string Text(url != NULL ? url : u"");
    size_t End = Text.find_first_of(u"?#");
    if (End != std::u16string::npos)
        Text.resize(End);
    size_t Slash = Text.find_last_of(u'/');
    std::u16string Segment = Slash == std::u16string::npos ? Text : Text.substr(Slash + 1);
    size_t Dot = Segment.find_last_of(u'.');
    if (Dot == std::u16string::npos || Dot + 1 == Segment.size() || Segment.size() - Dot > 16)
        return u".tmp";
    for (size_t At = Dot + 1; At < Segment.size(); At++) {
        char16_t C = Segment[At];
        if (!((C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z') || (C >= u'0' && C <= u'9')))
            return u".tmp";
    }
    return Segment.substr(Dot);
}

}  // namespace

// The image kind of the item's MIME type: 4 JPEG or TIFF, 3 GIF, 2 BMP, 1
// any other image; E_INVALIDARG for no image, E_FAIL without a type.
static HRESULT IsImage(CItemObj* item, int* kind)
{
    *kind = 0;
    LvBstr Type;
    LV_RETURN_HR_IF(E_FAIL, FAILED(item->get_MimeType(Type.Put())) || Type.Get() == NULL);
    std::u16string Lower(Type.Get());
    Type.Reset();
    for (char16_t& C : Lower)
        if (C >= u'A' && C <= u'Z')
            C = char16_t(C - u'A' + u'a');
    if (Lower == u"image/jpeg" || Lower == u"image/tiff")
        *kind = 4;
    else if (Lower == u"image/gif")
        *kind = 3;
    else if (Lower == u"image/bmp")
        *kind = 2;
    else if (Lower.find(u"image/") != std::u16string::npos)
        *kind = 1;
    else
        return E_INVALIDARG;
    return S_OK;
}

// The abstract of a document from the server: E_NOTIMPL from servers
// before version 2.1.
static HRESULT LoadAbstract(CItemObj* item)
{
    if (item->m_infoBlock == NULL)
        return E_UNEXPECTED;
    LONG Type = LvItemNumber(item, &CItemObj::get_TypeNum);
    if (Type != 3 && Type != 4)
        return E_INVALIDARG;
    LvComPtr<IGatewayHandler> Handler;
    HRESULT Hr = RequestHandler(item, ItemCaptionLoadProps, Handler.Put());
    if (FAILED(Hr))
        return Hr;
    // The handler hands the item a record of the abstract alone: the
    // record held before comes back with the abstract put into it, or a
    // loaded document would lose all its other properties.
    BYTE* Kept = NULL;
    LV_RETURN_IF_FAILED(LvxInfo_Copy(item->m_infoBlock, &Kept));
    LONG Status = 0;
    BeginGatewayRequest(Handler.Get(), item);
    Hr = LvGuardedRequest(&Status, [&]() {
        return Handler->GetProps(0, (LONG)ItemPropAbstract, static_cast<IItemObj*>(item), &Status);
    });
    EndGatewayRequest(item, Handler.Get());
    WString Text;
    bool Answered = item->m_infoBlock != NULL && GetStringProp(item, ItemPropAbstract, Text) == 0;
    if (item->m_infoBlock != NULL)
        GlobalFree(item->m_infoBlock);
    item->m_infoBlock = Kept;
    if (Answered)
        PutStringProp(item, Text.GetText() != NULL ? Text.GetText() : u"", ItemPropAbstract);
    item->m_operationStatus = Status;
    if (Status == LVOSTR_E_BADLINK)
        ReportError(item, Status, ItemCaptionLoadProps, ItemTextGatewayFault);
    return Hr;
}

// The thumbnail of a document from the server as the item's picture:
// E_NOTIMPL from servers before version 2.1.
static HRESULT LoadThumbnail(CItemObj* item)
{
    if (item->m_infoBlock == NULL)
        return E_UNEXPECTED;
    LONG Type = LvItemNumber(item, &CItemObj::get_TypeNum);
    if (Type != 3 && Type != 4)
        return E_INVALIDARG;
    LvComPtr<IGatewayHandler> Handler;
    HRESULT Hr = RequestHandler(item, ItemCaptionLoadThumbnail, Handler.Put());
    if (FAILED(Hr))
        return Hr;
    int Kind = 0;
    Hr = IsImage(item, &Kind);
    if (FAILED(Hr))
        return Hr;

    WString Name, Title;
    GetStringProp(item, ItemPropTitle, Name);
    const WCHAR* Format = StringTable_Get(&LvsupModuleCore.StringCache, LvsupModuleCore.ResourceModule,
                                          Name.IsEmpty() ? ItemTextThumbnailOfUnknown : ItemTextThumbnailOf);
    if (Format != NULL)
        Title.Format(Format, Name.GetText());
    LvBstr File, TitleText(Title.GetText() != NULL ? Title.GetText() : u"");
    File.Attach(LvNewItemListFileName(u".THUMB"));
    LV_RETURN_HR_IF(E_OUTOFMEMORY, File.Get() == NULL || TitleText.Get() == NULL);
    LONG Handle = LvItemNumber(item, &CItemObj::get_HandleNum);
    LONG Status = 0;
    BeginGatewayRequest(Handler.Get(), item);
    Hr = LvGuardedRequest(&Status, [&]() {
        HRESULT Made = Handler->InitiateDownload(ThumbnailDownload, Handle, ThumbnailData, File.Get(), TitleText.Get(),
                                                   NULL, NULL, NULL, &Status);
        if (SUCCEEDED(Made) && Status == 0)
            Made = Handler->AwaitCompletion(&Status);
        return Made;
    });
    EndGatewayRequest(item, Handler.Get());
    item->m_operationStatus = Status;
    if (Status == LVOSTR_E_BADLINK)
        ReportError(item, Status, ItemCaptionLoadThumbnail, ItemTextGatewayFault);
    if (SUCCEEDED(Hr) && Status == 0)
        Hr = MakePicture(File.Get(), ImageObjectThumbnail, &item->m_thumbnail);
    DeleteFileW(File.Get());
    File.Reset();
    TitleText.Reset();
    return LvRequestResult(Hr, Status);
}

HRESULT LvLoadPictureFromUrl(IDispatch** picture, CItemObj* item, const WCHAR* url)
{
    LvComPtr<IGatewayHandler> Handler;
    if (LvOperationHandler(item, ItemCaptionLoadThumbnail, Handler.Put()) != 0)
        return E_FAIL;
    if (!(item->m_options & ItemOptReload)) {
        std::u16string Local = LvLocalFileOf(item);
        if (Local.empty() || !LvFileExists(Local.c_str()))
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        return MakePicture(Local.c_str(), ImageObjectPicture, picture);
    }
    item->m_options &= ~ItemOptReload;
    WString Name;
    WCHAR Path[TempNameChars];
    if (!Name.Format(u"PIC-%X-%X%s", (unsigned)GetCurrentProcessId(), (unsigned)GetCurrentThreadId(),
                     UrlExtension(url).c_str()) ||
        LvCachePath(Path, Name.GetText()) == 0)
        return E_OUTOFMEMORY;
    LvBstr Address, File;
    Address.Attach(SysAllocString(url));
    File.Attach(SysAllocString(Path));
    LV_RETURN_HR_IF(E_OUTOFMEMORY, Address.Get() == NULL || File.Get() == NULL);
    LONG Status = 0;
    BeginGatewayRequest(Handler.Get(), item);
    HRESULT Hr = LvGuardedRequest(&Status, [&]() {
        HRESULT Made = Handler->InitiateGet(Address.Get(), NULL, NULL, File.Get(), &Status);
        if (SUCCEEDED(Made) && Status == 0)
            Made = Handler->AwaitCompletion(&Status);
        LONG Bytes = 0, Percent = 0, Result = 0;
        if (SUCCEEDED(Made) && Status == 0)
            Made = Handler->GetTransferInfo(&Bytes, &Percent, &Result);
        return Made;
    });
    EndGatewayRequest(item, Handler.Get());
    item->m_operationStatus = Status;
    if (Status == LVOSTR_E_BADLINK)
        ReportError(item, Status, ItemCaptionLoadThumbnail, ItemTextGatewayFault);
    if (SUCCEEDED(Hr) && Status == 0)
        Hr = MakePicture(Path, ImageObjectPicture, picture);
    DeleteFileW(Path);
    Address.Reset();
    File.Reset();
    return LvRequestResult(Hr, Status);
}

HRESULT CItemObj::get_Abstract(BSTR* pVal)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pVal));
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    WString Text;
    int Found = GetStringProp(this, ItemPropAbstract, Text);
    if (Found != 0 && LvItemNumber(this, &CItemObj::get_HandleNum) != 0) {
        LoadAbstract(this);
        Found = GetStringProp(this, ItemPropAbstract, Text);
    }
    *pVal = SysAllocString(Text.GetText() != NULL ? Text.GetText() : u"");
    if (*pVal == NULL)
        return E_OUTOFMEMORY;
    return Found == 0 ? S_OK : S_FALSE;
}

HRESULT CItemObj::get_Thumbnail(IDispatch** pVal)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pVal));
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    int Kind = 0;
    if (FAILED(IsImage(this, &Kind))) {
        // Whatever is no picture shows its icon.
        HRESULT Hr = get_Icon(0, 0, pVal);
        return FAILED(Hr) ? Hr : S_FALSE;
    }
    if ((m_options & ItemOptReload) && m_thumbnail != NULL) {
        m_thumbnail->Release();
        m_thumbnail = NULL;
    }
    HRESULT Hr = S_OK;
    if (m_thumbnail == NULL)
        Hr = LoadThumbnail(this);
    if (m_thumbnail == NULL)
        return FAILED(Hr) || Hr == S_FALSE ? Hr : E_FAIL;
    m_thumbnail->AddRef();
    *pVal = m_thumbnail;
    return S_OK;
}

HRESULT CItemObj::get_Picture(IDispatch** pVal)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pVal));
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    int Kind = 0;
    HRESULT Hr = IsImage(this, &Kind);
    if (FAILED(Hr))
        return Hr;
    LvBstr Url;
    Hr = get_URL(Url.Put());
    if (SUCCEEDED(Hr) && (Url.Get() == NULL || *Url.Get() == 0))
        Hr = E_FAIL;
    if (SUCCEEDED(Hr))
        Hr = LvLoadPictureFromUrl(pVal, this, Url.Get());
    return Hr;
}
