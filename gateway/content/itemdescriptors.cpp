/*
 * Keeps the list parsed from a reply, either in a stream or in a named file, and turns it into an
 * item enumerator on request. StorageMedium says which of the two holds the list: a parser fills
 * it, get_Enumerator loads from it, and PrepareItems then adjusts the items for schemas and
 * queries. The parsed handle tells the parsers whether a reply was already handled, so Clear or
 * Reset has to run between replies. CopyToFile brings a file into the current medium, and
 * SaveStreamToFile writes the list out again.
 */
#include "gateway/content/itemdescriptors.h"

#include "gateway/base/gatewaysettings.h"
#include "gateway/content/itemlibrary.h"

#include "support/comptr.h"
#include "support/comreference.h"
#include "support/filestream.h"
#include "support/fileutil.h"

#include <new>

namespace {

// The file-medium copies: the whole of one file over another. FALSE when
// either cannot be had or the copy fails.
BOOL CopyListFile(const WCHAR* from, const WCHAR* to)
{
    LvComPtr<CStreamOnFile> Source;
    Source.Attach(new (std::nothrow) CStreamOnFile);
    LvComPtr<CStreamOnFile> Target;
    Target.Attach(new (std::nothrow) CStreamOnFile);
    // The target is created only after the source was opened, so a missing source doesn't leave an
    // existing target emptied.
    BOOL Done = Source.Get() != NULL && Target.Get() != NULL && SUCCEEDED(Source->Open(from, StreamRead)) &&
                SUCCEEDED(Target->Create(to, 0));
    if (Done) {
        STATSTG Stat = {};
        ULARGE_INTEGER Read = {}, Written = {};
        // The two byte counts are compared because a copy can end early, for instance on a full
        // disk, without the target holding the whole list.
        Done = SUCCEEDED(Source->Stat(&Stat, STATFLAG_NONAME)) &&
               SUCCEEDED(Source->CopyTo(Target.Get(), Stat.cbSize, &Read, &Written)) && Read.QuadPart == Written.QuadPart;
    }
    return Done;
}

BOOL FileSizeOf(const WCHAR* path, DWORD* size)
{
    // The size is read from the directory entry, so the file needn't be opened. *size is written
    // only when the file is found.
    WIN32_FIND_DATAW Found;
    HANDLE Search = FindFirstFileW(path, &Found);
    if (Search == INVALID_HANDLE_VALUE)
        return FALSE;
    FindClose(Search);
    *size = Found.nFileSizeLow;
    return TRUE;
}

HRESULT Rewind(IStream* stream)
{
    LARGE_INTEGER Zero;
    Zero.QuadPart = 0;
    return stream->Seek(Zero, STREAM_SEEK_SET, NULL);
}

}  // namespace

void ResponseParseState::Reset(CItemDescriptorArray* array, BOOL schema)
{
    // Prepares the array for a parse and keeps the stream, the file name and the medium, so the
    // parser still knows where its output goes. The handle becomes -1 here, while Clear sets it to
    // 0.
    array->ListSize = 0;
    array->ParsedResultType = 0;
    array->ParsedResultHandle = -1;
    array->ReturnableHitCount = -1;
    SysFreeString(array->ErrorDescription);
    array->ErrorDescription = NULL;
    array->SchemaResult = schema;
}

CItemDescriptorArray::~CItemDescriptorArray()
{
    // Clear doesn't touch the error text, the enumerator or the server, so these are released
    // separately.
    Clear();
    SysFreeString(ErrorDescription);
    SetResultEnumerator(NULL);
    SetServer(NULL);
}

HRESULT CItemDescriptorArray::get_StorageMedium(LVX_STGMEDIUM* value)
{
    if (value == NULL)
        return E_POINTER;
    *value = StorageMedium;
    return S_OK;
}

HRESULT CItemDescriptorArray::put_StorageMedium(LVX_STGMEDIUM value)
{
    StorageMedium = value;
    return S_OK;
}

HRESULT CItemDescriptorArray::get_File(BSTR* value)
{
    if (value == NULL)
        return E_POINTER;
    *value = SysAllocString(ListFile.c_str());
    return *value != NULL ? S_OK : E_OUTOFMEMORY;
}

