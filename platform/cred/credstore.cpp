// The user's credential store: the lasting credentials in one file, those
// of the calling process's logon session in a file of that session, both
// in the user's own folder. Each
// file has one line per credential, its fields separated by tabs and
// written as hex (type, persistence, last write, target, comment, user,
// blob). Changes take the store's lock, write a new file beside the old
// one and rename it into place. Every call first removes the files of the
// user's sessions that have ended.
#include "credint.h"

#include "win32/namedobj.h"
#include "win32/win32int.h"

#include "fs/fsmap.h"
#include "fs/sharedfolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace {
struct Stored {
    DWORD Type = 0;
    DWORD Persist = 0;
    ULONGLONG Written = 0;
    std::u16string Target, Comment, User;
    std::string Blob;
};

std::string StoreFile(const std::string& Folder) { return Folder + "/store"; }
std::string SessionFolder(const std::string& Folder) { return Folder + "/sessions"; }
std::string SessionFile(const std::string& Folder) { return SessionFolder(Folder) + "/" + CredSession_Current(); }

// A file of the user's store that may be used: a plain file of one link, of
// the user or root.
bool Trusted(const struct stat& St)
{
    return S_ISREG(St.st_mode) && St.st_nlink == 1 && (St.st_uid == Win32_CallerUid() || St.st_uid == 0);
}

