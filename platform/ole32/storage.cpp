// Storages, streams and element lists of an open compound file, on its
// in-memory tree (storageint.h).
#include "storageint.h"

#include "com/comint.h"

#include <algorithm>
#include <cstring>

// Implements IStorage, IStream and IEnumSTATSTG over a shared tree of StgNode. CStgStorage opens,
// creates, copies, renames and destroys child nodes, and hands out CStgStream or further
// CStgStorage objects, which keep the StgFile and their node alive through OpenElement. Edits
// change memory and set Dirty; bytes reach the medium when the root commits, or when the last
// object on a direct file goes away. A transacted storage edits its own copy, which Commit assigns
// back to its element. Storage_OpenRoot must build the StgFile before anything else here can run.
const IID IID_IStorage = {0x0000000b, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IEnumSTATSTG = {0x0000000d, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {
constexpr DWORD KnownModeBits = StgAccessMask | StgShareMask | STGM_CREATE | STGM_CONVERT | STGM_TRANSACTED | STGM_PRIORITY |
                                STGM_NOSCRATCH | STGM_NOSNAPSHOT | STGM_DELETEONRELEASE;
constexpr DWORD STGMOVE_COPY = 1;

// Elements below the root are opened exclusively, as the root's sharing
// already decides who else sees the file.
HRESULT CheckElementMode(DWORD Mode, DWORD ParentMode)
{
    // Bits outside the known set fail first, then the unassigned access value 3. Convert, priority
    // and delete-on-release are known bits but are refused below the root. STGM_READWRITE |
    // STGM_SHARE_EXCLUSIVE (0x12) passes, while STGM_READWRITE alone (0x02) fails for lack of the
    // exclusive share bits.
    if ((Mode & ~KnownModeBits) != 0 || (Mode & StgAccessMask) == 3 || (Mode & StgShareMask) != STGM_SHARE_EXCLUSIVE ||
        (Mode & (STGM_CONVERT | STGM_PRIORITY | STGM_DELETEONRELEASE)) != 0)
        return STG_E_INVALIDFLAG;
    // A child can't be more permissive than the storage it is opened from, so a writable mode
    // under a read-only parent is denied here.
    if (Stg_Writable(Mode) && !Stg_Writable(ParentMode))
        return STG_E_ACCESSDENIED;
    return S_OK;
}

// Shared by lookups and by new names. 31 characters is the limit because a compound file's
// directory entry has room for 32 UTF-16 units including the terminator; the four refused
// characters are reserved by the format.
HRESULT CheckName(const OLECHAR* Name)
{
    if (Name == NULL)
        return STG_E_INVALIDPOINTER;
    std::u16string_view N(Name);
    if (N.empty() || N.size() > 31 || N.find_first_of(u"\\/:!") != std::u16string_view::npos)
        return STG_E_INVALIDNAME;
    return S_OK;
}

FILETIME Now()
{
    FILETIME T;
    GetSystemTimeAsFileTime(&T);
    return T;
}

// Gives the caller a task-memory copy, as STATSTG names are freed with CoTaskMemFree. The extra
// character is the terminator that c_str() supplies.
HRESULT CopyName(const std::u16string& Name, LPOLESTR& Out)
{
    Out = (LPOLESTR)CoTaskMemAlloc((Name.size() + 1) * sizeof(OLECHAR));
    if (Out == NULL)
        return STG_E_INSUFFICIENTMEMORY;
    memcpy(Out, Name.c_str(), (Name.size() + 1) * sizeof(OLECHAR));
    return S_OK;
}

// Common to streams, storages and the enumerator. Name is passed apart from Node because the root
// reports the file's path instead of its node name. Callers working on the live tree hold the
// file's lock; the enumerator passes nodes from its own snapshot.
HRESULT StatNode(const StgNode& Node, const std::u16string& Name, DWORD Mode, STATSTG* Stat, DWORD Flag)
{
    if (Stat == NULL)
        return STG_E_INVALIDPOINTER;
    if (Flag != STATFLAG_DEFAULT && Flag != STATFLAG_NONAME)
        return STG_E_INVALIDFLAG;
    *Stat = {};
    // With STATFLAG_NONAME pwcsName stays null from the clearing above, so the caller has nothing
    // to free. The same clearing leaves it null when the allocation fails.
    if (Flag == STATFLAG_DEFAULT) {
        HRESULT Hr = CopyName(Name, Stat->pwcsName);
        if (FAILED(Hr))
            return Hr;
    }
    Stat->type = Node.Type;
    Stat->cbSize.QuadPart = Node.Type == STGTY_STREAM ? Node.Data.size() : 0;
    Stat->mtime = Node.Mtime;
    Stat->ctime = Node.Ctime;
    Stat->atime = Node.Atime;
    Stat->grfMode = Mode;
    Stat->clsid = Node.Clsid;
    Stat->grfStateBits = Node.StateBits;
    return S_OK;
}

// Holds an element open for an object's lifetime.
class OpenElement {
public:
    OpenElement(std::shared_ptr<StgFile> File, StgNodePtr Node) : m_file(std::move(File)), m_node(std::move(Node))
    {
        // Opens is what makes elements exclusive: ExistingElement, NewElement and RenameElement
        // refuse a node whose count is above zero. The constructor takes no lock itself; Element
        // and Clone already hold it when they get here.
        ++m_node->Opens;
    }
    ~OpenElement()
    {
        // The guard ends with the destructor's body, before m_file is released. That order
        // matters, since releasing the last reference destroys the StgFile together with this
        // mutex.
        std::lock_guard<std::recursive_mutex> Guard(m_file->Lock);
        --m_node->Opens;
    }
    OpenElement(const OpenElement&) = delete;
    OpenElement& operator=(const OpenElement&) = delete;

protected:
    std::shared_ptr<StgFile> m_file;
    StgNodePtr m_node;
};

// A read/write position on one node's Data. The bytes belong to the node, so clones see each
// other's writes at once while each keeps its own position. Calls that touch the node take the
// file's lock and then check Reverted, because the node may have been dropped from the tree while
// this object stayed open.
class CStgStream final : public Com_Object<CStgStream, IStream, IID_ISequentialStream, IID_IStream>,
                         private OpenElement {
public:
    CStgStream(std::shared_ptr<StgFile> File, StgNodePtr Node, DWORD Mode)
        : OpenElement(std::move(File), std::move(Node)), m_mode(Mode)
    {
    }

    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override
    {
        if (pcbRead != NULL)
            *pcbRead = 0;
        if (pv == NULL && cb != 0)
            return STG_E_INVALIDPOINTER;
        std::lock_guard<std::recursive_mutex> Guard(m_file->Lock);
        if (m_node->Reverted)
            return STG_E_REVERTED;
        const std::vector<BYTE>& Data = m_node->Data;
        // The position may lie past the end after a seek or a SetSize, and the comparison keeps
        // the unsigned subtraction from wrapping. With 10 bytes, position 8 and cb 4, Left is 2,
        // so 2 bytes are copied and the call still returns S_OK; the shortfall shows in *pcbRead.
        ULONGLONG Left = m_position < Data.size() ? Data.size() - m_position : 0;
        ULONG N = Left < cb ? (ULONG)Left : cb;
        if (N != 0)
            memcpy(pv, Data.data() + m_position, N);
        m_position += N;
        if (pcbRead != NULL)
            *pcbRead = N;
        return S_OK;
    }

    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override
    {
        if (pcbWritten != NULL)
            *pcbWritten = 0;
        if (pv == NULL && cb != 0)
            return STG_E_INVALIDPOINTER;
        std::lock_guard<std::recursive_mutex> Guard(m_file->Lock);
        if (m_node->Reverted)
            return STG_E_REVERTED;
        if (!Stg_Writable(m_mode))
            return STG_E_ACCESSDENIED;
        // Leaving early keeps an empty write from extending the stream up to a position beyond its
        // end, and from marking the file dirty.
        if (cb == 0)
            return S_OK;
        // Storage is grown before anything is copied, so a failure leaves data and position as
        // they were. Writing 3 bytes at position 10 of a 4-byte stream resizes it to 13, and bytes
        // 4 to 9 become zero. A write inside the existing data keeps the size.
        HRESULT Hr = Resize(m_position + cb);
        if (FAILED(Hr))
            return Hr;
        memcpy(m_node->Data.data() + m_position, pv, cb);
        m_position += cb;
        if (pcbWritten != NULL)
            *pcbWritten = cb;
        return S_OK;
    }

    HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override
    {
        std::lock_guard<std::recursive_mutex> Guard(m_file->Lock);
        if (m_node->Reverted)
            return STG_E_REVERTED;
        HRESULT Hr = Com_SeekTarget(dlibMove, dwOrigin, m_position, m_node->Data.size(), m_position);
        if (FAILED(Hr))
            return Hr;
        if (plibNewPosition != NULL)
            plibNewPosition->QuadPart = m_position;
        return S_OK;
    }

    HRESULT SetSize(ULARGE_INTEGER libNewSize) override
    {
        std::lock_guard<std::recursive_mutex> Guard(m_file->Lock);
        if (m_node->Reverted)
            return STG_E_REVERTED;
        if (!Stg_Writable(m_mode))
            return STG_E_ACCESSDENIED;
        // Passing true for Shrink allows truncation, which Write must not do. The position isn't
        // moved, even if it now lies past the end.
        return Resize(libNewSize.QuadPart, true);
    }

    HRESULT CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override
    {
        return Com_StreamCopyTo(this, pstm, cb, pcbRead, pcbWritten);
    }

    // A stream of a compound file is never transacted on its own: its
    // storage's mode decides.
    HRESULT Commit(DWORD) override { return Reverted(); }
    HRESULT Revert() override { return Reverted(); }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

    HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) override
    {
        std::lock_guard<std::recursive_mutex> Guard(m_file->Lock);
        if (m_node->Reverted)
            return STG_E_REVERTED;
        return StatNode(*m_node, m_node->Name, m_mode, pstatstg, grfStatFlag);
    }

    HRESULT Clone(IStream** ppstm) override
    {
        if (ppstm == NULL)
            return STG_E_INVALIDPOINTER;
        *ppstm = NULL;
        std::lock_guard<std::recursive_mutex> Guard(m_file->Lock);
        if (m_node->Reverted)
            return STG_E_REVERTED;
        // The copy raises Opens on the same node, so the element stays closed to other openers
        // until the original and its clones are all released.
        CStgStream* Copy = new CStgStream(m_file, m_node, m_mode);
        Copy->m_position = m_position;
        *ppstm = Copy;
        return S_OK;
    }

private:
    HRESULT Reverted()
    {
        std::lock_guard<std::recursive_mutex> Guard(m_file->Lock);
        return m_node->Reverted ? STG_E_REVERTED : S_OK;
    }

    // Called under the file's lock. Growth beyond what the file can hold fails.
    HRESULT Resize(ULONGLONG Size, bool Shrink = false)
    {
        // Sizes above 32 bits are refused before the cast to size_t, which could otherwise cut
        // them short on a 32-bit build.
        if (Size > 0xFFFFFFFFull)
            return STG_E_MEDIUMFULL;
        if (Size > m_node->Data.size() || Shrink) {
            try {
                m_node->Data.resize((size_t)Size);
            } catch (const std::bad_alloc&) {
                return STG_E_INSUFFICIENTMEMORY;
            }
        }
        // Reached even when the size didn't change, since Write relies on this call to record the
        // modification as well.
        m_node->Mtime = Now();
        m_file->Dirty = true;
        return S_OK;
    }

    DWORD m_mode;
    ULONGLONG m_position = 0;
};

// Walks a snapshot taken by EnumElements, so later changes to the storage don't disturb a running
// enumeration. The vector isn't altered after it is built, which lets clones share it and differ
// just in m_next.
class CStgEnum final : public Com_Object<CStgEnum, IEnumSTATSTG, IID_IEnumSTATSTG> {
public:
    explicit CStgEnum(std::shared_ptr<std::vector<StgNode>> Elements) : m_elements(std::move(Elements)) {}

    HRESULT Next(ULONG celt, STATSTG* rgelt, ULONG* pceltFetched) override
    {
        // Without pceltFetched the caller couldn't tell how many entries were filled, so it may be
        // null just for a request of one, where the result code says enough.
        if (rgelt == NULL || (celt != 1 && pceltFetched == NULL))
            return STG_E_INVALIDPOINTER;
        ULONG Done = 0;
        for (; Done < celt && m_next < m_elements->size(); ++Done, ++m_next) {
            const StgNode& E = (*m_elements)[m_next];
            HRESULT Hr = StatNode(E, E.Name, 0, &rgelt[Done], STATFLAG_DEFAULT);
            if (FAILED(Hr)) {
                // An error hands out no entries, so the names already allocated are freed here.
                // The failing slot needs no freeing, as StatNode leaves its name null.
                while (Done > 0)
                    CoTaskMemFree(rgelt[--Done].pwcsName);
                return Hr;
            }
        }
        if (pceltFetched != NULL)
            *pceltFetched = Done;
        // S_FALSE means the list ran out early. Over three elements, a first Next(2) fills two and
        // returns S_OK; a second fills one and returns S_FALSE.
        return Done == celt ? S_OK : S_FALSE;
    }

    HRESULT Skip(ULONG celt) override
    {
        // m_next doesn't exceed the size, so this can't wrap. With one element left, Skip(2)
        // advances by one and returns S_FALSE.
        size_t Left = m_elements->size() - m_next;
        m_next += std::min<size_t>(Left, celt);
        return Left >= celt ? S_OK : S_FALSE;
    }

    HRESULT Reset() override
    {
        m_next = 0;
        return S_OK;
    }

    HRESULT Clone(IEnumSTATSTG** ppenum) override
    {
        if (ppenum == NULL)
            return STG_E_INVALIDPOINTER;
        CStgEnum* Copy = new CStgEnum(m_elements);
        Copy->m_next = m_next;
        *ppenum = Copy;
        return S_OK;
    }

private:
    std::shared_ptr<std::vector<StgNode>> m_elements;  // what the storage held, without its contents
    size_t m_next = 0;
};

// Has two views of its element: m_node from OpenElement is the node in the parent's tree, and
// m_work is what the methods read and edit. In direct mode both are the same node, so edits show
// in the parent's tree at once. In transacted mode they differ until Commit or Revert brings them
// together. Children are opened from m_work, so their changes take part in this storage's
// transaction.
class CStgStorage final : public Com_Object<CStgStorage, IStorage, IID_IStorage>, private OpenElement {
public:
    // Base is the element as its parent (or the medium) has it; a
    // transacted storage edits a copy of it until Commit.
    CStgStorage(std::shared_ptr<StgFile> File, StgNodePtr Base, DWORD Mode, bool Root)
        : OpenElement(File, Base), m_mode(Mode), m_root(Root)
    {
        // Base is still valid here because the base class was given copies of both pointers
        // instead of moved ones.
        m_work = Transacted() ? StgNode_Copy(*Base) : Base;
    }

    HRESULT CreateStream(const OLECHAR* pwcsName, DWORD grfMode, DWORD, DWORD, IStream** ppstm) override
    {
        return Element(pwcsName, grfMode, STGTY_STREAM, true, (void**)ppstm);
    }

    HRESULT OpenStream(const OLECHAR* pwcsName, void*, DWORD grfMode, DWORD, IStream** ppstm) override
    {
        return Element(pwcsName, grfMode, STGTY_STREAM, false, (void**)ppstm);
    }

    HRESULT CreateStorage(const OLECHAR* pwcsName, DWORD grfMode, DWORD, DWORD, IStorage** ppstg) override
    {
        return Element(pwcsName, grfMode, STGTY_STORAGE, true, (void**)ppstg);
    }

    HRESULT OpenStorage(const OLECHAR* pwcsName, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude, DWORD,
                        IStorage** ppstg) override
    {
        // Priority storages and exclusion lists aren't supported on open; the out pointer is still
        // cleared, as Element does on its own failures.
        if (pstgPriority != NULL || snbExclude != NULL) {
            if (ppstg != NULL)
                *ppstg = NULL;
            return STG_E_INVALIDFUNCTION;
        }
        return Element(pwcsName, grfMode, STGTY_STORAGE, false, (void**)ppstg);
    }

    HRESULT CopyTo(DWORD ciidExclude, const IID* rgiidExclude, SNB snbExclude, IStorage* pstgDest) override
    {
        if (pstgDest == NULL || (ciidExclude != 0 && rgiidExclude == NULL))
            return STG_E_INVALIDPOINTER;
        if (pstgDest == this)
            return STG_E_ACCESSDENIED;
        // Finding IID_IStorage in the exclusion list drops the child elements from the copy; the
        // class id is still set.
        bool Contents = true;
        for (DWORD I = 0; I < ciidExclude; ++I)
            Contents = Contents && rgiidExclude[I] != IID_IStorage;
        std::lock_guard<std::recursive_mutex> Guard(m_file->Lock);
        if (m_work->Reverted)
            return STG_E_REVERTED;
        // A copy, as the destination may lie inside this storage.
        StgNodePtr Source = StgNode_Copy(*m_work);
        HRESULT Hr = pstgDest->SetClass(Source->Clsid);
        // snbExclude is matched against direct children alone. CopyElement doesn't receive it, so
        // an element of the same name deeper down is copied.
        for (size_t I = 0; Contents && SUCCEEDED(Hr) && I < Source->Children.size(); ++I) {
            const StgNode& Child = *Source->Children[I];
            if (!Excluded(snbExclude, Child.Name))
                Hr = CopyElement(Child, Child.Name.c_str(), pstgDest);
        }
        return Hr;
    }

    HRESULT MoveElementTo(const OLECHAR* pwcsName, IStorage* pstgDest, const OLECHAR* pwcsNewName,
                          DWORD grfFlags) override
    {
        if (pstgDest == NULL)
            return STG_E_INVALIDPOINTER;
        if (grfFlags > STGMOVE_COPY)
            return STG_E_INVALIDFLAG;
        HRESULT Hr = CheckName(pwcsNewName);
        if (FAILED(Hr))
            return Hr;
        std::lock_guard<std::recursive_mutex> Guard(m_file->Lock);
        StgNodePtr Node;
        Hr = Find(pwcsName, Node);
        // The node is copied first because the destination may be this very storage, whose tree
        // changes while the element is written.
        if (SUCCEEDED(Hr))
            Hr = CopyElement(*StgNode_Copy(*Node), pwcsNewName, pstgDest);
        // A move is a copy followed by a destroy, so a failed copy leaves the source in place.
        // DestroyElement takes the file's lock again, which works because the mutex is recursive.
        if (SUCCEEDED(Hr) && grfFlags != STGMOVE_COPY)
            Hr = DestroyElement(pwcsName);
        return Hr;
    }

    HRESULT Commit(DWORD grfCommitFlags) override
    {
        // 15 is the sum of the four STGC flags, 1 + 2 + 4 + 8, so anything larger contains an
        // unknown bit.
        if (grfCommitFlags > 15)
            return STG_E_INVALIDFLAG;
        std::lock_guard<std::recursive_mutex> Guard(m_file->Lock);
        if (m_work->Reverted)
            return STG_E_REVERTED;
        if (Transacted()) {
            if (m_root) {
                // The medium is written before the in-memory element is updated. If saving fails,
                // m_node keeps its former content and m_work keeps the pending edits, so Commit
                // can be called again.
                HRESULT Hr = m_file->Save(*m_work);
                if (FAILED(Hr))
                    return Hr;
            }
            StgNode_Assign(*m_node, *m_work);
            // A nested commit reaches just the parent's tree, so the file still has to be written
            // by the root. For the root itself, Save has already cleared Dirty and this leaves it
            // false.
            m_file->Dirty = m_file->Dirty || !m_root;
            return S_OK;
        }
        // In direct mode the edits are already in the shared tree: a nested storage has nothing to
        // do, and the root writes when something changed.
        return m_root && m_file->Dirty ? m_file->Save(*m_node) : S_OK;
    }

    HRESULT Revert() override
    {
        std::lock_guard<std::recursive_mutex> Guard(m_file->Lock);
        if (m_work->Reverted)
            return STG_E_REVERTED;
        if (Transacted()) {
            // Objects still open on children hold nodes that the assignment below replaces with
            // fresh copies. Marking the old ones first makes those objects answer STG_E_REVERTED.
            // m_work itself isn't marked, so this storage stays usable.
            for (const StgNodePtr& Child : m_work->Children)
                StgNode_Revert(*Child);
            StgNode_Assign(*m_work, *m_node);
        }
        return S_OK;
    }

    HRESULT EnumElements(DWORD, void*, DWORD, IEnumSTATSTG** ppenum) override
    {
        if (ppenum == NULL)
            return STG_E_INVALIDPOINTER;
        *ppenum = NULL;
        std::lock_guard<std::recursive_mutex> Guard(m_file->Lock);
        if (m_work->Reverted)
            return STG_E_REVERTED;
        auto Elements = std::make_shared<std::vector<StgNode>>();
        for (const StgNodePtr& Child : m_work->Children) {
            StgNode E;
            E.Name = Child->Name;
            E.Type = Child->Type;
            // StatNode takes a stream's size from Data.size(), so the snapshot gets a zero-filled
            // buffer of the same length in place of the real bytes.
            E.Data.resize(Child->Type == STGTY_STREAM ? Child->Data.size() : 0);
            E.Clsid = Child->Clsid;
            E.StateBits = Child->StateBits;
            E.Ctime = Child->Ctime;
            E.Mtime = Child->Mtime;
            E.Atime = Child->Atime;
            Elements->push_back(std::move(E));
        }
        *ppenum = new CStgEnum(std::move(Elements));
        return S_OK;
    }

    HRESULT DestroyElement(const OLECHAR* pwcsName) override
    {
        std::lock_guard<std::recursive_mutex> Guard(m_file->Lock);
        size_t Index;
        StgNodePtr Node;
        HRESULT Hr = Find(pwcsName, Node, &Index);
        if (SUCCEEDED(Hr))
            Hr = Changeable();
        if (FAILED(Hr))
            return Hr;
        // Destroying is allowed while the element is open. Its objects keep the detached node
        // alive, and this mark makes them fail instead of working on data that is no longer in the
        // file.
        StgNode_Revert(*Node);
        m_work->Children.erase(m_work->Children.begin() + (ptrdiff_t)Index);
        Changed();
        return S_OK;
    }

    HRESULT RenameElement(const OLECHAR* pwcsOldName, const OLECHAR* pwcsNewName) override
    {
        HRESULT Hr = CheckName(pwcsNewName);
        if (FAILED(Hr))
            return Hr;
        std::lock_guard<std::recursive_mutex> Guard(m_file->Lock);
        StgNodePtr Node;
        Hr = Find(pwcsOldName, Node);
        if (SUCCEEDED(Hr))
            Hr = Changeable();
        if (FAILED(Hr))
            return Hr;
        StgNodePtr Other = StgNode_Find(*m_work, pwcsNewName);
        // Lookup ignores case, so changing "data" to "Data" finds the element itself; that isn't a
        // conflict.
        if (Other != nullptr && Other != Node)
            return STG_E_FILEALREADYEXISTS;
        if (Node->Opens > 0)
            return STG_E_ACCESSDENIED;
        // Children are ordered by name, so the node is taken out under its old name and inserted
        // again under the new one. Assigning Name in place could break that order.
        size_t Index;
        StgNode_Find(*m_work, Node->Name, &Index);
        m_work->Children.erase(m_work->Children.begin() + (ptrdiff_t)Index);
        Node->Name = pwcsNewName;
        StgNode_Insert(*m_work, Node);
        Changed();
        return S_OK;
    }

    HRESULT SetElementTimes(const OLECHAR* pwcsName, const FILETIME* pctime, const FILETIME* patime,
                            const FILETIME* pmtime) override
    {
        std::lock_guard<std::recursive_mutex> Guard(m_file->Lock);
        // A null name means this storage itself, in which case Find, with its own Reverted check,
        // is bypassed.
        StgNodePtr Node = m_work;
        HRESULT Hr = pwcsName == NULL ? (m_work->Reverted ? STG_E_REVERTED : S_OK) : Find(pwcsName, Node);
        if (SUCCEEDED(Hr))
            Hr = Changeable();
        if (FAILED(Hr))
            return Hr;
        if (pctime != NULL)
            Node->Ctime = *pctime;
        if (patime != NULL)
            Node->Atime = *patime;
        if (pmtime != NULL)
            Node->Mtime = *pmtime;
        // Dirty is set directly, as Changed() would overwrite the modification time that may just
        // have been assigned to this storage.
        m_file->Dirty = true;
        return S_OK;
    }

    HRESULT SetClass(REFCLSID clsid) override
    {
        std::lock_guard<std::recursive_mutex> Guard(m_file->Lock);
        HRESULT Hr = m_work->Reverted ? STG_E_REVERTED : Changeable();
        if (FAILED(Hr))
            return Hr;
        m_work->Clsid = clsid;
        m_file->Dirty = true;
        return S_OK;
    }

    HRESULT SetStateBits(DWORD grfStateBits, DWORD grfMask) override
    {
        std::lock_guard<std::recursive_mutex> Guard(m_file->Lock);
        HRESULT Hr = m_work->Reverted ? STG_E_REVERTED : Changeable();
        if (FAILED(Hr))
            return Hr;
        // Bits outside the mask are kept. With state 0xC, mask 0x6 and new bits 0x2, the result is
        // 0x8 | 0x2 = 0xA.
        m_work->StateBits = (m_work->StateBits & ~grfMask) | (grfStateBits & grfMask);
        m_file->Dirty = true;
        return S_OK;
    }

    HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) override
    {
        std::lock_guard<std::recursive_mutex> Guard(m_file->Lock);
        if (m_work->Reverted)
            return STG_E_REVERTED;
        return StatNode(*m_work, m_root ? m_file->Path : m_work->Name, m_mode, pstatstg, grfStatFlag);
    }

private:
    bool Transacted() const { return (m_mode & STGM_TRANSACTED) != 0; }

    HRESULT Changeable() const { return Stg_Writable(m_mode) ? S_OK : STG_E_ACCESSDENIED; }

    void Changed()
    {
        m_work->Mtime = Now();
        m_file->Dirty = true;
    }

    // Entry check for calls that name an existing element: reverted storage, then bad name, then
    // missing element. Index receives the place in Children, which holds until the list is next
    // changed, so callers use it under the same lock.
    HRESULT Find(const OLECHAR* Name, StgNodePtr& Node, size_t* Index = nullptr)
    {
        if (m_work->Reverted)
            return STG_E_REVERTED;
        HRESULT Hr = CheckName(Name);
        if (FAILED(Hr))
            return Hr;
        Node = StgNode_Find(*m_work, Name, Index);
        return Node != nullptr ? S_OK : STG_E_FILENOTFOUND;
    }

    // A stream or storage object on a new or an existing element.
    HRESULT Element(const OLECHAR* Name, DWORD Mode, DWORD Type, bool Create, void** Out)
    {
        if (Out == NULL)
            return STG_E_INVALIDPOINTER;
        *Out = NULL;
        std::lock_guard<std::recursive_mutex> Guard(m_file->Lock);
        StgNodePtr Node;
        HRESULT Hr = Create ? NewElement(Name, Mode, Type, Node) : ExistingElement(Name, Mode, Type, Node);
        // The cast to the interface comes before the conversion to void*, since the caller reads
        // the pointer back as that interface and a class with several bases may place it at
        // another address.
        if (SUCCEEDED(Hr) && Type == STGTY_STREAM)
            *Out = static_cast<IStream*>(new CStgStream(m_file, Node, Mode));
        else if (SUCCEEDED(Hr))
            *Out = static_cast<IStorage*>(new CStgStorage(m_file, Node, Mode, false));
        return Hr;
    }

    HRESULT ExistingElement(const OLECHAR* Name, DWORD Mode, DWORD Type, StgNodePtr& Node)
    {
        HRESULT Hr = CheckElementMode(Mode, m_mode);
        if (SUCCEEDED(Hr) && (Mode & STGM_CREATE) != 0)
            Hr = STG_E_INVALIDFLAG;
        if (SUCCEEDED(Hr))
            Hr = Find(Name, Node);
        // Asking for a stream where a storage has that name, or the reverse, counts as not found.
        if (SUCCEEDED(Hr) && Node->Type != Type)
            Hr = STG_E_FILENOTFOUND;
        if (SUCCEEDED(Hr) && Node->Opens > 0)
            Hr = STG_E_ACCESSDENIED;
        return Hr;
    }

    // A new element, or with STGM_CREATE one that replaces the element of
    // that name.
    HRESULT NewElement(const OLECHAR* Name, DWORD Mode, DWORD Type, StgNodePtr& Node)
    {
        HRESULT Hr = m_work->Reverted ? STG_E_REVERTED : CheckName(Name);
        if (SUCCEEDED(Hr))
            Hr = CheckElementMode(Mode, m_mode);
        if (SUCCEEDED(Hr))
            Hr = Changeable();
        if (FAILED(Hr))
            return Hr;
        // All mode, name and access checks are done by now, so a rejected request can't cost the
        // caller the old element.
        size_t Index;
        StgNodePtr Old = StgNode_Find(*m_work, Name, &Index);
        if (Old != nullptr) {
            if ((Mode & STGM_CREATE) == 0)
                return STG_E_FILEALREADYEXISTS;
            if (Old->Opens > 0)
                return STG_E_ACCESSDENIED;
            // Old isn't open itself, but something below it may be, for instance a stream whose
            // parent storage was already released. The mark reaches those nodes too.
            StgNode_Revert(*Old);
            m_work->Children.erase(m_work->Children.begin() + (ptrdiff_t)Index);
        }
        Node = std::make_shared<StgNode>();
        Node->Name = Name;
        Node->Type = Type;
        Node->Ctime = Node->Mtime = Now();
        StgNode_Insert(*m_work, Node);
        Changed();
        return S_OK;
    }

    static bool Excluded(SNB Exclude, const std::u16string& Name)
    {
        for (; Exclude != NULL && *Exclude != NULL; ++Exclude)
            if (StgName_Equal(*Exclude, Name))
                return true;
        return false;
    }

    // Writes one element (with all below it) into another storage, of any
    // kind, through its interface.
    static HRESULT CopyElement(const StgNode& Node, const OLECHAR* Name, IStorage* Dest)
    {
        // STGM_CREATE lets the copy replace an element of the same name in the destination.
        constexpr DWORD Mode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
        if (Node.Type == STGTY_STREAM) {
            IStream* Stream = NULL;
            HRESULT Hr = Dest->CreateStream(Name, Mode, 0, 0, &Stream);
            if (FAILED(Hr))
                return Hr;
            ULONG Written = 0;
            Hr = Stream->Write(Node.Data.data(), (ULONG)Node.Data.size(), &Written);
            Stream->Release();
            return Hr;
        }
        IStorage* Storage = NULL;
        HRESULT Hr = Dest->CreateStorage(Name, Mode, 0, 0, &Storage);
        if (FAILED(Hr))
            return Hr;
        Hr = Storage->SetClass(Node.Clsid);
        for (size_t I = 0; SUCCEEDED(Hr) && I < Node.Children.size(); ++I)
            Hr = CopyElement(*Node.Children[I], Node.Children[I]->Name.c_str(), Storage);
        // For a nested direct storage of this class Commit writes nothing, but Dest may be another
        // implementation that needs it to keep the content.
        if (SUCCEEDED(Hr))
            Hr = Storage->Commit(STGC_DEFAULT);
        Storage->Release();
        return Hr;
    }

    StgNodePtr m_work;  // what this storage edits: its element, or a transacted copy of it
    DWORD m_mode;
    bool m_root;
};
}

