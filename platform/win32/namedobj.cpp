// Named objects' files and the namespaces they live in (see namedobj.h).
#include "namedobj.h"
#include "integrity.h"

#include "fs/fsmap.h"
#include "fs/sharedfolder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr uint32_t PageMagic = 0x4F564C50;    // "PLVO"
constexpr off_t HolderByte = 0;
constexpr off_t OwnerByte = 1;
constexpr size_t PageSize = 4096;

// An open-file-description lock of one byte; Wait blocks until it is granted.
bool LockByte(int Fd, off_t Byte, short Type, bool Wait)
{
    struct flock L = {};
    L.l_type = Type;
    L.l_whence = SEEK_SET;
    L.l_start = Byte;
    L.l_len = 1;
    int R;
    do
        R = fcntl(Fd, Wait ? F_OFD_SETLKW : F_OFD_SETLK, &L);
    while (R != 0 && errno == EINTR);
    return R == 0;
}

std::string SpaceFolder(bool Global)
{
    return plvfs::RootFolder() + "/objects/" + (Global ? std::string("Global") : std::to_string(Win32_CallerUid()));
}

// The memory of a mapping whose name nobody holds any more (its last
// holder, or one that ended, left it).
void RemoveSection(const Win32NamedPage& Page)
{
    if (Page.Magic == PageMagic && Page.Kind == (uint32_t)Win32NamedKind::Mapping &&
        memchr(Page.Section, 0, sizeof Page.Section) != nullptr && strncmp(Page.Section, "/plv-", 5) == 0)
        shm_unlink(Page.Section);
}

// Whether Fd is still the file that Path names (a last holder may have
// removed it between our open and our lock).
bool StillNamed(int Fd, const std::string& Path)
{
    struct stat Open, Named;
    return fstat(Fd, &Open) == 0 && stat(Path.c_str(), &Named) == 0 && Open.st_ino == Named.st_ino &&
           Open.st_dev == Named.st_dev;
}
}

DWORD Win32Named_CheckFolder(const std::string& Path, mode_t Mode, bool OwnedByCaller)
{
    if (mkdir(Path.c_str(), Mode) == 0)
        chmod(Path.c_str(), Mode);    // past the umask
    else if (errno != EEXIST)
        return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
    struct stat St;
    if (lstat(Path.c_str(), &St) != 0 || !S_ISDIR(St.st_mode))
        return ERROR_ACCESS_DENIED;
    if (OwnedByCaller && (St.st_uid != Win32_CallerUid() || (St.st_mode & 077) != 0))
        return ERROR_ACCESS_DENIED;
    if (!OwnedByCaller && (St.st_mode & S_ISVTX) == 0)
        return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}

std::string Win32Named_FileName(const std::u16string& Rest)
{
    static const char Hex[] = "0123456789ABCDEF";
    std::string File;
    for (char16_t C : Rest) {
        if ((C >= u'A' && C <= u'Z') || (C >= u'a' && C <= u'z') || (C >= u'0' && C <= u'9') || C == u'_' ||
            C == u'-') {
            File += (char)C;
        } else {
            File += '%';
            for (int Shift = 12; Shift >= 0; Shift -= 4)
                File += Hex[(C >> Shift) & 0xF];
        }
    }
    return File;
}

bool Win32Named_Split(const std::u16string& Name, bool& Global, std::u16string& Rest)
{
    size_t Slash = Name.find(u'\\');
    Global = false;
    Rest = Name;
    if (Slash != std::u16string::npos) {
        std::u16string Space = Name.substr(0, Slash);
        Rest = Name.substr(Slash + 1);
        if (Space == u"Global")
            Global = true;
        else if (Space != u"Local")
            return false;
    }
    return !Rest.empty() && Rest.find(u'\\') == std::u16string::npos;
}

DWORD Win32Named_Key(const std::u16string& Name, std::string& Key)
{
    bool Global;
    std::u16string Rest;
    if (!Win32Named_Split(Name, Global, Rest))
        return ERROR_PATH_NOT_FOUND;
    Key = SpaceFolder(Global) + "/" + Win32Named_FileName(Rest);
    return ERROR_SUCCESS;
}

