// The registry store: hives cached in memory, reloaded when their file
// changed, rewritten whole (temporary file, fsync, rename) under an flock.
//
// Hive file, one record a line:
//   plvhive 1
//   next <next key id>
//   key <id> <parent id> <last write time> <name>
//   value <type> <name> <data as hex, "-" when empty>
// A key's values follow its line in enumeration order; a parent comes before
// its subkeys; the root key has id 1 and parent 0. A name is '"' followed by
// its UTF-16 units: printable ASCII other than '%' as is, any other unit as
// %XXXX.
#include "regstore.h"

#include "nt/ntke.h"
#include "nt/ntreg.h"
#include "nt/ntrtl.h"
#include "nt/nttest.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plvreg {
namespace {

constexpr uint64_t RootId = 1;
constexpr uint32_t SuperUser = 0;
constexpr uint32_t WriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;

struct ValueRec {
    std::u16string name;
    uint32_t type = 0;
    std::vector<uint8_t> data;
};

struct KeyRec {
    uint64_t parent = 0;
    std::u16string name;
    int64_t lastWrite = 0;
    std::vector<ValueRec> values;
    std::vector<uint64_t> subkeys;    // sorted by upper-cased name
};

struct HiveData {
    uint64_t nextId = RootId + 1;
    std::unordered_map<uint64_t, KeyRec> keys;
};

// What identifies one version of a hive file; a rename always brings a new inode.
struct FileStamp {
    bool present = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    int64_t mtime = 0;
    int64_t ctime = 0;
    bool operator==(const FileStamp&) const = default;
};

struct CachedHive {
    bool loaded = false;
    FileStamp stamp;
    HiveData data;
};

std::mutex StoreLock;
std::map<std::string, CachedHive> Cache;    // by hive file path

// A write batch of this process: each hive it changed keeps its flock and
// is written once, at the batch's end. Guarded by StoreLock.
struct BatchHive {
    HiveId hive;
    int lockFd = -1;
    bool dirty = false;
};
bool BatchOpen = false;
std::vector<BatchHive> BatchHives;

BatchHive* FindBatchHive(const HiveId& hive)
{
    for (BatchHive& held : BatchHives)
        if (held.hive.machine == hive.machine && (hive.machine || held.hive.userUid == hive.userUid))
            return &held;
    return nullptr;
}

void ResetStore()
{
    std::lock_guard<std::mutex> guard(StoreLock);
    Cache.clear();
    // A batch's changes were only in the cache. In a forked child this
    // closes only the child's copies of the parent's locks.
    for (BatchHive& held : BatchHives)
        close(held.lockFd);
    BatchHives.clear();
    BatchOpen = false;
}

struct RegisterReset {
    RegisterReset() { NtTest_RegisterReset(ResetStore); }
} RegisterResetAtLoad;

// ---- Names ----

char16_t Upcase(char16_t c) { return RtlUpcaseUnicodeChar(c); }

int CompareNames(std::u16string_view a, std::u16string_view b)
{
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; i++) {
        char16_t x = Upcase(a[i]), y = Upcase(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool SameName(std::u16string_view a, std::u16string_view b) { return a.size() == b.size() && CompareNames(a, b) == 0; }

// Values of the machine hive that hold a password (the driver's client
// certificate's pass phrase, its first map's password): only root reads them.
bool IsSecretValue(std::u16string_view name)
{
    for (std::u16string_view secret : {u"PfxPass", u"FirstMap.Password"})
        if (SameName(name, secret))
            return true;
    return false;
}

// Whether the caller of an open sees the value.
bool Visible(const Key& key, const ValueRec& value)
{
    return !key.hive.machine || key.callerUid == SuperUser || !IsSecretValue(value.name);
}

// ---- Files ----

std::string RootFolder()
{
    const char* root = getenv("PLV_ROOT");
    if (root != nullptr && *root != 0)
        return root;
    const char* home = getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.local/share/plv";
}

std::string UserSidText(uint32_t uid) { return "S-1-5-21-0-0-0-" + std::to_string(uid); }

// Each user's hive lives in a folder of its own that only the user and root
// can write, so that no other user can place a name where a hive's files go.
std::string HiveFolder(const HiveId& hive)
{
    if (hive.machine)
        return RootFolder() + "/registry";
    return RootFolder() + "/registry/users/" + UserSidText(hive.userUid);
}

std::string HivePath(const HiveId& hive)
{
    return HiveFolder(hive) + (hive.machine ? "/machine.hive" : "/user.hive");
}

// The machine hive's copy without its secret values, for every other user:
// the hive's own file is root's alone (0600).
std::string PublicHivePath(const HiveId& hive) { return HiveFolder(hive) + "/machine.public.hive"; }

// Where a user's hive lay when every user shared one folder.
std::string FlatHivePath(const HiveId& hive)
{
    return RootFolder() + "/registry/users/" + UserSidText(hive.userUid) + ".hive";
}

bool CanRead(const HiveId& hive, uint32_t uid) { return hive.machine || uid == SuperUser || uid == hive.userUid; }

bool CanWrite(const HiveId& hive, uint32_t uid) { return uid == SuperUser || (!hive.machine && uid == hive.userUid); }

Status IoStatus(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return STATUS_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
        return STATUS_DISK_FULL;
    default:
        return STATUS_REGISTRY_IO_FAILED;
    }
}

FileStamp StampOf(const struct stat& st)
{
    FileStamp stamp;
    stamp.present = true;
    stamp.dev = st.st_dev;
    stamp.ino = st.st_ino;
    stamp.size = st.st_size;
    stamp.mtime = (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
    stamp.ctime = (int64_t)st.st_ctim.tv_sec * 1000000000 + st.st_ctim.tv_nsec;
    return stamp;
}

// The uid a hive's files may belong to besides root: its user for a user
// hive; for the machine hive the owner of a root folder made by an ordinary
// user for himself (tests and single-user set-ups).
bool OwnerAllowed(const HiveId& hive, uid_t owner)
{
    if (owner == SuperUser)
        return true;
    return hive.machine ? owner == geteuid() : owner == hive.userUid;
}

// A file of a hive that may be read or reused: a regular file of one link
// whose owner is allowed.
bool TrustedFile(const HiveId& hive, const struct stat& st)
{
    return S_ISREG(st.st_mode) && st.st_nlink == 1 && OwnerAllowed(hive, st.st_uid);
}

Status MakeFolder(const std::string& folder, mode_t mode)
{
    if (mkdir(folder.c_str(), mode) == 0 || errno == EEXIST)
        return STATUS_SUCCESS;
    return IoStatus(errno);
}

// The user's own folder: made by root and given to the user, or by the
// user himself where he may; one that exists must be a real folder of the
// user or root that nobody else can write.
Status MakeUserFolder(const HiveId& hive)
{
    std::string folder = HiveFolder(hive);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return IoStatus(errno);
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ELOOP || errno == ENOTDIR ? STATUS_ACCESS_DENIED : IoStatus(errno);
    struct stat st;
    Status status = fstat(fd, &st) != 0 ? IoStatus(errno) : STATUS_SUCCESS;
    if (status == STATUS_SUCCESS && geteuid() == SuperUser && st.st_uid != hive.userUid) {
        if (st.st_uid != SuperUser)
            status = STATUS_ACCESS_DENIED;
        else if (fchown(fd, hive.userUid, (gid_t)-1) != 0 || fchmod(fd, 0700) != 0)
            status = IoStatus(errno);
        else
            st.st_mode = S_IFDIR | 0700;
    } else if (status == STATUS_SUCCESS && !OwnerAllowed(hive, st.st_uid)) {
        status = STATUS_ACCESS_DENIED;
    }
    if (status == STATUS_SUCCESS && (st.st_mode & 022) != 0)
        status = STATUS_ACCESS_DENIED;
    close(fd);
    if (status != STATUS_SUCCESS)
        return status;
    // A hive kept in the shared folder of old moves into the user's own,
    // when it is a plain file of the user or root.
    std::string flat = FlatHivePath(hive), path = HivePath(hive);
    struct stat old, now;
    if (lstat(flat.c_str(), &old) == 0 && TrustedFile(hive, old) && lstat(path.c_str(), &now) != 0 && errno == ENOENT)
        rename(flat.c_str(), path.c_str());
    return STATUS_SUCCESS;
}

// Folders for the hives: none that another user can write. A users folder
// left world-writable by an older layout is closed by root.
Status MakeFolders(const HiveId& hive)
{
    std::string registry = RootFolder() + "/registry";
    std::string users = registry + "/users";
    for (const std::string& folder : {RootFolder(), registry, users}) {
        Status status = MakeFolder(folder, 0755);
        if (status != STATUS_SUCCESS)
            return status;
    }
    struct stat st;
    if (geteuid() == SuperUser && lstat(users.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == SuperUser &&
        (st.st_mode & 022) != 0 && chmod(users.c_str(), 0755) != 0)
        return IoStatus(errno);
    return hive.machine ? STATUS_SUCCESS : MakeUserFolder(hive);
}

// ---- Hive file format ----

const char HexDigits[] = "0123456789ABCDEF";

// Hives are rewritten whole on every change, so these write into room made
// once rather than character by character.
void AppendName(std::string& out, std::u16string_view name)
{
    size_t at = out.size();
    out.resize(at + 1 + 5 * name.size());
    char* p = out.data() + at;
    *p++ = '"';
    for (char16_t c : name) {
        if (c > 0x20 && c < 0x7F && c != '%') {
            *p++ = (char)c;
        } else {
            *p++ = '%';
            for (int shift = 12; shift >= 0; shift -= 4)
                *p++ = HexDigits[(c >> shift) & 0xF];
        }
    }
    out.resize((size_t)(p - out.data()));
}

void AppendKey(std::string& out, const HiveData& data, uint64_t id)
{
    const KeyRec& key = data.keys.at(id);
    out += "key " + std::to_string(id) + " " + std::to_string(key.parent) + " " + std::to_string(key.lastWrite) + " ";
    AppendName(out, key.name);
    out += '\n';
    for (const ValueRec& value : key.values) {
        out += "value " + std::to_string(value.type) + " ";
        AppendName(out, value.name);
        out += ' ';
        if (value.data.empty())
            out += '-';
        size_t at = out.size();
        out.resize(at + 2 * value.data.size());
        char* p = out.data() + at;
        for (uint8_t b : value.data) {
            *p++ = HexDigits[b >> 4];
            *p++ = HexDigits[b & 0xF];
        }
        out += '\n';
    }
    for (uint64_t sub : key.subkeys)
        AppendKey(out, data, sub);
}

std::string Serialize(const HiveData& data)
{
    std::string out = "plvhive 1\nnext " + std::to_string(data.nextId) + "\n";
    AppendKey(out, data, RootId);
    return out;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Splits one line into fields separated by single blanks.
std::vector<std::string_view> Fields(std::string_view line)
{
    std::vector<std::string_view> fields;
    size_t start = 0;
    while (start <= line.size()) {
        size_t end = line.find(' ', start);
        if (end == std::string_view::npos)
            end = line.size();
        fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

bool ParseUnsigned(std::string_view text, uint64_t& value)
{
    if (text.empty() || text.size() > 20)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        uint64_t next = value * 10 + (uint64_t)(c - '0');
        if (next / 10 != value)
            return false;
        value = next;
    }
    return true;
}

bool ParseSigned(std::string_view text, int64_t& value)
{
    bool negative = !text.empty() && text[0] == '-';
    uint64_t magnitude;
    if (!ParseUnsigned(negative ? text.substr(1) : text, magnitude) || magnitude > (uint64_t)INT64_MAX)
        return false;
    value = negative ? -(int64_t)magnitude : (int64_t)magnitude;
    return true;
}

bool ParseName(std::string_view text, std::u16string& name)
{
    if (text.empty() || text[0] != '"')
        return false;
    name.clear();
    for (size_t i = 1; i < text.size(); i++) {
        if (text[i] != '%') {
            name += (char16_t)(unsigned char)text[i];
            continue;
        }
        unsigned unit = 0;
        for (size_t j = i + 1; j <= i + 4; j++) {
            int digit = j < text.size() ? HexValue(text[j]) : -1;
            if (digit < 0)
                return false;
            unit = unit * 16 + (unsigned)digit;
        }
        name += (char16_t)unit;
        i += 4;
    }
    return true;
}

bool ParseData(std::string_view text, std::vector<uint8_t>& data)
{
    data.clear();
    if (text == "-")
        return true;
    if (text.empty() || text.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = HexValue(text[i]), low = HexValue(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        data.push_back((uint8_t)(high * 16 + low));
    }
    return true;
}

void InsertSubkey(HiveData& data, KeyRec& parent, uint64_t id)
{
    const std::u16string& name = data.keys.at(id).name;
    auto at = std::lower_bound(parent.subkeys.begin(), parent.subkeys.end(), name, [&](uint64_t sub, const std::u16string& n) {
        return CompareNames(data.keys.at(sub).name, n) < 0;
    });
    parent.subkeys.insert(at, id);
}

uint64_t FindSubkey(const HiveData& data, const KeyRec& parent, std::u16string_view name)
{
    for (uint64_t sub : parent.subkeys)
        if (SameName(data.keys.at(sub).name, name))
            return sub;
    return 0;
}

ValueRec* FindValue(KeyRec& key, std::u16string_view name)
{
    for (ValueRec& value : key.values)
        if (SameName(value.name, name))
            return &value;
    return nullptr;
}

bool Parse(std::string_view text, HiveData& data)
{
    data = HiveData();
    KeyRec* current = nullptr;
    size_t lineNo = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            return false;    // every record ends with a newline; a cut file is corrupt
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        std::vector<std::string_view> f = Fields(line);
        uint64_t number;
        switch (lineNo++) {
        case 0:
            if (line != "plvhive 1")
                return false;
            continue;
        case 1:
            if (f.size() != 2 || f[0] != "next" || !ParseUnsigned(f[1], data.nextId))
                return false;
            continue;
        default:
            break;
        }
        if (f[0] == "key" && f.size() == 5) {
            uint64_t id, parent;
            KeyRec key;
            if (!ParseUnsigned(f[1], id) || !ParseUnsigned(f[2], parent) || !ParseSigned(f[3], key.lastWrite) ||
                !ParseName(f[4], key.name) || id == 0 || id >= data.nextId || data.keys.count(id) != 0)
                return false;
            key.parent = parent;
            if (id == RootId) {
                if (parent != 0 || !key.name.empty() || !data.keys.empty())
                    return false;
            } else {
                auto p = data.keys.find(parent);
                if (p == data.keys.end() || key.name.empty() ||
                    key.name.find(u'\\') != std::u16string::npos || FindSubkey(data, p->second, key.name) != 0)
                    return false;
            }
            current = &data.keys.emplace(id, std::move(key)).first->second;
            if (id != RootId)
                InsertSubkey(data, data.keys.at(parent), id);
        } else if (f[0] == "value" && f.size() == 4 && current != nullptr) {
            ValueRec value;
            if (!ParseUnsigned(f[1], number) || number > UINT32_MAX || !ParseName(f[2], value.name) ||
                !ParseData(f[3], value.data) || FindValue(*current, value.name) != nullptr)
                return false;
            value.type = (uint32_t)number;
            current->values.push_back(std::move(value));
        } else {
            return false;
        }
    }
    return data.keys.count(RootId) != 0;
}

// The file this process reads a hive from: for the machine hive, the copy
// without secrets when the hive's own file is another's (root's) and the
// copy is there; a hive of the older layout, readable by all, is read as it is.
std::string ReadPath(const HiveId& hive)
{
    std::string path = HivePath(hive), copy = PublicHivePath(hive);
    struct stat st;
    if (!hive.machine || geteuid() == SuperUser || (lstat(path.c_str(), &st) == 0 && st.st_uid == geteuid()) ||
        lstat(copy.c_str(), &st) != 0)
        return path;
    return copy;
}

HiveData EmptyHive()
{
    HiveData data;
    data.keys.emplace(RootId, KeyRec());
    return data;
}

// Brings the cached hive up to date with its file. Caller holds StoreLock.
Status Load(const HiveId& hive, CachedHive*& cached)
{
    std::string path = ReadPath(hive);
    cached = &Cache[path];
    struct stat st;
    FileStamp now;
    if (lstat(path.c_str(), &st) == 0)
        now = StampOf(st);
    else if (errno != ENOENT)
        return IoStatus(errno);
    if (cached->loaded && cached->stamp == now)
        return STATUS_SUCCESS;
    cached->loaded = false;
    if (!now.present) {
        cached->data = EmptyHive();
        cached->stamp = now;
        cached->loaded = true;
        return STATUS_SUCCESS;
    }
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ELOOP)
        return STATUS_ACCESS_DENIED;
    if (fd < 0)
        return errno == ENOENT ? Load(hive, cached) : IoStatus(errno);
    std::string text;
    Status status = STATUS_SUCCESS;
    if (fstat(fd, &st) != 0) {
        status = IoStatus(errno);
    } else if (st.st_nlink == 0 && S_ISREG(st.st_mode)) {
        // Another process's write renamed a new version over the file
        // between our open and our look at it: read that version.
        close(fd);
        return Load(hive, cached);
    } else if (!TrustedFile(hive, st)) {
        // Not written by the store for this hive: another user's file.
        status = STATUS_ACCESS_DENIED;
    } else {
        now = StampOf(st);
        char buffer[65536];
        for (;;) {
            ssize_t got = read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                status = IoStatus(errno);
            if (got <= 0)
                break;
            text.append(buffer, (size_t)got);
        }
    }
    close(fd);
    if (status != STATUS_SUCCESS)
        return status;
    if (!Parse(text, cached->data))
        return STATUS_REGISTRY_CORRUPT;
    cached->stamp = now;
    cached->loaded = true;
    return STATUS_SUCCESS;
}

Status WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t put = write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return IoStatus(errno);
        done += (size_t)put;
    }
    return STATUS_SUCCESS;
}

// A user hive's files belong to its user, so that a hive written by root for a
// user stays the user's own. Only root can give a file away.
Status SetOwnerAndMode(int fd, const HiveId& hive, mode_t mode)
{
    if (fchmod(fd, mode) != 0)
        return IoStatus(errno);
    if (!hive.machine && geteuid() == 0 && fchown(fd, hive.userUid, (gid_t)-1) != 0)
        return IoStatus(errno);
    return STATUS_SUCCESS;
}

// The hive's lock file, never through a link: made new (and given to the
// hive's user) or, when it exists, used only if it is the store's own.
Status OpenLock(const HiveId& hive, int& lockFd)
{
    std::string lockPath = HivePath(hive) + ".lock";
    for (int attempt = 0; attempt < 8; attempt++) {
        lockFd = open(lockPath.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (lockFd >= 0) {
            struct stat st;
            Status status = fstat(lockFd, &st) != 0 ? IoStatus(errno) : STATUS_SUCCESS;
            if (status == STATUS_SUCCESS && !TrustedFile(hive, st))
                status = STATUS_ACCESS_DENIED;
            if (status != STATUS_SUCCESS) {
                close(lockFd);
                lockFd = -1;
            }
            return status;
        }
        if (errno == ELOOP)
            return STATUS_ACCESS_DENIED;
        if (errno != ENOENT)
            return IoStatus(errno);
        lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (lockFd >= 0) {
            Status status = SetOwnerAndMode(lockFd, hive, hive.machine ? 0644 : 0600);
            if (status != STATUS_SUCCESS) {
                close(lockFd);
                lockFd = -1;
            }
            return status;
        }
        if (errno != EEXIST)
            return IoStatus(errno);
    }
    return STATUS_REGISTRY_IO_FAILED;
}

// Writes Text in place of the file at Path with Mode; its status once
// renamed in (the rename changes its ctime). Caller holds the flock.
Status ReplaceFile(const HiveId& hive, const std::string& path, const std::string& text, mode_t mode,
                   struct stat& st)
{
    std::string temp = path + ".tmp";
    // Left by a writer that died; only the hive's owner and root can have
    // put anything here. Whatever it is, it is never followed nor reused.
    unlink(temp.c_str());
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return IoStatus(errno);
    Status status = SetOwnerAndMode(fd, hive, mode);
    if (status == STATUS_SUCCESS)
        status = WriteAll(fd, text);
    if (status == STATUS_SUCCESS && fsync(fd) != 0)
        status = IoStatus(errno);
    if (status == STATUS_SUCCESS && rename(temp.c_str(), path.c_str()) != 0)
        status = IoStatus(errno);
    if (status == STATUS_SUCCESS && fstat(fd, &st) != 0)
        status = IoStatus(errno);
    close(fd);
    if (status != STATUS_SUCCESS)
        unlink(temp.c_str());
    return status;
}

// The machine hive as every other user reads it: without the secret values.
HiveData PublicCopy(const HiveData& data)
{
    HiveData copy = data;
    for (auto& [id, key] : copy.keys)
        key.values.erase(std::remove_if(key.values.begin(), key.values.end(),
                                        [](const ValueRec& value) { return IsSecretValue(value.name); }),
                         key.values.end());
    return copy;
}

// Writes the hive's new contents in place of its file (and, for the machine
// hive, of its copy without secrets). Caller holds the flock.
Status Replace(const HiveId& hive, const HiveData& data, FileStamp& stamp)
{
    struct stat st;
    Status status = ReplaceFile(hive, HivePath(hive), Serialize(data), 0600, st);
    // Stamped after the rename, which changes the file's ctime: stamped
    // before it, the next look-up would take our own write for another's
    // and read the whole hive again. The flock keeps other writers out.
    if (status != STATUS_SUCCESS)
        return status;
    stamp = StampOf(st);
    struct stat copy;
    if (hive.machine)
        status = ReplaceFile(hive, PublicHivePath(hive), Serialize(PublicCopy(data)), 0644, copy);
    // The rename itself must reach the disk too.
    int dir = open(HiveFolder(hive).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return status;
}

// Runs Change on an up-to-date copy of the hive under the hive's flock and
// writes the result; on any failure the cached hive stays as the file is.
// In a write batch the flock is kept and the file written at the batch's
// end. Caller holds StoreLock.
template <typename ChangeFn>
Status Mutate(const HiveId& hive, uint32_t callerUid, ChangeFn Change)
{
    if (!CanWrite(hive, callerUid))
        return STATUS_ACCESS_DENIED;
    Status status = MakeFolders(hive);
    if (status != STATUS_SUCCESS)
        return status;
    BatchHive* held = BatchOpen ? FindBatchHive(hive) : nullptr;
    int lockFd = held != nullptr ? held->lockFd : -1;
    if (held == nullptr) {
        status = OpenLock(hive, lockFd);
        if (status != STATUS_SUCCESS)
            return status;
        while (status == STATUS_SUCCESS && flock(lockFd, LOCK_EX) != 0)
            if (errno != EINTR)
                status = IoStatus(errno);
        if (status == STATUS_SUCCESS && BatchOpen) {
            BatchHives.push_back(BatchHive{hive, lockFd, false});
            held = &BatchHives.back();
        }
    }
    CachedHive* cached = nullptr;
    if (status == STATUS_SUCCESS)
        status = Load(hive, cached);
    if (status == STATUS_SUCCESS) {
        HiveData copy = cached->data;
        status = Change(copy);
        FileStamp stamp;
        if (status == STATUS_SUCCESS && held == nullptr)
            status = Replace(hive, copy, stamp);
        if (status == STATUS_SUCCESS) {
            cached->data = std::move(copy);
            if (held != nullptr)
                held->dirty = true;
            else
                cached->stamp = stamp;
        }
    }
    if (held == nullptr)
        close(lockFd);    // releases the flock
    return status;
}

int64_t Now()
{
    LARGE_INTEGER time;
    KeQuerySystemTime(&time);
    return time.QuadPart;
}

// ---- Paths ----

struct Target {
    HiveId hive;
    uint64_t start = RootId;
    std::vector<std::u16string_view> components;
};

std::vector<std::u16string_view> SplitPath(std::u16string_view path)
{
    std::vector<std::u16string_view> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(u'\\', start);
        if (end == std::u16string_view::npos)
            end = path.size();
        parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// S-1-5-21-0-0-0-<uid> in its canonical form, so that one uid has one hive.
bool ParseUserSid(std::u16string_view sid, uint32_t& uid)
{
    constexpr std::u16string_view prefix = u"S-1-5-21-0-0-0-";
    if (sid.size() <= prefix.size() || !SameName(sid.substr(0, prefix.size()), prefix))
        return false;
    std::u16string_view digits = sid.substr(prefix.size());
    if (digits.size() > 10 || (digits.size() > 1 && digits[0] == u'0'))
        return false;
    uint64_t value = 0;
    for (char16_t c : digits) {
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + (uint64_t)(c - u'0');
    }
    if (value > UINT32_MAX)
        return false;
    uid = (uint32_t)value;
    return true;
}

Status ResolvePath(const Key* base, std::u16string_view path, Target& target)
{
    bool full = base == nullptr;
    if (full != (!path.empty() && path[0] == u'\\'))
        return STATUS_OBJECT_PATH_SYNTAX_BAD;
    if (full)
        path.remove_prefix(1);
    if (!path.empty() && path.back() == u'\\')
        path.remove_suffix(1);
    std::vector<std::u16string_view> parts;
    if (!path.empty())
        parts = SplitPath(path);
    for (std::u16string_view part : parts)
        if (part.empty())
            return STATUS_OBJECT_NAME_INVALID;
    size_t first = 0;
    if (full) {
        if (parts.size() < 2 || !SameName(parts[0], u"Registry"))
            return STATUS_OBJECT_NAME_NOT_FOUND;
        if (SameName(parts[1], u"Machine")) {
            target.hive.machine = true;
            first = 2;
        } else if (SameName(parts[1], u"User") && parts.size() >= 3 && ParseUserSid(parts[2], target.hive.userUid)) {
            target.hive.machine = false;
            first = 3;
        } else {
            return STATUS_OBJECT_NAME_NOT_FOUND;
        }
        target.start = RootId;
    } else {
        target.hive = base->hive;
        target.start = base->id;
    }
    target.components.assign(parts.begin() + (std::ptrdiff_t)first, parts.end());
    return STATUS_SUCCESS;
}

// Walks from the start key; `found` is how many components exist.
Status Walk(const HiveData& data, const Target& target, uint64_t& id, size_t& found)
{
    auto start = data.keys.find(target.start);
    if (start == data.keys.end())
        return STATUS_KEY_DELETED;
    id = target.start;
    for (found = 0; found < target.components.size(); found++) {
        uint64_t next = FindSubkey(data, data.keys.at(id), target.components[found]);
        if (next == 0)
            break;
        id = next;
    }
    return STATUS_SUCCESS;
}

uint32_t MapAccess(uint32_t access, const HiveId& hive, uint32_t uid)
{
    if (access & GENERIC_READ)
        access |= KEY_READ;
    if (access & GENERIC_WRITE)
        access |= KEY_WRITE;
    if (access & GENERIC_EXECUTE)
        access |= KEY_EXECUTE;
    if (access & (GENERIC_ALL | MAXIMUM_ALLOWED))
        access |= (access & GENERIC_ALL) || CanWrite(hive, uid) ? KEY_ALL_ACCESS : KEY_READ;
    return access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED);
}

Status Grant(const HiveId& hive, uint64_t id, uint32_t desiredAccess, uint32_t uid, Key& key)
{
    uint32_t access = MapAccess(desiredAccess, hive, uid);
    if (!CanRead(hive, uid) || ((access & WriteRights) != 0 && !CanWrite(hive, uid)))
        return STATUS_ACCESS_DENIED;
    key.hive = hive;
    key.id = id;
    key.access = access;
    key.callerUid = uid;
    return STATUS_SUCCESS;
}

// The key of an open, in an up-to-date hive. Caller holds StoreLock.
Status FindKey(const Key& key, uint32_t right, CachedHive*& cached, KeyRec*& rec)
{
    if ((key.access & right) != right)
        return STATUS_ACCESS_DENIED;
    Status status = Load(key.hive, cached);
    if (status != STATUS_SUCCESS)
        return status;
    auto it = cached->data.keys.find(key.id);
    if (it == cached->data.keys.end())
        return STATUS_KEY_DELETED;
    rec = &it->second;
    return STATUS_SUCCESS;
}

// Creates the target's missing keys in data; `created` when any was made.
Status CreateIn(HiveData& data, const Target& target, bool createParents, uint64_t& id, bool& created)
{
    size_t found;
    Status status = Walk(data, target, id, found);
    if (status != STATUS_SUCCESS)
        return status;
    created = found < target.components.size();
    if (created && !createParents && found + 1 < target.components.size())
        return STATUS_OBJECT_NAME_NOT_FOUND;
    int64_t now = Now();
    for (size_t i = found; i < target.components.size(); i++) {
        uint64_t child = data.nextId++;
        KeyRec rec;
        rec.parent = id;
        rec.name = std::u16string(target.components[i]);
        rec.lastWrite = now;
        data.keys.emplace(child, std::move(rec));
        KeyRec& parent = data.keys.at(id);
        InsertSubkey(data, parent, child);
        parent.lastWrite = now;
        id = child;
    }
    return STATUS_SUCCESS;
}

// ---- Fixtures ----

struct FixtureValue {
    std::u16string name;
    uint32_t type;
    std::vector<uint8_t> data;
};

struct FixtureSection {
    Target target;
    std::u16string path;    // owns what target.components point into
    std::vector<FixtureValue> values;
};

void AppendUnit(std::vector<uint8_t>& data, char16_t unit)
{
    data.push_back((uint8_t)(unit & 0xFF));
    data.push_back((uint8_t)(unit >> 8));
}

bool Utf8ToUtf16(std::string_view text, std::u16string& out)
{
    ULONG bytes = 0;
    if (text.empty()) {
        out.clear();
        return true;
    }
    if (RtlUTF8ToUnicodeN(nullptr, 0, &bytes, text.data(), (ULONG)text.size()) != STATUS_SUCCESS)
        return false;
    out.assign(bytes / 2, u'\0');
    return RtlUTF8ToUnicodeN(out.data(), bytes, &bytes, text.data(), (ULONG)text.size()) == STATUS_SUCCESS;
}

// A quoted string at the start of text, with \\ and \" escapes; text is
// advanced past it.
bool TakeQuoted(std::string_view& text, std::u16string& out)
{
    if (text.empty() || text[0] != '"')
        return false;
    std::string raw;
    size_t i = 1;
    for (; i < text.size() && text[i] != '"'; i++) {
        if (text[i] == '\\') {
            if (i + 1 >= text.size() || (text[i + 1] != '\\' && text[i + 1] != '"'))
                return false;
            i++;
        }
        raw += text[i];
    }
    if (i >= text.size())
        return false;
    text.remove_prefix(i + 1);
    return Utf8ToUtf16(raw, out);
}

bool TakeStringData(std::string_view& text, std::vector<uint8_t>& data)
{
    std::u16string s;
    if (!TakeQuoted(text, s))
        return false;
    for (char16_t c : s)
        AppendUnit(data, c);
    AppendUnit(data, 0);
    return true;
}

bool ParseNumber(std::string_view text, uint64_t max, uint64_t& value)
{
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        if (text.size() > 18)
            return false;
        value = 0;
        for (char c : text.substr(2)) {
            int digit = HexValue(c);
            if (digit < 0)
                return false;
            value = value * 16 + (uint64_t)digit;
        }
    } else if (!ParseUnsigned(text, value)) {
        return false;
    }
    return value <= max;
}

bool ParseHexList(std::string_view text, std::vector<uint8_t>& data)
{
    if (text.empty())
        return true;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view byte = text.substr(start, end - start);
        if (byte.size() != 2 || HexValue(byte[0]) < 0 || HexValue(byte[1]) < 0)
            return false;
        data.push_back((uint8_t)(HexValue(byte[0]) * 16 + HexValue(byte[1])));
        start = end + 1;
    }
    return true;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool ParseFixtureValue(std::string_view line, FixtureValue& value)
{
    if (StartsWith(line, "@=")) {
        line.remove_prefix(2);
    } else {
        if (!TakeQuoted(line, value.name) || line.empty() || line[0] != '=')
            return false;
        line.remove_prefix(1);
    }
    uint64_t number;
    if (!line.empty() && line[0] == '"') {
        value.type = REG_SZ;
        return TakeStringData(line, value.data) && line.empty();
    }
    if (StartsWith(line, "expand:")) {
        line.remove_prefix(7);
        value.type = REG_EXPAND_SZ;
        return TakeStringData(line, value.data) && line.empty();
    }
    if (StartsWith(line, "multi:")) {
        line.remove_prefix(6);
        value.type = REG_MULTI_SZ;
        while (!line.empty()) {
            if (!TakeStringData(line, value.data))
                return false;
            if (!line.empty()) {
                if (line[0] != ',')
                    return false;
                line.remove_prefix(1);
                if (line.empty())
                    return false;
            }
        }
        AppendUnit(value.data, 0);
        return true;
    }
    if (StartsWith(line, "dword:")) {
        value.type = REG_DWORD;
        if (!ParseNumber(line.substr(6), UINT32_MAX, number))
            return false;
        for (int i = 0; i < 4; i++)
            value.data.push_back((uint8_t)(number >> (8 * i)));
        return true;
    }
    if (StartsWith(line, "qword:")) {
        value.type = REG_QWORD;
        if (!ParseNumber(line.substr(6), UINT64_MAX, number))
            return false;
        for (int i = 0; i < 8; i++)
            value.data.push_back((uint8_t)(number >> (8 * i)));
        return true;
    }
    if (StartsWith(line, "hex:")) {
        value.type = REG_BINARY;
        return ParseHexList(line.substr(4), value.data);
    }
    if (StartsWith(line, "hex(")) {
        size_t close = line.find("):");
        if (close == std::string_view::npos || close == 4 ||
            !ParseNumber("0x" + std::string(line.substr(4, close - 4)), UINT32_MAX, number))
            return false;
        value.type = (uint32_t)number;
        return ParseHexList(line.substr(close + 2), value.data);
    }
    if (line == "none:") {
        value.type = REG_NONE;
        return true;
    }
    return false;
}

}    // namespace

Status OpenKey(const Key* base, std::u16string_view path, uint32_t desiredAccess, uint32_t callerUid, Key& key)
{
    std::lock_guard<std::mutex> guard(StoreLock);
    Target target;
    Status status = ResolvePath(base, path, target);
    CachedHive* cached = nullptr;
    if (status == STATUS_SUCCESS)
        status = Load(target.hive, cached);
    uint64_t id = 0;
    size_t found = 0;
    if (status == STATUS_SUCCESS)
        status = Walk(cached->data, target, id, found);
    if (status == STATUS_SUCCESS && found < target.components.size())
        status = STATUS_OBJECT_NAME_NOT_FOUND;
    if (status == STATUS_SUCCESS)
        status = Grant(target.hive, id, desiredAccess, callerUid, key);
    return status;
}

Status CreateKey(const Key* base, std::u16string_view path, uint32_t desiredAccess, uint32_t callerUid,
                 bool createParents, Key& key, bool& created)
{
    std::lock_guard<std::mutex> guard(StoreLock);
    created = false;
    Target target;
    Status status = ResolvePath(base, path, target);
    CachedHive* cached = nullptr;
    if (status == STATUS_SUCCESS)
        status = Load(target.hive, cached);
    uint64_t id = 0;
    size_t found = 0;
    if (status == STATUS_SUCCESS)
        status = Walk(cached->data, target, id, found);
    if (status != STATUS_SUCCESS)
        return status;
    if (found < target.components.size()) {
        if (!createParents && found + 1 < target.components.size())
            return STATUS_OBJECT_NAME_NOT_FOUND;
        // Refuse before writing anything when the open itself would be refused.
        Key probe;
        status = Grant(target.hive, id, desiredAccess, callerUid, probe);
        if (status == STATUS_SUCCESS)
            status = Mutate(target.hive, callerUid,
                            [&](HiveData& data) { return CreateIn(data, target, createParents, id, created); });
        if (status != STATUS_SUCCESS)
            return status;
    }
    return Grant(target.hive, id, desiredAccess, callerUid, key);
}

Status QueryValue(const Key& key, std::u16string_view name, Value& value)
{
    std::lock_guard<std::mutex> guard(StoreLock);
    CachedHive* cached;
    KeyRec* rec;
    Status status = FindKey(key, KEY_QUERY_VALUE, cached, rec);
    if (status != STATUS_SUCCESS)
        return status;
    ValueRec* found = FindValue(*rec, name);
    if (found == nullptr || !Visible(key, *found))
        return STATUS_OBJECT_NAME_NOT_FOUND;
    value.name = found->name;
    value.type = found->type;
    value.data = found->data;
    return STATUS_SUCCESS;
}

Status EnumerateValue(const Key& key, uint32_t index, Value& value)
{
    std::lock_guard<std::mutex> guard(StoreLock);
    CachedHive* cached;
    KeyRec* rec;
    Status status = FindKey(key, KEY_QUERY_VALUE, cached, rec);
    if (status != STATUS_SUCCESS)
        return status;
    const ValueRec* at = nullptr;
    for (const ValueRec& each : rec->values)
        if (Visible(key, each) && index-- == 0) {
            at = &each;
            break;
        }
    if (at == nullptr)
        return STATUS_NO_MORE_ENTRIES;
    const ValueRec& found = *at;
    value.name = found.name;
    value.type = found.type;
    value.data = found.data;
    return STATUS_SUCCESS;
}

Status SetValue(const Key& key, std::u16string_view name, uint32_t type, const void* data, uint32_t length)
{
    std::lock_guard<std::mutex> guard(StoreLock);
    CachedHive* cached;
    KeyRec* rec;
    Status status = FindKey(key, KEY_SET_VALUE, cached, rec);
    if (status != STATUS_SUCCESS)
        return status;
    const uint8_t* bytes = (const uint8_t*)data;
    return Mutate(key.hive, key.callerUid, [&](HiveData& hive) {
        auto it = hive.keys.find(key.id);
        if (it == hive.keys.end())
            return STATUS_KEY_DELETED;
        ValueRec* value = FindValue(it->second, name);
        if (value == nullptr) {
            it->second.values.push_back(ValueRec{std::u16string(name), 0, {}});
            value = &it->second.values.back();
        }
        value->type = type;
        value->data.assign(bytes, bytes + length);
        it->second.lastWrite = Now();
        return STATUS_SUCCESS;
    });
}

Status DeleteValue(const Key& key, std::u16string_view name)
{
    std::lock_guard<std::mutex> guard(StoreLock);
    CachedHive* cached;
    KeyRec* rec;
    Status status = FindKey(key, KEY_SET_VALUE, cached, rec);
    if (status != STATUS_SUCCESS)
        return status;
    if (FindValue(*rec, name) == nullptr)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    return Mutate(key.hive, key.callerUid, [&](HiveData& hive) {
        auto it = hive.keys.find(key.id);
        if (it == hive.keys.end())
            return STATUS_KEY_DELETED;
        std::vector<ValueRec>& values = it->second.values;
        auto found = std::find_if(values.begin(), values.end(), [&](const ValueRec& v) { return SameName(v.name, name); });
        if (found == values.end())
            return STATUS_OBJECT_NAME_NOT_FOUND;
        values.erase(found);
        it->second.lastWrite = Now();
        return STATUS_SUCCESS;
    });
}

Status EnumerateKey(const Key& key, uint32_t index, SubkeyInfo& info)
{
    std::lock_guard<std::mutex> guard(StoreLock);
    CachedHive* cached;
    KeyRec* rec;
    Status status = FindKey(key, KEY_ENUMERATE_SUB_KEYS, cached, rec);
    if (status != STATUS_SUCCESS)
        return status;
    if (index >= rec->subkeys.size())
        return STATUS_NO_MORE_ENTRIES;
    const KeyRec& sub = cached->data.keys.at(rec->subkeys[index]);
    info.name = sub.name;
    info.lastWriteTime = sub.lastWrite;
    return STATUS_SUCCESS;
}

Status DeleteKey(const Key& key)
{
    std::lock_guard<std::mutex> guard(StoreLock);
    CachedHive* cached;
    KeyRec* rec;
    Status status = FindKey(key, DELETE, cached, rec);
    if (status != STATUS_SUCCESS)
        return status;
    if (key.id == RootId || !rec->subkeys.empty())
        return STATUS_CANNOT_DELETE;
    return Mutate(key.hive, key.callerUid, [&](HiveData& hive) {
        auto it = hive.keys.find(key.id);
        if (it == hive.keys.end())
            return STATUS_KEY_DELETED;
        if (!it->second.subkeys.empty())
            return STATUS_CANNOT_DELETE;
        KeyRec& parent = hive.keys.at(it->second.parent);
        parent.subkeys.erase(std::find(parent.subkeys.begin(), parent.subkeys.end(), key.id));
        parent.lastWrite = Now();
        hive.keys.erase(it);
        return STATUS_SUCCESS;
    });
}

Status FlushKey(const Key& key)
{
    std::lock_guard<std::mutex> guard(StoreLock);
    CachedHive* cached;
    KeyRec* rec;
    return FindKey(key, 0, cached, rec);
}

Status LoadFixture(std::string_view text, uint32_t callerUid, unsigned* errorLine)
{
    std::vector<FixtureSection> sections;
    unsigned lineNo = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        lineNo++;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (line.empty() || line[0] == '#')
            continue;
        bool ok;
        if (line[0] == '[') {
            sections.emplace_back();
            FixtureSection& section = sections.back();
            ok = line.back() == ']' && Utf8ToUtf16(line.substr(1, line.size() - 2), section.path);
        } else {
            FixtureValue value;
            ok = !sections.empty() && ParseFixtureValue(line, value);
            if (ok)
                sections.back().values.push_back(std::move(value));
        }
        if (!ok) {
            if (errorLine != nullptr)
                *errorLine = lineNo;
            return STATUS_INVALID_PARAMETER;
        }
    }
    std::lock_guard<std::mutex> guard(StoreLock);
    std::vector<HiveId> hives;
    for (FixtureSection& section : sections) {
        Status status = ResolvePath(nullptr, section.path, section.target);
        if (status != STATUS_SUCCESS)
            return status;
        bool known = false;
        for (const HiveId& hive : hives)
            known = known || (hive.machine == section.target.hive.machine &&
                              (hive.machine || hive.userUid == section.target.hive.userUid));
        if (!known)
            hives.push_back(section.target.hive);
    }
    for (const HiveId& hive : hives)
        if (!CanWrite(hive, callerUid))
            return STATUS_ACCESS_DENIED;
    for (const HiveId& hive : hives) {
        Status status = Mutate(hive, callerUid, [&](HiveData& data) {
            for (const FixtureSection& section : sections) {
                if (section.target.hive.machine != hive.machine || (!hive.machine && section.target.hive.userUid != hive.userUid))
                    continue;
                uint64_t id;
                bool created;
                Status made = CreateIn(data, section.target, true, id, created);
                if (made != STATUS_SUCCESS)
                    return made;
                KeyRec& key = data.keys.at(id);
                for (const FixtureValue& fv : section.values) {
                    ValueRec* value = FindValue(key, fv.name);
                    if (value == nullptr) {
                        key.values.push_back(ValueRec{fv.name, 0, {}});
                        value = &key.values.back();
                    }
                    value->type = fv.type;
                    value->data = fv.data;
                }
                key.lastWrite = Now();
            }
            return STATUS_SUCCESS;
        });
        if (status != STATUS_SUCCESS)
            return status;
    }
    return STATUS_SUCCESS;
}

void BeginWriteBatch()
{
    std::lock_guard<std::mutex> guard(StoreLock);
    BatchOpen = true;
}

Status EndWriteBatch()
{
    std::lock_guard<std::mutex> guard(StoreLock);
    Status result = STATUS_SUCCESS;
    for (BatchHive& held : BatchHives) {
        if (held.dirty) {
            CachedHive& cached = Cache[HivePath(held.hive)];
            FileStamp stamp;
            Status status = Replace(held.hive, cached.data, stamp);
            if (status == STATUS_SUCCESS) {
                cached.stamp = stamp;
            } else {
                // What the file holds is what stands.
                cached.loaded = false;
                if (result == STATUS_SUCCESS)
                    result = status;
            }
        }
        close(held.lockFd);
    }
    BatchHives.clear();
    BatchOpen = false;
    return result;
}

Status PrepareUserHive(uint32_t uid)
{
    HiveId hive;
    hive.machine = false;
    hive.userUid = uid;
    return MakeFolders(hive);
}

void ResetForTests() { ResetStore(); }

}