// Builds the complete image in memory first, so a tree that can't be encoded leaves the medium
// untouched. The medium is then sized to the image, which also cuts off the tail of a longer
// earlier one. Dirty is cleared after the flush, so after a failure a dirty direct file is tried
// again later.
HRESULT StgFile::Save(const StgNode& Root)
{
    std::vector<BYTE> Out;
    HRESULT Hr = CompoundFile_Write(Root, Out);
    if (SUCCEEDED(Hr)) {
        ULARGE_INTEGER Size;
        Size.QuadPart = Out.size();
        Hr = Bytes->SetSize(Size);
    }
    ULONG Written = 0;
    if (SUCCEEDED(Hr))
        Hr = Bytes->WriteAt(ULARGE_INTEGER{}, Out.data(), (ULONG)Out.size(), &Written);
    if (SUCCEEDED(Hr) && Written != Out.size())
        Hr = STG_E_WRITEFAULT;
    if (SUCCEEDED(Hr))
        Hr = Bytes->Flush();
    if (SUCCEEDED(Hr))
        Dirty = false;
    return Hr;
}

StgFile::~StgFile()
{
    // Runs once no element object holds the file, so no lock is needed. A transacted file isn't
    // written here: changes the root didn't commit are dropped. A destructor can't report the
    // result, so callers who need it must commit the root.
    if (Direct && Dirty)
        Save(*Committed);
    Bytes->Release();
}

