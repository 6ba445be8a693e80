// Saving and loading VARIANT images. The object kinds are asked in the
// order of the table, so an object answering more than one interface is
// saved as the first.
#include "items/persistvariant.h"

#include "itemcat.h"
#include "lvgateway.h"
#include "items/storageonlockbytes.h"

#include "msxml/msxml.h"
#include "ole32/ole32.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/moduleids.h"
#include "support/objectstream.h"

#include <cstring>
#include <new>

namespace {

// Interface is what an object is asked for when saved; Class is what is created when it is loaded
// again.
struct ObjectKind {
    IID Interface;
    CLSID Class;
};

// Kinds 1 to 8.
const ObjectKind Kinds[] = {
    {IID_IItemObj, CLSID_ItemObj},
    {IID_IEnumObj, CLSID_ItemCat},
    {IID_IServer, CLSID_Server},
    {IID_IStore, CLSID_Store},
    {IID_IGatewayHandler, CLSID_GatewayHandler},
    {IID_IClientRequest, CLSID_ClientRequest},
    {IID_IServerResponse, CLSID_ServerResponse},
    // IXMLDOMDocument, DOMDocument: filled from the DOM's own ids below
    {{}, {}},
};
// Comes to 8, counting the blank last entry. A kind number is written into saved blocks, so
// reordering the table would make older blocks load as the wrong class.
constexpr DWORD KindCount = sizeof(Kinds) / sizeof(Kinds[0]);

// Expects 1 to KindCount. Kind 0 would index before the table, so LoadFromBlock rejects it, and
// numbers above the count, beforehand.
const ObjectKind& KindAt(DWORD kind)
{
    static const ObjectKind Document{IID_IXMLDOMDocument, CLSID_DOMDocument};
    return kind == KindCount ? Document : Kinds[kind - 1];
}

// A decimal fills the VARIANT's 16 bytes itself.
constexpr VARTYPE DecimalType = 14;

// True for types whose value lies wholly inside the VARIANT, so a byte copy is a complete image.
// The type is compared whole, so a VT_BYREF or VT_ARRAY combination is no scalar.
bool IsScalar(VARTYPE type)
{
    switch (type) {
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_ERROR:
    case VT_BOOL:
    case DecimalType:
    case VT_UI1:
        return true;
    default:
        return false;
    }
}

// Replaces the block's contents, so it has to come before anything is appended. For strings,
// arrays and objects the copy includes a pointer that means nothing after loading; LoadFromBlock
// tests it for NULL at most.
void PutCopy(const VARIANT* variant, std::vector<BYTE>& block)
{
    block.assign((const BYTE*)variant, (const BYTE*)variant + PersistVariantCopyBytes);
}

// The layout is 16 bytes of interface id, 4 of kind and 4 of length, 24 in all. LoadFromBlock
// reads the same offsets, and PersistVariantObjectHead must agree with them.
void PutObjectHead(std::vector<BYTE>& block, const IID& iid, DWORD kind, size_t length)
{
    DWORD Kind = kind, Length = (DWORD)length;
    const BYTE* Iid = (const BYTE*)&iid;
    block.insert(block.end(), Iid, Iid + sizeof(IID));
    block.insert(block.end(), (const BYTE*)&Kind, (const BYTE*)&Kind + 4);
    block.insert(block.end(), (const BYTE*)&Length, (const BYTE*)&Length + 4);
}

// Appends the bytes of a global block.
HRESULT AppendGlobal(std::vector<BYTE>& block, HGLOBAL memory, SIZE_T size)
{
    const BYTE* At = (const BYTE*)GlobalLock(memory);
    // Locking may give NULL for an empty block, which is fine when there is nothing to copy.
    if (At == NULL && size != 0)
        return E_OUTOFMEMORY;
    block.insert(block.end(), At, At + size);
    GlobalUnlock(memory);
    return S_OK;
}

HRESULT ImageObject(IUnknown* object, std::vector<BYTE>& block)
{
    // Lower kind numbers win. The first interface the object answers fixes the kind, and a failed
    // save does not lead on to the next one.
    for (DWORD Kind = 1; Kind <= KindCount; Kind++) {
        LvComPtr<IUnknown> Face;
        if (FAILED(object->QueryInterface(KindAt(Kind).Interface, Face.PutVoid())) || !Face)
            continue;
        Face.Reset();
        HGLOBAL Image = NULL;
        ULONG Size = 0;
        HRESULT Hr = LvSaveObjectToHGlobal(object, 0, &Image, &Size);
        LV_RETURN_IF_FAILED(Hr);
        PutObjectHead(block, IID_IPersistStream, Kind, Size);
        Hr = AppendGlobal(block, Image, Size);
        GlobalFree(Image);
        return Hr;
    }
    // An object of no known kind is not an error: the copied VARIANT is dropped as well, and the
    // empty block tells the caller that nothing was saved.
    block.clear();
    return S_OK;
}

// The stream's content from its start, its own position kept.
HRESULT ImageStream(IStream* stream, std::vector<BYTE>& block)
{
    STATSTG Stat = {};
    LV_RETURN_IF_FAILED(stream->Stat(&Stat, STATFLAG_NONAME));
    // Keeps the size within what the 32-bit length field and a single Read can carry.
    if (Stat.cbSize.QuadPart > 0x7FFF0000)
        return E_OUTOFMEMORY;
    LvComPtr<IStream> Reader;
    // A clone has its own seek position over the same data, so the caller's stream stays where it
    // was.
    LV_RETURN_IF_FAILED(stream->Clone(Reader.Put()));
    LARGE_INTEGER Zero = {};
    // Start is computed before the head is appended, and marks where the image begins once the
    // head is in place.
    size_t Size = (size_t)Stat.cbSize.QuadPart, Start = block.size() + PersistVariantObjectHead;
    PutObjectHead(block, IID_IStream, 0, Size);
    block.resize(Start + Size);
    ULONG Read = 0;
    HRESULT Hr = Reader->Seek(Zero, STREAM_SEEK_SET, NULL);
    if (SUCCEEDED(Hr) && Size != 0)
        Hr = Reader->Read(&block[Start], (ULONG)Size, &Read);
    Reader.Reset();
    // A short read would leave zero bytes at the end of the image, so it counts as a failure.
    if (SUCCEEDED(Hr) && Read != Size)
        Hr = E_FAIL;
    return Hr;
}

// The bytes of the compound file that holds the storage: its own byte
// array when that is global memory, else a copy made into one.
HRESULT ImageStorage(IStorage* storage, std::vector<BYTE>& block)
{
    LvComPtr<ILockBytes> Bytes;
    HGLOBAL Memory = NULL;
    HRESULT Hr = S_OK;
    // GetHGlobalFromILockBytes succeeds only for byte arrays made on global memory, so it also
    // serves as the test for whether the storage's own bytes can be used.
    if (FAILED(storage->QueryInterface(IID_ILockBytes, Bytes.PutVoid())) || !Bytes ||
        FAILED(GetHGlobalFromILockBytes(Bytes.Get(), &Memory))) {
        // TRUE ties the memory to the byte array: Memory is valid only while Bytes is held.
        LV_RETURN_IF_FAILED(CreateILockBytesOnHGlobal(NULL, TRUE, Bytes.Put()));
        LvComPtr<IStorage> Copy;
        Hr = StgCreateDocfileOnILockBytes(
            Bytes.Get(), STGM_TRANSACTED | STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, Copy.Put());
        if (SUCCEEDED(Hr))
            Hr = storage->CopyTo(0, NULL, NULL, Copy.Get());
        // The copy is transacted, so nothing of it reaches the byte array until this commit.
        if (SUCCEEDED(Hr))
            Hr = Copy->Commit(0);
        Copy.Reset();
        if (SUCCEEDED(Hr))
            Hr = GetHGlobalFromILockBytes(Bytes.Get(), &Memory);
    }
    // The size comes from the byte array because the global block under it can be larger than the
    // data.
    STATSTG Stat = {};
    if (SUCCEEDED(Hr))
        Hr = Bytes->Stat(&Stat, STATFLAG_NONAME);
    if (SUCCEEDED(Hr)) {
        PutObjectHead(block, IID_IStorage, 0, (size_t)Stat.cbSize.QuadPart);
        Hr = AppendGlobal(block, Memory, (SIZE_T)Stat.cbSize.QuadPart);
    }
    return Hr;
}

HRESULT NewStreamOf(const BYTE* bytes, ULONG size, IStream** out)
{
    *out = NULL;
    LvComPtr<IStream> Stream;
    HRESULT Hr = CreateStreamOnHGlobal(NULL, TRUE, Stream.Put());
    LV_RETURN_IF_FAILED(Hr);
    ULONG Written = 0;
    LARGE_INTEGER Zero = {};
    if (size != 0 && (FAILED(Hr = Stream->Write(bytes, size, &Written)) || Written != size))
        Hr = FAILED(Hr) ? Hr : E_OUTOFMEMORY;
    // Writing leaves the position at the end, where a Load would find nothing to read.
    if (SUCCEEDED(Hr))
        Hr = Stream->Seek(Zero, STREAM_SEEK_SET, NULL);
    if (SUCCEEDED(Hr))
        *out = Stream.Detach();
    return Hr;
}

// Differs from NewStreamOf in needing no rewind: a byte array is addressed by offset and has no
// position.
HRESULT NewLockBytesOf(const BYTE* bytes, ULONG size, ILockBytes** out)
{
    *out = NULL;
    LvComPtr<ILockBytes> Bytes;
    HRESULT Hr = CreateILockBytesOnHGlobal(NULL, TRUE, Bytes.Put());
    LV_RETURN_IF_FAILED(Hr);
    ULARGE_INTEGER At = {};
    ULONG Written = 0;
    if (size != 0 && (FAILED(Hr = Bytes->WriteAt(At, bytes, size, &Written)) || Written != size))
        Hr = FAILED(Hr) ? Hr : E_OUTOFMEMORY;
    if (SUCCEEDED(Hr))
        *out = Bytes.Detach();
    return Hr;
}

// An object of a kind made again from its image.
HRESULT LoadObject(DWORD kind, const BYTE* image, ULONG size, IDispatch** out)
{
    *out = NULL;
    // The object is handed out only after its Load succeeded; on an earlier return it is released
    // half filled.
    LvComPtr<IDispatch> Object;
    LV_RETURN_IF_FAILED(
        CoCreateInstance(KindAt(kind).Class, NULL, CLSCTX_INPROC_SERVER, IID_IDispatch, Object.PutVoid()));
    LvComPtr<IStream> Stream;
    LvComPtr<IPersistStream> Persist;
    LV_RETURN_IF_FAILED(NewStreamOf(image, size, Stream.Put()));
    LV_RETURN_IF_FAILED(Object.As(IID_IPersistStream, &Persist));
    LV_RETURN_IF_FAILED(Persist->Load(Stream.Get()));
    *out = Object.Detach();
    return S_OK;
}

}  // namespace

