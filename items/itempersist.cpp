// The item's persistence: its IPersistStream record (support/itemrecord.h)
// and the item files of SaveProps and LoadProps. A record says nothing about
// where it came from, so what only a same-process transfer may carry (the
// AutoDelete option and a content stream by reference) is taken only when
// the transfer table vouches for the stream being loaded.
#include "itemobj.h"
#include "persistvariant.h"
#include "streamonfile.h"
#include "taskcontrol.h"

#include "msxml/msxml.h"
#include "support/dispatch.h"
#include "support/filestream.h"
#include "support/itemrecord.h"
#include "support/itemtransfer.h"
#include "support/lvxinfoblock.h"
#include "support/lvxinfoprops.h"
#include "support/lvxinforead.h"
#include "support/objectstream.h"
#include "support/wstring.h"

#include "crt/crt.h"

#include <new>

namespace {

// The password of a user item lives only in memory.
constexpr DWORD UserPasswordProp = 0x10000100;
// The display name that, like a handle or a local file, makes an item not empty.
constexpr DWORD DisplayNameProp = 2;
// Room GetSizeMax keeps besides the info block.
constexpr ULONGLONG SizeMaxBase = 1092;

// Result codes of LoadProps and SaveProps.
constexpr LONG PropsFileMissing = -221;
constexpr LONG PropsNoDocument = -202;
constexpr LONG PropsOpenFailed = -210;
constexpr LONG PropsCreateFailed = -211;
constexpr LONG PropsReadFailed = -212;
constexpr LONG PropsLoadFailed = -204;
constexpr LONG PropsSaveFailed = -213;

// Whether the server-map store still has a map of the id.
bool StoreKnows(CItemObj* item, LONG id)
{
    IDispatch* Server = NULL;
    LONG Error = 0;
    if (FAILED(CItemObj::OpenServerMapById(id, &Server, item, &Error)) || Server == NULL)
        return false;
    Server->Release();
    return true;
}

// The instance id of the attached Server object, when the store still
// knows it; 0 otherwise.
DWORD AttachedServerMapId(CItemObj* item)
{
    IDispatch* Server = NULL;
    if (item->m_server == NULL || FAILED(item->m_server->QueryInterface(IID_IDispatch, (void**)&Server)))
        return 0;
    VARIANT Id;
    VariantInit(&Id);
    HRESULT Hr = Dispatch_GetProperty(Server, u"InstanceId", VT_I4, &Id);
    Server->Release();
    return Hr == S_OK && Id.lVal != 0 && StoreKnows(item, Id.lVal) ? (DWORD)Id.lVal : 0;
}

CTaskControlSettings* TaskSettings(CItemObj* item)
{
    return static_cast<CTaskControlSettings*>(static_cast<ITaskControlSettings*>(item->m_taskControlSettings));
}

// The item's record as it may leave the process: without the password.
HRESULT OutgoingInfo(const BYTE* block, std::vector<BYTE>& info)
{
    BYTE* Copy = NULL;
    HRESULT Hr = LvxInfo_Copy(block, &Copy);
    if (FAILED(Hr))
        return Hr;
    LvxInfo_RemoveProp(&Copy, UserPasswordProp);
    info.assign(Copy, Copy + LvxInfoBlock_Size(Copy));
    GlobalFree(Copy);
    return S_OK;
}

// The record of a related item, saved apart; an empty payload for none.
HRESULT SaveRelated(CItemObj* item, DWORD flags, std::vector<BYTE>& payload)
{
    payload.clear();
    if (item == NULL || CItemObj::IsEmptyItem(item))
        return S_OK;
    HGLOBAL Block = NULL;
    ULONG Size = 0;
    // Its own failure leaves its slot empty.
    if (FAILED(LvSaveObjectToHGlobal(static_cast<IItemObj*>(item), (flags & ItemSaveSameProcess) | ItemSaveNoRelated,
                                     &Block, &Size)))
        return S_OK;
    const BYTE* At = (const BYTE*)GlobalLock(Block);
    payload.assign(At, At + Size);
    GlobalUnlock(Block);
    GlobalFree(Block);
    return S_OK;
}

HRESULT StreamOfBytes(const std::vector<BYTE>& bytes, IStream** out)
{
    HRESULT Hr = CreateStreamOnHGlobal(NULL, TRUE, out);
    if (FAILED(Hr))
        return Hr;
    ULONG Written = 0;
    LARGE_INTEGER Zero = {};
    if ((!bytes.empty() && (FAILED(Hr = (*out)->Write(bytes.data(), (ULONG)bytes.size(), &Written)) ||
                            Written != bytes.size())) ||
        FAILED(Hr = (*out)->Seek(Zero, STREAM_SEEK_SET, NULL))) {
        (*out)->Release();
        *out = NULL;
        return FAILED(Hr) ? Hr : E_OUTOFMEMORY;
    }
    return S_OK;
}

// A related item made again from its record, bound to the same server map
// as its owner; NULL when it proves empty.
HRESULT LoadRelated(CItemObj* owner, const std::vector<BYTE>& payload, bool sameProcess, CItemObj** slot)
{
    if (payload.empty())
        return S_OK;
    if (*slot == NULL) {
        *slot = new (std::nothrow) CItemObj();
        if (*slot == NULL || (*slot)->m_infoBlock == NULL) {
            if (*slot != NULL)
                (*slot)->Release();
            *slot = NULL;
            return E_OUTOFMEMORY;
        }
        (*slot)->m_serverMapId = owner->m_serverMapId;
    }
    IStream* Stream = NULL;
    HRESULT Hr = StreamOfBytes(payload, &Stream);
    if (SUCCEEDED(Hr)) {
        Hr = CItemObj::LoadFromStream(*slot, Stream, true, sameProcess);
        Stream->Release();
    }
    if (SUCCEEDED(Hr) && CItemObj::IsEmptyItem(*slot)) {
        (*slot)->Release();
        *slot = NULL;
    }
    return Hr;
}

// The arguments of LoadProps and SaveProps: Result cleared, Storage a
// file name, and whether it names an XML file.
HRESULT PropsFile(const VARIANT& storage, LONG* result, const WCHAR** name, bool* xml)
{
    if (result == NULL)
        return E_POINTER;
    *result = 0;
    if (storage.vt != VT_BSTR || storage.bstrVal == NULL)
        return E_INVALIDARG;
    *name = storage.bstrVal;
    size_t Length = SysStringLen(storage.bstrVal);
    *xml = Length >= 4 && _wcsnicmp(storage.bstrVal + Length - 4, u".xml", 4) == 0;
    return S_OK;
}

// A failed LoadProps or SaveProps: the code in Result and the operation
// status, the system's error in LVErrorCode when there is one.
HRESULT PropsFailed(CItemObj* item, LONG code, HRESULT error, bool setError, LONG* result)
{
    if (setError)
        item->m_errorCode = error;
    item->m_operationStatus = code;
    *result = code;
    return S_FALSE;
}

}  // namespace

