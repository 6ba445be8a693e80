// The item's persistence: its IPersistStream record (support/itemrecord.h)
// and the item files of SaveProps and LoadProps. A record says nothing about
// where it came from, so what only a same-process transfer may carry (the
// AutoDelete option and a content stream by reference) is taken only when
// the transfer table vouches for the stream being loaded.
#include "items/itembinding.h"
#include "items/itemfields.h"
#include "items/itemobj.h"
#include "items/itempersist.h"
#include "items/persistvariant.h"
#include "items/memorystreamonfile.h"
#include "items/taskcontrol.h"

#include "msxml/msxml.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/filestream.h"
#include "support/records/itemrecord.h"
#include "support/records/itemtransfer.h"
#include "support/records/lvxinfoblock.h"
#include "support/records/lvxinfoprops.h"
#include "support/records/lvxinforead.h"
#include "support/objectstream.h"
#include "support/variantholder.h"
#include "support/wstring.h"

#include "crt/crt.h"

#include <new>

namespace {

// The display name that, like a handle or a local file, makes an item not empty.
constexpr DWORD DisplayNameProp = 2;
// Room GetSizeMax keeps besides the info block.
constexpr ULONGLONG SizeMaxBase = 1092;

// Result codes of LoadProps and SaveProps.
constexpr LONG PropsFileMissing = -221;
// Also reported by LoadProps and SaveProps when memory is short.
constexpr LONG PropsNoDocument = -202;
constexpr LONG PropsOpenFailed = -210;
constexpr LONG PropsCreateFailed = -211;
// Covers a file that cannot be read, an empty one and one larger than 0xFFFFFFFF bytes.
constexpr LONG PropsReadFailed = -212;
constexpr LONG PropsLoadFailed = -204;
constexpr LONG PropsSaveFailed = -213;

// Whether the server-map store still has a map of the id.
bool StoreKnows(CItemObj* item, LONG id)
{
    LvComPtr<IDispatch> Server;
    LONG Error = 0;
    return SUCCEEDED(OpenServerMapById(id, Server.Put(), item, &Error)) && Server;
}

// The instance id of the attached Server object, when the store still
// knows it; 0 otherwise.
DWORD AttachedServerMapId(CItemObj* item)
{
    LvComPtr<IDispatch> Server;
    if (item->m_server == NULL || FAILED(item->m_server->QueryInterface(IID_IDispatch, Server.PutVoid())))
        return 0;
    LvVariant Id;
    HRESULT Hr = Dispatch_GetProperty(Server.Get(), u"InstanceId", VT_I4, Id.Put());
    Server.Reset();
    // The property must come back with exactly S_OK, and an id whose map has left the store counts
    // as 0, so no dead id enters a record.
    return Hr == S_OK && Id.Value.lVal != 0 && StoreKnows(item, Id.Value.lVal) ? (DWORD)Id.Value.lVal : 0;
}

CTaskControlSettings* TaskSettings(CItemObj* item)
{
    // The cast down to the class is unchecked, so m_taskControlSettings must be set. Save tests it
    // first, and LoadFromStream has the getter make it.
    return static_cast<CTaskControlSettings*>(static_cast<ITaskControlSettings*>(item->m_taskControlSettings));
}

// The item's record as it may leave the process: without the password.
HRESULT OutgoingInfo(const BYTE* block, std::vector<BYTE>& info)
{
    // The password is taken out of a copy, so the item in use keeps its own. The size is read
    // after the removal.
    BYTE* Copy = NULL;
    LV_RETURN_IF_FAILED(LvxInfo_Copy(block, &Copy));
    LvxInfo_RemoveProp(&Copy, ItemPropUserPassword);
    info.assign(Copy, Copy + LvxInfoBlock_Size(Copy));
    GlobalFree(Copy);
    return S_OK;
}

// The record of a related item, saved apart; an empty payload for none.
HRESULT SaveRelated(CItemObj* item, DWORD flags, std::vector<BYTE>& payload)
{
    payload.clear();
    if (item == NULL || IsEmptyItem(item))
        return S_OK;
    // Of the caller's flags only ItemSaveSameProcess is passed on. ItemSaveNoRelated is added so
    // that a related item leaves out its own view, container and referrer items; without it, two
    // items that refer to each other would save one another without end.
    HGLOBAL Block = NULL;
    ULONG Size = 0;
    // Its own failure leaves its slot empty.
    if (FAILED(LvSaveObjectToHGlobal(static_cast<IItemObj*>(item), (flags & ItemSaveSameProcess) | ItemSaveNoRelated,
                                     &Block, &Size)))
        return S_OK;
    const BYTE* At = (const BYTE*)GlobalLock(Block);
    payload.assign(At, At + Size);
    GlobalUnlock(Block);
    // The payload is a copy: the related record's stream, entered for a
    // same-process load that never comes, leaves the table with its memory.
    LvComPtr<IStream> Entered;
    // FALSE leaves the memory to this function, so the stream has to be released before GlobalFree
    // takes the block away.
    if (SUCCEEDED(CreateStreamOnHGlobal(Block, FALSE, Entered.Put())))
        ItemTransfer_TakeRecord(Entered.Get());
    Entered.Reset();
    GlobalFree(Block);
    return S_OK;
}

HRESULT StreamOfBytes(const std::vector<BYTE>& bytes, IStream** out)
{
    *out = NULL;
    LvComPtr<IStream> Stream;
    HRESULT Hr = S_OK;
    LV_RETURN_IF_FAILED(CreateStreamOnHGlobal(NULL, TRUE, Stream.Put()));
    ULONG Written = 0;
    LARGE_INTEGER Zero = {};
    // A write that succeeds but stores fewer bytes than asked is reported as E_OUTOFMEMORY. The
    // seek puts the reader at the first byte; without it a load would begin behind the data.
    if ((!bytes.empty() && (FAILED(Hr = Stream->Write(bytes.data(), (ULONG)bytes.size(), &Written)) ||
                            Written != bytes.size())) ||
        FAILED(Hr = Stream->Seek(Zero, STREAM_SEEK_SET, NULL)))
        return FAILED(Hr) ? Hr : E_OUTOFMEMORY;
    *out = Stream.Detach();
    return S_OK;
}

// A related item made again from its record, bound to the same server map
// as its owner; NULL when it proves empty.
HRESULT LoadRelated(CItemObj* owner, const std::vector<BYTE>& payload, bool sameProcess, CItemObj** slot)
{
    if (payload.empty())
        return S_OK;
    // An item already in the slot is loaded over and keeps its server map id for now; just a new
    // one takes the owner's. An empty payload, handled above, leaves the slot as it is.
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
    LvComPtr<IStream> Stream;
    // This stream is made here and was not entered in the transfer table, so the table cannot
    // vouch for it. The related record takes over the verdict reached for the record that contains
    // it.
    HRESULT Hr = StreamOfBytes(payload, Stream.Put());
    if (SUCCEEDED(Hr))
        Hr = LoadFromStream(*slot, Stream.Get(), true, sameProcess);
    if (SUCCEEDED(Hr) && IsEmptyItem(*slot)) {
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
    // The last four characters decide, in either case: "a.XML" is an XML file, "axml" is not. The
    // name handed out is the caller's own string, not a copy.
    size_t Length = SysStringLen(storage.bstrVal);
    *xml = Length >= 4 && _wcsnicmp(storage.bstrVal + Length - 4, u".xml", 4) == 0;
    return S_OK;
}

// A failed LoadProps or SaveProps: the code in Result and the operation
// status, the system's error in LVErrorCode when there is one.
HRESULT PropsFailed(CItemObj* item, LONG code, HRESULT error, bool setError, LONG* result)
{
    // Without setError the item's earlier error code stays. The return is S_FALSE, a success code,
    // so a caller has to look at Result to notice the failure.
    if (setError)
        item->m_errorCode = error;
    item->m_operationStatus = code;
    *result = code;
    return S_FALSE;
}

}  // namespace

bool IsEmptyItem(CItemObj* item)
{
    if (item->m_infoBlock == NULL)
        return true;
    // One of three things makes an item not empty: a handle number other than 0, a text in
    // ItemPropName or a display name. SaveRelated skips empty items and LoadRelated drops them.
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
    // The lookup also takes the stream's entry out of the transfer table, so one save vouches for
    // one load.
    return LoadFromStream(this, pStm, true, ItemTransfer_TakeRecord(pStm));
}

HRESULT CItemObj::Save(IStream* pStm, BOOL fClearDirty)
{
    if (pStm == NULL)
        return E_POINTER;
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    // The BOOL parameter carries the ItemSave flag bits. ItemSaveAllBits is read as 1, not as a
    // set of flags.
    DWORD Flags = (DWORD)fClearDirty == ItemSaveAllBits ? 1 : (DWORD)fClearDirty;
    ItemRecord Record;
    Record.Options = m_options;
    // The item's own id wins; the attached Server object is asked only when that id is 0.
    Record.ServerMapId = (DWORD)(m_serverMapId != 0 ? m_serverMapId : AttachedServerMapId(this));
    Record.GatewayMode = m_gatewayMode;
    // The record is gathered completely before ItemRecord_Write touches pStm, so a failure in here
    // leaves the stream unwritten.
    HRESULT Hr = ComError_Guard([&]() -> HRESULT {
        LV_RETURN_IF_FAILED(OutgoingInfo(m_infoBlock, Record.Info));
        // HasRelated is set as soon as one of the items is there, even if its slot then stays
        // empty because the item is empty or could not be saved.
        if (!(Flags & ItemSaveNoRelated) && (m_viewItem != NULL || m_compoundContainer != NULL || m_referrerItem != NULL)) {
            Record.HasRelated = true;
            SaveRelated(m_viewItem, Flags, Record.Slots[ItemSlotView]);
            SaveRelated(m_compoundContainer, Flags, Record.Slots[ItemSlotContainer]);
            SaveRelated(m_referrerItem, Flags, Record.Slots[ItemSlotReferrer]);
        }
        if (!(Flags & ItemSaveNoContent)) {
            if (!m_contentsPath.IsEmpty())
                Record.Path = m_contentsPath.Get();
            LvComPtr<IStream> Content;
            if (m_contentsObject != NULL &&
                FAILED(m_contentsObject->QueryInterface(IID_IStream, Content.PutVoid())))
                Content.Reset();
            // A reference to the content means something only inside this process, and a contents
            // path already names the content, so both conditions must hold before the stream is
            // replaced by a name or number.
            if (Content && Record.Path.empty() && (Flags & ItemSaveSameProcess)) {
                // A file stream of this library travels as its file's name;
                // any other (another module's file stream too) by its number
                // in the transfer table.
                LvComPtr<IStream> FileStream;
                // Answering to this interface id marks the stream as this library's own class,
                // which is what makes the cast below valid.
                if (SUCCEEDED(Content.As(ItemStreamOwnIid(), &FileStream)) && FileStream) {
                    const WCHAR* Name = static_cast<items::CMemoryStreamOnFile*>(FileStream.Get())->GetPath();
                    Record.Path = Name != NULL ? Name : u"";
                    Record.ContentHandle = ItemContentInFile;
                } else {
                    Record.ContentHandle = ItemTransfer_AddContent(Content.Get());
                    LV_RETURN_HR_IF(E_OUTOFMEMORY, Record.ContentHandle == 0);
                }
                Content.Reset();
            }
            // The record takes over the reference. It gets NULL when there was no stream or when
            // the content went by name or number above.
            Record.Content = Content.Detach();
        }
        if (m_data.vt != VT_EMPTY)
            LV_RETURN_IF_FAILED(PersistVariant(&m_data).SaveToBlock(Record.Data));
        if (m_taskControlSettings != NULL)
            Record.TaskSettings = TaskSettings(this)->SaveToBlock();
        // The report is saved only on request, and the caller's flags go to it unchanged.
        if ((Flags & ItemSaveErrorReport) && m_errorReport != NULL) {
            HGLOBAL Block = NULL;
            ULONG Size = 0;
            LV_RETURN_IF_FAILED(LvSaveObjectToHGlobal(m_errorReport, Flags, &Block, &Size));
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
    // An info block of 5000 bytes gives 6092.
    pcbSize->QuadPart = LvxInfoBlock_Size(m_infoBlock) + SizeMaxBase;
    return S_OK;
}

HRESULT LoadFromStream(CItemObj* item, IStream* stream, bool fromStart, bool sameProcess)
{
    ItemRecord Record;
    // The whole record is read before the item is touched, so one that cannot be read leaves the
    // item as it was.
    LV_RETURN_IF_FAILED(ItemRecord_Read(stream, fromStart, sameProcess, Record));
    return ComError_Guard([&]() -> HRESULT {
        item->m_gatewayMode = Record.GatewayMode;
        // An id in the record is taken without asking the store. With 0 in the record, the item
        // keeps its present id as long as the store still knows it.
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
        // This has to follow the server map id above, which LoadRelated hands to the items it
        // makes.
        if (Record.HasRelated) {
            if (FAILED(Result = LoadRelated(item, Record.Slots[ItemSlotView], sameProcess, &item->m_viewItem)) ||
                FAILED(Result = LoadRelated(item, Record.Slots[ItemSlotContainer], sameProcess,
                                            &item->m_compoundContainer)) ||
                FAILED(Result = LoadRelated(item, Record.Slots[ItemSlotReferrer], sameProcess, &item->m_referrerItem)))
                return Result;
        }
        if (!Record.Path.empty() && !item->m_contentsPath.Assign(Record.Path.c_str()))
            return E_OUTOFMEMORY;
        // The item takes over the record's reference. Clearing Record.Content keeps the record
        // from holding a reference that is now the item's.
        if (Record.Content != NULL) {
            if (item->m_contentsObject != NULL)
                item->m_contentsObject->Release();
            item->m_contentsObject = Record.Content;
            Record.Content = NULL;
        }
        if (!Record.Data.empty()) {
            // The old value is released first, because the load writes into the same VARIANT. A
            // record without data leaves the old value in place.
            VariantClear(&item->m_data);
            if (FAILED(Result = PersistVariant(&item->m_data).LoadFromBlock((ULONG)Record.Data.size(),
                                                                            Record.Data.data())))
                return Result;
        }
        if (!Record.ErrorReport.empty()) {
            // The getter is called for its effect of filling m_errorReport; Report merely holds
            // the reference it returns. The member is tested again before it is loaded into.
            if (item->m_errorReport == NULL) {
                LvComPtr<IDispatch> Report;
                LV_RETURN_IF_FAILED(item->get_ErrorReportObject(Report.Put()));
            }
            LvComPtr<IStream> Part;
            if (item->m_errorReport != NULL && SUCCEEDED(Result = StreamOfBytes(Record.ErrorReport, Part.Put())))
                Result = LvLoadObjectFromStream(Part.Get(), (ULONG)Record.ErrorReport.size(), item->m_errorReport);
            LV_RETURN_IF_FAILED(Result);
        }
        if (!Record.TaskSettings.empty()) {
            LvComPtr<IDispatch> Made;
            // As with the error report, the getter is called to fill the member that TaskSettings
            // casts below.
            if (item->m_taskControlSettings == NULL)
                LV_RETURN_IF_FAILED(item->get_TaskControlSettings(Made.Put()));
            LvComPtr<IStream> Part;
            LV_RETURN_IF_FAILED(StreamOfBytes(Record.TaskSettings, Part.Put()));
            LV_RETURN_IF_FAILED(TaskSettings(item)->LoadFromStream(Part.Get(), (ULONG)Record.TaskSettings.size()));
        }
        return S_OK;
    });
}

HRESULT CItemObj::LoadProps(VARIANT Storage, VARIANT Params, LONG* Result)
{
    const WCHAR* Name = NULL;
    bool Xml = false;
    LV_RETURN_IF_FAILED(PropsFile(Storage, Result, &Name, &Xml));
    auto Fail = [&](LONG code, HRESULT error, bool setError) { return PropsFailed(this, code, error, setError, Result); };
    // A missing file sets the result code but leaves LVErrorCode alone.
    if (GetFileAttributesW(Name) == INVALID_FILE_ATTRIBUTES)
        return Fail(PropsFileMissing, S_OK, false);
    LvComPtr<IXMLDOMDocument> Document;
    HRESULT Hr;
    // The parser is made before the file is opened, so its absence is reported as -202 whatever
    // state the file is in.
    if (Xml && FAILED(Hr = CoCreateInstance(CLSID_DOMDocument, NULL, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                                            Document.PutVoid())))
        return Fail(PropsNoDocument, Hr, true);
    LONG Code = 0;
    LvComPtr<items::CMemoryStreamOnFile> File;
    File.Attach(new (std::nothrow) items::CMemoryStreamOnFile());
    if (!File) {
        Code = PropsNoDocument;
        Hr = E_OUTOFMEMORY;
    } else if (FAILED(Hr = File->Open(Name, items::StreamFileRead))) {
        Code = PropsOpenFailed;
    } else {
        STATSTG Stat = {};
        BYTE* Whole = NULL;
        // Stream_ReadAll takes a 32-bit size: a file of 0x100000000 bytes would be cut to 0, so
        // larger sizes are refused here.
        if (FAILED(Hr = File->Stat(&Stat, STATFLAG_NONAME)) || Stat.cbSize.QuadPart == 0 ||
            Stat.cbSize.QuadPart > 0xFFFFFFFF) {
            Code = PropsReadFailed;
        } else if (FAILED(Hr = Stream_ReadAll(File.Get(), (ULONG)Stat.cbSize.QuadPart, &Whole))) {
            Code = Hr == E_OUTOFMEMORY ? PropsNoDocument : PropsReadFailed;
        } else {
            // The bytes were read just to prove that the file is readable, which keeps a read
            // failure (-212) apart from a load failure (-204). The real load starts again from the
            // first byte.
            GlobalFree(Whole);
            LARGE_INTEGER Zero = {};
            File->Seek(Zero, STREAM_SEEK_SET, NULL);
            if (Xml) {
                LvComPtr<IPersistStreamInit> Persist;
                LV_RETURN_IF_FAILED(Document.As(IID_IPersistStreamInit, &Persist));
                Hr = Persist->Load(File.Get());
                Persist.Reset();
                LvComPtr<IDispatch> Loaded;
                // The parser must answer exactly S_OK. Another success code, such as S_FALSE,
                // becomes E_FAIL below so that it counts as a failed load.
                if (Hr == S_OK && SUCCEEDED(Hr = Document.As(IID_IDispatch, &Loaded))) {
                    Hr = put_XMLDOM(Loaded.Get());
                } else if (SUCCEEDED(Hr)) {
                    Hr = E_FAIL;
                }
            } else {
                // This new stream has no entry in the transfer table, so the record is loaded as a
                // foreign one and the AutoDelete option is dropped.
                Hr = Load(File.Get());
            }
            if (FAILED(Hr))
                Code = PropsLoadFailed;
        }
    }
    File.Reset();
    Document.Reset();
    if (Code != 0)
        return Fail(Code, Hr, true);
    return S_OK;
}

HRESULT CItemObj::SaveProps(VARIANT Storage, VARIANT Params, LONG* Result)
{
    const WCHAR* Name = NULL;
    bool Xml = false;
    HRESULT Hr = PropsFile(Storage, Result, &Name, &Xml);
    LV_RETURN_IF_FAILED(Hr);
    LONG Code = 0;
    if (Xml) {
        // Probe is not used for the saving. It shows that a parser can be made before Create is
        // called on the file.
        LvComPtr<IXMLDOMDocument> Probe;
        if (FAILED(Hr = CoCreateInstance(CLSID_DOMDocument, NULL, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                                         Probe.PutVoid())))
            Code = PropsNoDocument;
    }
    LvComPtr<items::CMemoryStreamOnFile> File;
    if (Code == 0)
        File.Attach(new (std::nothrow) items::CMemoryStreamOnFile());
    if (Code == 0 && !File) {
        Code = PropsNoDocument;
        Hr = E_OUTOFMEMORY;
    } else if (Code == 0 && FAILED(Hr = File->Create(Name, items::StreamFileRead | items::StreamFileWrite))) {
        Code = PropsCreateFailed;
    } else if (Code == 0) {
        // Outside XML the record is saved with flags 0: related items and content go in, content
        // is not passed by reference, and the error report stays out.
        if (Xml) {
            LvComPtr<IDispatch> Document;
            LvComPtr<IPersistStreamInit> Persist;
            if (SUCCEEDED(Hr = get_XMLDOM(Document.Put())) && SUCCEEDED(Hr = Document.As(IID_IPersistStreamInit, &Persist)) &&
                SUCCEEDED(Hr = Persist->Save(File.Get(), FALSE)))
                Hr = File->Commit(0);
        } else if (SUCCEEDED(Hr = Save(File.Get(), 0))) {
            Hr = File->Commit(0);
        }
        if (FAILED(Hr))
            Code = PropsSaveFailed;
        // The file is made when the stream closes: a file that cannot be
        // written there is one that could not be created.
        else if (FAILED(Hr = File->Close()))
            Code = PropsCreateFailed;
    }
    File.Reset();
    // Result needs no write on success, since PropsFile has already set it to 0.
    return Code != 0 ? PropsFailed(this, Code, Hr, true, Result) : S_OK;
}
