// The free-threaded marshaler. Every thread of a process may use every
// interface pointer here (there are no apartments), so marshaling writes the
// pointer itself, with a reference, into the stream, and unmarshaling
// takes it back out.
#include "com.h"

#include <atomic>
#include <new>

namespace {
// Marshals an interface within one process by writing its raw pointer into a stream and reading it
// back. The reference taken in MarshalInterface travels with those bytes, and whichever of
// UnmarshalInterface or ReleaseMarshalData reads them drops it, so each written pointer must be
// consumed once. The object carries two IUnknowns: its IMarshal methods delegate identity and
// counting to m_outer, while m_inner keeps the count that decides when the marshaler is deleted.
// Without an outer object both roles fall to m_inner.
class FreeThreadedMarshaler final : public IMarshal {
public:
    // Without an outer object the marshaler is an object of its own.
    explicit FreeThreadedMarshaler(IUnknown* Outer) : m_inner(this), m_outer(Outer != NULL ? Outer : &m_inner) {}

    // The outer object's identity and lifetime.
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override { return m_outer->QueryInterface(riid, ppvObject); }
    ULONG AddRef() override { return m_outer->AddRef(); }
    ULONG Release() override { return m_outer->Release(); }

    HRESULT GetUnmarshalClass(REFIID riid, void* pv, DWORD dwDestContext, void* pvDestContext, DWORD mshlflags,
                              CLSID* pCid) override
    {
        if (pCid == NULL)
            return E_POINTER;
        *pCid = CLSID_InProcFreeMarshaler;
        return S_OK;
    }
    HRESULT GetMarshalSizeMax(REFIID riid, void* pv, DWORD dwDestContext, void* pvDestContext, DWORD mshlflags,
                              DWORD* pSize) override
    {
        if (pSize == NULL)
            return E_POINTER;
        *pSize = sizeof(IUnknown*);
        return S_OK;
    }
    HRESULT MarshalInterface(IStream* pStm, REFIID riid, void* pv, DWORD dwDestContext, void* pvDestContext,
                             DWORD mshlflags) override
    {
        if (pStm == NULL || pv == NULL)
            return E_POINTER;
        // Asking for riid here makes the stream carry exactly that interface's pointer, and the
        // reference gained keeps the object alive while only the stream knows of it.
        IUnknown* Interface = NULL;
        HRESULT Hr = ((IUnknown*)pv)->QueryInterface(riid, (void**)&Interface);
        if (FAILED(Hr))
            return Hr;
        Hr = pStm->Write(&Interface, sizeof(Interface), NULL);
        // Nobody will read the pointer back after a failed write, so its reference is given up
        // here.
        if (FAILED(Hr))
            Interface->Release();
        return Hr;
    }
    HRESULT UnmarshalInterface(IStream* pStm, REFIID riid, void** ppv) override
    {
        if (ppv == NULL)
            return E_POINTER;
        *ppv = NULL;
        IUnknown* Interface = NULL;
        HRESULT Hr = ReadPointer(pStm, Interface);
        if (FAILED(Hr))
            return Hr;
        // The caller gets a reference of its own from this call. The stream's reference is then
        // dropped even if riid is not supported, since the pointer has already been consumed.
        Hr = Interface->QueryInterface(riid, ppv);
        Interface->Release();
        return Hr;
    }
    HRESULT ReleaseMarshalData(IStream* pStm) override
    {
        IUnknown* Interface = NULL;
        HRESULT Hr = ReadPointer(pStm, Interface);
        if (SUCCEEDED(Hr))
            Interface->Release();
        return Hr;
    }
    HRESULT DisconnectObject(DWORD dwReserved) override { return S_OK; }

    IUnknown* Inner() { return &m_inner; }

private:
    static HRESULT ReadPointer(IStream* Stream, IUnknown*& Interface)
    {
        if (Stream == NULL)
            return E_POINTER;
        // A stream may report success on a short read at its end, so the byte count is checked as
        // well as the result.
        ULONG Read = 0;
        HRESULT Hr = Stream->Read(&Interface, sizeof(Interface), &Read);
        if (FAILED(Hr))
            return Hr;
        return Read == sizeof(Interface) && Interface != NULL ? S_OK : E_UNEXPECTED;
    }

    // The inner, non-delegating IUnknown that the outer object holds.
    class InnerUnknown final : public IUnknown {
    public:
        explicit InnerUnknown(FreeThreadedMarshaler* Owner) : m_owner(Owner) {}
        HRESULT QueryInterface(REFIID riid, void** ppvObject) override
        {
            if (ppvObject == NULL)
                return E_POINTER;
            if (riid == IID_IUnknown) {
                *ppvObject = static_cast<IUnknown*>(this);
            } else if (riid == IID_IMarshal) {
                *ppvObject = static_cast<IMarshal*>(m_owner);
            } else {
                *ppvObject = NULL;
                return E_NOINTERFACE;
            }
            // The call is virtual, so the count follows the pointer handed out: IUnknown counts on
            // m_inner, IMarshal on the outer object.
            static_cast<IUnknown*>(*ppvObject)->AddRef();
            return S_OK;
        }
        ULONG AddRef() override { return ++m_refs; }
        ULONG Release() override
        {
            ULONG Left = --m_refs;
            // Deleting the owner also destroys this member, so Left is a local and no field is
            // touched afterwards.
            if (Left == 0)
                delete m_owner;
            return Left;
        }

    private:
        FreeThreadedMarshaler* m_owner;
        // Starts at one: that reference belongs to the caller of CoCreateFreeThreadedMarshaler,
        // which therefore calls no AddRef.
        std::atomic<ULONG> m_refs{1};
    };

    InnerUnknown m_inner;
    // Not counted. The outer object holds the inner one, so a reference back would keep both alive
    // forever.
    IUnknown* m_outer;
};
}

const IID IID_IMarshal = {0x00000003, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const CLSID CLSID_InProcFreeMarshaler = {0x0000033A, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

HRESULT CoCreateFreeThreadedMarshaler(LPUNKNOWN punkOuter, LPUNKNOWN* ppunkMarshal)
{
    if (ppunkMarshal == NULL)
        return E_INVALIDARG;
    *ppunkMarshal = NULL;
    auto* Marshaler = new (std::nothrow) FreeThreadedMarshaler(punkOuter);
    if (Marshaler == NULL)
        return E_OUTOFMEMORY;
    *ppunkMarshal = Marshaler->Inner();
    return S_OK;
}