bool CItemObj::IsEmptyItem(CItemObj* item)
{
    if (item->m_infoBlock == NULL)
        return true;
    LvxBlockReader Reader(item->m_infoBlock);
    DWORD Handle = 0;
    if (Reader.U32(LvxAtId, Handle) && Handle != 0)
        return false;
    WString Text;
    if (LvxInfo_GetPropertyText(item->m_infoBlock, ItemPropName, Text) == 0 && !Text.IsEmpty())
        return false;
    return !(LvxInfo_GetPropertyText(item->m_infoBlock, DisplayNameProp, Text) == 0 && !Text.IsEmpty());
}

HRESULT CItemObj::GetClassID(CLSID* pClassID)
{
    if (pClassID == NULL)
        return E_POINTER;
    *pClassID = CLSID_ItemObj;
    return S_OK;
}

HRESULT CItemObj::Load(IStream* pStm)
{
    if (pStm == NULL)
        return E_POINTER;
    return LoadFromStream(this, pStm, true, ItemTransfer_TakeRecord(pStm));
}

HRESULT CItemObj::Save(IStream* pStm, BOOL fClearDirty)
{
    if (pStm == NULL)
        return E_POINTER;
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    DWORD Flags = (DWORD)fClearDirty == ItemSaveAllBits ? 1 : (DWORD)fClearDirty;
    ItemRecord Record;
    Record.Options = m_options;
    Record.ServerMapId = (DWORD)(m_serverMapId != 0 ? m_serverMapId : AttachedServerMapId(this));
    Record.GatewayMode = m_gatewayMode;
    HRESULT Hr = ComError_Guard([&]() -> HRESULT {
        HRESULT Result = OutgoingInfo(m_infoBlock, Record.Info);
        if (FAILED(Result))
            return Result;
        if (!(Flags & ItemSaveNoRelated) && (m_viewItem != NULL || m_compoundContainer != NULL || m_referrerItem != NULL)) {
            Record.HasRelated = true;
            SaveRelated(m_viewItem, Flags, Record.Slots[ItemSlotView]);
            SaveRelated(m_compoundContainer, Flags, Record.Slots[ItemSlotContainer]);
            SaveRelated(m_referrerItem, Flags, Record.Slots[ItemSlotReferrer]);
        }
        if (!(Flags & ItemSaveNoContent)) {
            if (!m_contentsPath.IsEmpty())
                Record.Path = m_contentsPath.Get();
            IStream* Content = NULL;
            if (m_contentsObject != NULL &&
                FAILED(m_contentsObject->QueryInterface(IID_IStream, (void**)&Content)))
                Content = NULL;
            IStream* FileStream = NULL;
            if (Content != NULL && Record.Path.empty() && (Flags & ItemSaveSameProcess)) {
                // A file stream of this library travels as its file's name;
                // any other (another module's file stream too) by its number
                // in the transfer table.
                if (SUCCEEDED(Content->QueryInterface(ItemStreamOwnIid(), (void**)&FileStream)) &&
                    FileStream != NULL) {
                    const WCHAR* Name = static_cast<items::CStreamOnFile*>(FileStream)->GetPath();
                    Record.Path = Name != NULL ? Name : u"";
                    Record.ContentHandle = ItemContentInFile;
                    FileStream->Release();
                } else {
                    Record.ContentHandle = ItemTransfer_AddContent(Content);
                    if (Record.ContentHandle == 0) {
                        Content->Release();
                        return E_OUTOFMEMORY;
                    }
                }
                Content->Release();
                Content = NULL;
            }
            Record.Content = Content;
        }
        if (m_data.vt != VT_EMPTY) {
            Result = PersistVariant(&m_data).SaveToBlock(Record.Data);
            if (FAILED(Result))
                return Result;
        }
        if (m_taskControlSettings != NULL)
            Record.TaskSettings = TaskSettings(this)->SaveToBlock();
        if ((Flags & ItemSaveErrorReport) && m_errorReport != NULL) {
            HGLOBAL Block = NULL;
            ULONG Size = 0;
            if (FAILED(Result = LvSaveObjectToHGlobal(m_errorReport, Flags, &Block, &Size)))
                return Result;
            const BYTE* At = (const BYTE*)GlobalLock(Block);
            Record.ErrorReport.assign(At, At + Size);
            GlobalUnlock(Block);
            GlobalFree(Block);
        }
        return S_OK;
    });
    if (FAILED(Hr))
        return Hr;
    Hr = ItemRecord_Write(Record, pStm, (Flags & ItemSaveAtPosition) != 0);
    // A record on global memory saved for this process's worker is what
    // lets that worker's load take its options and content whole.
    if (SUCCEEDED(Hr) && (Flags & ItemSaveSameProcess))
        ItemTransfer_AddRecord(pStm);
    return Hr;
}

