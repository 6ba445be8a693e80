// LVDownload: the item's content fetched into its local file (a document,
// a web address, download data such as a thumbnail, a collection as a
// folder tree, a content element), and the small operations on the local
// file the other operations share.
#include "items/downloadhelpers.h"
#include "items/itemcompound.h"
#include "items/itemdownload.h"
#include "items/itemfields.h"
#include "items/itemfind.h"
#include "items/itemframe.h"
#include "items/itemnotices.h"
#include "items/itemtask.h"
#include "items/itemtexts.h"
#include "items/itemupload.h"
#include "items/localworkfile.h"
#include "items/pathtests.h"
#include "items/uploadhelper.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/wstring.h"

#include <string>

// The folder before the last backslash (a bare drive with its
// backslash) and the name after it; both empty without a backslash.
static HRESULT SplitLocalFile(CItemObj* item, WString& folder, WString& name);

static int IsUsableContentsItem(CItemObj* contentsItem);

namespace {
constexpr LONG DataDownload = 1;
constexpr LONG ThumbnailData = 3;
constexpr LONG RenditionFlags = 0x4004;
constexpr LONG ElementFlags = 0x4008;
constexpr LONG PlainElementDownload = 0x20000000;
constexpr LONG WithHelper = 0x40000000;
constexpr LONG EditHandOver = (LONG)0x80000000;
constexpr LONG MailParts = 0x10;
constexpr DWORD OptFirstContents = 0x1000;
constexpr DWORD OptInheritContentsFile = 0x2000000;
constexpr LONG ClassNameHandle = -2;

// The reply's length and content type become the item's.
void TakeReplyFacts(CItemObj* item, IGatewayHandler* handler)
{
    LvComPtr<IServerResponse> Reply;
    if (FAILED(handler->get_ServerResponse(Reply.Put())) || Reply.Get() == NULL)
        return;
    LONG Length = -1;
    if (SUCCEEDED(Reply->get_ContentLength(&Length)) && Length != -1)
        item->put_Length(Length);
    LvBstr Type;
    if (SUCCEEDED(Reply->get_ContentType(Type.Put())) && SysStringLen(Type.Get()) != 0)
        item->put_MimeType(Type.Get());
}

// A thumbnail must arrive as an image with a length.
bool ReplyIsImage(IGatewayHandler* handler)
{
    LvComPtr<IServerResponse> Reply;
    if (FAILED(handler->get_ServerResponse(Reply.Put())) || Reply.Get() == NULL)
        return false;
    LONG Length = -1;
    LvBstr Type;
    Reply->get_ContentLength(&Length);
    Reply->get_ContentType(Type.Put());
    return Length != -1 && Type.Get() != NULL && SysStringLen(Type.Get()) >= 6 &&
           _wcsnicmp(Type.Get(), u"image/", 6) == 0;
}

BSTR NewText(const std::u16string& text) { return SysAllocStringLen(text.data(), (UINT)text.size()); }

HRESULT DownloadUrl(CItemObj* item, IGatewayHandler* handler, LONG* status)
{
    LvBstr Url, Local;
    Local.Attach(NewText(LvLocalFileOf(item)));
    item->get_URL(Url.Put());
    BeginGatewayRequest(handler, item);
    HRESULT Hr = LvGuardedRequest(status, [&]() {
        HRESULT Made = handler->InitiateGet(Url.Get(), NULL, NULL, Local.Get(), status);
        if (SUCCEEDED(Made) && *status == 0)
            Made = handler->AwaitCompletion(status);
        return Made;
    });
    EndGatewayRequest(item, handler);
    if (SUCCEEDED(Hr) && *status == 0)
        TakeReplyFacts(item, handler);
    return Hr;
}

HRESULT DownloadData(CItemObj* item, IGatewayHandler* handler, LONG flags, LONG* status)
{
    LONG Handle = LvItemNumber(item, &CItemObj::get_HandleNum);
    if (LvIsCustomType(LvItemNumber(item, &CItemObj::get_TypeNum))) {
        LvBstr Text;
        item->get_Handle(Text.Put());
        handler->put_LVObjectHandle(Text.Get());
        Text.Reset();
        Handle = ClassNameHandle;
    }
    WString Title;
    GetStringProp(item, ItemPropTitle, Title);
    LvBstr Local, Name;
    Local.Attach(NewText(LvLocalFileOf(item)));
    Name.Attach(SysAllocString(Title.GetText()));
    LONG Kind = (LONG)((DWORD)flags >> 16);
    BeginGatewayRequest(handler, item);
    HRESULT Hr = LvGuardedRequest(status, [&]() {
        HRESULT Made =
            handler->InitiateDownload(DataDownload, Handle, Kind, Local.Get(), Name.Get(), NULL, NULL, NULL, status);
        if (SUCCEEDED(Made) && *status == 0)
            Made = handler->AwaitCompletion(status);
        return Made;
    });
    EndGatewayRequest(item, handler);
    Local.Reset();
    Name.Reset();
    if (SUCCEEDED(Hr) && *status == 0 && Kind == ThumbnailData && !ReplyIsImage(handler)) {
        item->m_errorCode = LVOSTR_E_FAIL;
        return E_FAIL;
    }
    return Hr;
}

// The item's own content by the handler's Download; a collection into the
// folder of its local file, which it keeps.
HRESULT DownloadContent(CItemObj* item, IGatewayHandler* handler, LONG flags, LONG base, LONG* status,
                        DownloadHelper* helper)
{
    if (base == 19)
        flags |= MailParts;
    BeginGatewayRequest(handler, item);
    HRESULT Hr = LvGuardedRequest(status, [&]() {
        if (base != 2)
            return handler->Download(flags, static_cast<IItemObj*>(item), NULL, status);
        int Normalised = ForceProgressNormalisation(item, handler);
        WString Folder, Name;
        WString Saved;
        GetStringProp(item, ItemPropName, Saved);
        SplitLocalFile(item, Folder, Name);
        PutStringProp(item, Folder.GetText(), ItemPropName);
        LvBstr File;
        File.Attach(SysAllocString(Name.GetText()));
        HRESULT Made = handler->Download(flags, static_cast<IItemObj*>(item), File.Get(), status);
        File.Reset();
        PutStringProp(item, Saved.IsEmpty() ? NULL : Saved.GetText(), ItemPropName);
        RestoreProgressNormalisation(handler, Normalised);
        return Made;
    });
    if (SUCCEEDED(Hr) && *status == 0) {
        BuildResultListFromHandleList(item, handler, false, false);
        LONG Left = 0;
        if (helper != NULL)
            Hr = helper->PostProcess(&Left);
        if (Left != 0 && Left != HelperNoPlugin && item->m_operationStatus == 0)
            *status = item->m_operationStatus = LVOSTR_PARTIALSUCCESS;
    }
    EndGatewayRequest(item, handler);
    return Hr;
}
}  // namespace