// Scalars are saved as the copy alone; strings and byte arrays add their bytes, and objects add a
// head and an image. Other types, null arrays and null objects give S_OK with an empty block.
// LoadFromBlock refuses an empty block, so the caller has to record that case itself.
HRESULT PersistVariant::SaveToBlock(std::vector<BYTE>& block) const
{
    block.clear();
    const VARIANT* V = m_variant;
    if (IsScalar(V->vt)) {
        PutCopy(V, block);
        return S_OK;
    }
    if (V->vt == VT_BSTR) {
        PutCopy(V, block);
        // The byte length keeps embedded zeros and odd sizes. A null string adds no bytes and
        // comes back as an empty one.
        const BYTE* Text = (const BYTE*)V->bstrVal;
        block.insert(block.end(), Text, Text + SysStringByteLen(V->bstrVal));
        return S_OK;
    }
    if (V->vt == (VT_ARRAY | VT_UI1)) {
        if (V->parray == NULL)
            return S_OK;
        // The elements are single bytes, so bounds 0 to 9 mean 10 bytes. The starting values 0 and
        // -1 give a length of 0. Only the first dimension is considered.
        LONG Lower = 0, Upper = -1;
        SafeArrayGetLBound(V->parray, 1, &Lower);
        SafeArrayGetUBound(V->parray, 1, &Upper);
        void* Data = NULL;
        HRESULT Hr = SafeArrayAccessData(V->parray, &Data);
        if (FAILED(Hr))
            return Hr;
        PutCopy(V, block);
        block.insert(block.end(), (const BYTE*)Data, (const BYTE*)Data + (Upper - Lower + 1));
        SafeArrayUnaccessData(V->parray);
        return S_OK;
    }
    if ((V->vt != VT_DISPATCH && V->vt != VT_UNKNOWN) || V->punkVal == NULL)
        return S_OK;
    PutCopy(V, block);
    HRESULT Hr = S_OK;
    // Objects under VT_DISPATCH are saved by kind, those under VT_UNKNOWN only as a stream or a
    // storage, with the stream asked for first.
    if (V->vt == VT_DISPATCH)
        return ImageObject(V->punkVal, block);
    LvComPtr<IStream> Stream;
    LvComPtr<IStorage> Storage;
    if (SUCCEEDED(V->punkVal->QueryInterface(IID_IStream, Stream.PutVoid())) && Stream)
        Hr = ImageStream(Stream.Get(), block);
    else if (SUCCEEDED(V->punkVal->QueryInterface(IID_IStorage, Storage.PutVoid())) && Storage)
        Hr = ImageStorage(Storage.Get(), block);
    else {
        block.clear();
    }
    // Removes a head or a partial image already appended, so a failure leaves nothing that looks
    // loadable.
    if (FAILED(Hr))
        block.clear();
    return Hr;
}