HRESULT CItemObj::GetSizeMax(ULARGE_INTEGER* pcbSize)
{
    if (pcbSize == NULL)
        return E_POINTER;
    pcbSize->QuadPart = LvxInfoBlock_Size(m_infoBlock) + SizeMaxBase;
    return S_OK;
}

HRESULT CItemObj::LoadFromStream(CItemObj* item, IStream* stream, bool fromStart, bool sameProcess)
{
    ItemRecord Record;
    HRESULT Hr = ItemRecord_Read(stream, fromStart, sameProcess, Record);
    if (FAILED(Hr))
        return Hr;
    return ComError_Guard([&]() -> HRESULT {
        item->m_gatewayMode = Record.GatewayMode;
        if (Record.ServerMapId != 0)
            item->m_serverMapId = (LONG)Record.ServerMapId;
        else if (item->m_serverMapId != 0 && !StoreKnows(item, item->m_serverMapId))
            item->m_serverMapId = 0;
        // Only the process's own worker may be told to delete a file.
        item->m_options = sameProcess ? Record.Options : Record.Options & ~ItemOptAutoDelete;
        LONG Status = 0;
        HRESULT Result = SetInfoBlock(item, &Status, Record.Info.data());
        if (Result != S_OK)
            return Status == ERROR_OUTOFMEMORY ? E_OUTOFMEMORY : Result;
        if (Record.HasRelated) {
            if (FAILED(Result = LoadRelated(item, Record.Slots[ItemSlotView], sameProcess, &item->m_viewItem)) ||
                FAILED(Result = LoadRelated(item, Record.Slots[ItemSlotContainer], sameProcess,
                                            &item->m_compoundContainer)) ||
                FAILED(Result = LoadRelated(item, Record.Slots[ItemSlotReferrer], sameProcess, &item->m_referrerItem)))
                return Result;
        }
        if (!Record.Path.empty() && !item->m_contentsPath.Assign(Record.Path.c_str()))
            return E_OUTOFMEMORY;
        if (Record.Content != NULL) {
            if (item->m_contentsObject != NULL)
                item->m_contentsObject->Release();
            item->m_contentsObject = Record.Content;
            Record.Content = NULL;
        }
        if (!Record.Data.empty()) {
            VariantClear(&item->m_data);
            if (FAILED(Result = PersistVariant(&item->m_data).LoadFromBlock((ULONG)Record.Data.size(),
                                                                            Record.Data.data())))
                return Result;
        }
        if (!Record.ErrorReport.empty()) {
            if (item->m_errorReport == NULL) {
                IDispatch* Report = NULL;
                if (FAILED(Result = item->get_ErrorReportObject(&Report)))
                    return Result;
                if (Report != NULL)
                    Report->Release();
            }
            IStream* Part = NULL;
            if (item->m_errorReport != NULL && SUCCEEDED(Result = StreamOfBytes(Record.ErrorReport, &Part))) {
                Result = LvLoadObjectFromStream(Part, (ULONG)Record.ErrorReport.size(), item->m_errorReport);
                Part->Release();
            }
            if (FAILED(Result))
                return Result;
        }
        if (!Record.TaskSettings.empty()) {
            IDispatch* Made = NULL;
            if (item->m_taskControlSettings == NULL && FAILED(Result = item->get_TaskControlSettings(&Made)))
                return Result;
            if (Made != NULL)
                Made->Release();
            IStream* Part = NULL;
            if (FAILED(Result = StreamOfBytes(Record.TaskSettings, &Part)))
                return Result;
            Result = TaskSettings(item)->LoadFromStream(Part, (ULONG)Record.TaskSettings.size());
            Part->Release();
            if (FAILED(Result))
                return Result;
        }
        return S_OK;
    });
}

