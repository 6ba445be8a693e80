// The property sets of a plain file, each in an extended attribute of the
// file or, where the file system takes none or the set does not fit one, in
// a sidecar beside it that follows the file's renames and deletes. The file
// stays open (with its lock) while the set storage lives.
#include "propsetint.h"

#include "com/comint.h"
#include "ole32/storageint.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

// Opens a compound file, or the property sets of a plain file, by the format asked for and the
// file's first bytes. For a plain file, one object keeps the file open and creates, opens and
// deletes sets by format id. Loading tries the extended attribute first and then the sidecar;
// storing tries them in the same order and removes the copy in the other place. A list of open
// format ids, guarded by a lock, keeps each set open once. Each property storage given out holds a
// reference on this object, stores through it, and reports its own closing so that the set can be
// opened again.
const FMTID FMTID_UserDefinedProperties = {
    0xD5CDD505, 0x2E9C, 0x101B, {0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE}};
const IID IID_IPropertySetStorage = {0x0000013A, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {
constexpr BYTE CompoundSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
// The mode bits a set may be opened with; CheckSetMode refuses any other, such as STGM_TRANSACTED.
constexpr DWORD KnownSetBits = StgAccessMask | StgShareMask | STGM_CREATE;

// The attribute ("user." before it) and the sidecar (the file's path and ":" before it) share this
// name, so changing it makes sets already stored unreachable. GUID text is ASCII, so narrowing
// each character loses nothing.
std::string SetName(REFFMTID Fmtid)
{
    std::string Name = "plv.propset.";
    for (char16_t C : Com_GuidText(Fmtid))
        Name += (char)C;
    return Name;
}

// The errors of a set's attribute that leave the sidecar to keep it: the
// file system has no such attributes, or none of this size.
bool NeedsSidecar(int Error)
{
    // ENOSPC counts here as a lack of attribute room, so Store still tries the sidecar; a disk
    // that is really full shows up as that write's error. EDQUOT is not in the list and ends the
    // call.
    return Error == ENOTSUP || Error == E2BIG || Error == ENOSPC || Error == ERANGE;
}

HRESULT FromErrno(int Error, HRESULT Otherwise)
{
    switch (Error) {
    case EACCES:
    case EPERM:
        return STG_E_ACCESSDENIED;
    case ENOSPC:
    case EDQUOT:
        return STG_E_MEDIUMFULL;
    default:
        return Otherwise;
    }
}

// At most PropSetMaxBytes of a sidecar, one byte more telling it is bigger.
HRESULT ReadSidecar(const std::string& Path, std::vector<BYTE>& Bytes)
{
    // With O_NOFOLLOW a symbolic link under the sidecar's name is not read; the open fails and
    // gives STG_E_READFAULT.
    int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (Fd < 0)
        return errno == ENOENT ? STG_E_FILENOTFOUND : FromErrno(errno, STG_E_READFAULT);
    // The buffer is one byte over the limit: a sidecar of 262144 bytes leaves Have at the limit
    // and passes, while a longer one fills all 262145 and is refused without reading the rest.
    Bytes.resize(PropSetMaxBytes + 1);
    size_t Have = 0;
    ssize_t N;
    while (Have < Bytes.size() && (N = read(Fd, Bytes.data() + Have, Bytes.size() - Have)) != 0) {
        if (N < 0 && errno == EINTR)
            continue;
        if (N < 0) {
            close(Fd);
            return STG_E_READFAULT;
        }
        Have += (size_t)N;
    }
    close(Fd);
    Bytes.resize(Have);
    return Have > PropSetMaxBytes ? STG_E_INVALIDHEADER : S_OK;
}

// Replaces the sidecar whole: a reader sees the old set or the new one.
HRESULT WriteSidecar(const std::string& Path, mode_t Mode, const std::vector<BYTE>& Bytes)
{
    // The temporary lies in the same directory as the sidecar, since rename replaces a file in one
    // step only within one file system.
    std::string Temporary = Path + ".XXXXXX";
    int Fd = mkostemp(Temporary.data(), O_CLOEXEC);
    if (Fd < 0)
        return FromErrno(errno, STG_E_WRITEFAULT);
    // mkostemp creates the file for its owner alone; this gives it the permissions passed in by
    // Store.
    fchmod(Fd, Mode);
    size_t Done = 0;
    while (Done < Bytes.size()) {
        ssize_t N = write(Fd, Bytes.data() + Done, Bytes.size() - Done);
        if (N < 0 && errno == EINTR)
            continue;
        if (N <= 0)
            break;
        Done += (size_t)N;
    }
    // errno is taken before close can overwrite it, and a later error does not replace the first
    // one.
    int Error = Done == Bytes.size() ? 0 : errno;
    if (close(Fd) != 0 && Error == 0)
        Error = errno;
    if (Error == 0 && rename(Temporary.c_str(), Path.c_str()) != 0)
        Error = errno;
    // Any failure up to the rename removes the temporary and leaves an earlier sidecar as it was.
    if (Error != 0) {
        unlink(Temporary.c_str());
        return FromErrno(Error, STG_E_WRITEFAULT);
    }
    return S_OK;
}

// Access value 3 is no STGM access mode, and sharing ends at STGM_SHARE_DENY_NONE. Create needs
// write access because it stores the new set at once; Open refuses STGM_CREATE.
HRESULT CheckSetMode(DWORD Mode, bool Create)
{
    if ((Mode & ~KnownSetBits) != 0 || (Mode & StgAccessMask) == 3 || (Mode & StgShareMask) > STGM_SHARE_DENY_NONE)
        return STG_E_INVALIDFLAG;
    if (Create ? !Stg_Writable(Mode) : (Mode & STGM_CREATE) != 0)
        return STG_E_INVALIDFLAG;
    return S_OK;
}

class FilePropertySetStorage final
    : public Com_Object<FilePropertySetStorage, IPropertySetStorage, IID_IPropertySetStorage>,
      public PropSetFile {
public:
    // Takes over the caller's reference on Bytes without an AddRef; the destructor releases it.
    // Holding it keeps the file open for as long as this object lives.
    FilePropertySetStorage(ILockBytes* Bytes, std::string Linux, DWORD Mode)
        : m_bytes(Bytes), m_linux(std::move(Linux)), m_mode(Mode)
    {
    }
    ~FilePropertySetStorage() { m_bytes->Release(); }

    HRESULT Create(REFFMTID rfmtid, const CLSID* pclsid, DWORD grfFlags, DWORD grfMode,
                   IPropertyStorage** ppprstg) override
    {
        if (ppprstg == NULL)
            return STG_E_INVALIDPOINTER;
        *ppprstg = NULL;
        HRESULT Hr = CheckSetMode(grfMode, true);
        if (FAILED(Hr))
            return Hr;
        if (grfFlags != PROPSETFLAG_DEFAULT)
            return STG_E_INVALIDFLAG;
        if (!Writable())
            return STG_E_ACCESSDENIED;
        std::lock_guard<std::mutex> Guard(m_lock);
        if (IsOpen(rfmtid))
            return STG_E_ACCESSDENIED;
        // This load only asks whether the set is there. Bytes that are too large still count as a
        // set, so STG_E_INVALIDHEADER becomes STG_E_FILEALREADYEXISTS; other errors, such as
        // denied access, go back as they are.
        if ((grfMode & STGM_CREATE) == 0) {
            std::vector<BYTE> Old;
            Hr = Load(rfmtid, Old);
            if (Hr != STG_E_FILENOTFOUND)
                return SUCCEEDED(Hr) || Hr == STG_E_INVALIDHEADER ? STG_E_FILEALREADYEXISTS : Hr;
        }
        // The new set starts empty, so under STGM_CREATE the values and names of an old one are
        // gone once Store succeeds. It is stored before it is opened, and so exists even if
        // nothing is ever written to it.
        PropSet Set;
        if (pclsid != NULL)
            Set.Clsid = *pclsid;
        std::vector<BYTE> Bytes;
        Hr = PropSet_Serialize(Set, rfmtid, Bytes);
        if (SUCCEEDED(Hr))
            Hr = Store(rfmtid, Bytes);
        if (FAILED(Hr))
            return Hr;
        *ppprstg = Opened(rfmtid, grfMode, std::move(Set));
        return S_OK;
    }

    HRESULT Open(REFFMTID rfmtid, DWORD grfMode, IPropertyStorage** ppprstg) override
    {
        if (ppprstg == NULL)
            return STG_E_INVALIDPOINTER;
        *ppprstg = NULL;
        HRESULT Hr = CheckSetMode(grfMode, false);
        if (FAILED(Hr))
            return Hr;
        if (Stg_Writable(grfMode) && !Writable())
            return STG_E_ACCESSDENIED;
        std::lock_guard<std::mutex> Guard(m_lock);
        if (IsOpen(rfmtid))
            return STG_E_ACCESSDENIED;
        std::vector<BYTE> Bytes;
        // The format id joins the open list only after loading and parsing succeed, so a failed
        // Open does not block the next one.
        Hr = Load(rfmtid, Bytes);
        PropSet Set;
        if (SUCCEEDED(Hr))
            Hr = PropSet_Parse(Bytes, rfmtid, Set);
        if (FAILED(Hr))
            return Hr;
        *ppprstg = Opened(rfmtid, grfMode, std::move(Set));
        return S_OK;
    }

    HRESULT Delete(REFFMTID rfmtid) override
    {
        if (!Writable())
            return STG_E_ACCESSDENIED;
        std::lock_guard<std::mutex> Guard(m_lock);
        if (IsOpen(rfmtid))
            return STG_E_ACCESSDENIED;
        // The set may lie in either place, so both are cleared. A missing attribute, or a file
        // system without attributes, still leads on to the sidecar; STG_E_FILENOTFOUND comes only
        // when neither was there.
        std::string Name = SetName(rfmtid);
        bool Attribute = removexattr(m_linux.c_str(), ("user." + Name).c_str()) == 0;
        int AttributeError = errno;
        if (!Attribute && AttributeError != ENODATA && !NeedsSidecar(AttributeError))
            return FromErrno(AttributeError, STG_E_WRITEFAULT);
        bool Sidecar = unlink(SidecarPath(rfmtid).c_str()) == 0;
        if (!Sidecar && errno != ENOENT)
            return FromErrno(errno, STG_E_WRITEFAULT);
        return Attribute || Sidecar ? S_OK : STG_E_FILENOTFOUND;
    }

    HRESULT Enum(IEnumSTATPROPSETSTG** ppenum) override
    {
        if (ppenum != NULL)
            *ppenum = NULL;
        return E_NOTIMPL;
    }

    bool Writable() const override { return Stg_Writable(m_mode); }

    HRESULT Load(REFFMTID Fmtid, std::vector<BYTE>& Bytes) override
    {
        std::string Attribute = "user." + SetName(Fmtid);
        for (;;) {
            // The first call asks for the size alone, so a value over the limit is refused before
            // any memory is taken for it.
            ssize_t Size = getxattr(m_linux.c_str(), Attribute.c_str(), NULL, 0);
            if (Size < 0)
                break;
            if ((size_t)Size > PropSetMaxBytes)
                return STG_E_INVALIDHEADER;
            Bytes.resize((size_t)Size);
            ssize_t Got = getxattr(m_linux.c_str(), Attribute.c_str(), Bytes.data(), Bytes.size());
            if (Got >= 0) {
                Bytes.resize((size_t)Got);
                return S_OK;
            }
            // The value grew between the two calls: ask again.
            if (errno != ERANGE)
                break;
        }
        // errno comes from whichever getxattr call left the loop. An attribute removed between the
        // two calls gives ENODATA and so leads to the sidecar too.
        if (errno != ENODATA && errno != ENOTSUP)
            return FromErrno(errno, STG_E_READFAULT);
        return ReadSidecar(SidecarPath(Fmtid), Bytes);
    }

    HRESULT Store(REFFMTID Fmtid, const std::vector<BYTE>& Bytes) override
    {
        std::string Attribute = "user." + SetName(Fmtid);
        std::string Sidecar = SidecarPath(Fmtid);
        if (setxattr(m_linux.c_str(), Attribute.c_str(), Bytes.data(), Bytes.size(), 0) == 0) {
            // The attribute now holds the set, so a sidecar from an earlier store is stale.
            // Usually there is none, and the result is ignored.
            unlink(Sidecar.c_str());
            return S_OK;
        }
        if (!NeedsSidecar(errno))
            return FromErrno(errno, STG_E_WRITEFAULT);
        struct stat File;
        if (stat(m_linux.c_str(), &File) != 0)
            return FromErrno(errno, STG_E_WRITEFAULT);
        // The sidecar gets the file's read and write permissions without the execute bits: 0755 &
        // 0666 gives 0644. The old attribute goes only after this write succeeds, so a failure
        // leaves the earlier set readable.
        HRESULT Hr = WriteSidecar(Sidecar, File.st_mode & 0666, Bytes);
        // An older, smaller set in the attribute would be read first.
        if (SUCCEEDED(Hr))
            removexattr(m_linux.c_str(), Attribute.c_str());
        return Hr;
    }

    // Called once from the destructor of each property storage. The id must be in the list, as
    // erasing end() is undefined; Opened puts it there. It takes m_lock, which is not recursive,
    // so no property storage may be released while this object holds that lock.
    void Closed(REFFMTID Fmtid) override
    {
        std::lock_guard<std::mutex> Guard(m_lock);
        m_open.erase(std::find(m_open.begin(), m_open.end(), Fmtid));
    }

private:
    std::string SidecarPath(REFFMTID Fmtid) const { return m_linux + ":" + SetName(Fmtid); }
    bool IsOpen(REFFMTID Fmtid) const { return std::find(m_open.begin(), m_open.end(), Fmtid) != m_open.end(); }

    // The caller holds m_lock. The object is passed twice: as PropSetFile for storing and closing,
    // and as IPropertySetStorage for the reference count, which PropSetFile lacks.
    IPropertyStorage* Opened(REFFMTID Fmtid, DWORD Mode, PropSet Set)
    {
        m_open.push_back(Fmtid);
        return PropertyStorage_New(this, static_cast<IPropertySetStorage*>(this), Fmtid, Mode,
                                   PROPSETFLAG_DEFAULT, std::move(Set));
    }

    // Guards m_open and makes the check and the write in Create one step. Stores from a property
    // storage do not take it; they cannot meet a Create or Delete of the same set, since both
    // refuse an open one.
    std::mutex m_lock;
    ILockBytes* m_bytes;
    // Attribute and sidecar calls go by this path, not through m_bytes.
    const std::string m_linux;
    const DWORD m_mode;
    std::vector<FMTID> m_open;
};

HRESULT OpenCompoundFile(const WCHAR* Name, DWORD Mode, REFIID riid, void** Out)
{
    IStorage* Storage = NULL;
    HRESULT Hr = StgOpenStorage(Name, NULL, Mode, NULL, 0, &Storage);
    if (FAILED(Hr))
        return Hr;
    Hr = Storage->QueryInterface(riid, Out);
    Storage->Release();
    return Hr;
}

// A file shorter than the signature, or one whose read fails, counts as not compound.
bool IsCompoundFile(ILockBytes* Bytes)
{
    BYTE Head[sizeof CompoundSignature] = {};
    ULONG Got = 0;
    ULARGE_INTEGER Start = {};
    return SUCCEEDED(Bytes->ReadAt(Start, Head, sizeof Head, &Got)) && Got == sizeof Head &&
           memcmp(Head, CompoundSignature, sizeof Head) == 0;
}

HRESULT OpenPlainFile(const WCHAR* Name, DWORD Mode, bool AnyFormat, REFIID riid, void** Out)
{
    // For STGFMT_ANY this check also covers compound files, so STGM_TRANSACTED is refused here,
    // while STGFMT_STORAGE hands its mode to StgOpenStorage unfiltered.
    if ((Mode & ~(StgAccessMask | StgShareMask)) != 0 || (Mode & StgAccessMask) == 3 ||
        (Mode & StgShareMask) > STGM_SHARE_DENY_NONE)
        return STG_E_INVALIDFLAG;
    bool SetsWanted = riid == IID_IPropertySetStorage || riid == IID_IUnknown;
    // With STGFMT_ANY the interface cannot be judged yet, because a compound file may offer
    // others; that waits until the first bytes are read.
    if (!AnyFormat && !SetsWanted)
        return E_NOINTERFACE;
    ILockBytes* Bytes = NULL;
    std::u16string Full;
    HRESULT Hr = FileLockBytes_Open(Name, OPEN_EXISTING, Stg_Writable(Mode), Stg_LocksExclusively(Mode), &Bytes, Full);
    if (FAILED(Hr))
        return Hr;
    if (AnyFormat && IsCompoundFile(Bytes)) {
        // Released before the same name is opened again, so that this open's lock cannot stand in
        // the way of the second.
        Bytes->Release();
        return OpenCompoundFile(Name, Mode, riid, Out);
    }
    std::string Linux = FileLockBytes_LinuxPath(Bytes);
    if (!SetsWanted || Linux.empty()) {
        Bytes->Release();
        return SetsWanted ? STG_E_INVALIDFUNCTION : E_NOINTERFACE;
    }
    *Out = static_cast<IPropertySetStorage*>(new FilePropertySetStorage(Bytes, std::move(Linux), Mode));
    return S_OK;
}
}

HRESULT StgOpenStorageEx(const WCHAR* pwcsName, DWORD grfMode, DWORD stgfmt, DWORD grfAttrs, void* pStgOptions,
                         void* pSecurityDescriptor, REFIID riid, void** ppObjectOpen)
{
    if (ppObjectOpen == NULL)
        return STG_E_INVALIDPOINTER;
    *ppObjectOpen = NULL;
    if (pwcsName == NULL)
        return STG_E_INVALIDNAME;
    if (grfAttrs != 0 || pStgOptions != NULL || pSecurityDescriptor != NULL)
        return STG_E_INVALIDPARAMETER;
    switch (stgfmt) {
    case STGFMT_STORAGE:
    case STGFMT_DOCFILE:
        return OpenCompoundFile(pwcsName, grfMode, riid, ppObjectOpen);
    case STGFMT_FILE:
    case STGFMT_ANY:
        return OpenPlainFile(pwcsName, grfMode, stgfmt == STGFMT_ANY, riid, ppObjectOpen);
    default:
        return STG_E_INVALIDPARAMETER;
    }
}