HRESULT CItemObj::LVDownload(LONG lFlags, LONG* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    if (IsTaskRunning(this)) {
        *pRes = LVOSTR_E_BUSY;
        return S_FALSE;
    }
    LONG Type = LvItemNumber(this, &CItemObj::get_TypeNum);
    LONG Handle = LvItemNumber(this, &CItemObj::get_HandleNum);
    bool Local = !LvLocalFileOf(this).empty();
    if (Type == 11 || Type == 18) {
        if (lFlags == 0 && Handle == 0 && Local)
            lFlags = 0x4000;
        bool Fits = Type == 11 ? (lFlags & ~RenditionFlags) == 0
                               : lFlags == PlainElementDownload || lFlags == 0x4000 || lFlags == 0x8;
        if (!Fits) {
            *pRes = LVOSTR_E_BADPARAM;
            return S_FALSE;
        }
        lFlags |= Type == 11 ? 0x4 : ElementFlags;
    }
    RaiseOpen();
    if (lFlags & EditHandOver) {
        if (Type == 3)
            return WaitForEditHandOver(this, pRes);
        *pRes = LVOSTR_E_BADPARAM;
        return S_FALSE;
    }
    VARIANT Argument;
    VariantInit(&Argument);
    Argument.vt = VT_I4;
    Argument.lVal = lFlags;
    HRESULT Tasked = S_OK;
    if (LvTaskContext::RunOperationTask(this, LvTaskDownload, &Argument, ItemCaptionDownload, pRes, &Tasked))
        return Tasked;
    if (m_options & OptFirstContents) {
        CItemObj* First = GetFirstContentsItem();
        if (First != NULL && IsUsableContentsItem(First)) {
            ShareStatusObjects(this, First);
            PutStringProp(First, LvLocalFileOf(this).c_str(), ItemPropName);
            return First->LVDownload(lFlags, pRes);
        }
    }
    LvComPtr<IGatewayHandler> Handler;
    LONG Code = LvOperationHandler(this, ItemCaptionDownload, Handler.Put());
    if (Code != 0) {
        *pRes = Code;
        return S_FALSE;
    }
    MakeLocalWorkFile(this, false);
    LONG Base = LvItemNumber(this, &CItemObj::get_BaseTypeNum);
    if (Base == 0)
        Base = Type;
    LONG& Status = *pRes;
    Status = 0;
    HRESULT Hr;
    if (Base == 7) {
        Hr = DownloadUrl(this, Handler.Get(), &Status);
    } else if (Base == 18 && (lFlags & PlainElementDownload)) {
        BeginGatewayRequest(Handler.Get(), this);
        Hr = LvGuardedRequest(&Status, [&]() { return Handler->Download(lFlags, static_cast<IItemObj*>(this), NULL, &Status); });
        if (SUCCEEDED(Hr) && Status == 0)
            TakeReplyFacts(this, Handler.Get());
        EndGatewayRequest(this, Handler.Get());
    } else if ((lFlags & 0xFFFF) == DataDownload) {
        Hr = DownloadData(this, Handler.Get(), lFlags, &Status);
    } else {
        DownloadHelper* Helper = NULL;
        Hr = S_OK;
        if ((lFlags & WithHelper) || Base == 19) {
            Hr = LvChooseDownloadHelper(this, Handler.Get(), Base, &Helper, &Status);
            if (Hr == S_OK && Helper != NULL)
                Hr = Helper->PreProcess(&Status);
        }
        if (Hr == S_OK)
            Hr = DownloadContent(this, Handler.Get(), lFlags & ~WithHelper, Base, &Status, Helper);
        delete Helper;
    }
    Handler.Reset();
    return LvRequestResult(Hr, Status);
}