// Restores the copied bytes first and then replaces each pointer in them by something newly made.
// Object data that is absent or not recognised gives VT_EMPTY with S_OK, so success does not
// promise a value.
HRESULT PersistVariant::LoadFromBlock(ULONG size, const BYTE* block)
{
    VARIANT* V = m_variant;
    if (block == NULL || size < PersistVariantCopyBytes)
        return E_INVALIDARG;
    // The previous value is overwritten without being released, so the VARIANT must own nothing on
    // entry.
    memcpy(V, block, PersistVariantCopyBytes);
    const BYTE* Rest = block + PersistVariantCopyBytes;
    ULONG RestBytes = size - PersistVariantCopyBytes;
    if (IsScalar(V->vt))
        return S_OK;
    if (V->vt == VT_BSTR) {
        // The length is whatever follows the copy in the block; no separate count is stored.
        V->bstrVal = SysAllocStringByteLen((const char*)Rest, RestBytes);
        if (V->bstrVal == NULL) {
            // Without this the VARIANT would still claim to hold a string.
            V->vt = VT_EMPTY;
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    if (V->vt == (VT_ARRAY | VT_UI1)) {
        // The copied array pointer dates from the time of saving and must be gone before anything
        // can use or free it.
        V->vt = VT_EMPTY;
        V->parray = NULL;
        return SafeArray_FromBytes(V, Rest, RestBytes, 0);
    }
    // Type and pointer are noted and then wiped, so each return below leaves either VT_EMPTY or a
    // new object, and never the saved pointer.
    bool Object = V->vt == VT_DISPATCH || V->vt == VT_UNKNOWN;
    bool HadPointer = V->punkVal != NULL;
    VARTYPE Type = V->vt;
    V->vt = VT_EMPTY;
    V->llVal = 0;
    if (!Object || !HadPointer || RestBytes <= PersistVariantObjectHead)
        return S_OK;
    IID Iid;
    DWORD Kind, Length;
    // Copied out because the position in the block need not be aligned for these types.
    memcpy(&Iid, Rest, sizeof(IID));
    memcpy(&Kind, Rest + 16, 4);
    memcpy(&Length, Rest + 20, 4);
    const BYTE* Image = Rest + PersistVariantObjectHead;
    // The image must lie within the block.
    if (Length == 0 || Length > RestBytes - PersistVariantObjectHead)
        return S_OK;
    HRESULT Hr = S_OK;
    if (Type == VT_DISPATCH) {
        // An image that is not of a persisted object loads as nothing, while a kind above the
        // table is an error. Both checks come before KindAt uses the number.
        if (Kind == 0 || Iid != IID_IPersistStream)
            return S_OK;
        if (Kind > KindCount)
            return E_INVALIDARG;
        LvComPtr<IDispatch> Made;
        if (SUCCEEDED(Hr = LoadObject(Kind, Image, Length, Made.Put()))) {
            V->vt = VT_DISPATCH;
            V->pdispVal = Made.Detach();
        }
        return Hr;
    }
    // The interface id in the head chooses what to build; any other id leaves VT_EMPTY with S_OK.
    if (Iid == IID_IStream) {
        LvComPtr<IStream> Stream;
        if (SUCCEEDED(Hr = NewStreamOf(Image, Length, Stream.Put()))) {
            V->vt = VT_UNKNOWN;
            V->punkVal = Stream.Detach();
        }
    } else if (Iid == IID_ILockBytes) {
        LvComPtr<ILockBytes> Bytes;
        if (SUCCEEDED(Hr = NewLockBytesOf(Image, Length, Bytes.Put()))) {
            V->vt = VT_UNKNOWN;
            V->punkVal = Bytes.Detach();
        }
    } else if (Iid == IID_IStorage) {
        LvComPtr<ILockBytes> Bytes;
        LvComPtr<IStorage> Storage;
        // The image is copied into a byte array of its own, so the caller may free the block while
        // the storage is in use. It is opened for reading only.
        if (SUCCEEDED(Hr = NewLockBytesOf(Image, Length, Bytes.Put())) &&
            SUCCEEDED(Hr = StgOpenStorageOnILockBytes(Bytes.Get(), NULL,
                                                      STGM_TRANSACTED | STGM_READ | STGM_SHARE_EXCLUSIVE, NULL, 0,
                                                      Storage.Put()))) {
            auto* Facade = new (std::nothrow) MyIStorageOnLockBytes(Storage.Get(), Bytes.Get());
            Storage.Reset();
            if (Facade == NULL) {
                Hr = E_OUTOFMEMORY;
            } else {
                V->vt = VT_UNKNOWN;
                // The cast gives punkVal a definite interface pointer; the VARIANT takes over the
                // facade's first reference.
                V->punkVal = static_cast<IStorage*>(Facade);
            }
        }
    }
    return Hr;
}
