// File-name core over Linux files, extended attributes and sidecar streams.
#include "fsmap.h"

#include "nt/ntke.h"
#include "nt/ntrtl.h"
#include "nt/ntstatus.h"
#include "nt/nttest.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

namespace plvfs {

namespace {

// Windows values the core interprets (the header stays free of Windows macros).
constexpr uint32_t AccReadData = 0x0001, AccWriteData = 0x0002, AccAppendData = 0x0004, AccExecute = 0x0020,
                   AccWriteAttributes = 0x0100, AccDelete = 0x00010000, AccMaximumAllowed = 0x02000000,
                   AccGenericAll = 0x10000000, AccGenericExecute = 0x20000000, AccGenericWrite = 0x40000000,
                   AccGenericRead = 0x80000000;
constexpr uint32_t FileGenericRead = 0x00120089, FileGenericWrite = 0x00120116, FileGenericExecute = 0x001200A0,
                   FileAllAccess = 0x001F01FF;
constexpr uint32_t ShareRead = 1, ShareWrite = 2, ShareDelete = 4;
constexpr uint32_t DispSupersede = 0, DispOpen = 1, DispCreate = 2, DispOpenIf = 3, DispOverwrite = 4,
                   DispOverwriteIf = 5;
constexpr uint32_t OptDirectoryFile = 0x1, OptWriteThrough = 0x2, OptSequentialOnly = 0x4,
                   OptNoIntermediateBuffering = 0x8, OptNonDirectoryFile = 0x40, OptRandomAccess = 0x800, OptDeleteOnClose = 0x1000,
                   OptOpenByFileId = 0x2000, OptOpenReparsePoint = 0x00200000, OptValidFlags = 0x00FFFFFF;
constexpr uint32_t InfoSuperseded = 0, InfoOpened = 1, InfoCreated = 2, InfoOverwritten = 3, InfoExists = 4,
                   InfoDoesNotExist = 5;
constexpr uint32_t AttrReadOnly = 0x1, AttrDirectory = 0x10, AttrArchive = 0x20, AttrNormal = 0x80,
                   AttrReparsePoint = 0x400;
// READONLY HIDDEN SYSTEM ARCHIVE TEMPORARY OFFLINE NOT_CONTENT_INDEXED: what a caller may set.
constexpr uint32_t AttrSettable = 0x00003127;

constexpr int64_t EpochDelta = 116444736000000000LL;    // 1601 -> 1970 in 100-ns units

// Each value in its own attribute, so a write updates two of them without reading any.
constexpr const char* XattrAttributes = "user.plv.attributes";
constexpr const char* XattrTime[4] = {"user.plv.creation", "user.plv.lastaccess", "user.plv.lastwrite",
                                      "user.plv.change"};
enum TimeIndex { TimeCreation, TimeLastAccess, TimeLastWrite, TimeChange };

int64_t SystemNow()
{
    LARGE_INTEGER Now;
    KeQuerySystemTime(&Now);
    return Now.QuadPart;
}

int64_t FromTimespec(const statx_timestamp& T) { return (int64_t)T.tv_sec * 10000000 + T.tv_nsec / 100 + EpochDelta; }

// ---- UTF-16 <-> UTF-8 for names ----

bool ToUtf8(std::u16string_view In, std::string& Out)
{
    Out.clear();
    for (size_t i = 0; i < In.size(); i++) {
        uint32_t C = In[i];
        if (C >= 0xD800 && C <= 0xDBFF) {
            if (i + 1 >= In.size() || In[i + 1] < 0xDC00 || In[i + 1] > 0xDFFF)
                return false;
            C = 0x10000 + ((C - 0xD800) << 10) + (In[++i] - 0xDC00);
        } else if (C >= 0xDC00 && C <= 0xDFFF) {
            return false;
        }
        if (C < 0x80) {
            Out += (char)C;
        } else if (C < 0x800) {
            Out += (char)(0xC0 | (C >> 6));
            Out += (char)(0x80 | (C & 0x3F));
        } else if (C < 0x10000) {
            Out += (char)(0xE0 | (C >> 12));
            Out += (char)(0x80 | ((C >> 6) & 0x3F));
            Out += (char)(0x80 | (C & 0x3F));
        } else {
            Out += (char)(0xF0 | (C >> 18));
            Out += (char)(0x80 | ((C >> 12) & 0x3F));
            Out += (char)(0x80 | ((C >> 6) & 0x3F));
            Out += (char)(0x80 | (C & 0x3F));
        }
    }
    return true;
}

// The character at In[I], I moved past it; a byte that does not start a
// well-formed UTF-8 sequence is U+FFFD alone.
uint32_t NextChar(std::string_view In, size_t& I)
{
    unsigned char B = (unsigned char)In[I];
    uint32_t C;
    int More;
    if (B < 0x80) {
        C = B;
        More = 0;
    } else if ((B & 0xE0) == 0xC0) {
        C = B & 0x1F;
        More = 1;
    } else if ((B & 0xF0) == 0xE0) {
        C = B & 0x0F;
        More = 2;
    } else if ((B & 0xF8) == 0xF0) {
        C = B & 0x07;
        More = 3;
    } else {
        I++;
        return 0xFFFD;
    }
    for (int k = 1; k <= More; k++) {
        if (I + k >= In.size() || ((unsigned char)In[I + k] & 0xC0) != 0x80) {
            I++;
            return 0xFFFD;
        }
        C = (C << 6) | ((unsigned char)In[I + k] & 0x3F);
    }
    static const uint32_t Min[4] = {0, 0x80, 0x800, 0x10000};
    if (C < Min[More] || C > 0x10FFFF || (C >= 0xD800 && C <= 0xDFFF)) {
        I++;
        return 0xFFFD;
    }
    I += More + 1;
    return C;
}

// Bytes that are not UTF-8 become U+FFFD.
std::u16string ToUtf16(std::string_view In)
{
    std::u16string Out;
    for (size_t i = 0; i < In.size();) {
        uint32_t C = NextChar(In, i);
        if (C >= 0x10000) {
            C -= 0x10000;
            Out += (char16_t)(0xD800 + (C >> 10));
            Out += (char16_t)(0xDC00 + (C & 0x3FF));
        } else {
            Out += (char16_t)C;
        }
    }
    return Out;
}

bool EqualNoCase(std::u16string_view A, std::u16string_view B)
{
    if (A.size() != B.size())
        return false;
    for (size_t i = 0; i < A.size(); i++)
        if (A[i] != B[i] && RtlUpcaseUnicodeChar(A[i]) != RtlUpcaseUnicodeChar(B[i]))
            return false;
    return true;
}

std::u16string Upcase(std::u16string_view S)
{
    std::u16string Out(S);
    for (auto& C : Out)
        C = RtlUpcaseUnicodeChar(C);
    return Out;
}

// Whether the entry name Entry, read as ToUtf16 reads it, equals ignoring case
// the name whose upcased form is Upper. A folder scan asks it of every entry,
// so it reads in place and stops at the first difference.
bool EntryMatches(std::string_view Entry, std::u16string_view Upper)
{
    if (Entry.size() < Upper.size())    // a UTF-8 name has no fewer bytes than UTF-16 units
        return false;
    size_t K = 0;
    for (size_t I = 0; I < Entry.size();) {
        uint32_t C = NextChar(Entry, I);
        char16_t Units[2] = {(char16_t)C, 0};
        int Count = 1;
        if (C >= 0x10000) {
            C -= 0x10000;
            Units[0] = (char16_t)(0xD800 + (C >> 10));
            Units[1] = (char16_t)(0xDC00 + (C & 0x3FF));
            Count = 2;
        }
        for (int U = 0; U < Count; U++, K++)
            if (K >= Upper.size() || RtlUpcaseUnicodeChar(Units[U]) != Upper[K])
                return false;
    }
    return K == Upper.size();
}

// ---- Windows names ----

bool IsNameChar(char16_t C)
{
    return C >= 0x20 && C != u'<' && C != u'>' && C != u':' && C != u'"' && C != u'/' && C != u'\\' && C != u'|' &&
           C != u'?' && C != u'*';
}

Status CheckComponent(std::u16string_view C)
{
    if (C.empty() || C == u"." || C == u"..")
        return STATUS_OBJECT_NAME_INVALID;
    for (char16_t Ch : C)
        if (!IsNameChar(Ch))
            return STATUS_OBJECT_NAME_INVALID;
    return STATUS_SUCCESS;
}

struct ParsedName {
    std::vector<std::u16string> components;
    std::u16string stream;    // empty: the unnamed data stream
};

// Splits a backslash-separated relative path; the last component may carry ":stream[:$DATA]".
Status ParseComponents(std::u16string_view Rest, ParsedName& Out)
{
    if (!Rest.empty() && Rest.back() == u'\\')
        Rest.remove_suffix(1);
    if (Rest.empty())
        return STATUS_SUCCESS;
    size_t Start = 0;
    while (true) {
        size_t End = Rest.find(u'\\', Start);
        std::u16string_view C = Rest.substr(Start, End == std::u16string_view::npos ? End : End - Start);
        bool Last = End == std::u16string_view::npos;
        if (Last) {
            size_t Colon = C.find(u':');
            if (Colon != std::u16string_view::npos) {
                std::u16string_view Stream = C.substr(Colon + 1);
                C = C.substr(0, Colon);
                size_t Type = Stream.find(u':');
                if (Type != std::u16string_view::npos) {
                    if (!EqualNoCase(Stream.substr(Type + 1), u"$DATA"))
                        return STATUS_OBJECT_NAME_INVALID;
                    Stream = Stream.substr(0, Type);
                } else if (Stream.empty()) {
                    return STATUS_OBJECT_NAME_INVALID;
                }
                if (!Stream.empty() && CheckComponent(Stream) != STATUS_SUCCESS)
                    return STATUS_OBJECT_NAME_INVALID;
                Out.stream = Stream;
            }
        }
        Status S = CheckComponent(C);
        if (S != STATUS_SUCCESS)
            return S;
        Out.components.emplace_back(C);
        if (Last)
            return STATUS_SUCCESS;
        Start = End + 1;
    }
}

bool StartsWithNoCase(std::u16string_view S, std::u16string_view Prefix)
{
    return S.size() >= Prefix.size() && EqualNoCase(S.substr(0, Prefix.size()), Prefix);
}

// Full path: drive letter and the components after it.
Status ParseFullPath(std::u16string_view Path, char& Drive, ParsedName& Out)
{
    if (StartsWithNoCase(Path, u"\\DosDevices\\"))
        Path.remove_prefix(12);
    else if (StartsWithNoCase(Path, u"\\??\\"))
        Path.remove_prefix(4);
    if (Path.size() < 2 || Path[1] != u':')
        return STATUS_OBJECT_PATH_SYNTAX_BAD;
    char16_t Letter = Path[0];
    if (Letter >= u'a' && Letter <= u'z')
        Letter = Letter - u'a' + u'A';
    if (Letter < u'A' || Letter > u'Z')
        return STATUS_OBJECT_PATH_SYNTAX_BAD;
    Drive = (char)Letter;
    Path.remove_prefix(2);
    if (!Path.empty() && Path[0] != u'\\')
        return STATUS_OBJECT_PATH_SYNTAX_BAD;
    if (!Path.empty())
        Path.remove_prefix(1);
    return ParseComponents(Path, Out);
}

std::string DriveFolder(char Drive) { return RootFolder() + "/" + Drive; }

void MakeFolders(const std::string& Path)
{
    for (size_t Slash = Path.find('/', 1); Slash != std::string::npos; Slash = Path.find('/', Slash + 1))
        mkdir(Path.substr(0, Slash).c_str(), 0777);
    mkdir(Path.c_str(), 0777);
}

// ---- Lookup ignoring case ----

bool IsDirectoryPath(const std::string& Path)
{
    struct stat St;
    return stat(Path.c_str(), &St) == 0 && S_ISDIR(St.st_mode);
}

// The entries of the folders searched ignoring case lately, by upcased
// name, so that looking for a name a folder lacks is not a scan of all its
// entries each time. inotify queues each change of a watched folder before
// the call that made it returns, whoever made it, so the index read after
// the queue is drained is as current as a scan. Kept only on file systems
// whose every change passes through this kernel.
class FolderIndexes {
public:
    // False when no index can answer for Dir; else Found and OnDisk as a scan
    // gives them: the first (by bytes) entry whose upcased name is Upper.
    // Held, when given, is what a stat of Dir told a moment ago: the folder
    // the caller's walk reached, searched as an open of it would be.
    bool Find(const std::string& Dir, const struct stat* Held, const std::u16string& Upper, bool& Found,
              std::string& OnDisk)
    {
        std::lock_guard<std::mutex> Guard(lock);
        if (!started || forked) {
            // A forked child shares the parent's queue: it takes its own.
            if (queue >= 0)
                close(queue);
            indexes.clear();
            if (!started)
                pthread_atfork(nullptr, nullptr, Forked);
            started = true;
            forked = false;
            queue = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        }
        if (queue < 0 || !Drain())
            return false;
        struct stat St;
        if (Held != nullptr)
            St = *Held;
        else if (stat(Dir.c_str(), &St) != 0)
            return false;
        Index* I = nullptr;
        for (auto& Each : indexes)
            if (Each->dev == St.st_dev && Each->ino == St.st_ino)
                I = Each.get();
        if (I == nullptr && (I = Load(Dir, St)) == nullptr)
            return false;
        I->used = ++clock;
        auto It = I->names.find(Upper);
        Found = It != I->names.end();
        if (Found)
            OnDisk = *It->second.begin();
        return true;
    }

private:
    // Run in a forked child, where only the forking thread goes on: a look
    // for the process id at every search would cost a call each.
    static void Forked();