// The store's lock file, made when missing; -1 when what is there is not
// the user's own file.
int OpenLock(const std::string& Path)
{
    for (;;) {
        int Fd = open(Path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (Fd < 0 && errno == ENOENT)
            Fd = open(Path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (Fd < 0 && errno == EEXIST)
            continue;
        struct stat St;
        if (Fd >= 0 && (fstat(Fd, &St) != 0 || !Trusted(St))) {
            fprintf(stderr, "plv: %s is not the user's own file: not used\n", Path.c_str());
            close(Fd);
            return -1;
        }
        return Fd;
    }
}

std::string Hex(const void* Data, size_t Size)
{
    static const char Digits[] = "0123456789abcdef";
    std::string Out;
    Out.reserve(Size * 2 + 1);
    for (size_t i = 0; i < Size; i++) {
        unsigned char B = ((const unsigned char*)Data)[i];
        Out += Digits[B >> 4];
        Out += Digits[B & 15];
    }
    return Out.empty() ? "-" : Out;
}

std::string Unhex(const std::string& Text)
{
    std::string Out;
    for (size_t i = 0; i + 1 < Text.size(); i += 2)
        Out += (char)std::stoi(Text.substr(i, 2), nullptr, 16);
    return Out;
}

std::u16string TextOf(const std::string& Bytes)
{
    std::u16string Out(Bytes.size() / 2, u'\0');
    memcpy(Out.data(), Bytes.data(), Out.size() * 2);
    return Out;
}

std::string HexText(const std::u16string& Text) { return Hex(Text.data(), Text.size() * 2); }

// A lock on the store held for one call, in the user's own folder; Folder
// is empty when the folder or its lock is not his.
class StoreLock {
public:
    StoreLock()
    {
        m_fd = -1;
        std::string Own;
        if (plvfs::UserFolder(plvfs::UserArea::Credentials, Win32_CallerUid(), Own) != STATUS_SUCCESS)
            return;
        m_fd = OpenLock(Own + "/lock");
        if (m_fd < 0)
            return;
        flock(m_fd, LOCK_EX);
        Folder = Own;
        RemoveEndedSessions();
    }
    ~StoreLock()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    bool Held() const { return m_fd >= 0; }
    std::string Folder;

private:
    void RemoveEndedSessions()
    {
        DIR* Sessions = opendir(SessionFolder(Folder).c_str());
        if (Sessions == nullptr)
            return;
        while (dirent* Entry = readdir(Sessions)) {
            std::string Name = Entry->d_name;
            if (Name != "." && Name != ".." && Name.find('.') == std::string::npos && CredSession_Ended(Name))
                unlink((SessionFolder(Folder) + "/" + Name).c_str());
        }
        closedir(Sessions);
    }
    int m_fd;
};

void Wipe(std::vector<Stored>& All)
{
    for (Stored& S : All)
        explicit_bzero(S.Blob.data(), S.Blob.size());
}

std::vector<Stored> ReadFile(const std::string& File)
{
    std::vector<Stored> All;
    // Only the user's own private file counts.
    struct stat St;
    if (lstat(File.c_str(), &St) != 0 || !Trusted(St) || (St.st_mode & 077) != 0)
        return All;
    std::ifstream In(File);
    std::string Line;
    while (std::getline(In, Line)) {
        std::istringstream Fields(Line);
        std::string Type, Persist, Written, Target, Comment, User, Blob;
        if (!(Fields >> Type >> Persist >> Written >> Target >> Comment >> User >> Blob))
            continue;
        Stored S;
        S.Type = (DWORD)std::stoul(Type, nullptr, 16);
        S.Persist = (DWORD)std::stoul(Persist, nullptr, 16);
        S.Written = std::stoull(Written, nullptr, 16);
        S.Target = TextOf(Unhex(Target));
        S.Comment = TextOf(Unhex(Comment));
        S.User = TextOf(Unhex(User));
        S.Blob = Unhex(Blob);
        All.push_back(S);
        explicit_bzero(S.Blob.data(), S.Blob.size());
        explicit_bzero(Blob.data(), Blob.size());
        explicit_bzero(Line.data(), Line.size());
    }
    return All;
}

// The lasting credentials, then the session's; none without the lock.
std::vector<Stored> ReadAll(const StoreLock& Lock)
{
    if (!Lock.Held())
        return {};
    std::vector<Stored> All = ReadFile(StoreFile(Lock.Folder));
    std::vector<Stored> Session = ReadFile(SessionFile(Lock.Folder));
    for (const Stored& S : Session)
        if (S.Persist == CRED_PERSIST_SESSION)
            All.push_back(S);
    Wipe(Session);
    return All;
}

// Writes the session's credentials (Session) or the lasting ones into
// File, or removes File when there are none.
bool WriteFile(const std::string& File, const std::vector<Stored>& All, bool Session)
{
    // Room for all of it at once, so that no growing copy of a blob is left
    // behind unwiped.
    size_t Room = 0;
    for (const Stored& S : All)
        Room += 80 + 4 * (S.Target.size() + S.Comment.size() + S.User.size()) + 2 * S.Blob.size();
    std::string Text;
    Text.reserve(Room);
    for (const Stored& S : All) {
        if ((S.Persist == CRED_PERSIST_SESSION) != Session)
            continue;
        char Head[64];
        snprintf(Head, sizeof Head, "%x\t%x\t%llx", (unsigned)S.Type, (unsigned)S.Persist,
                 (unsigned long long)S.Written);
        std::string Blob = Hex(S.Blob.data(), S.Blob.size());
        for (const std::string& Field : {std::string(Head), HexText(S.Target), HexText(S.Comment), HexText(S.User)}) {
            Text += Field;
            Text += '\t';
        }
        Text += Blob;
        Text += '\n';
        explicit_bzero(Blob.data(), Blob.size());
    }
    if (Text.empty())
        return unlink(File.c_str()) == 0 || errno == ENOENT;
    // Made anew: a file left there by a call that died is removed first.
    std::string Temporary = File + ".new";
    int Fd = open(Temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (Fd < 0 && errno == EEXIST && unlink(Temporary.c_str()) == 0)
        Fd = open(Temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool Done = Fd >= 0;
    if (Done) {
        Done = write(Fd, Text.data(), Text.size()) == (ssize_t)Text.size() && fsync(Fd) == 0;
        close(Fd);
    }
    explicit_bzero(Text.data(), Text.size());
    if (!Done || rename(Temporary.c_str(), File.c_str()) != 0) {
        if (Fd >= 0)
            unlink(Temporary.c_str());
        return false;
    }
    return true;
}

// Both files anew under the lock; the blobs are wiped afterwards.
bool WriteAll(const StoreLock& Lock, std::vector<Stored>& All)
{
    bool Session = false;
    for (const Stored& S : All)
        Session = Session || S.Persist == CRED_PERSIST_SESSION;
    bool Done = Lock.Held() &&
                (!Session || Win32Named_CheckFolder(SessionFolder(Lock.Folder), 0700, true) == ERROR_SUCCESS) &&
                WriteFile(StoreFile(Lock.Folder), All, false) && WriteFile(SessionFile(Lock.Folder), All, true);
    Wipe(All);
    return Done;
}

// Blocks handed out hold passwords: each remembers its size in front, so
// that CredFree can wipe it.
constexpr size_t BlockHead = 16;
unsigned char* NewBlock(size_t Size)
{
    auto* Raw = (unsigned char*)calloc(1, Size + BlockHead);
    if (Raw == nullptr)
        return nullptr;
    memcpy(Raw, &Size, sizeof Size);
    return Raw + BlockHead;
}

bool SameTarget(const std::u16string& A, LPCWSTR B)
{
    return A.size() == wcslen(B) && _wcsnicmp(A.c_str(), B, A.size()) == 0;
}

// Takes the credentials of that type and target out; false when there were none.
bool Remove(std::vector<Stored>& All, DWORD Type, LPCWSTR Target)
{
    size_t Before = All.size();
    for (auto It = All.begin(); It != All.end();)
        if (It->Type == Type && SameTarget(It->Target, Target)) {
            explicit_bzero(It->Blob.data(), It->Blob.size());
            It = All.erase(It);
        } else {
            ++It;
        }
    return All.size() != Before;
}

bool Matches(const std::u16string& Target, LPCWSTR Filter)
{
    if (Filter == nullptr)
        return true;
    size_t N = wcslen(Filter);
    if (N > 0 && Filter[N - 1] == u'*')
        return Target.size() >= N - 1 && _wcsnicmp(Target.c_str(), Filter, N - 1) == 0;
    return SameTarget(Target, Filter);
}

size_t Bytes(const std::u16string& Text) { return (Text.size() + 1) * sizeof(WCHAR); }
size_t Aligned(size_t N) { return (N + 7) & ~(size_t)7; }

size_t BlockSize(const Stored& S)
{
    return sizeof(CREDENTIALW) + Bytes(S.Target) + Bytes(S.Comment) + Bytes(S.User) + Aligned(S.Blob.size());
}

// Fills a credential whose texts and blob follow it at At.
void Fill(const Stored& S, CREDENTIALW* C, unsigned char* At)
{
    memset(C, 0, sizeof *C);
    C->Type = S.Type;
    C->Persist = S.Persist;
    C->LastWritten.dwLowDateTime = (DWORD)S.Written;
    C->LastWritten.dwHighDateTime = (DWORD)(S.Written >> 32);
    auto Put = [&](const std::u16string& Text) {
        LPWSTR Out = (LPWSTR)At;
        memcpy(Out, Text.c_str(), Bytes(Text));
        At += Bytes(Text);
        return Out;
    };
    C->TargetName = Put(S.Target);
    C->Comment = S.Comment.empty() ? nullptr : Put(S.Comment);
    C->UserName = Put(S.User);
    C->CredentialBlobSize = (DWORD)S.Blob.size();
    At = (unsigned char*)Aligned((size_t)At);
    if (!S.Blob.empty()) {
        C->CredentialBlob = At;
        memcpy(At, S.Blob.data(), S.Blob.size());
    }
}
}

BOOL CredReadW(LPCWSTR TargetName, DWORD Type, DWORD Flags, PCREDENTIALW* Credential)
{
    (void)Flags;
    if (TargetName == nullptr || Credential == nullptr)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    StoreLock Lock;
    std::vector<Stored> All = ReadAll(Lock);
    for (const Stored& S : All) {
        if (S.Type != Type || !SameTarget(S.Target, TargetName))
            continue;
        size_t Size = BlockSize(S) + 8;
        auto* Block = NewBlock(Size);
        if (Block == nullptr) {
            Wipe(All);
            return Win32_Fail(ERROR_NOT_ENOUGH_MEMORY);
        }
        Fill(S, (CREDENTIALW*)Block, Block + sizeof(CREDENTIALW));
        *Credential = (CREDENTIALW*)Block;
        Wipe(All);
        return TRUE;
    }
    Wipe(All);
    return Win32_Fail(ERROR_NOT_FOUND);
}

BOOL CredWriteW(PCCREDENTIALW Credential, DWORD Flags)
{
    (void)Flags;
    if (Credential == nullptr || Credential->TargetName == nullptr || *Credential->TargetName == 0 ||
        Credential->Type < CRED_TYPE_GENERIC || Credential->Type > CRED_TYPE_DOMAIN_EXTENDED ||
        Credential->CredentialBlobSize > CRED_MAX_CREDENTIAL_BLOB_SIZE ||
        (Credential->CredentialBlobSize != 0 && Credential->CredentialBlob == nullptr) ||
        Credential->Persist < CRED_PERSIST_SESSION || Credential->Persist > CRED_PERSIST_ENTERPRISE)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    StoreLock Lock;
    if (!Lock.Held())
        return Win32_Fail(ERROR_ACCESS_DENIED);
    std::vector<Stored> All = ReadAll(Lock);
    Stored New;
    New.Type = Credential->Type;
    New.Persist = Credential->Persist;
    FILETIME Now;
    GetSystemTimeAsFileTime(&Now);
    New.Written = (ULONGLONG)Now.dwHighDateTime << 32 | Now.dwLowDateTime;
    New.Target = Credential->TargetName;
    New.Comment = Credential->Comment != nullptr ? Credential->Comment : u"";
    New.User = Credential->UserName != nullptr ? Credential->UserName : u"";
    New.Blob.assign((const char*)Credential->CredentialBlob, Credential->CredentialBlobSize);
    // The new one takes the old one's place, in the file or the session.
    Remove(All, New.Type, New.Target.c_str());
    All.push_back(New);
    explicit_bzero(New.Blob.data(), New.Blob.size());
    return WriteAll(Lock, All) ? TRUE : Win32_Fail(ERROR_ACCESS_DENIED);
}

BOOL CredDeleteW(LPCWSTR TargetName, DWORD Type, DWORD Flags)
{
    (void)Flags;
    if (TargetName == nullptr)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    StoreLock Lock;
    std::vector<Stored> All = ReadAll(Lock);
    if (!Remove(All, Type, TargetName)) {
        Wipe(All);
        return Win32_Fail(ERROR_NOT_FOUND);
    }
    return WriteAll(Lock, All) ? TRUE : Win32_Fail(ERROR_ACCESS_DENIED);
}

BOOL CredEnumerateW(LPCWSTR Filter, DWORD Flags, DWORD* Count, PCREDENTIALW** Credential)
{
    if (Count == nullptr || Credential == nullptr || ((Flags & CRED_ENUMERATE_ALL_CREDENTIALS) && Filter != nullptr))
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    StoreLock Lock;
    std::vector<Stored> All = ReadAll(Lock);
    std::vector<const Stored*> Found;
    size_t Size = 0;
    for (const Stored& S : All)
        if (Matches(S.Target, Filter)) {
            Found.push_back(&S);
            Size += Aligned(BlockSize(S)) + 8;
        }
    if (Found.empty()) {
        Wipe(All);
        return Win32_Fail(ERROR_NOT_FOUND);
    }
    size_t Head = Aligned(Found.size() * sizeof(PCREDENTIALW));
    auto* Block = NewBlock(Head + Size);
    if (Block == nullptr) {
        Wipe(All);
        return Win32_Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    auto** Pointers = (PCREDENTIALW*)Block;
    unsigned char* At = Block + Head;
    for (size_t i = 0; i < Found.size(); i++) {
        Pointers[i] = (CREDENTIALW*)At;
        Fill(*Found[i], Pointers[i], At + sizeof(CREDENTIALW));
        At += Aligned(BlockSize(*Found[i])) + 8;
    }
    *Count = (DWORD)Found.size();
    *Credential = Pointers;
    Wipe(All);
    return TRUE;
}

void CredFree(PVOID Buffer)
{
    if (Buffer == nullptr)
        return;
    unsigned char* Raw = (unsigned char*)Buffer - BlockHead;
    size_t Size;
    memcpy(&Size, Raw, sizeof Size);
    explicit_bzero(Raw, Size + BlockHead);
    free(Raw);
}