HRESULT CItemDescriptorArray::put_File(BSTR value)
{
    ListFile = value != NULL ? value : u"";
    // Naming a file also selects the file medium, and an empty name takes the choice back to
    // unknown. put_StorageMedium changes only the medium and leaves the name.
    StorageMedium = ListFile.empty() ? STGMEDIUM_UNKNOWN : STGMEDIUM_FILE;
    return S_OK;
}

HRESULT CItemDescriptorArray::get_ErrorDescription(BSTR* value)
{
    // A missing description is returned as an empty string, so NULL comes back only when the
    // allocation fails.
    if (value == NULL)
        return E_POINTER;
    *value = SysAllocString(ErrorDescription != NULL ? ErrorDescription : u"");
    return *value != NULL ? S_OK : E_OUTOFMEMORY;
}

HRESULT CItemDescriptorArray::get_ReturnableHitCount(LONG* value)
{
    if (value == NULL)
        return E_POINTER;
    *value = ReturnableHitCount;
    return S_OK;
}

HRESULT CItemDescriptorArray::get_ParamEnumerator(IUnknown** value)
{
    static const IID IID_IEnumDisp = {0x85D689E2, 0xA77C, 0x4EB8, {0x88, 0x82, 0xB0, 0x22, 0x0A, 0xE0, 0xF4, 0x81}};
    if (value == NULL)
        return E_POINTER;
    *value = NULL;
    // There is an enumerator only after a query parsed in enumeration mode; for other lists the
    // call fails and *value stays NULL.
    if (ResultEnumerator == NULL)
        return E_FAIL;
    return ResultEnumerator->QueryInterface(IID_IEnumDisp, (void**)value);
}

HRESULT CItemDescriptorArray::PrepareItems(IDispatch* enumerator)
{
    // A schema list needs only its options set and is finished here, before any of the query
    // steps.
    if (SchemaResult)
        return ItemLibrary_ForEachItem(enumerator, [](IDispatch* Item) {
            return ItemLibrary_PutLong(Item, u"Options", (LONG)0x80008000);
        });
    // Without a result enumerator the list didn't come from an enumerated query, and its items
    // stay as loaded.
    if (ResultEnumerator == NULL)
        return S_OK;
    // The first item of a query enumeration is the query itself.
    HRESULT Hr = ItemLibrary_Call(enumerator, u"reset", DISPATCH_METHOD, {}, NULL);
    LvComPtr<IDispatch> First;
    LONG End = 0;
    VARIANT EndOut, FirstOut;
    VariantInit(&EndOut);
    VariantInit(&FirstOut);
    // The by-reference variants point at the locals, so the call writes straight into End and
    // First. They own nothing and need no VariantClear.
    EndOut.vt = VT_BYREF | VT_I4;
    EndOut.byref = &End;
    FirstOut.vt = VT_BYREF | VT_DISPATCH;
    FirstOut.byref = First.Put();
    if (SUCCEEDED(Hr))
        Hr = ItemLibrary_Call(enumerator, u"Next", DISPATCH_METHOD, {EndOut, FirstOut}, NULL);
    // An empty enumeration leaves First NULL, and there is nothing to remove.
    if (SUCCEEDED(Hr) && First) {
        LONG Removed = 0;
        VARIANT Item, RemovedOut;
        VariantInit(&Item);
        VariantInit(&RemovedOut);
        Item.vt = VT_DISPATCH;
        Item.pdispVal = First.Get();
        RemovedOut.vt = VT_BYREF | VT_I4;
        RemovedOut.byref = &Removed;
        Hr = ItemLibrary_Call(enumerator, u"RemoveItem", DISPATCH_METHOD, {Item, RemovedOut}, NULL);
    }
    First.Reset();
    if (FAILED(Hr) || Server == NULL)
        return Hr;
    VARIANT Options;
    Hr = ItemLibrary_Call(Server, u"Options", DISPATCH_PROPERTYGET, {}, &Options);
    if (FAILED(Hr) || FAILED(VariantChangeType(&Options, &Options, 0, VT_I4)))
        return FAILED(Hr) ? Hr : E_FAIL;
    // Two bits of the server's options are moved to other places: 0xC000 gives 0x10001, 0x4000
    // alone gives 0x1, and neither bit gives 0, which skips the mode change below.
    LONG Raise = ((Options.lVal & 0x4000) ? 0x1 : 0) | ((Options.lVal & 0x8000) ? 0x10000 : 0);
    IDispatch* BoundServer = Server;
    return ItemLibrary_ForEachItem(enumerator, [BoundServer, Raise](IDispatch* Item) {
        VARIANT ServerValue;
        VariantInit(&ServerValue);
        ServerValue.vt = VT_DISPATCH;
        ServerValue.pdispVal = BoundServer;
        HRESULT ItemHr = ItemLibrary_Call(Item, u"Server", DISPATCH_PROPERTYPUTREF, {ServerValue}, NULL);
        if (FAILED(ItemHr) || Raise == 0)
            return ItemHr;
        VARIANT Mode;
        ItemHr = ItemLibrary_Call(Item, u"LVGatewayMode", DISPATCH_PROPERTYGET, {}, &Mode);
        if (SUCCEEDED(ItemHr))
            ItemHr = VariantChangeType(&Mode, &Mode, 0, VT_I4);
        // The bits are added to the item's own mode, so those already set remain: 0x2 with a Raise
        // of 0x10001 becomes 0x10003.
        if (SUCCEEDED(ItemHr))
            ItemHr = ItemLibrary_PutLong(Item, u"LVGatewayMode", Mode.lVal | Raise);
        return ItemHr;
    });
}