HRESULT PutLocalFile(const WCHAR* path, CItemObj* item) { return PutStringProp(item, path, ItemPropName); }

static HRESULT SplitLocalFile(CItemObj* item, WString& folder, WString& name)
{
    folder.Clear();
    name.Clear();
    WString Path;
    if (GetStringProp(item, ItemPropName, Path) != 0)
        return S_FALSE;
    std::u16string Text = Path.GetText();
    size_t Last = Text.rfind(u'\\');
    if (Last == std::u16string::npos)
        return S_OK;
    std::u16string Folder = Text.substr(0, Last);
    if (Folder.size() == 2 && Folder[1] == u':')
        Folder += u'\\';
    folder.Assign(Folder.c_str());
    name.Assign(Text.c_str() + Last + 1);
    return S_OK;
}

int GetLocalFileSize(CItemObj* item, bool check, ULONGLONG* size)
{
    std::u16string Path = LvLocalFileOf(item);
    if (!Path.empty() && !check)
        return 0;
    if (LvFileExists(Path.c_str())) {
        if (size == NULL)
            return 0;
        HANDLE File = CreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, NULL);
        if (File == INVALID_HANDLE_VALUE)
            return 1;
        DWORD High = 0;
        DWORD Low = GetFileSize(File, &High);
        CloseHandle(File);
        *size = ((ULONGLONG)High << 32) | Low;
        return 0;
    }
    if ((item->m_options & OptInheritContentsFile) && size != NULL) {
        CItemObj* Owner = item->GetContentsOwner();
        if (Owner != NULL && Owner != item && GetLocalFileSize(Owner, true, size) == 0) {
            InheritLocalFile(Owner, item);
            return 0;
        }
    }
    return 1;
}

int LocalFolderMissing(CItemObj* item) { return LvIsFolderPath(LvLocalFileOf(item).c_str()) ? 0 : 1; }

static int IsUsableContentsItem(CItemObj* contentsItem)
{
    if (contentsItem->m_infoBlock == NULL)
        return 0;
    if (LvItemNumber(contentsItem, &CItemObj::get_HandleNum) != 0)
        return 1;
    LONG Type = LvItemNumber(contentsItem, &CItemObj::get_TypeNum);
    return (Type == 11 || Type == 18) && !LvLocalFileOf(contentsItem).empty() ? 1 : 0;
}

int ForceProgressNormalisation(CItemObj* workerItem, IGatewayHandler* handler)
{
    if (!(workerItem->m_options & ItemOptWorkerCopy) || workerItem->m_taskContext == NULL ||
        !(workerItem->m_taskContext->Flags & LvTaskHasStatusUI))
        return 0;
    LvComPtr<IGatewaySettings> Settings;
    if (FAILED(handler->get_GatewaySettings(Settings.Put())) || Settings.Get() == NULL)
        return 0;
    LONG Before = 0;
    Settings->get_NormalizeNotifiedProgress(&Before);
    Settings->put_NormalizeNotifiedProgress(1);
    return Before ? 2 : 1;
}

void RestoreProgressNormalisation(IGatewayHandler* handler, int value)
{
    if (value == 0)
        return;
    LvComPtr<IGatewaySettings> Settings;
    if (SUCCEEDED(handler->get_GatewaySettings(Settings.Put())) && Settings.Get() != NULL)
        Settings->put_NormalizeNotifiedProgress(value == 2 ? 1 : 0);
}
