// The registry store shared by the kernel's Zw registry routines and the
// user-mode Reg* routines; both are thin layers over this.
//
// One file per hive under <root>/registry (root: PLV_ROOT as set at each
// call, else ~/.local/share/plv): the machine hive (\Registry\Machine, HKLM)
// and one hive per user (\Registry\User\S-1-5-21-0-0-0-<uid>, that user's
// HKCU) in users/<SID>/, a folder of the user's own (0700). HKCR is
// \Registry\Machine\Software\Classes; there is no WOW6432Node
// and CurrentControlSet is a literal key name. A hive that has no file yet is
// an empty hive.
//
// Key and value names are compared through our upcase table
// (RtlUpcaseUnicodeChar) and kept in the case first written. Data is stored
// exactly as written: a REG_SZ keeps whatever terminator the writer counted.
// Values enumerate in insertion order; subkeys enumerate sorted by upper-cased
// name, as the Windows registry keeps them.
//
// Every change rewrites the hive's file whole: a temporary file written and
// fsync'd, then renamed over the hive, under an flock on <hive>.lock, after
// reloading what another process may have written. Reads reload when the file
// changed. So several processes can share one hive and no write is lost.
//
// Rights: the machine hive is writable by uid 0 only, a user hive by its user
// and uid 0; a user hive is readable by the same two. The machine hive's
// values that hold a password ("PfxPass", "FirstMap.Password") are seen by
// uid 0 alone: the hive's file is root's (0600), and beside it each write
// leaves machine.public.hive (0644), the same without those values, which
// other users' processes read. The rule is checked on
// the uid the caller passes, at open (for the rights asked) and again at each
// write. Values are the Windows ones: access masks (GENERIC_* and
// MAXIMUM_ALLOWED are mapped to KEY_* rights), REG_* types and NTSTATUS codes.
// Besides the errors each call names, any call on a key can give
// STATUS_KEY_DELETED, STATUS_ACCESS_DENIED (rights not granted at open),
// STATUS_REGISTRY_CORRUPT (a hive file that does not parse),
// STATUS_DISK_FULL and STATUS_REGISTRY_IO_FAILED (the file could not be read
// or written). The three status codes missing from nt/ntstatus.h are in
// nt/ntreg.h.
// The header carries no Windows macros so that kernel and user-mode stand-ins
// can both include it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plvreg {

using Status = int32_t;    // an NTSTATUS value

// The hive a key lives in.
struct HiveId {
    bool machine = true;
    uint32_t userUid = 0;    // for a user hive: the uid of its SID
};

// An open key: what a handle holds. Plain data, freely copied. It names the
// key by an id that no other key of the hive ever gets, so a key deleted
// (here or by another process) stays deleted for it: STATUS_KEY_DELETED.
struct Key {
    HiveId hive;
    uint64_t id = 0;            // 1 is the hive's root key
    uint32_t access = 0;        // KEY_* rights granted at open
    uint32_t callerUid = 0;     // identity the rights were granted to
};

struct Value {
    std::u16string name;        // in the case first written; empty for the default value
    uint32_t type = 0;
    std::vector<uint8_t> data;
};

struct SubkeyInfo {
    std::u16string name;
    int64_t lastWriteTime = 0;  // 100-ns units since 1601, the kernel's (adjustable) clock
};

// Opens a key. With base null, path is a full kernel path: \Registry\Machine,
// \Registry\User\<SID> or a key below one of them; with a base, path is
// relative to it (empty: the base key itself). Components are separated by
// one backslash; one trailing backslash is allowed.
// Errors: STATUS_OBJECT_PATH_SYNTAX_BAD (a relative path with a leading
// backslash, a full path without one), STATUS_OBJECT_NAME_INVALID (an empty
// component), STATUS_OBJECT_NAME_NOT_FOUND (any missing key, a path outside
// \Registry\Machine and \Registry\User\<SID>, a SID not of the form above),
// STATUS_ACCESS_DENIED (rights the caller may not have).
Status OpenKey(const Key* base, std::u16string_view path, uint32_t desiredAccess, uint32_t callerUid, Key& key);