BOOL CItemDescriptorArray::FindInterface(REFIID riid, void** out)
{
    if (riid == IID_IResponseItemList) {
        *out = static_cast<IResponseItemList*>(this);
        return TRUE;
    }
    return ItemDescriptorArrayBase::FindInterface(riid, out);
}

// Makes an item enumerator and loads it from the file or the stream. *value is set only at the
// end, so it stays NULL on an error. An S_FALSE from the load skips PrepareItems but still hands
// out the enumerator.
HRESULT CItemDescriptorArray::get_Enumerator(VARIANT Flags, IDispatch** value)
{
    if (value == NULL)
        return E_POINTER;
    *value = NULL;
    LONG FlagWord = Flags.vt == VT_I4 ? Flags.lVal : Flags.vt == VT_I2 ? Flags.iVal : 0;
    LvComPtr<IDispatch> Enumerator;
    HRESULT Hr;
    if (StorageMedium == STGMEDIUM_FILE) {
        if (ListFile.empty())
            return E_FAIL;
        Hr = ItemLibrary_Create(CLSID_ItemCat, Enumerator.Put());
        if (FAILED(Hr))
            return Hr;
        LONG Result = 0;
        VARIANT Path, ResultOut;
        VariantInit(&Path);
        VariantInit(&ResultOut);
        Path.vt = VT_BSTR;
        Path.bstrVal = SysAllocString(ListFile.c_str());
        ResultOut.vt = VT_BYREF | VT_I4;
        ResultOut.byref = &Result;
        Hr = ItemLibrary_Call(Enumerator.Get(), u"load", DISPATCH_METHOD, {ItemLibrary_Long(FlagWord), Path, ResultOut}, NULL);
        VariantClear(&Path);
        // On S_FALSE the detail is in Result. A positive value is taken as a Win32 code and
        // wrapped as an HRESULT, so 2 becomes 0x80070002; zero and negative values are used as
        // they are.
        if (Hr == S_FALSE)
            Hr = Result <= 0 ? (HRESULT)Result : (HRESULT)(((DWORD)Result & 0xFFFF) | 0x80070000);
        // A list file whose name contains QueryListFileName serves one enumeration: it is deleted
        // after the load and its name cleared, so a second call returns E_FAIL. With Result 2, the
        // Win32 code for a file not found, it is left alone.
        if (Result != 2 && ListFile.find(QueryListFileName) != std::u16string::npos) {
            DeleteFileW(ListFile.c_str());
            ListFile.clear();
        }
    } else {
        if (Stream == NULL)
            return E_FAIL;
        Hr = ItemLibrary_Create(CLSID_ItemCat, Enumerator.Put());
        if (FAILED(Hr))
            return Hr;
        // The flags are set before the load so that they are in place when the items are read.
        Hr = ItemLibrary_PutLong(Enumerator.Get(), u"flags", FlagWord);
        LvComPtr<IPersistStream> Persist;
        if (SUCCEEDED(Hr))
            Hr = Enumerator->QueryInterface(IID_IPersistStream, Persist.PutVoid());
        if (SUCCEEDED(Hr)) {
            // An earlier enumeration leaves the stream at its end, so it is rewound before each
            // load.
            Rewind(Stream);
            Hr = Persist->Load(Stream);
            Persist.Reset();
            // This error is softened to S_FALSE: the caller gets the enumerator, but its items
            // aren't prepared.
            if (Hr == E_UNEXPECTED)
                Hr = S_FALSE;
        }
        StorageMedium = STGMEDIUM_STREAM;
    }
    if (Hr == S_OK)
        Hr = PrepareItems(Enumerator.Get());
    if (FAILED(Hr))
        return Hr;
    *value = Enumerator.Detach();
    return Hr;
}

