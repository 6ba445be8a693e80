// Opening and creating compound files, on disk files and on byte arrays.
#include "storageint.h"

namespace {
// The complete set of accepted bits; others, such as STGM_CONVERT or STGM_DELETEONRELEASE, make
// the open fail with STG_E_INVALIDFLAG.
constexpr DWORD KnownRootBits = StgAccessMask | StgShareMask | STGM_CREATE | STGM_TRANSACTED | STGM_NOSCRATCH |
                                STGM_NOSNAPSHOT;

HRESULT CheckRootMode(DWORD Mode, bool Create)
{
    DWORD Share = Mode & StgShareMask;
    // Access 3 would be write and read-write together. Share modes are numbers rather than flags,
    // with STGM_SHARE_DENY_NONE as the highest; a share field of zero passes.
    if ((Mode & ~KnownRootBits) != 0 || (Mode & StgAccessMask) == 3 || Share > STGM_SHARE_DENY_NONE)
        return STG_E_INVALIDFLAG;
    // A new compound file is written; an open one never replaced.
    if (Create ? !Stg_Writable(Mode) : (Mode & STGM_CREATE) != 0)
        return STG_E_INVALIDFLAG;
    return S_OK;
}

HRESULT OpenFile(const OLECHAR* pwcsName, DWORD grfMode, DWORD Disposition, bool Create, IStorage** ppstgOpen)
{
    if (ppstgOpen == NULL)
        return STG_E_INVALIDPOINTER;
    *ppstgOpen = NULL;
    if (pwcsName == NULL)
        return STG_E_INVALIDNAME;
    // The mode is checked before the file is touched, so a bad flag can neither create nor lock
    // anything.
    HRESULT Hr = CheckRootMode(grfMode, Create);
    if (FAILED(Hr))
        return Hr;
    ILockBytes* Bytes = NULL;
    std::u16string Full;
    Hr = FileLockBytes_Open(pwcsName, Disposition, Stg_Writable(grfMode), Stg_LocksExclusively(grfMode), &Bytes, Full);
    if (FAILED(Hr))
        return Hr;
    Hr = Storage_OpenRoot(Bytes, grfMode, Create, Full, ppstgOpen);
    // Drops only this function's reference. An opened storage lives on by its own; after a failure
    // this closes the file and its lock.
    Bytes->Release();
    return Hr;
}
}

// Without STGM_CREATE, CREATE_NEW fails on an existing file, and error 80 (0x50) becomes
// 0x80030050, STG_E_FILEALREADYEXISTS.
HRESULT StgCreateDocfile(const OLECHAR* pwcsName, DWORD grfMode, DWORD, IStorage** ppstgOpen)
{
    // An existing file is only emptied once this open holds its lock.
    return OpenFile(pwcsName, grfMode, (grfMode & STGM_CREATE) ? OPEN_ALWAYS : CREATE_NEW, true, ppstgOpen);
}

HRESULT StgOpenStorage(const OLECHAR* pwcsName, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude, DWORD,
                       IStorage** ppstgOpen)
{
    if (pstgPriority != NULL || snbExclude != NULL)
        return STG_E_INVALIDFUNCTION;
    return OpenFile(pwcsName, grfMode, OPEN_EXISTING, false, ppstgOpen);
}

HRESULT StgCreateDocfileOnILockBytes(ILockBytes* plkbyt, DWORD grfMode, DWORD, IStorage** ppstgOpen)
{
    if (ppstgOpen == NULL || plkbyt == NULL)
        return STG_E_INVALIDPOINTER;
    *ppstgOpen = NULL;
    HRESULT Hr = CheckRootMode(grfMode, true);
    if (FAILED(Hr))
        return Hr;
    STATSTG Stat;
    // STATFLAG_NONAME asks for no name, so there is no string to free.
    Hr = plkbyt->Stat(&Stat, STATFLAG_NONAME);
    if (FAILED(Hr))
        return Hr;
    if (Stat.cbSize.QuadPart != 0 && (grfMode & STGM_CREATE) == 0)
        return STG_E_FILEALREADYEXISTS;
    // The empty path stands for an array opened without a file name. The caller's reference to
    // plkbyt is not released here.
    return Storage_OpenRoot(plkbyt, grfMode, true, u"", ppstgOpen);
}

HRESULT StgOpenStorageOnILockBytes(ILockBytes* plkbyt, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude,
                                   DWORD, IStorage** ppstgOpen)
{
    if (ppstgOpen == NULL || plkbyt == NULL)
        return STG_E_INVALIDPOINTER;
    *ppstgOpen = NULL;
    if (pstgPriority != NULL || snbExclude != NULL)
        return STG_E_INVALIDFUNCTION;
    // The false selects the rules for opening, under which STGM_CREATE is refused.
    HRESULT Hr = CheckRootMode(grfMode, false);
    if (FAILED(Hr))
        return Hr;
    return Storage_OpenRoot(plkbyt, grfMode, false, u"", ppstgOpen);
}
