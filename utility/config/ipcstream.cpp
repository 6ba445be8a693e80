/*
 * Works on a private memory stream and passes its content and position on to the shared slot. Init
 * copies the slot's data in, Write only marks the copy as changed, Commit copies the whole content
 * back with a new stamp, and Seek stores the position at once. Slot access goes through the
 * owner's entry and a CConfigAccessor lock, and a released slot is left alone.
 */
#include "utility/config/ipcstream.h"
#include "utility/config/configaccessor.h"

#include <cstring>

IpcStream::~IpcStream()
{
    if (m_memory != NULL)
        m_memory->Release();
    if (m_owner != NULL)
        m_owner->Release();
}

HRESULT IpcStream::Init(CConfigObject* owner, LONG slot, const BYTE* data, DWORD length, DWORD position)
{
    m_owner = owner;
    // Mapping and Commit use the owner's slot table, so the owner must live as long as the stream.
    m_owner->AddRef();
    m_slot = slot;
    HRESULT Hr = CreateStreamOnHGlobal(NULL, TRUE, &m_memory);
    if (FAILED(Hr))
        return Hr;
    ULONG Written = 0;
    if (length != 0 && FAILED(Hr = m_memory->Write(data, length, &Written)))
        return Hr;
    LARGE_INTEGER At;
    At.QuadPart = position;
    // The write above left the position at the end. With "second" and position 3 the first read
    // gives "ond".
    return m_memory->Seek(At, STREAM_SEEK_SET, NULL);
}

// Looked up at each call, since the owner can close the slot while the stream lives on; NULL then
// limits it to its memory.
HANDLE IpcStream::Mapping() const { return m_owner->Slot(IpcKindStream, m_slot).Mapping; }

HRESULT IpcStream::Write(const void* pv, ULONG cb, ULONG* pcbWritten)
{
    HRESULT Hr = m_memory->Write(pv, cb, pcbWritten);
    m_pendingWrites++;
    return Hr;
}

HRESULT IpcStream::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition)
{
    ULARGE_INTEGER Position;
    HRESULT Hr = m_memory->Seek(dlibMove, dwOrigin, &Position);
    if (FAILED(Hr))
        return Hr;
    if (plibNewPosition != NULL)
        *plibNewPosition = Position;
    if (Mapping() != NULL) {
        CConfigAccessor Access;
        // A slot that cannot be locked or was released does not fail the Seek, which has already
        // succeeded in memory.
        if (SUCCEEDED(Access.Lock(Mapping(), FALSE)) && (Access.Word(IpcSlotFlags) & IpcSlotReleased) == 0)
            Access.SetWord(IpcSlotPosition, (DWORD)Position.QuadPart);
    }
    return Hr;
}

HRESULT IpcStream::Stat(STATSTG* pstatstg, DWORD grfStatFlag)
{
    HRESULT Hr = m_memory->Stat(pstatstg, grfStatFlag);
    if (FAILED(Hr) || grfStatFlag != STATFLAG_DEFAULT || Mapping() == NULL)
        return Hr;
    CConfigAccessor Access;
    if (FAILED(Access.Lock(Mapping(), FALSE)) || (Access.Word(IpcSlotFlags) & IpcSlotReleased) != 0)
        return Hr;
    const WCHAR* Source = (const WCHAR*)(Access.View + IpcSlotSourceName);
    size_t Chars = 0;
    // Stops at 259 characters, so a name without a terminator cannot lead past its field.
    while (Chars < IpcSlotSourceChars - 1 && Source[Chars] != 0)
        Chars++;
    auto* Name = (LPOLESTR)CoTaskMemAlloc((Chars + 1) * sizeof(WCHAR));
    if (Name == NULL)
        return Hr;
    memcpy(Name, Source, Chars * sizeof(WCHAR));
    Name[Chars] = 0;
    // Frees the name the memory stream may have given; the caller frees the new one.
    CoTaskMemFree(pstatstg->pwcsName);
    pstatstg->pwcsName = Name;
    return Hr;
}

HRESULT IpcStream::Commit(DWORD grfCommitFlags)
{
    if (m_pendingWrites == 0)
        return S_OK;
    HRESULT Hr = m_memory->Commit(grfCommitFlags);
    if (FAILED(Hr)) {
        m_failedCommits++;
        return Hr;
    }
    m_pendingWrites = 0;
    if (Mapping() == NULL)
        return S_OK;
    // The size, with the position kept.
    LARGE_INTEGER Zero = {};
    ULARGE_INTEGER Position, End;
    if (FAILED(m_memory->Seek(Zero, STREAM_SEEK_CUR, &Position)) || FAILED(m_memory->Seek(Zero, STREAM_SEEK_END, &End)))
        return E_FAIL;
    CConfigAccessor Access;
    HRESULT Result = S_OK;
    if (FAILED(Access.Lock(Mapping(), FALSE)) || (Access.Word(IpcSlotFlags) & IpcSlotReleased) != 0) {
        Result = E_POINTER;
    } else if (End.QuadPart > Access.Word(IpcSlotCapacity)) {
        // Refused before the read below writes into the mapping, so the slot's old content stays
        // whole.
        Result = E_OUTOFMEMORY;
    } else {
        ULONG Read = 0;
        if (FAILED(m_memory->Seek(Zero, STREAM_SEEK_SET, NULL)) ||
            FAILED(m_memory->Read(Access.View + IpcSlotStreamData, (ULONG)End.QuadPart, &Read)) ||
            Read != End.QuadPart) {
            Result = E_FAIL;
        } else {
            Access.SetWord(IpcSlotDataLength, (DWORD)End.QuadPart);
            DWORD Stamp = GetTickCount();
            Access.SetWord(IpcSlotStamp, Stamp);
            // Noting its own stamp keeps this process from taking its own commit for another's
            // change.
            m_owner->Slot(IpcKindStream, m_slot).SeenStamp = Stamp;
        }
    }
    LARGE_INTEGER Back;
    Back.QuadPart = (LONGLONG)Position.QuadPart;
    // Reached on failure too, as measuring and copying both moved the position.
    m_memory->Seek(Back, STREAM_SEEK_SET, NULL);
    return Result;
}