HRESULT CItemObj::LoadProps(VARIANT Storage, VARIANT Params, LONG* Result)
{
    const WCHAR* Name = NULL;
    bool Xml = false;
    HRESULT Checked = PropsFile(Storage, Result, &Name, &Xml);
    if (FAILED(Checked))
        return Checked;
    auto Fail = [&](LONG code, HRESULT error, bool setError) { return PropsFailed(this, code, error, setError, Result); };
    if (GetFileAttributesW(Name) == INVALID_FILE_ATTRIBUTES)
        return Fail(PropsFileMissing, S_OK, false);
    IXMLDOMDocument* Document = NULL;
    HRESULT Hr;
    if (Xml && FAILED(Hr = CoCreateInstance(CLSID_DOMDocument, NULL, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                                            (void**)&Document)))
        return Fail(PropsNoDocument, Hr, true);
    LONG Code = 0;
    auto* File = new (std::nothrow) items::CStreamOnFile();
    if (File == NULL) {
        Code = PropsNoDocument;
        Hr = E_OUTOFMEMORY;
    } else if (FAILED(Hr = File->Open(Name, items::StreamFileRead))) {
        Code = PropsOpenFailed;
    } else {
        STATSTG Stat = {};
        BYTE* Whole = NULL;
        if (FAILED(Hr = File->Stat(&Stat, STATFLAG_NONAME)) || Stat.cbSize.QuadPart == 0 ||
            Stat.cbSize.QuadPart > 0xFFFFFFFF) {
            Code = PropsReadFailed;
        } else if (FAILED(Hr = Stream_ReadAll(File, (ULONG)Stat.cbSize.QuadPart, &Whole))) {
            Code = Hr == E_OUTOFMEMORY ? PropsNoDocument : PropsReadFailed;
        } else {
            GlobalFree(Whole);
            LARGE_INTEGER Zero = {};
            File->Seek(Zero, STREAM_SEEK_SET, NULL);
            if (Xml) {
                IPersistStreamInit* Persist = NULL;
                if (FAILED(Hr = Document->QueryInterface(IID_IPersistStreamInit, (void**)&Persist))) {
                    File->Release();
                    Document->Release();
                    return Hr;
                }
                Hr = Persist->Load(File);
                Persist->Release();
                IDispatch* Loaded = NULL;
                if (Hr == S_OK && SUCCEEDED(Hr = Document->QueryInterface(IID_IDispatch, (void**)&Loaded))) {
                    Hr = put_XMLDOM(Loaded);
                    Loaded->Release();
                } else if (SUCCEEDED(Hr)) {
                    Hr = E_FAIL;
                }
            } else {
                Hr = Load(File);
            }
            if (FAILED(Hr))
                Code = PropsLoadFailed;
        }
    }
    if (File != NULL)
        File->Release();
    if (Document != NULL)
        Document->Release();
    if (Code != 0)
        return Fail(Code, Hr, true);
    return S_OK;
}