    static constexpr size_t MaxIndexes = 8;
    static constexpr size_t MaxEntries = 100000;
    static constexpr uint32_t Events = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;

    struct Index {
        dev_t dev = 0;
        ino_t ino = 0;
        int watch = -1;
        uint64_t used = 0;
        std::unordered_map<std::u16string, std::set<std::string>> names;

        void Add(const std::string& Name) { names[Upcase(ToUtf16(Name))].insert(Name); }
        void Remove(const std::string& Name)
        {
            auto It = names.find(Upcase(ToUtf16(Name)));
            if (It != names.end() && It->second.erase(Name) != 0 && It->second.empty())
                names.erase(It);
        }
    };

    static bool LocalFileSystem(int Fd)
    {
        struct statfs Fs;
        if (fstatfs(Fd, &Fs) != 0)
            return false;
        switch ((unsigned long)Fs.f_type) {
        case TMPFS_MAGIC:
        case EXT4_SUPER_MAGIC:
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
            return true;
        default:
            return false;
        }
    }

    void DropAll()
    {
        for (auto& I : indexes)
            inotify_rm_watch(queue, I->watch);
        indexes.clear();
    }

    // Applies the queued changes; false when they cannot all be known.
    bool Drain()
    {
        alignas(inotify_event) char Buffer[16384];
        while (true) {
            ssize_t N = read(queue, Buffer, sizeof Buffer);
            if (N < 0 && errno == EINTR)
                continue;
            if (N < 0 && errno == EAGAIN)
                return true;
            if (N <= 0) {
                DropAll();
                return false;
            }
            for (ssize_t At = 0; At < N;) {
                const auto* E = reinterpret_cast<const inotify_event*>(Buffer + At);
                At += (ssize_t)(sizeof(inotify_event) + E->len);
                if (E->mask & IN_Q_OVERFLOW) {
                    DropAll();
                    continue;
                }
                auto It = std::find_if(indexes.begin(), indexes.end(),
                                       [&](const std::unique_ptr<Index>& I) { return I->watch == E->wd; });
                if (It == indexes.end())
                    continue;
                if (E->mask & IN_IGNORED) {    // the folder went, or its file system
                    indexes.erase(It);
                    continue;
                }
                if (E->len == 0)
                    continue;
                std::string Name(E->name, strnlen(E->name, E->len));
                if (E->mask & (IN_CREATE | IN_MOVED_TO))
                    (*It)->Add(Name);
                else if (E->mask & (IN_DELETE | IN_MOVED_FROM))
                    (*It)->Remove(Name);
            }
        }
    }

