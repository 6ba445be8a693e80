// File-name core shared by the kernel's Zw file routines and the user-mode
// file API. Windows paths live under PLV_ROOT; names are looked up ignoring
// case (ext4 compares bytes, Windows does not) and created in the case given.
// Opens of this process share one share-mode table. File attributes and the
// four times live in `user.` extended attributes; a named stream `file:name`
// is the sidecar file `file:name` beside it, which no Windows name can clash
// with because ':' is not allowed in one, and which follows rename and delete.
//
// All values are the Windows ones: access masks (GENERIC_* are mapped),
// FILE_SHARE_*, dispositions FILE_SUPERSEDE..FILE_OVERWRITE_IF, create
// options, FILE_ATTRIBUTE_* and NTSTATUS codes. The header carries no
// Windows macros so that kernel and user-mode stand-ins can both include it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plvfs {

using Status = int32_t;    // an NTSTATUS value

// PLV_ROOT as set at this moment, else ~/.local/share/plv.
std::string RootFolder();

// \DosDevices\C:\x, \??\C:\x and C:\x -> <root>/C/x (drive letter upper-cased),
// textually, without looking at the disk. Any other form gives
// STATUS_OBJECT_PATH_SYNTAX_BAD, a "." or ".." component or a character that
// Windows does not allow in a name STATUS_OBJECT_NAME_INVALID.
Status MapPath(std::u16string_view windowsPath, std::string& linuxPath);

// 100-ns units since 1601-01-01 UTC.
struct Times {
    int64_t creation = 0;
    int64_t lastAccess = 0;
    int64_t lastWrite = 0;
    int64_t change = 0;
};

struct FileInfo {
    Times times;
    uint32_t attributes = 0;    // FILE_ATTRIBUTE_NORMAL when no other bit is set
    int64_t endOfFile = 0;
    int64_t allocationSize = 0;
    uint32_t links = 1;
    uint64_t fileId = 0;
    bool directory = false;
    bool deletePending = false;
};

// What an open's descriptor tells of its file, without a look at its path.
struct StandardInfo {
    int64_t endOfFile = 0;
    int64_t allocationSize = 0;
    uint32_t links = 1;    // 0 once the file was removed, by whoever
    bool deletePending = false;
    bool directory = false;
};

struct DirEntry {
    std::u16string name;
    FileInfo info;
};

struct CreateParams {
    uint32_t desiredAccess = 0;
    uint32_t fileAttributes = 0;
    uint32_t shareAccess = 0;
    uint32_t disposition = 1;    // FILE_OPEN
    uint32_t options = 0;
    // A file or folder this open creates is readable by its owner only
    // (0600, 0700): a create under a user's token gets that user's default
    // access, which grants nobody else.
    bool ownerOnly = false;
};

// The machine's profiles folder C:\Users, which only root writes, and in it
// the user's own profile folder C:\Users\<name>: made by root and given to
// the user (0700), as the system makes a profile at a user's first logon.
// A profile folder that exists must be a real folder of the user or root
// (root's is given to the user); one that another user made is refused
// with STATUS_ACCESS_DENIED and left alone, so nobody can plant the folder
// that the driver later fills with the user's work files. Root only:
// elsewhere STATUS_SUCCESS without a change.
Status PrepareProfilesFolder();
Status PrepareUserProfile(uint32_t uid);

// Windows' wildcard match (* ? and the DOS forms < > "), ignoring case.
bool NameMatches(std::u16string_view pattern, std::u16string_view name);

class File;

// Opens or creates `name`: a full Windows path, or a path relative to the
// folder `relativeTo` when that is not null. On success `information` is
// FILE_SUPERSEDED, FILE_OPENED, FILE_CREATED or FILE_OVERWRITTEN; a failure
// because the name exists or does not gives FILE_EXISTS or FILE_DOES_NOT_EXIST,
// any other failure 0. Errors: STATUS_OBJECT_NAME_NOT_FOUND,
// STATUS_OBJECT_PATH_NOT_FOUND, STATUS_OBJECT_NAME_COLLISION,
// STATUS_FILE_IS_A_DIRECTORY, STATUS_NOT_A_DIRECTORY, STATUS_SHARING_VIOLATION,
// STATUS_DELETE_PENDING, STATUS_ACCESS_DENIED (Linux permissions, read-only
// attribute), STATUS_CANNOT_DELETE, STATUS_INVALID_PARAMETER, ...
Status Open(const File* relativeTo, std::u16string_view name, const CreateParams& params,
            std::unique_ptr<File>& file, uint32_t& information);

