// Named events, mutexes, semaphores and file mappings: the file that makes one object of a
// name for every process. The namespaces are folders under
// <PLV_ROOT>/objects (root's): <uid>/ (0700, made for the user by root) for
// a user's plain and Local\ names, Global/ (root's, sticky like /tmp) for
// the machine's (fs/sharedfolder.h); each name is a file of mode
// 0600 whose first page, mapped by every holder, keeps the object's state.
//
// Two open-file-description locks on the file say who holds what: every
// holding process keeps a read lock on byte 0 (so the first one to take it
// for writing knows nobody holds the name, and makes the object anew), and
// the process whose thread owns a named mutex keeps a write lock on byte 1
// (dropped by the kernel when that process ends).
#pragma once

#include "win32int.h"

#include <atomic>
#include <string>
#include <sys/types.h>

enum class Win32NamedKind : uint32_t { Mutex = 1, Event = 2, Semaphore = 3, Mapping = 4 };

// The name of a mapping's shared-memory object, "/plv-" and 32 hex digits.
constexpr size_t Win32SectionNameChars = 40;

// The shared page. Event: State 0 or 1, Manual 0 or 1. Semaphore: State the
// count, Maximum its limit. Mutex: State the owning process id (0 free), so a
// taker sees that an owner went away without releasing it. Mapping: State 1
// when writable, Size and Section its memory (which goes with the name).
// Level: the integrity level of the process that made the object.
struct Win32NamedPage {
    uint32_t Magic;
    uint32_t Kind;
    std::atomic<int32_t> State;
    int32_t Maximum;
    uint32_t Manual;
    uint32_t Level;
    uint64_t Size;
    char Section[Win32SectionNameChars];
};
static_assert(std::atomic<int32_t>::is_always_lock_free);
static_assert(sizeof(Win32NamedPage) == 72);

// This process's one open of a name; the last handle's close drops it, and
// the last holder of all removes the file.
struct Win32NamedFile {
    int Fd = -1;
    Win32NamedPage* Page = nullptr;
    std::string Path;
    // A forked child shares the parent's open and its locks: it leaves both alone.
    pid_t Opener = 0;
    ~Win32NamedFile();
    // The lock across processes of a named mutex (byte 1).
    bool TryLockOwner();
    void UnlockOwner();
};

// Splits "Global\x", "Local\x" or "x" and checks the rest; FALSE when the
// name has any other form.
bool Win32Named_Split(const std::u16string& Name, bool& Global, std::u16string& Rest);

// The file of a name, made or opened (Create) and held. Existed: another
// process held the name already (its state is then the one kept). A new
// object takes Init's state. Errors: ERROR_PATH_NOT_FOUND for a bad name,
// ERROR_FILE_NOT_FOUND when opening a name nobody holds, ERROR_INVALID_HANDLE
// when it holds another kind of object, ERROR_ACCESS_DENIED for another
// user's object or a namespace folder that is not as it must be.
DWORD Win32Named_Open(const std::u16string& Name, Win32NamedKind Kind, bool Create, const Win32NamedPage& Init,
                      std::shared_ptr<Win32NamedFile>& File, bool& Existed);
// A private or shared folder as it must be: a real folder (no link) of
// the expected owner and mode, made when missing. OwnedByCaller: the
// caller's own and open to nobody else; otherwise sticky, like /tmp.
DWORD Win32Named_CheckFolder(const std::string& Path, mode_t Mode, bool OwnedByCaller);
// The file name of an object's name: every character outside
// [A-Za-z0-9_-] is written as %XXXX, so no name reaches outside its folder
// and case stays distinct.
std::string Win32Named_FileName(const std::u16string& Name);
// The key under which a process keeps its one core of a name.
DWORD Win32Named_Key(const std::u16string& Name, std::string& Key);