HRESULT Storage_OpenRoot(ILockBytes* Bytes, DWORD Mode, bool Create, const std::u16string& Path, IStorage** Out)
{
    *Out = NULL;
    auto File = std::make_shared<StgFile>();
    File->Bytes = Bytes;
    Bytes->AddRef();
    File->Direct = (Mode & STGM_TRANSACTED) == 0;
    File->Path = Path;
    File->Mode = Mode;
    HRESULT Hr;
    if (Create) {
        File->Committed = std::make_shared<StgNode>();
        File->Committed->Ctime = File->Committed->Mtime = Now();
        // Saving the empty tree at once makes the medium a valid compound file before the caller
        // gets the storage.
        Hr = File->Save(*File->Committed);
    } else {
        STATSTG Stat;
        // STATFLAG_NONAME spares freeing a name, as just the size is wanted.
        Hr = Bytes->Stat(&Stat, STATFLAG_NONAME);
        std::vector<BYTE> Data;
        // The whole file is read into memory, so sizes above 2 GiB less one byte are refused; this
        // also keeps the ULONG cast below exact.
        if (SUCCEEDED(Hr) && Stat.cbSize.QuadPart > 0x7FFFFFFF)
            Hr = STG_E_INSUFFICIENTMEMORY;
        ULONG Read = 0;
        if (SUCCEEDED(Hr)) {
            Data.resize((size_t)Stat.cbSize.QuadPart);
            Hr = Bytes->ReadAt(ULARGE_INTEGER{}, Data.data(), (ULONG)Data.size(), &Read);
        }
        if (SUCCEEDED(Hr) && Read != Data.size())
            Hr = STG_E_READFAULT;
        if (SUCCEEDED(Hr))
            Hr = CompoundFile_Read(Data, File->Committed);
    }
    if (FAILED(Hr)) {
        // File is destroyed on return. With Direct off its destructor can't save, which matters
        // because Committed may still be null after a failed read; it just releases the reference
        // taken on Bytes.
        File->Direct = false;
        return Hr;
    }
    *Out = new CStgStorage(File, File->Committed, Mode, true);
    return S_OK;
}