HRESULT CItemDescriptorArray::WriteToStream(IUnknown* object)
{
    if (Stream == NULL)
        return E_UNEXPECTED;
    // The stream is cut to zero first; otherwise a shorter list would keep the tail of the longer
    // one before it.
    ULARGE_INTEGER Empty;
    Empty.QuadPart = 0;
    HRESULT Hr = Stream->SetSize(Empty);
    if (SUCCEEDED(Hr))
        Hr = Rewind(Stream);
    LvComPtr<IPersistStream> Persist;
    if (SUCCEEDED(Hr))
        Hr = object->QueryInterface(IID_IPersistStream, Persist.PutVoid());
    if (SUCCEEDED(Hr)) {
        Hr = Persist->Save(Stream, FALSE);
        Persist.Reset();
    }
    STATSTG Stat = {};
    if (SUCCEEDED(Hr))
        Hr = Stream->Stat(&Stat, STATFLAG_NONAME);
    if (SUCCEEDED(Hr)) {
        // The size is taken from the stream after the save, and the stream is rewound so that the
        // next reader starts at the first byte.
        ListSize = Stat.cbSize.LowPart;
        Hr = Rewind(Stream);
    }
    return Hr;
}

void CItemDescriptorArray::ApplySettings(CGatewaySettings* settings)
{
    StorageMedium = settings->GetListStorageMedium();
    // The file name is taken over only for the file medium; with another medium the old name
    // stays.
    if (StorageMedium == STGMEDIUM_FILE)
        ListFile = settings->ListFile.GetText() != NULL ? settings->ListFile.GetText() : u"";
}

void CItemDescriptorArray::Clear()
{
    if (Stream != NULL)
        Stream->Release();
    Stream = NULL;
    StorageMedium = STGMEDIUM_UNKNOWN;
    ListSize = 0;
    // 0 marks the array as not parsed, which lets the parsers accept the next reply. The error
    // text, the enumerator, the server and the schema mark are kept.
    ParsedResultType = 0;
    ParsedResultHandle = 0;
    ReturnableHitCount = 0;
    ListFile.clear();
}

void CItemDescriptorArray::Reset()
{
    // Clear empties both values, so they are copied first and put back afterwards; the next list
    // then goes to the same place.
    std::u16string KeptFile = ListFile;
    LVX_STGMEDIUM KeptMedium = StorageMedium;
    Clear();
    ListFile = KeptFile;
    StorageMedium = KeptMedium;
}

void CItemDescriptorArray::TakeStream(IStream* stream, DWORD size)
{
    // The old stream is replaced and the medium switched together, so that get_Enumerator reads
    // the new list and not a file named earlier.
    Reference_Replace(Stream, stream);
    ListSize = size;
    StorageMedium = STGMEDIUM_STREAM;
}

void CItemDescriptorArray::SetResultEnumerator(IDispatch* enumerator) { Reference_Replace(ResultEnumerator, enumerator); }

void CItemDescriptorArray::SetServer(IDispatch* server) { Reference_Replace(Server, server); }