    // Watches the folder St is, then reads its entries: a change made while
    // they are read is queued and applied at the next search.
    Index* Load(const std::string& Dir, const struct stat& St)
    {
        int Fd = open(Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (Fd < 0)
            return nullptr;
        struct stat Opened;
        auto I = std::make_unique<Index>();
        if (fstat(Fd, &Opened) != 0 || Opened.st_dev != St.st_dev || Opened.st_ino != St.st_ino ||
            !LocalFileSystem(Fd) ||
            (I->watch = inotify_add_watch(queue, ("/proc/self/fd/" + std::to_string(Fd)).c_str(), Events)) < 0) {
            close(Fd);
            return nullptr;
        }
        DIR* D = fdopendir(Fd);
        if (D == nullptr) {
            close(Fd);
            inotify_rm_watch(queue, I->watch);
            return nullptr;
        }
        size_t Count = 0;
        while (dirent* E = readdir(D)) {
            std::string_view Entry = E->d_name;
            if (Entry != "." && Entry != ".." && ++Count <= MaxEntries)
                I->Add(std::string(Entry));
        }
        closedir(D);
        if (Count > MaxEntries) {    // a folder that large is scanned rather than held
            inotify_rm_watch(queue, I->watch);
            return nullptr;
        }
        I->dev = St.st_dev;
        I->ino = St.st_ino;
        if (indexes.size() >= MaxIndexes) {
            auto Oldest = std::min_element(indexes.begin(), indexes.end(),
                                           [](const auto& A, const auto& B) { return A->used < B->used; });
            inotify_rm_watch(queue, (*Oldest)->watch);
            indexes.erase(Oldest);
        }
        indexes.push_back(std::move(I));
        return indexes.back().get();
    }

    std::mutex lock;
    int queue = -1;
    bool started = false;
    bool forked = false;
    uint64_t clock = 0;
    std::vector<std::unique_ptr<Index>> indexes;
};

constinit FolderIndexes Indexes;

void FolderIndexes::Forked() { Indexes.forked = true; }

// Whether Path is a folder or a link to one; St is what stat told.
bool IsDirectoryPath(const std::string& Path, struct stat& St)
{
    return stat(Path.c_str(), &St) == 0 && S_ISDIR(St.st_mode);
}

// Finds Name in Dir: the exact spelling first, else the first (by bytes) entry equal ignoring case.
// IsFolder (when asked) says whether the entry is a folder or a link to one;
// the exact spelling's lstat answers it unless the entry is a link. Held is
// a stat of Dir the caller made, when it has one; a folder found leaves its
// own in Folder (when asked), for the next step of a walk.
bool LookupEntry(const std::string& Dir, std::u16string_view Name, std::string& OnDisk, bool* IsFolder = nullptr,
                 const struct stat* Held = nullptr, struct stat* Folder = nullptr)
{
    std::string Exact;
    if (!ToUtf8(Name, Exact))
        return false;
    struct stat St, Spare;
    struct stat& Entry = Folder != nullptr ? *Folder : Spare;
    if (lstat((Dir + "/" + Exact).c_str(), &St) == 0) {
        OnDisk = Exact;
        if (IsFolder != nullptr) {
            Entry = St;
            *IsFolder = S_ISLNK(St.st_mode) ? IsDirectoryPath(Dir + "/" + Exact, Entry) : S_ISDIR(St.st_mode);
        }
        return true;
    }
    bool Found = false;
    std::u16string Upper = Upcase(Name);
    if (Indexes.Find(Dir, Held, Upper, Found, OnDisk)) {
        if (Found && IsFolder != nullptr)
            *IsFolder = IsDirectoryPath(Dir + "/" + OnDisk, Entry);
        return Found;
    }
    DIR* D = opendir(Dir.c_str());
    if (D == nullptr)
        return false;
    while (dirent* E = readdir(D)) {
        std::string_view Entry = E->d_name;
        if (Entry == "." || Entry == "..")
            continue;
        if (EntryMatches(Entry, Upper) && (!Found || Entry < OnDisk)) {
            OnDisk = Entry;
            Found = true;
        }
    }
    closedir(D);
    if (Found && IsFolder != nullptr)
        *IsFolder = IsDirectoryPath(Dir + "/" + OnDisk, Entry);
    return Found;
}

struct Resolved {
    std::string path;        // the file, folder or stream sidecar
    std::string mainPath;    // the file that owns the stream (== path without a stream)
    std::string parent;      // folder holding path
    bool exists = false;
    bool mainExists = false;
    bool isRoot = false;     // the drive's root folder
    bool isStream = false;
    bool isFolder = false;   // path is a folder or a link to one (not looked at for a stream)
};

Status ErrnoStatus(int Error)
{
    switch (Error) {
    case ENOENT:
        return STATUS_OBJECT_NAME_NOT_FOUND;
    case ENOTDIR:
        return STATUS_OBJECT_PATH_NOT_FOUND;
    case EEXIST:
        return STATUS_OBJECT_NAME_COLLISION;
    case EACCES:
    case EPERM:
    case EROFS:
        return STATUS_ACCESS_DENIED;
    case ENOTEMPTY:
        return STATUS_DIRECTORY_NOT_EMPTY;
    case EISDIR:
        return STATUS_FILE_IS_A_DIRECTORY;
    case ENOSPC:
    case EDQUOT:
        return STATUS_DISK_FULL;
    case ENAMETOOLONG:
        return STATUS_NAME_TOO_LONG;
    case EFBIG:
        return STATUS_FILE_TOO_LARGE;
    case ENOMEM:
        return STATUS_INSUFFICIENT_RESOURCES;
    case EMFILE:
    case ENFILE:
        return STATUS_TOO_MANY_OPENED_FILES;
    case EXDEV:
        return STATUS_NOT_SAME_DEVICE;
    case ENOTSUP:
        return STATUS_NOT_SUPPORTED;
    default:
        return STATUS_UNSUCCESSFUL;
    }
}

// Held: a stat of Base the caller made, when it has one. Each folder of the
// walk is searched as the stat that found it saw it, as a walk of opens
// relative to each folder would, without a second stat of its path.
Status Resolve(const std::string& Base, bool BaseIsRoot, const ParsedName& Name, Resolved& R,
               const struct stat* Held = nullptr)
{
    std::string Dir = Base;
    if (Name.components.empty()) {
        if (!Name.stream.empty())
            return STATUS_OBJECT_NAME_INVALID;
        R.path = R.mainPath = Base;
        R.parent = Base.substr(0, Base.rfind('/'));
        R.exists = R.mainExists = true;
        R.isRoot = BaseIsRoot;
        R.isFolder = IsDirectoryPath(Base);
        return STATUS_SUCCESS;
    }
    struct stat Folder, Next;
    for (size_t i = 0; i + 1 < Name.components.size(); i++) {
        std::string OnDisk;
        bool IsFolder = false;
        if (!LookupEntry(Dir, Name.components[i], OnDisk, &IsFolder, Held, &Next) || !IsFolder)
            return STATUS_OBJECT_PATH_NOT_FOUND;
        Dir += "/" + OnDisk;
        Folder = Next;
        Held = &Folder;
    }
    R.parent = Dir;
    std::string Leaf;
    R.mainExists = LookupEntry(Dir, Name.components.back(), Leaf, &R.isFolder, Held);
    if (!R.mainExists && !ToUtf8(Name.components.back(), Leaf))
        return STATUS_OBJECT_NAME_INVALID;
    R.mainPath = Dir + "/" + Leaf;
    if (Name.stream.empty()) {
        R.path = R.mainPath;
        R.exists = R.mainExists;
        return STATUS_SUCCESS;
    }
    R.isStream = true;
    std::string Sidecar;
    std::u16string Wanted = ToUtf16(Leaf) + u":" + Name.stream;
    R.exists = R.mainExists && LookupEntry(Dir, Wanted, Sidecar);
    if (!R.exists && !ToUtf8(Wanted, Sidecar))
        return STATUS_OBJECT_NAME_INVALID;
    R.path = Dir + "/" + Sidecar;
    return STATUS_SUCCESS;
}

// ---- Sidecar streams: "<leaf>:<stream>" beside the file ----

std::vector<std::string> SidecarsOf(const std::string& MainPath)
{
    std::vector<std::string> Out;
    size_t Slash = MainPath.rfind('/');
    std::string Dir = MainPath.substr(0, Slash);
    std::string Prefix = MainPath.substr(Slash + 1) + ":";
    DIR* D = opendir(Dir.c_str());
    if (D == nullptr)
        return Out;
    while (dirent* E = readdir(D))
        if (strncmp(E->d_name, Prefix.c_str(), Prefix.size()) == 0)
            Out.push_back(E->d_name + Prefix.size());
    closedir(D);
    return Out;
}

void RemoveSidecars(const std::string& MainPath)
{
    for (const auto& Stream : SidecarsOf(MainPath))
        unlink((MainPath + ":" + Stream).c_str());
}

// ---- Attributes and times in extended attributes ----

bool GetXattr(const std::string& Path, const char* Name, void* Value, size_t Size)
{
    return getxattr(Path.c_str(), Name, Value, Size) == (ssize_t)Size;
}

// Through Fd, the file's open descriptor, when there is one: no path walk,
// and the value reaches the open file even after another process renamed
// it. A descriptor that cannot carry attributes (O_PATH) goes by Path.
Status SetXattr(const std::string& Path, const char* Name, const void* Value, size_t Size, int Fd = -1)
{
    if (Fd >= 0 && fsetxattr(Fd, Name, Value, Size, 0) == 0)
        return STATUS_SUCCESS;
    if (Fd >= 0 && errno != EBADF)
        return ErrnoStatus(errno);
    return setxattr(Path.c_str(), Name, Value, Size, 0) == 0 ? STATUS_SUCCESS : ErrnoStatus(errno);
}

Status SetTime(const std::string& Path, TimeIndex Which, int64_t Value, int Fd = -1)
{
    static_assert(sizeof(Value) == 8);
    return SetXattr(Path, XattrTime[Which], &Value, sizeof(Value), Fd);
}

Status SetStoredAttributes(const std::string& Path, uint32_t Attributes, int Fd = -1)
{
    static_assert(sizeof(Attributes) == 4);
    return SetXattr(Path, XattrAttributes, &Attributes, sizeof(Attributes), Fd);
}

// The parent's last-write and change times follow changes of its entries, as NTFS keeps them.
void StampFolder(const std::string& Folder)
{
    int64_t Now = SystemNow();
    SetTime(Folder, TimeLastWrite, Now);
    SetTime(Folder, TimeChange, Now);
}

bool IsLinkPath(const std::string& Path)
{
    struct stat St;
    return lstat(Path.c_str(), &St) == 0 && S_ISLNK(St.st_mode);
}

// A symbolic link seen as itself, as Windows shows a reparse point: its
// own times, no data, the reparse-point attribute and the folder attribute
// when it points at a folder. Its target's extended attributes are not its own.
Status ReadLinkInfo(const std::string& Path, FileInfo& Info)
{
    struct statx Sx;
    if (statx(AT_FDCWD, Path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &Sx) != 0)
        return ErrnoStatus(errno);
    Info.directory = IsDirectoryPath(Path);
    Info.attributes = AttrReparsePoint | (Info.directory ? AttrDirectory : 0);
    Info.times.creation = FromTimespec((Sx.stx_mask & STATX_BTIME) ? Sx.stx_btime : Sx.stx_mtime);
    Info.times.lastAccess = FromTimespec(Sx.stx_atime);
    Info.times.lastWrite = FromTimespec(Sx.stx_mtime);
    Info.times.change = FromTimespec(Sx.stx_ctime);
    Info.endOfFile = 0;
    Info.allocationSize = 0;
    Info.links = Sx.stx_nlink;
    Info.fileId = Sx.stx_ino;
    return STATUS_SUCCESS;
}

uint32_t StoredAttributes(const std::string& Path)
{
    uint32_t Attributes = 0;
    if (!GetXattr(Path, XattrAttributes, &Attributes, sizeof(Attributes)))
        return 0;
    return Attributes;
}

// The file a stream path (`file:stream`) belongs to.
std::string StreamMainPath(const std::string& Path)
{
    return Path.substr(0, Path.find(':', Path.rfind('/')));
}

// The stored attributes, with the folder bit as the file is now.
uint32_t AttributesFor(const std::string& Path, bool Directory)
{
    uint32_t Attributes = StoredAttributes(Path) & ~(AttrDirectory | AttrNormal);
    if (Directory)
        Attributes |= AttrDirectory;
    return Attributes != 0 ? Attributes : AttrNormal;
}

Status ReadAttributes(const std::string& Path, uint32_t& Attributes)
{
    struct stat St;
    if (stat(Path.c_str(), &St) != 0)
        return ErrnoStatus(errno);
    Attributes = AttributesFor(Path, S_ISDIR(St.st_mode));
    return STATUS_SUCCESS;
}

// Stored values win; a file made outside this system shows its Linux times.
Status ReadInfo(const std::string& Path, FileInfo& Info)
{
    struct statx Sx;
    if (statx(AT_FDCWD, Path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &Sx) != 0)
        return ErrnoStatus(errno);
    Info.directory = S_ISDIR(Sx.stx_mode);
    Info.attributes = AttributesFor(Path, Info.directory);
    int64_t Fallback[4] = {FromTimespec((Sx.stx_mask & STATX_BTIME) ? Sx.stx_btime : Sx.stx_mtime),
                           FromTimespec(Sx.stx_atime), FromTimespec(Sx.stx_mtime), FromTimespec(Sx.stx_ctime)};
    int64_t* Out[4] = {&Info.times.creation, &Info.times.lastAccess, &Info.times.lastWrite, &Info.times.change};
    for (int i = 0; i < 4; i++)
        if (!GetXattr(Path, XattrTime[i], Out[i], sizeof(int64_t)))
            *Out[i] = Fallback[i];
    Info.endOfFile = Info.directory ? 0 : (int64_t)Sx.stx_size;
    Info.allocationSize = Info.directory ? 0 : (int64_t)Sx.stx_blocks * 512;
    Info.links = Info.directory ? 1 : Sx.stx_nlink;
    Info.fileId = Sx.stx_ino;
    return STATUS_SUCCESS;
}

// ---- The share-mode table ----

struct Node {
    std::string path;
    bool directory = false;
    bool isStream = false;
    bool isRoot = false;
    bool isLink = false;    // a symbolic link opened as itself
    uint32_t handles = 0;
    // The I/O manager's share-access record: opens that asked for data or delete access.
    uint32_t openCount = 0, readers = 0, writers = 0, deleters = 0;
    uint32_t sharedRead = 0, sharedWrite = 0, sharedDelete = 0;
    bool deletePending = false;
    // The last-write and change times that writes through the opens set and
    // that are not yet stored (0: none), and the one open that made them all
    // (null when several did). They are stored when the outside world could
    // tell: at a close, a flush, a set-information and a query or listing
    // through another open.
    int64_t pendingLastWrite = 0;
    int64_t pendingChange = 0;
    const void* pendingBy = nullptr;
};

using NodeKey = std::pair<dev_t, ino_t>;

std::mutex TableLock;
std::map<NodeKey, std::shared_ptr<Node>> Nodes;

// Called under the table lock; Fd is an open descriptor of the node, or -1.
void StorePending(Node& N, int Fd = -1)
{
    if (N.pendingLastWrite != 0)
        SetTime(N.path, TimeLastWrite, N.pendingLastWrite, Fd);
    if (N.pendingChange != 0)
        SetTime(N.path, TimeChange, N.pendingChange, Fd);
    N.pendingLastWrite = 0;
    N.pendingChange = 0;
    N.pendingBy = nullptr;
}

// Before a listing of Folder reads its entries. Called under the table lock.
void StorePendingIn(const std::string& Folder)
{
    for (auto& [Key, N] : Nodes)
        if ((N->pendingLastWrite != 0 || N->pendingChange != 0) && N->path.size() > Folder.size() &&
            N->path.compare(0, Folder.size(), Folder) == 0 && N->path.rfind('/') == Folder.size())
            StorePending(*N);
}

void ResetTable()
{
    std::lock_guard<std::mutex> Guard(TableLock);
    Nodes.clear();
}

struct ResetRegistration {
    ResetRegistration() { NtTest_RegisterReset(ResetTable); }
} RegisterResetTable;

struct ShareBits {
    bool read, write, del;
};

ShareBits AccessBits(uint32_t Access)
{
    return {(Access & (AccReadData | AccExecute)) != 0, (Access & (AccWriteData | AccAppendData)) != 0,
            (Access & AccDelete) != 0};
}

bool ShareConflicts(const Node& N, uint32_t Access, uint32_t Share)
{
    ShareBits A = AccessBits(Access);
    if (!A.read && !A.write && !A.del)
        return false;
    return (A.read && N.sharedRead < N.openCount) || (A.write && N.sharedWrite < N.openCount) ||
           (A.del && N.sharedDelete < N.openCount) || (N.readers != 0 && !(Share & ShareRead)) ||
           (N.writers != 0 && !(Share & ShareWrite)) || (N.deleters != 0 && !(Share & ShareDelete));
}

std::shared_ptr<Node> FindNode(const NodeKey& Key)
{
    auto It = Nodes.find(Key);
    return It == Nodes.end() ? nullptr : It->second;
}

bool KeyOf(const std::string& Path, bool Link, NodeKey& Key)
{
    struct stat St;
    if ((Link ? lstat(Path.c_str(), &St) : stat(Path.c_str(), &St)) != 0)
        return false;
    Key = {St.st_dev, St.st_ino};
    return true;
}

bool PathUnder(const std::string& Path, const std::string& Folder)
{
    return Path.size() > Folder.size() && Path.compare(0, Folder.size(), Folder) == 0 && Path[Folder.size()] == '/';
}

bool FolderIsEmpty(const std::string& Path)
{
    DIR* D = opendir(Path.c_str());
    if (D == nullptr)
        return true;
    bool Empty = true;
    while (dirent* E = readdir(D)) {
        std::string_view Name = E->d_name;
        if (Name != "." && Name != ".." && Name.find(':') == std::string_view::npos) {
            Empty = false;
            break;
        }
    }
    closedir(D);
    return Empty;
}

// Removes a file with its streams, or an empty folder with the streams left
// behind in it. Called under the table lock.
void RemoveNow(const Node& N)
{
    if (N.isStream) {
        unlink(N.path.c_str());
    } else if (N.isLink) {
        // The link goes, never what it points at, even when it names a folder.
        size_t Slash = N.path.rfind('/');
        int Parent = open(N.path.substr(0, Slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (Parent < 0)
            return;
        int Removed = unlinkat(Parent, N.path.c_str() + Slash + 1, 0);
        close(Parent);
        if (Removed != 0)
            return;
        RemoveSidecars(N.path);
    } else if (N.directory) {
        DIR* D = opendir(N.path.c_str());
        if (D != nullptr) {
            while (dirent* E = readdir(D))
                if (strchr(E->d_name, ':') != nullptr)
                    unlinkat(dirfd(D), E->d_name, 0);
            closedir(D);
        }
        if (rmdir(N.path.c_str()) != 0)
            return;
        RemoveSidecars(N.path);
    } else {
        if (unlink(N.path.c_str()) != 0)
            return;
        RemoveSidecars(N.path);
    }
    StampFolder(N.path.substr(0, N.path.rfind('/')));
}

uint32_t MapGeneric(uint32_t Access)
{
    if (Access & AccMaximumAllowed)
        Access |= FileAllAccess;
    if (Access & AccGenericRead)
        Access |= FileGenericRead;
    if (Access & AccGenericWrite)
        Access |= FileGenericWrite;
    if (Access & AccGenericExecute)
        Access |= FileGenericExecute;
    if (Access & AccGenericAll)
        Access |= FileAllAccess;
    return Access & ~(AccGenericRead | AccGenericWrite | AccGenericExecute | AccGenericAll | AccMaximumAllowed);
}

}    // namespace

// ---- Public helpers ----

std::string RootFolder()
{
    const char* Root = getenv("PLV_ROOT");
    if (Root != nullptr && *Root != 0)
        return Root;
    const char* Home = getenv("HOME");
    if (Home == nullptr || *Home == 0) {
        passwd* Pw = getpwuid(getuid());
        Home = Pw != nullptr ? Pw->pw_dir : "/";
    }
    return std::string(Home) + "/.local/share/plv";
}

namespace {

// A folder made (or found) at Path for Owner with Mode: a folder, not a link,
// of Owner or root (root's becomes Owner's), writable by nobody else.
Status OwnFolder(const std::string& Path, uid_t Owner, mode_t Mode)
{
    if (mkdir(Path.c_str(), Mode) != 0 && errno != EEXIST)
        return ErrnoStatus(errno);
    int Fd = open(Path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (Fd < 0)
        return errno == ELOOP || errno == ENOTDIR ? STATUS_ACCESS_DENIED : ErrnoStatus(errno);
    struct stat St;
    Status S = fstat(Fd, &St) != 0 ? ErrnoStatus(errno) : STATUS_SUCCESS;
    if (S == STATUS_SUCCESS && St.st_uid != Owner && St.st_uid != 0)
        S = STATUS_ACCESS_DENIED;
    else if (S == STATUS_SUCCESS && (St.st_uid != Owner || (St.st_mode & 07777) != Mode) &&
             (fchown(Fd, Owner, (gid_t)-1) != 0 || fchmod(Fd, Mode) != 0))
        S = ErrnoStatus(errno);
    close(Fd);
    return S;
}

std::string ProfilesFolder() { return DriveFolder('C') + "/Users"; }

}    // namespace

Status PrepareProfilesFolder()
{
    if (geteuid() != 0)
        return STATUS_SUCCESS;
    MakeFolders(DriveFolder('C'));
    return OwnFolder(ProfilesFolder(), 0, 0755);
}

Status PrepareUserProfile(uint32_t Uid)
{
    if (geteuid() != 0)
        return STATUS_SUCCESS;
    passwd Entry, *Found = nullptr;
    char Scratch[1024];
    if (getpwuid_r(Uid, &Entry, Scratch, sizeof Scratch, &Found) != 0 || Found == nullptr)
        return STATUS_NO_SUCH_USER;
    Status S = PrepareProfilesFolder();
    return S != STATUS_SUCCESS ? S : OwnFolder(ProfilesFolder() + "/" + Found->pw_name, Uid, 0700);
}

Status MapPath(std::u16string_view WindowsPath, std::string& LinuxPath)
{
    char Drive;
    ParsedName Name;
    Status S = ParseFullPath(WindowsPath, Drive, Name);
    if (S != STATUS_SUCCESS)
        return S;
    LinuxPath = DriveFolder(Drive);
    for (const auto& C : Name.components) {
        std::string U;
        if (!ToUtf8(C, U))
            return STATUS_OBJECT_NAME_INVALID;
        LinuxPath += "/" + U;
    }
    if (!Name.stream.empty()) {
        std::string U;
        if (!ToUtf8(Name.stream, U))
            return STATUS_OBJECT_NAME_INVALID;
        LinuxPath += ":" + U;
    }
    return STATUS_SUCCESS;
}

bool NameMatches(std::u16string_view Pattern, std::u16string_view Name)
{
    const size_t M = Pattern.size(), N = Name.size();
    size_t LastDot = Name.rfind(u'.');
    // Can[p][n]: Pattern[p..] matches Name[n..]; filled from the end.
    std::vector<char> Can((M + 1) * (N + 1), 0);
    auto At = [&](size_t p, size_t n) -> char& { return Can[p * (N + 1) + n]; };
    At(M, N) = 1;
    for (size_t p = M; p-- > 0;) {
        char16_t P = Pattern[p];
        for (size_t n = N + 1; n-- > 0;) {
            bool Ok = false;
            switch (P) {
            case u'*':
                Ok = At(p + 1, n) || (n < N && At(p, n + 1));
                break;
            case u'<':    // DOS_STAR: any run that does not take the name's last period
                Ok = At(p + 1, n) || (n < N && n != LastDot && At(p, n + 1));
                break;
            case u'>':    // DOS_QM: one character, or nothing at a period or the end
                Ok = (n < N && Name[n] != u'.' && At(p + 1, n + 1)) || ((n == N || Name[n] == u'.') && At(p + 1, n));
                break;
            case u'"':    // DOS_DOT: a period, or nothing at the end
                Ok = (n < N && Name[n] == u'.' && At(p + 1, n + 1)) || (n == N && At(p + 1, n));
                break;
            case u'?':
                Ok = n < N && At(p + 1, n + 1);
                break;
            default:
                Ok = n < N && (P == Name[n] || RtlUpcaseUnicodeChar(P) == RtlUpcaseUnicodeChar(Name[n])) &&
                     At(p + 1, n + 1);
                break;
            }
            At(p, n) = Ok;
        }
    }
    return At(0, 0) != 0;
}

// ---- File ----

struct File::Impl {
    std::shared_ptr<Node> node;
    int fd = -1;
    uint32_t access = 0;
    uint32_t share = 0;
    uint32_t options = 0;
    bool countsShare = false;
    bool deleteOnClose = false;
    // Times this open set or froze itself; its writes then leave them alone.
    bool keepLastWrite = false;
    bool keepChange = false;
    bool scanning = false;
    std::u16string pattern;
    std::vector<DirEntry> entries;
    size_t cursor = 0;
    // Written without intermediate buffering: its pages are dropped.
    bool wroteUncached = false;

    std::string Path() const
    {
        std::lock_guard<std::mutex> Guard(TableLock);
        return node->path;
    }

    // The path a query reads, after storing another open's waiting times.
    std::string QueryPath(int64_t& OwnLastWrite, int64_t& OwnChange, bool& DeletePending);

    // A write's times wait in the node until the outside world could tell.
    void StampWrite()
    {
        if (keepLastWrite && keepChange)
            return;
        int64_t Now = SystemNow();
        std::lock_guard<std::mutex> Guard(TableLock);
        Node& N = *node;
        bool Pending = N.pendingLastWrite != 0 || N.pendingChange != 0;
        if (!keepLastWrite)
            N.pendingLastWrite = Now;
        if (!keepChange)
            N.pendingChange = Now;
        N.pendingBy = !Pending || N.pendingBy == this ? this : nullptr;
    }

    void StorePendingNow()
    {
        std::lock_guard<std::mutex> Guard(TableLock);
        StorePending(*node, fd);
    }

    // A file written without intermediate buffering keeps no pages of what
    // it wrote: each write's pages are started to the disk and every page
    // of the file that is clean by then is dropped (a page still on its way
    // goes at a later write), so a long stream of writes holds only what the
    // disk has not taken yet and never waits for it; the close waits for the
    // rest and drops it. The drop takes every clean page of the file: a
    // large page may straddle a write's ends. A failure only leaves pages
    // cached.
    void FlushBehind(int64_t Offset, int64_t Length)
    {
        if (Length != 0) {
            wroteUncached = true;
            sync_file_range(fd, Offset, Length, SYNC_FILE_RANGE_WRITE);
        } else if (wroteUncached) {
            sync_file_range(fd, 0, 0,
                            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        }
        if (wroteUncached)
            posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    }
};

File::File(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

File::~File()
{
    {
        std::lock_guard<std::mutex> Guard(TableLock);
        Node& N = *m_impl->node;
        if (m_impl->countsShare) {
            ShareBits A = AccessBits(m_impl->access);
            N.openCount--;
            N.readers -= A.read;
            N.writers -= A.write;
            N.deleters -= A.del;
            N.sharedRead -= (m_impl->share & ShareRead) != 0;
            N.sharedWrite -= (m_impl->share & ShareWrite) != 0;
            N.sharedDelete -= (m_impl->share & ShareDelete) != 0;
        }
        if (m_impl->deleteOnClose)
            N.deletePending = true;
        if (!(N.handles == 1 && N.deletePending))
            StorePending(N, m_impl->fd);
        if (--N.handles == 0) {
            for (auto It = Nodes.begin(); It != Nodes.end(); ++It)
                if (It->second == m_impl->node) {
                    Nodes.erase(It);
                    break;
                }
            // A close cannot fail: a removal short of memory leaves the file,
            // as one the disk refuses does.
            if (N.deletePending) {
                try {
                    RemoveNow(N);
                } catch (const std::exception&) {
                }
            }
        }
    }
    m_impl->FlushBehind(0, 0);
    close(m_impl->fd);
}

bool File::IsDirectory() const { return m_impl->node->directory; }
uint32_t File::GrantedAccess() const { return m_impl->access; }
uint32_t File::Options() const { return m_impl->options; }
std::string File::LinuxPath() const { return m_impl->Path(); }

namespace {

// /proc/self/fd held open: reading a descriptor's link through it walks one
// name instead of four (a log asks its file's name before every line). The
// folder stays the process's that opened it, so a forked child opens its own.
std::atomic<int> ProcFds{-1};

void ForgetProcFds()
{
    int Fd = ProcFds.exchange(-1);
    if (Fd >= 0)
        close(Fd);
}

int ProcFdsFolder()
{
    int Fd = ProcFds.load();
    if (Fd >= 0)
        return Fd;
    static const bool Registered = pthread_atfork(nullptr, nullptr, ForgetProcFds) == 0;
    if (!Registered)
        return -1;
    int Opened = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Opened < 0 || ProcFds.compare_exchange_strong(Fd, Opened))
        return Opened;
    close(Opened);
    return Fd;
}

ssize_t DescriptorName(int Fd, char* Target, size_t Size)
{
    char Name[32];
    int Folder = ProcFdsFolder();
    snprintf(Name, sizeof Name, "%d", Fd);
    ssize_t N = Folder >= 0 ? readlinkat(Folder, Name, Target, Size) : -1;
    if (N >= 0)
        return N;
    snprintf(Name, sizeof Name, "/proc/self/fd/%d", Fd);
    N = readlink(Name, Target, Size);
    // The held number was closed by someone who did not know it (a daemon
    // closing every descriptor) and may be another file's now: not closed.
    if (N >= 0 && Folder >= 0)
        ProcFds.compare_exchange_strong(Folder, -1);
    return N;
}

}  // namespace

Status File::CurrentName(std::u16string& WindowsPath) const
{
    char Target[PATH_MAX];
    ssize_t N = DescriptorName(m_impl->fd, Target, sizeof Target);
    if (N <= 0 || N == (ssize_t)sizeof Target)
        return N < 0 ? ErrnoStatus(errno) : STATUS_OBJECT_PATH_NOT_FOUND;
    std::string_view Name(Target, (size_t)N);
    constexpr std::string_view Gone = " (deleted)";
    struct stat St;
    if (Name.size() > Gone.size() && Name.substr(Name.size() - Gone.size()) == Gone && fstat(m_impl->fd, &St) == 0 &&
        St.st_nlink == 0)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    // The kernel names the real path; the root may be spelt through a link.
    std::string Root = RootFolder();
    if (Name.substr(0, Root.size() + 1) != Root + "/") {
        char* Real = realpath(Root.c_str(), nullptr);
        Root = Real != nullptr ? Real : "";
        free(Real);
        if (Root.empty() || Name.substr(0, Root.size() + 1) != Root + "/")
            return STATUS_OBJECT_PATH_NOT_FOUND;
    }
    std::string_view Rest = Name.substr(Root.size() + 1);
    if (Rest.empty() || Rest[0] < 'A' || Rest[0] > 'Z' || (Rest.size() > 1 && Rest[1] != '/'))
        return STATUS_OBJECT_PATH_NOT_FOUND;
    WindowsPath.assign(1, (char16_t)Rest[0]);
    WindowsPath += u":\\";
    std::u16string Tail = ToUtf16(Rest.substr(std::min<size_t>(Rest.size(), 2)));
    for (char16_t& C : Tail)
        if (C == u'/')
            C = u'\\';
    WindowsPath += Tail;
    return STATUS_SUCCESS;
}

Status Open(const File* RelativeTo, std::u16string_view Name, const CreateParams& Params, std::unique_ptr<File>& Out,
            uint32_t& Information)
{
    Information = 0;
    const uint32_t Options = Params.options;
    const uint32_t Disposition = Params.disposition;
    if (Disposition > DispOverwriteIf || (Options & ~OptValidFlags) ||
        (Options & (OptDirectoryFile | OptNonDirectoryFile)) == (OptDirectoryFile | OptNonDirectoryFile) ||
        (Options & OptOpenByFileId))
        return STATUS_INVALID_PARAMETER;
    if ((Options & OptDirectoryFile) && Disposition != DispOpen && Disposition != DispCreate &&
        Disposition != DispOpenIf)
        return STATUS_INVALID_PARAMETER;
    const uint32_t Access = MapGeneric(Params.desiredAccess);
    if ((Options & OptDeleteOnClose) && !(Access & AccDelete))
        return STATUS_INVALID_PARAMETER;

    ParsedName Parsed;
    std::string Base;
    bool BaseIsRoot = false;
    struct stat There;
    const struct stat* BaseHeld = nullptr;
    Status S;
    if (RelativeTo != nullptr) {
        if (!RelativeTo->IsDirectory())
            return STATUS_INVALID_PARAMETER;
        if (!Name.empty() && Name[0] == u'\\')
            return STATUS_OBJECT_NAME_INVALID;
        S = ParseComponents(Name, Parsed);
        Base = RelativeTo->LinuxPath();
        BaseIsRoot = RelativeTo->m_impl->node->isRoot;
    } else {
        char Drive;
        S = ParseFullPath(Name, Drive, Parsed);
        Base = DriveFolder(Drive);
        BaseIsRoot = true;
        // Every drive letter exists, as C: does on any Windows machine; a
        // folder that is there already costs one stat, not a mkdir per level.
        if (stat(Base.c_str(), &There) == 0 && S_ISDIR(There.st_mode))
            BaseHeld = &There;
        else
            MakeFolders(Base);
    }
    if (S != STATUS_SUCCESS)
        return S;
    if (Parsed.stream.size() != 0 && (Options & OptDirectoryFile))
        return STATUS_NOT_A_DIRECTORY;

    std::lock_guard<std::mutex> Guard(TableLock);
    Resolved R;
    S = Resolve(Base, BaseIsRoot, Parsed, R, BaseHeld);
    if (S != STATUS_SUCCESS)
        return S;

    auto Impl = std::make_unique<File::Impl>();
    Impl->access = Access;
    Impl->share = Params.shareAccess & (ShareRead | ShareWrite | ShareDelete);
    Impl->options = Options;
    Impl->deleteOnClose = (Options & OptDeleteOnClose) != 0;

    const bool WantsWrite = (Access & (AccWriteData | AccAppendData)) != 0;
    const bool AppendOnly = (Access & AccAppendData) && !(Access & AccWriteData);
    int Flags = O_CLOEXEC | (WantsWrite ? O_RDWR : O_RDONLY) | (AppendOnly ? O_APPEND : 0) |
                ((Options & OptWriteThrough) ? O_DSYNC : 0);
    bool Created = false;
    bool Truncate = false;
    std::shared_ptr<Node> N;

    // With FILE_OPEN_REPARSE_POINT a link in the last place is opened as
    // itself, and a plain file that becomes a link meanwhile is not followed.
    const bool NoFollow = (Options & OptOpenReparsePoint) != 0;
    if (R.exists) {
        const bool IsLink = NoFollow && !R.isStream && IsLinkPath(R.path);
        bool IsDir = R.isStream ? IsDirectoryPath(R.path) : R.isFolder;
        if ((Options & OptNonDirectoryFile) && IsDir)
            return STATUS_FILE_IS_A_DIRECTORY;
        if ((Options & OptDirectoryFile) && !IsDir)
            return STATUS_NOT_A_DIRECTORY;
        if (Disposition == DispCreate) {
            Information = InfoExists;
            return STATUS_OBJECT_NAME_COLLISION;
        }
        Truncate = Disposition == DispSupersede || Disposition == DispOverwrite || Disposition == DispOverwriteIf;
        if (IsDir && Truncate)
            return STATUS_FILE_IS_A_DIRECTORY;
        // A link has no data of its own here and its attributes are its target's.
        if (IsLink && (Truncate || (Access & (AccReadData | AccWriteData | AccAppendData | AccExecute |
                                              AccWriteAttributes))))
            return STATUS_ACCESS_DENIED;
        NodeKey Key;
        if (!KeyOf(R.path, IsLink, Key))
            return STATUS_OBJECT_NAME_NOT_FOUND;
        N = FindNode(Key);
        if (N != nullptr && N->deletePending)
            return STATUS_DELETE_PENDING;
        // The times an overwrite sets come after those of earlier writes.
        if (N != nullptr && Truncate)
            StorePending(*N);
        if (!IsDir && !IsLink && (StoredAttributes(R.isStream ? R.mainPath : R.path) & AttrReadOnly)) {
            if (Impl->deleteOnClose)
                return STATUS_CANNOT_DELETE;
            if (WantsWrite || Truncate)
                return STATUS_ACCESS_DENIED;
        }
        // Overwriting changes the data under every other open, so it is checked as a write.
        uint32_t ShareAccess = Access | (Truncate ? AccWriteData : 0);
        if (N != nullptr && ShareConflicts(*N, ShareAccess, Impl->share))
            return STATUS_SHARING_VIOLATION;
        if (IsLink)
            Flags = O_CLOEXEC | O_PATH | O_NOFOLLOW;
        else if (IsDir)
            Flags = O_CLOEXEC | O_RDONLY | O_DIRECTORY;
        else if (Truncate)
            Flags = (Flags & ~O_ACCMODE) | O_RDWR;
        if (NoFollow)
            Flags |= O_NOFOLLOW;
        Impl->fd = open(R.path.c_str(), Flags);
        if (Impl->fd < 0 && errno == EACCES && !WantsWrite && !Truncate && !(Access & AccReadData))
            Impl->fd = open(R.path.c_str(), O_CLOEXEC | O_PATH | (NoFollow ? O_NOFOLLOW : 0));
        if (Impl->fd < 0)
            return errno == ELOOP && NoFollow ? STATUS_ACCESS_DENIED : ErrnoStatus(errno);
        if (Truncate) {
            if (ftruncate(Impl->fd, 0) != 0) {
                Status E = ErrnoStatus(errno);
                close(Impl->fd);
                return E;
            }
            // Replacing the unnamed stream drops the named ones, as NTFS does.
            if (!R.isStream)
                RemoveSidecars(R.path);
            int64_t Now = SystemNow();
            if (!R.isStream)
                SetStoredAttributes(R.path, (Params.fileAttributes & AttrSettable) | AttrArchive);
            SetTime(R.path, TimeLastWrite, Now);
            SetTime(R.path, TimeChange, Now);
            Information = Disposition == DispSupersede ? InfoSuperseded : InfoOverwritten;
        } else {
            Information = InfoOpened;
        }
    } else {
        if (Disposition == DispOpen || Disposition == DispOverwrite) {
            Information = InfoDoesNotExist;
            return STATUS_OBJECT_NAME_NOT_FOUND;
        }
        int64_t Now = SystemNow();
        if (R.isStream && !R.mainExists) {
            // A stream of a missing file creates the file with an empty unnamed stream.
            int Fd = open(R.mainPath.c_str(), O_CLOEXEC | O_CREAT | O_EXCL | O_WRONLY, 0666);
            if (Fd < 0)
                return ErrnoStatus(errno);
            close(Fd);
            SetStoredAttributes(R.mainPath, (Params.fileAttributes & AttrSettable) | AttrArchive);
            for (int i = 0; i < 4; i++)
                SetTime(R.mainPath, (TimeIndex)i, Now);
        }
        if (Options & OptDirectoryFile) {
            if (mkdir(R.path.c_str(), Params.ownerOnly ? 0700 : 0777) != 0)
                return ErrnoStatus(errno);
            Impl->fd = open(R.path.c_str(), O_CLOEXEC | O_RDONLY | O_DIRECTORY);
        } else {
            Impl->fd = open(R.path.c_str(), Flags | O_CREAT | O_EXCL, Params.ownerOnly ? 0600 : 0666);
        }
        if (Impl->fd < 0)
            return ErrnoStatus(errno);
        Created = true;
        uint32_t Attributes = Params.fileAttributes & AttrSettable;
        if (!(Options & OptDirectoryFile))
            Attributes |= AttrArchive;
        if (!R.isStream)
            SetStoredAttributes(R.path, Attributes, Impl->fd);
        for (int i = 0; i < 4; i++)
            SetTime(R.path, (TimeIndex)i, Now, Impl->fd);
        StampFolder(R.parent);
        Information = InfoCreated;
    }

    if (Options & (OptSequentialOnly | OptRandomAccess))
        posix_fadvise(Impl->fd, 0, 0, (Options & OptSequentialOnly) ? POSIX_FADV_SEQUENTIAL : POSIX_FADV_RANDOM);

    if (N == nullptr) {
        NodeKey Key;
        struct stat St;
        if (fstat(Impl->fd, &St) != 0) {
            Status E = ErrnoStatus(errno);
            close(Impl->fd);
            if (Created)
                (Options & OptDirectoryFile) ? rmdir(R.path.c_str()) : unlink(R.path.c_str());
            return E;
        }
        Key = {St.st_dev, St.st_ino};
        N = std::make_shared<Node>();
        N->path = R.path;
        N->directory = S_ISDIR(St.st_mode);
        N->isStream = R.isStream;
        N->isRoot = R.isRoot;
        N->isLink = S_ISLNK(St.st_mode);
        Nodes[Key] = N;
    }
    N->handles++;
    ShareBits A = AccessBits(Access);
    if (A.read || A.write || A.del) {
        Impl->countsShare = true;
        N->openCount++;
        N->readers += A.read;
        N->writers += A.write;
        N->deleters += A.del;
        N->sharedRead += (Impl->share & ShareRead) != 0;
        N->sharedWrite += (Impl->share & ShareWrite) != 0;
        N->sharedDelete += (Impl->share & ShareDelete) != 0;
    }
    Impl->node = N;
    Out.reset(new File(std::move(Impl)));
    return STATUS_SUCCESS;
}

Status File::Read(int64_t Offset, void* Buffer, uint32_t Length, uint32_t& Transferred)
{
    Transferred = 0;
    if (IsDirectory())
        return STATUS_INVALID_DEVICE_REQUEST;
    if (!(m_impl->access & AccReadData))
        return STATUS_ACCESS_DENIED;
    if (Offset == CurrentPosition)
        Offset = Position();
    if (Offset < 0)
        return STATUS_INVALID_PARAMETER;
    while (Transferred < Length) {
        ssize_t N = pread(m_impl->fd, (char*)Buffer + Transferred, Length - Transferred, Offset + Transferred);
        if (N < 0) {
            if (errno == EINTR)
                continue;
            return ErrnoStatus(errno);
        }
        if (N == 0)
            break;
        Transferred += (uint32_t)N;
    }
    SetPosition(Offset + Transferred);
    return Transferred == 0 && Length != 0 ? STATUS_END_OF_FILE : STATUS_SUCCESS;
}

Status File::Write(int64_t Offset, const void* Buffer, uint32_t Length, uint32_t& Transferred)
{
    Transferred = 0;
    if (IsDirectory())
        return STATUS_INVALID_DEVICE_REQUEST;
    const uint32_t Access = m_impl->access;
    if (!(Access & (AccWriteData | AccAppendData)))
        return STATUS_ACCESS_DENIED;
    const bool AppendOnly = !(Access & AccWriteData);
    if (Offset == CurrentPosition && !AppendOnly)
        Offset = Position();
    if (Offset == EndOfFile && !AppendOnly) {
        struct stat St;
        if (fstat(m_impl->fd, &St) != 0)
            return ErrnoStatus(errno);
        Offset = St.st_size;
    }
    if (Offset < 0 && !AppendOnly)
        return STATUS_INVALID_PARAMETER;
    while (Transferred < Length) {
        // An append-only descriptor has O_APPEND: each piece lands at the end
        // of file as it is then, whoever else appends.
        const char* Piece = (const char*)Buffer + Transferred;
        ssize_t N = AppendOnly ? write(m_impl->fd, Piece, Length - Transferred)
                               : pwrite(m_impl->fd, Piece, Length - Transferred, Offset + Transferred);
        if (N < 0) {
            if (errno == EINTR)
                continue;
            return ErrnoStatus(errno);
        }
        Transferred += (uint32_t)N;
    }
    if (AppendOnly) {
        // Just past this open's last byte, even when others appended after
        // it: the descriptor's offset, asked for only when it is wanted.
        positionAtDescriptor = true;
        Offset = -1;
        if (m_impl->options & OptNoIntermediateBuffering) {
            off_t End = lseek(m_impl->fd, 0, SEEK_CUR);
            Offset = End >= 0 ? End - Transferred : -1;
        }
    } else {
        SetPosition(Offset + Transferred);
    }
    if (Length != 0)
        m_impl->StampWrite();
    if (Length != 0 && Offset >= 0 && (m_impl->options & OptNoIntermediateBuffering))
        m_impl->FlushBehind(Offset, Length);
    return STATUS_SUCCESS;
}

int64_t File::Position()
{
    if (positionAtDescriptor) {
        off_t End = lseek(m_impl->fd, 0, SEEK_CUR);
        if (End >= 0)
            position = End;
        positionAtDescriptor = false;
    }
    return position;
}

void File::SetPosition(int64_t Offset)
{
    position = Offset;
    positionAtDescriptor = false;
}

Status File::Flush()
{
    if (!(m_impl->access & (AccWriteData | AccAppendData)))
        return STATUS_ACCESS_DENIED;
    m_impl->StorePendingNow();
    return fsync(m_impl->fd) == 0 ? STATUS_SUCCESS : ErrnoStatus(errno);
}

Status File::QueryStandard(StandardInfo& Info)
{
    if (m_impl->node->isLink) {
        // A link's descriptor does not show the link as Windows sees it.
        FileInfo Full;
        Status S = Query(Full);
        Info.endOfFile = Full.endOfFile;
        Info.allocationSize = Full.allocationSize;
        Info.links = Full.links;
        Info.deletePending = Full.deletePending;
        Info.directory = Full.directory;
        return S;
    }
    struct stat St;
    if (fstat(m_impl->fd, &St) != 0)
        return ErrnoStatus(errno);
    {
        std::lock_guard<std::mutex> Guard(TableLock);
        Info.deletePending = m_impl->node->deletePending;
    }
    Info.directory = S_ISDIR(St.st_mode);
    Info.endOfFile = Info.directory ? 0 : (int64_t)St.st_size;
    Info.allocationSize = Info.directory ? 0 : (int64_t)St.st_blocks * 512;
    Info.links = Info.directory ? 1 : (uint32_t)St.st_nlink;
    return STATUS_SUCCESS;
}

std::string File::Impl::QueryPath(int64_t& OwnLastWrite, int64_t& OwnChange, bool& DeletePending)
{
    std::lock_guard<std::mutex> Guard(TableLock);
    Node& N = *node;
    DeletePending = N.deletePending;
    // An open sees its own writes' times without storing them.
    if (N.pendingBy == this) {
        OwnLastWrite = N.pendingLastWrite;
        OwnChange = N.pendingChange;
    } else {
        StorePending(N);
    }
    return N.path;
}

Status File::Query(FileInfo& Info)
{
    int64_t OwnLastWrite = 0, OwnChange = 0;
    std::string P = m_impl->QueryPath(OwnLastWrite, OwnChange, Info.deletePending);
    Status S = m_impl->node->isLink ? ReadLinkInfo(P, Info) : ReadInfo(P, Info);
    if (S == STATUS_SUCCESS && OwnLastWrite != 0)
        Info.times.lastWrite = OwnLastWrite;
    if (S == STATUS_SUCCESS && OwnChange != 0)
        Info.times.change = OwnChange;
    if (S == STATUS_SUCCESS && m_impl->node->isStream) {
        // A stream shows the attributes of its file.
        uint32_t Main = 0;
        if (ReadAttributes(StreamMainPath(P), Main) == STATUS_SUCCESS)
            Info.attributes = Main;
    }
    return S;
}

Status File::QueryAttributes(uint32_t& Attributes)
{
    int64_t OwnLastWrite = 0, OwnChange = 0;
    bool DeletePending = false;
    std::string P = m_impl->QueryPath(OwnLastWrite, OwnChange, DeletePending);
    Status S;
    if (m_impl->node->isLink) {
        FileInfo Link;
        S = ReadLinkInfo(P, Link);
        Attributes = Link.attributes;
    } else {
        S = ReadAttributes(P, Attributes);
    }
    uint32_t Main = 0;
    if (S == STATUS_SUCCESS && m_impl->node->isStream &&
        ReadAttributes(StreamMainPath(P), Main) == STATUS_SUCCESS)
        Attributes = Main;
    return S;
}

Status File::SetBasic(const Times& T, uint32_t Attributes)
{
    if (!(m_impl->access & AccWriteAttributes))
        return STATUS_ACCESS_DENIED;
    const int64_t Values[4] = {T.creation, T.lastAccess, T.lastWrite, T.change};
    for (int i = 0; i < 4; i++)
        if (Values[i] < -2)
            return STATUS_INVALID_PARAMETER;
    m_impl->StorePendingNow();
    std::string P = m_impl->Path();
    Status S = STATUS_SUCCESS;
    for (int i = 0; i < 4 && S == STATUS_SUCCESS; i++)
        if (Values[i] > 0)
            S = SetTime(P, (TimeIndex)i, Values[i]);
    if (S != STATUS_SUCCESS)
        return S;
    bool* Keep[4] = {nullptr, nullptr, &m_impl->keepLastWrite, &m_impl->keepChange};
    for (int i = 2; i < 4; i++)
        if (Values[i] > 0 || Values[i] == -1)
            *Keep[i] = true;
        else if (Values[i] == -2)
            *Keep[i] = false;
    if (Attributes != 0) {
        if (m_impl->node->isStream)
            P = StreamMainPath(P);
        S = SetStoredAttributes(P, Attributes & AttrSettable);
        if (S == STATUS_SUCCESS && T.change == 0 && !m_impl->keepChange)
            S = SetTime(P, TimeChange, SystemNow());
    }
    return S;
}

Status File::SetEndOfFile(int64_t Size)
{
    if (IsDirectory())
        return STATUS_INVALID_PARAMETER;
    if (!(m_impl->access & AccWriteData))
        return STATUS_ACCESS_DENIED;
    if (Size < 0)
        return STATUS_INVALID_PARAMETER;
    if (ftruncate(m_impl->fd, Size) != 0)
        return ErrnoStatus(errno);
    m_impl->StampWrite();
    m_impl->StorePendingNow();
    return STATUS_SUCCESS;
}

Status File::SetDeletePending(bool DeletePending)
{
    if (!(m_impl->access & AccDelete))
        return STATUS_ACCESS_DENIED;
    std::lock_guard<std::mutex> Guard(TableLock);
    Node& N = *m_impl->node;
    if (DeletePending) {
        if (N.isRoot)
            return STATUS_CANNOT_DELETE;
        if (!N.isStream && !N.isLink && (StoredAttributes(N.path) & AttrReadOnly))
            return STATUS_CANNOT_DELETE;
        if (N.directory && !FolderIsEmpty(N.path))
            return STATUS_DIRECTORY_NOT_EMPTY;
    }
    N.deletePending = DeletePending;
    if (!DeletePending)
        m_impl->deleteOnClose = false;
    return STATUS_SUCCESS;
}

Status File::Rename(const File* RelativeTo, std::u16string_view NewName, bool ReplaceIfExists)
{
    if (!(m_impl->access & AccDelete))
        return STATUS_ACCESS_DENIED;
    Node& Self = *m_impl->node;
    if (Self.isStream || Self.isRoot)
        return STATUS_INVALID_PARAMETER;

    ParsedName Parsed;
    std::string Base;
    bool BaseIsRoot = false;
    Status S;
    if (RelativeTo != nullptr) {
        if (!RelativeTo->IsDirectory())
            return STATUS_INVALID_PARAMETER;
        S = ParseComponents(NewName, Parsed);
        Base = RelativeTo->LinuxPath();
    } else if (NewName.find(u'\\') == std::u16string_view::npos && NewName.find(u':') == std::u16string_view::npos) {
        S = ParseComponents(NewName, Parsed);
        std::string P = m_impl->Path();
        Base = P.substr(0, P.rfind('/'));
    } else {
        char Drive;
        S = ParseFullPath(NewName, Drive, Parsed);
        Base = DriveFolder(Drive);
        BaseIsRoot = true;
    }
    if (S != STATUS_SUCCESS)
        return S;
    if (Parsed.components.empty() || !Parsed.stream.empty())
        return STATUS_OBJECT_NAME_INVALID;

    std::lock_guard<std::mutex> Guard(TableLock);
    Resolved R;
    S = Resolve(Base, BaseIsRoot, Parsed, R);
    if (S != STATUS_SUCCESS)
        return S;
    const std::string Old = Self.path;
    // The new entry takes the name as given, whatever the case of an entry it replaces.
    std::string Leaf;
    if (!ToUtf8(Parsed.components.back(), Leaf))
        return STATUS_OBJECT_NAME_INVALID;
    const std::string Target = R.parent + "/" + Leaf;
    bool Replace = false;
    if (R.exists) {
        NodeKey SelfKey, TargetKey;
        bool Same =
            KeyOf(Old, Self.isLink, SelfKey) && KeyOf(R.path, Self.isLink, TargetKey) && SelfKey == TargetKey;
        if (!Same) {
            if (!ReplaceIfExists)
                return STATUS_OBJECT_NAME_COLLISION;
            if (IsDirectoryPath(R.path) || FindNode(TargetKey) != nullptr || (StoredAttributes(R.path) & AttrReadOnly))
                return STATUS_ACCESS_DENIED;
            Replace = true;
        }
    }
    if (Target == Old)
        return STATUS_SUCCESS;
    StorePending(Self);
    if (Self.directory && (R.parent == Old || PathUnder(R.parent, Old)))
        return STATUS_INVALID_PARAMETER;
    // A folder with open files below it cannot move (NTFS refuses it the same way).
    if (Self.directory)
        for (const auto& [Key, Other] : Nodes)
            if (PathUnder(Other->path, Old))
                return STATUS_ACCESS_DENIED;
    if (Replace) {
        RemoveSidecars(R.path);
        // rename() replaces atomically only an entry of exactly the same spelling.
        if (R.path != Target && unlink(R.path.c_str()) != 0)
            return ErrnoStatus(errno);
    }
    std::vector<std::string> Streams = SidecarsOf(Old);
    if (rename(Old.c_str(), Target.c_str()) != 0)
        return ErrnoStatus(errno);
    for (const auto& Stream : Streams)
        rename((Old + ":" + Stream).c_str(), (Target + ":" + Stream).c_str());
    for (auto& [Key, Other] : Nodes) {
        const std::string& P = Other->path;
        if (P == Old || PathUnder(P, Old) || (P.size() > Old.size() && P.compare(0, Old.size(), Old) == 0 && P[Old.size()] == ':'))
            Other->path = Target + P.substr(Old.size());
    }
    SetTime(Target, TimeChange, SystemNow());
    std::string OldParent = Old.substr(0, Old.rfind('/'));
    StampFolder(OldParent);
    if (R.parent != OldParent)
        StampFolder(R.parent);
    return STATUS_SUCCESS;
}

Status File::CurrentEntry(std::u16string_view Pattern, bool Restart, DirEntry& Entry)
{
    Impl& I = *m_impl;
    if (!IsDirectory())
        return STATUS_INVALID_PARAMETER;
    bool NewScan = !I.scanning || Restart;
    if (NewScan) {
        if (!Pattern.empty() || !I.scanning)
            I.pattern = Pattern.empty() ? std::u16string(u"*") : std::u16string(Pattern);
        I.scanning = true;
        I.entries.clear();
        I.cursor = 0;
        std::string Dir;
        {
            std::lock_guard<std::mutex> Guard(TableLock);
            Dir = I.node->path;
            StorePendingIn(Dir);
        }
        std::vector<std::pair<std::u16string, std::string>> Names;
        if (!I.node->isRoot) {
            Names.push_back({u".", Dir});
            Names.push_back({u"..", Dir.substr(0, Dir.rfind('/'))});
        }
        DIR* D = opendir(Dir.c_str());
        if (D == nullptr)
            return ErrnoStatus(errno);
        while (dirent* E = readdir(D)) {
            std::string_view Name = E->d_name;
            if (Name == "." || Name == ".." || Name.find(':') != std::string_view::npos)
                continue;
            Names.push_back({ToUtf16(Name), Dir + "/" + std::string(Name)});
        }
        closedir(D);
        for (auto& [Name, Path] : Names) {
            if (!NameMatches(I.pattern, Name))
                continue;
            DirEntry E;
            // An entry that is a link shows itself, as a reparse point does.
            bool Link = Name != u"." && Name != u".." && IsLinkPath(Path);
            if ((Link ? ReadLinkInfo(Path, E.info) : ReadInfo(Path, E.info)) != STATUS_SUCCESS)
                continue;
            E.name = std::move(Name);
            I.entries.push_back(std::move(E));
        }
        std::stable_sort(I.entries.begin(), I.entries.end(), [](const DirEntry& A, const DirEntry& B) {
            auto Rank = [](const std::u16string& N) { return N == u"." ? 0 : N == u".." ? 1 : 2; };
            if (Rank(A.name) != Rank(B.name))
                return Rank(A.name) < Rank(B.name);
            return Upcase(A.name) < Upcase(B.name);
        });
    }
    if (I.cursor >= I.entries.size())
        return NewScan ? STATUS_NO_SUCH_FILE : STATUS_NO_MORE_FILES;
    Entry = I.entries[I.cursor];
    return STATUS_SUCCESS;
}

void File::NextEntry()
{
    if (m_impl->cursor < m_impl->entries.size())
        m_impl->cursor++;
}

}