DWORD Win32Named_Open(const std::u16string& Name, Win32NamedKind Kind, bool Create, const Win32NamedPage& Init,
                      std::shared_ptr<Win32NamedFile>& File, bool& Existed)
{
    bool Global;
    std::u16string Rest;
    if (!Win32Named_Split(Name, Global, Rest))
        return ERROR_PATH_NOT_FOUND;
    // The folders are root's (Global, sticky) and the user's own, made by
    // root; one of another owner is refused.
    std::string Space;
    plvfs::Status S = Global ? plvfs::SharedFolder("objects/Global", Space)
                             : plvfs::UserFolder(plvfs::UserArea::Objects, Win32_CallerUid(), Space);
    if (S != STATUS_SUCCESS)
        return Win32_ErrorFromStatus(S);
    auto Held = std::make_shared<Win32NamedFile>();
    Held->Path = SpaceFolder(Global) + "/" + Win32Named_FileName(Rest);
    Held->Opener = (pid_t)GetCurrentProcessId();
    for (;;) {
        Held->Fd = open(Held->Path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (Create ? O_CREAT : 0), 0600);
        if (Held->Fd < 0)
            return errno == ENOENT ? ERROR_FILE_NOT_FOUND
                                   : (errno == EACCES || errno == ELOOP ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND);
        // Nobody else holds it: the object is made anew, whatever a process
        // that ended left in the file.
        if (LockByte(Held->Fd, HolderByte, F_WRLCK, false)) {
            if (!StillNamed(Held->Fd, Held->Path)) {
                close(Held->Fd);
                continue;
            }
            if (!Create) {
                // A file left by a holder that ended: nobody holds the name.
                struct stat St;
                void* Map = fstat(Held->Fd, &St) == 0 && (size_t)St.st_size >= PageSize
                                ? mmap(nullptr, PageSize, PROT_READ, MAP_SHARED, Held->Fd, 0)
                                : MAP_FAILED;
                if (Map != MAP_FAILED) {
                    RemoveSection(*(const Win32NamedPage*)Map);
                    munmap(Map, PageSize);
                }
                unlink(Held->Path.c_str());
                close(Held->Fd);
                Held->Fd = -1;
                return ERROR_FILE_NOT_FOUND;
            }
            if (ftruncate(Held->Fd, PageSize) != 0)
                return ERROR_NOT_ENOUGH_MEMORY;
            void* Map = mmap(nullptr, PageSize, PROT_READ | PROT_WRITE, MAP_SHARED, Held->Fd, 0);
            if (Map == MAP_FAILED)
                return ERROR_NOT_ENOUGH_MEMORY;
            Held->Page = (Win32NamedPage*)Map;
            RemoveSection(*Held->Page);
            Held->Page->Magic = PageMagic;
            Held->Page->Kind = (uint32_t)Kind;
            Held->Page->State.store(Init.State);
            Held->Page->Maximum = Init.Maximum;
            Held->Page->Manual = Init.Manual;
            Held->Page->Level = Security_OwnIntegrity();
            Held->Page->Size = Init.Size;
            memcpy(Held->Page->Section, Init.Section, sizeof Init.Section);
            Existed = false;
            // Converting to a read lock lets the others that wait for it in.
            LockByte(Held->Fd, HolderByte, F_RDLCK, true);
            break;
        }
        // Another process holds it; its maker may still be writing the page.
        LockByte(Held->Fd, HolderByte, F_RDLCK, true);
        if (!StillNamed(Held->Fd, Held->Path)) {
            close(Held->Fd);
            continue;
        }
        struct stat St;
        if (fstat(Held->Fd, &St) != 0 || (size_t)St.st_size < PageSize)
            return ERROR_INVALID_HANDLE;
        void* Map = mmap(nullptr, PageSize, PROT_READ | PROT_WRITE, MAP_SHARED, Held->Fd, 0);
        if (Map == MAP_FAILED)
            return ERROR_NOT_ENOUGH_MEMORY;
        Held->Page = (Win32NamedPage*)Map;
        if (Held->Page->Magic != PageMagic || Held->Page->Kind != (uint32_t)Kind)
            return ERROR_INVALID_HANDLE;
        Existed = true;
        break;
    }
    File = std::move(Held);
    return ERROR_SUCCESS;
}

Win32NamedFile::~Win32NamedFile()
{
    // The last holder removes the name; a process that opened the file
    // meanwhile sees it is gone and makes it anew.
    if (Fd >= 0 && Page != nullptr && Opener == (pid_t)GetCurrentProcessId() && LockByte(Fd, HolderByte, F_WRLCK, false) &&
        StillNamed(Fd, Path)) {
        RemoveSection(*Page);
        unlink(Path.c_str());
    }
    if (Page != nullptr)
        munmap(Page, PageSize);
    if (Fd >= 0)
        close(Fd);
}

bool Win32NamedFile::TryLockOwner() { return LockByte(Fd, OwnerByte, F_WRLCK, false); }

void Win32NamedFile::UnlockOwner() { LockByte(Fd, OwnerByte, F_UNLCK, false); }
