// What the structured-storage files share: the in-memory tree of a compound
// file, its reading and writing with libgsf, and the open file's state.
#pragma once

#include "ole32.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// The access bits of a mode, and whether they allow writing.
constexpr DWORD StgAccessMask = 3, StgShareMask = 0x70;
inline bool Stg_Writable(DWORD Mode) { return (Mode & StgAccessMask) != STGM_READ; }
// A writer keeps every other opener of the file out; readers keep out writers.
inline bool Stg_LocksExclusively(DWORD Mode)
{
    DWORD Share = Mode & StgShareMask;
    return Stg_Writable(Mode) || Share == STGM_SHARE_EXCLUSIVE || Share == STGM_SHARE_DENY_READ;
}

// One storage or stream of a compound file.
struct StgNode {
    std::u16string Name;
    DWORD Type = STGTY_STORAGE;
    std::vector<BYTE> Data;                          // a stream's bytes
    std::vector<std::shared_ptr<StgNode>> Children;  // a storage's elements, in the file's order
    CLSID Clsid = {};
    DWORD StateBits = 0;
    FILETIME Ctime = {}, Mtime = {}, Atime = {};
    int Opens = 0;          // objects open on it: an element is opened once at a time
    bool Reverted = false;  // dropped by a Revert or a destroy; its objects answer STG_E_REVERTED
};
typedef std::shared_ptr<StgNode> StgNodePtr;

// A deep copy, not open and not reverted.
StgNodePtr StgNode_Copy(const StgNode& Node);
// Target takes Source's content (a copy) and keeps its own name.
void StgNode_Assign(StgNode& Target, const StgNode& Source);
// Marks the node and everything below it reverted.
void StgNode_Revert(StgNode& Node);
// Element names compare without regard to case.
bool StgName_Equal(std::u16string_view A, std::u16string_view B);
// Adds an element in the order a compound file keeps: shorter names
// first, then by upper-cased name.
void StgNode_Insert(StgNode& Storage, StgNodePtr Element);
// The element of a storage by name, ignoring case; null when there is none.
StgNodePtr StgNode_Find(const StgNode& Storage, std::u16string_view Name, size_t* Index = nullptr);

// A compound file's bytes into a tree: STG_E_FILEALREADYEXISTS when they are
// no compound file.
HRESULT CompoundFile_Read(const std::vector<BYTE>& Bytes, StgNodePtr& Root);
HRESULT CompoundFile_Write(const StgNode& Root, std::vector<BYTE>& Bytes);

// One open compound file, shared by all its open elements. Every call on an
// element holds Lock.
struct StgFile {
    std::recursive_mutex Lock;
    ILockBytes* Bytes = nullptr;  // a reference of its own
    StgNodePtr Committed;         // the tree as the medium has it; a direct open edits it
    bool Direct = true;
    bool Dirty = false;           // a direct open's tree has changes the medium lacks
    std::u16string Path;          // the file's full path, empty on a byte array
    DWORD Mode = 0;
    // Writes Root to the medium whole.
    HRESULT Save(const StgNode& Root);
    // A direct open's changes reach the medium with its last element.
    ~StgFile();
};

// The root storage of an open file (which takes a reference of Bytes).
// Create writes an empty compound file first; else the medium is read.
HRESULT Storage_OpenRoot(ILockBytes* Bytes, DWORD Mode, bool Create, const std::u16string& Path, IStorage** Out);

// A byte array on a disk file: CreationDisposition as CreateFileW takes it.
// The file is locked (exclusively when Exclusive) for as long as the array
// lives; a lock held elsewhere gives STG_E_SHAREVIOLATION at once.
HRESULT FileLockBytes_Open(const OLECHAR* Path, DWORD CreationDisposition, bool Writable, bool Exclusive,
                           ILockBytes** Out, std::u16string& Full);

// The Linux file under a byte array of FileLockBytes_Open, which its lock
// holds; empty for any other array and for a file without one (the mount's).
std::string FileLockBytes_LinuxPath(ILockBytes* Bytes);

// A Win32 error as the storage error of the same number.
HRESULT Storage_FromWin32(DWORD Error);