LONG CItemDescriptorArray::CopyToFile(const WCHAR* source)
{
    // An unknown medium is settled from the source path: for "C:\lists\a.xml" the folder is
    // "C:\lists", and if it exists the medium is the file when one is named, else the stream. A
    // name without a backslash leaves it unknown, and the result is LVOSTR_NOCHANGE.
    if (StorageMedium == STGMEDIUM_UNKNOWN && source != NULL && source[0] != 0) {
        std::u16string Folder = source;
        size_t Slash = Folder.find_last_of(u'\\');
        Folder = Slash == std::u16string::npos ? u"" : Folder.substr(0, Slash);
        if (!Folder.empty() && File_IsDirectory(Folder.c_str()))
            StorageMedium = ListFile.empty() ? STGMEDIUM_STREAM : STGMEDIUM_FILE;
    }
    if (StorageMedium == STGMEDIUM_STREAM) {
        if (Stream != NULL)
            Stream->Release();
        Stream = NULL;
        ListSize = 0;
        LvComPtr<CStreamOnFile> File;
        File.Attach(new (std::nothrow) CStreamOnFile);
        if (File.Get() == NULL)
            return LVOSTR_E_SYSRES;
        HRESULT Hr = File->Open(source, StreamRead);
        HGLOBAL Block = NULL;
        if (SUCCEEDED(Hr) && FAILED(File->ReadAllToGlobal(&Block)))
            Block = NULL;
        File.Reset();
        // A file that can't be opened gives LVOSTR_E_OPENFILE. One that opens but can't be read
        // leaves Block NULL and ends below with LVOSTR_E_SYSRES.
        if (FAILED(Hr))
            return LVOSTR_E_OPENFILE;
        // With TRUE the stream owns the block once it is made, so the block is freed here only
        // when the stream couldn't be created.
        if (Block == NULL || FAILED(CreateStreamOnHGlobal(Block, TRUE, &Stream))) {
            if (Block != NULL)
                GlobalFree(Block);
            Stream = NULL;
            return LVOSTR_E_SYSRES;
        }
        STATSTG Stat = {};
        Stream->Stat(&Stat, STATFLAG_NONAME);
        ListSize = Stat.cbSize.LowPart;
        return LVOSTR_SUCCESS;
    }
    if (StorageMedium == STGMEDIUM_FILE) {
        if (!CopyListFile(source, ListFile.c_str()))
            return LVOSTR_E_CREATEFILE;
        return FileSizeOf(ListFile.c_str(), &ListSize) ? LVOSTR_SUCCESS : LVOSTR_E_OPENFILE;
    }
    return LVOSTR_NOCHANGE;
}

LONG CItemDescriptorArray::SaveStreamToFile(const WCHAR* target)
{
    // A held stream is used whatever the medium says. Without one, only the file medium has
    // something to copy.
    if (Stream == NULL) {
        if (StorageMedium != STGMEDIUM_FILE)
            return LVOSTR_NOCHANGE;
        return CopyListFile(ListFile.c_str(), target) ? LVOSTR_SUCCESS : LVOSTR_E_CREATEFILE;
    }
    LvComPtr<CStreamOnFile> File;
    File.Attach(new (std::nothrow) CStreamOnFile);
    if (File.Get() == NULL || FAILED(File->Create(target, 0))) {
            File.Reset();
        return LVOSTR_E_CREATEFILE;
    }
    STATSTG Stat = {};
    ULARGE_INTEGER Read = {}, Written = {};
    // The whole list: a stream an enumerator read stands at its end.
    HRESULT Hr = Rewind(Stream);
    if (SUCCEEDED(Hr))
        Hr = Stream->Stat(&Stat, STATFLAG_NONAME);
    if (SUCCEEDED(Hr))
        Hr = Stream->CopyTo(File.Get(), Stat.cbSize, &Read, &Written);
    // A copy that wrote fewer bytes than it read is reported as LVOSTR_E_SYSRES even if CopyTo
    // itself succeeded.
    return SUCCEEDED(Hr) && Read.QuadPart == Written.QuadPart ? LVOSTR_SUCCESS : LVOSTR_E_SYSRES;
}