HRESULT CItemObj::SaveProps(VARIANT Storage, VARIANT Params, LONG* Result)
{
    const WCHAR* Name = NULL;
    bool Xml = false;
    HRESULT Hr = PropsFile(Storage, Result, &Name, &Xml);
    if (FAILED(Hr))
        return Hr;
    LONG Code = 0;
    IXMLDOMDocument* Probe = NULL;
    if (Xml) {
        if (FAILED(Hr = CoCreateInstance(CLSID_DOMDocument, NULL, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                                         (void**)&Probe)))
            Code = PropsNoDocument;
        else
            Probe->Release();
    }
    auto* File = Code == 0 ? new (std::nothrow) items::CStreamOnFile() : NULL;
    if (Code == 0 && File == NULL) {
        Code = PropsNoDocument;
        Hr = E_OUTOFMEMORY;
    } else if (Code == 0 && FAILED(Hr = File->Create(Name, items::StreamFileRead | items::StreamFileWrite))) {
        Code = PropsCreateFailed;
    } else if (Code == 0) {
        if (Xml) {
            IDispatch* Document = NULL;
            IPersistStreamInit* Persist = NULL;
            if (SUCCEEDED(Hr = get_XMLDOM(&Document)) &&
                SUCCEEDED(Hr = Document->QueryInterface(IID_IPersistStreamInit, (void**)&Persist)) &&
                SUCCEEDED(Hr = Persist->Save(File, FALSE)))
                Hr = File->Commit(0);
            if (Persist != NULL)
                Persist->Release();
            if (Document != NULL)
                Document->Release();
        } else if (SUCCEEDED(Hr = Save(File, 0))) {
            Hr = File->Commit(0);
        }
        if (FAILED(Hr))
            Code = PropsSaveFailed;
        // The file is made when the stream closes: a file that cannot be
        // written there is one that could not be created.
        else if (FAILED(Hr = File->Close()))
            Code = PropsCreateFailed;
    }
    if (File != NULL)
        File->Release();
    return Code != 0 ? PropsFailed(this, Code, Hr, true, Result) : S_OK;
}