// Opens a key, creating it when missing; `created` tells which. Without
// createParents every key but the last must exist (STATUS_OBJECT_NAME_NOT_FOUND
// otherwise), as ZwCreateKey; with it the missing ones are made too, as
// RegCreateKeyExW. Creating needs write rights on the hive (STATUS_ACCESS_DENIED).
Status CreateKey(const Key* base, std::u16string_view path, uint32_t desiredAccess, uint32_t callerUid,
                 bool createParents, Key& key, bool& created);

// Needs KEY_QUERY_VALUE. STATUS_OBJECT_NAME_NOT_FOUND for a missing value.
Status QueryValue(const Key& key, std::u16string_view name, Value& value);
// Needs KEY_QUERY_VALUE. STATUS_NO_MORE_ENTRIES at and past the end.
Status EnumerateValue(const Key& key, uint32_t index, Value& value);
// Needs KEY_SET_VALUE. Replaces a value in place (its enumeration position
// and first-written case stay) or appends a new one.
Status SetValue(const Key& key, std::u16string_view name, uint32_t type, const void* data, uint32_t length);
// Needs KEY_SET_VALUE. STATUS_OBJECT_NAME_NOT_FOUND for a missing value.
Status DeleteValue(const Key& key, std::u16string_view name);

// Needs KEY_ENUMERATE_SUB_KEYS. STATUS_NO_MORE_ENTRIES at and past the end.
Status EnumerateKey(const Key& key, uint32_t index, SubkeyInfo& info);
// Needs DELETE. A key with subkeys, or a hive's root, gives STATUS_CANNOT_DELETE.
Status DeleteKey(const Key& key);
// Every change is already on disk when its call returns (outside a write
// batch); this only checks the key.
Status FlushKey(const Key& key);

// A write batch, for a program that makes many changes at once (a module's
// registration): from BeginWriteBatch on, each hive this process changes
// stays locked against other writers, and its file is written once, by
// EndWriteBatch, instead of at every change. Other processes see the
// batch's changes only then; this process sees them at once. EndWriteBatch
// gives the first write's failure; a hive that could not be written is read
// again from its file.
void BeginWriteBatch();
Status EndWriteBatch();

// Loads keys and values from a small text description, for tests:
//
//   # comment
//   [\Registry\Machine\System\CurrentControlSet\Services\PLVMRX\Parameters]
//   "LogFolder"="C:\\Logs"              REG_SZ, terminator counted
//   @="text"                            the default value
//   "Path"=expand:"%TEMP%\\x"           REG_EXPAND_SZ, terminator counted
//   "List"=multi:"a","b"                REG_MULTI_SZ, each string terminated, then one more
//   "Level"=dword:9                     REG_DWORD (decimal, or hex with 0x)
//   "Big"=qword:0x100000000             REG_QWORD
//   "Blob"=hex:01,02,ff                 REG_BINARY
//   "Raw"=hex(1):41,00                  type given in hex, raw bytes (here an unterminated REG_SZ)
//   "Empty"=none:                       REG_NONE without data
//
// A section creates its key and missing parents. Strings take the escapes
// \\ and \" and are UTF-8. Everything is checked before anything is written;
// each hive touched is then written once. Errors: STATUS_INVALID_PARAMETER
// for a line that does not parse (its 1-based number in errorLine), else what
// CreateKey and SetValue give.
Status LoadFixture(std::string_view text, uint32_t callerUid, unsigned* errorLine = nullptr);

// Makes the folder of uid's hive and gives it to that user, so that his own
// processes can write his hive where no other user can: called by root's
// host when a user first reaches it. Without root it only checks a folder
// that exists. Errors: STATUS_ACCESS_DENIED for a folder that is a link,
// belongs to another user or can be written by others; I/O errors.
Status PrepareUserHive(uint32_t uid);

// Drops every cached hive, so the next call reads the files afresh, and a
// write batch with what it had not written yet.
void ResetForTests();

}