// One open file, folder or stream. Destroying it is the close: it gives back
// its share access and, when delete is pending and it was the last open of
// the file, removes the file with its streams. Calls on one File are not
// synchronised with each other; different Files may be used from any thread.
class File {
public:
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool IsDirectory() const;
    uint32_t GrantedAccess() const;    // generic rights mapped to file rights
    uint32_t Options() const;          // the create options of the open
    std::string LinuxPath() const;     // current path; follows renames made here
    // The full Windows path (C:\\...) the open has at this moment, as the
    // kernel names its descriptor, so a rename or removal by any process
    // shows: STATUS_OBJECT_NAME_NOT_FOUND once no name is left,
    // STATUS_OBJECT_PATH_NOT_FOUND when it is no longer below a drive.
    Status CurrentName(std::u16string& windowsPath) const;

    // The file object's current byte offset. Every read or write leaves it
    // just past the last byte transferred.
    int64_t Position();
    void SetPosition(int64_t offset);
    static constexpr int64_t CurrentPosition = -2;    // offset: start at `position`
    static constexpr int64_t EndOfFile = -1;          // offset (writes): start at the end of file

    // Needs FILE_READ_DATA. At or past the end: STATUS_END_OF_FILE with 0 bytes.
    Status Read(int64_t offset, void* buffer, uint32_t length, uint32_t& transferred);
    // Needs FILE_WRITE_DATA or FILE_APPEND_DATA; an append-only open always
    // writes at the end of file. Updates the last-write and change times;
    // this open's queries show them at once, and they reach the extended
    // attributes at a close, a flush, a set-information, an overwrite, or a
    // query or listing through another open.
    Status Write(int64_t offset, const void* buffer, uint32_t length, uint32_t& transferred);
    // Needs FILE_WRITE_DATA or FILE_APPEND_DATA.
    Status Flush();

    Status Query(FileInfo& info);
    // What Query would give as info.attributes, without reading the times.
    Status QueryAttributes(uint32_t& attributes);
    // Of the open file itself, even when another process renamed or removed it.
    Status QueryStandard(StandardInfo& info);
    // Needs FILE_WRITE_ATTRIBUTES. A time of 0 is left alone, -1 stops this open
    // from updating it on writes, -2 lets it update again; attributes 0 are left
    // alone, FILE_ATTRIBUTE_NORMAL clears them.
    Status SetBasic(const Times& times, uint32_t attributes);
    // Needs FILE_WRITE_DATA.
    Status SetEndOfFile(int64_t size);
    // Needs DELETE. STATUS_CANNOT_DELETE for a read-only file,
    // STATUS_DIRECTORY_NOT_EMPTY for a folder that is not empty.
    Status SetDeletePending(bool deletePending);
    // Needs DELETE. newName is a full Windows path, a path relative to the folder
    // `relativeTo`, or a plain name in the same folder. Its streams follow.
    Status Rename(const File* relativeTo, std::u16string_view newName, bool replaceIfExists);

    // Folder listing, sorted by upper-cased name, "." and ".." first below a
    // drive's root. The scan starts on the first call and again when `restart`
    // is set; the pattern of that call (empty: "*") holds until the next start.
    // Gives the current entry without moving on; STATUS_NO_SUCH_FILE when a new
    // scan matches nothing, STATUS_NO_MORE_FILES at the end, STATUS_INVALID_PARAMETER
    // on a file.
    Status CurrentEntry(std::u16string_view pattern, bool restart, DirEntry& entry);
    void NextEntry();

    struct Impl;

private:
    friend Status Open(const File*, std::u16string_view, const CreateParams&, std::unique_ptr<File>&, uint32_t&);
    explicit File(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
    int64_t position = 0;
    // After an append the position is the descriptor's offset, asked for
    // only when wanted: most appenders never ask.
    bool positionAtDescriptor = false;
};

}
