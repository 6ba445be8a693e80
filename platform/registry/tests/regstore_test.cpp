/*
 * Tests the registry store through its public calls and through what those calls leave on disk:
 * hive text, file modes, owners and inodes. A typical test builds keys with Create, writes values
 * with Set, then looks again by a second route: ResetForTests to force a reread, a raw read of the
 * hive file, or a forked process. The caller's identity is an argument, so one process can play
 * root and several users; checks on real file owners or a real change of uid depend on the process
 * running as root. Tests that edit hive text rely on key ids being handed out in creation order,
 * starting from 1 for the hive's root.
 */
#include "registry/regstore.h"

#include "nt/nt.h"
#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using plvreg::Key;
using plvreg::Status;
using plvreg::Value;
using Bytes = std::vector<uint8_t>;

// These uids are passed as callerUid and need not match the uid of the test process. User also has
// to agree with the last number of the SID in UserHive, since a user hive opens only for that uid
// and for 0.
constexpr uint32_t SuperUser = 0;
constexpr uint32_t User = 1000;
constexpr uint32_t OtherUser = 1001;
const std::u16string UserHive = u"\\Registry\\User\\S-1-5-21-0-0-0-1000";

// Lays out text as registry string data, low byte first: U+00E9 becomes E9 00. The terminator is a
// choice of the caller because the store keeps exactly the bytes it is given, so terminated and
// unterminated strings are different data.
Bytes Utf16(std::u16string_view text, bool terminator)
{
    Bytes out;
    for (char16_t c : text) {
        out.push_back((uint8_t)(c & 0xFF));
        out.push_back((uint8_t)(c >> 8));
    }
    if (terminator)
        out.insert(out.end(), {0, 0});
    return out;
}

// Shared helpers for the tests. Paths on disk are built from Root(), the folder PLV_ROOT has to
// name for the store to use the same files.
class RegStoreTest : public PlvRootTest {
protected:
    // Makes missing parents too, and simply opens the key when it exists, which some tests use to
    // reach a key a second time. It uses EXPECT because an ASSERT cannot return from a function
    // with a result; after a failure the test goes on with whatever the key record holds.
    Key Create(std::u16string_view path, uint32_t uid = SuperUser, uint32_t access = KEY_ALL_ACCESS)
    {
        Key key;
        bool created;
        EXPECT_EQ(plvreg::CreateKey(nullptr, path, access, uid, true, key, created), STATUS_SUCCESS);
        return key;
    }

    // Returns the status unchecked, so that tests can expect refusals as well as success. Empty
    // data passes length 0, with a pointer that may be null.
    Status Set(const Key& key, std::u16string_view name, uint32_t type, const Bytes& data)
    {
        return plvreg::SetValue(key, name, type, data.data(), (uint32_t)data.size());
    }

    std::string HiveFile(const std::string& name) { return Root() + "/registry/" + name; }

    // A file that cannot be opened reads as an empty string, so a missing file shows up as a
    // failed comparison or search and not as an error of its own.
    std::string ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Rewrites the file in place and follows links, unlike the store's own write by rename. The
    // stream closes on return, so the whole text is in the file before the next store call looks
    // at it.
    void WriteFile(const std::string& path, const std::string& text)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
};

TEST_F(RegStoreTest, TypedValuesRoundTripThroughTheFileExactly)
{
    struct Case {
        std::u16string name;
        uint32_t type;
        Bytes data;
    };
    // Strings with a NUL inside need an explicit length, or the literal would end at the first
    // NUL. For Multi, the 5 units a, NUL, b, c, NUL plus the added terminator give 12 bytes. The
    // mismatched cases, such as a REG_DWORD of two bytes or an unknown type number, must come back
    // untouched: the store does not check data against its type.
    const std::vector<Case> cases = {
        {u"Sz", REG_SZ, Utf16(u"C:\\Logs", true)},
        {u"SzUnterminated", REG_SZ, Utf16(u"abc", false)},
        {u"SzTwoTerminators", REG_SZ, Utf16(std::u16string(u"x\0", 2), true)},
        {u"Expand", REG_EXPAND_SZ, Utf16(u"%TEMP%\\x", true)},
        {u"Binary", REG_BINARY, {0x00, 0xFF, 0x0A, 0x20, 0x25}},
        {u"Dword", REG_DWORD, {0x09, 0x00, 0x00, 0x00}},
        {u"Multi", REG_MULTI_SZ, Utf16(std::u16string(u"a\0bc\0", 5), true)},
        {u"Qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
        {u"None", REG_NONE, {}},
        {u"DwordOfWrongSize", REG_DWORD, {1, 2}},
        {u"Odd Type", 0x1234567, {7}},
        {u"", REG_SZ, Utf16(u"default", true)},
        {u"Name with %20, \\ and \u00e9\U0001F600", REG_SZ, Utf16(u"\u00e9", true)},
        {std::u16string(u"nul\0inside", 10), REG_BINARY, {1}},
    };
    Key key = Create(u"\\Registry\\Machine\\Software\\Pelam\\Types");
    for (const Case& c : cases)
        ASSERT_EQ(Set(key, c.name, c.type, c.data), STATUS_SUCCESS);

    // Drop the cache: what follows comes from the file.
    plvreg::ResetForTests();
    Key reopened;
    ASSERT_EQ(plvreg::OpenKey(nullptr, u"\\Registry\\Machine\\Software\\Pelam\\Types", KEY_READ, SuperUser, reopened),
              STATUS_SUCCESS);
    // The names are all different, so each Set appended a value and index i of the enumeration is
    // also case i. This checks the order kept in the file together with the content.
    for (size_t i = 0; i < cases.size(); i++) {
        Value value;
        ASSERT_EQ(plvreg::QueryValue(reopened, cases[i].name, value), STATUS_SUCCESS) << i;
        EXPECT_EQ(value.name, cases[i].name) << i;
        EXPECT_EQ(value.type, cases[i].type) << i;
        EXPECT_EQ(value.data, cases[i].data) << i;
        Value enumerated;
        ASSERT_EQ(plvreg::EnumerateValue(reopened, (uint32_t)i, enumerated), STATUS_SUCCESS);
        EXPECT_EQ(enumerated.name, cases[i].name) << i;
    }
}

TEST_F(RegStoreTest, NamesMatchIgnoringCaseAndKeepTheFirstCase)
{
    Key key = Create(u"\\Registry\\Machine\\Software\\Pelam\\LumavaultDrive");
    Key same;
    ASSERT_EQ(plvreg::OpenKey(nullptr, u"\\REGISTRY\\machine\\SOFTWARE\\pelam\\lumavaultdrive", KEY_READ, SuperUser, same),
              STATUS_SUCCESS);
    // Within one hive an id names one key, so equal ids prove that both spellings reached the same
    // key and that no second one was made.
    EXPECT_EQ(same.id, key.id);

    // Starts as true so that the check below proves the call itself cleared it. With createParents
    // false the call still succeeds, because nothing on the path is missing.
    bool created = true;
    Key again;
    ASSERT_EQ(plvreg::CreateKey(nullptr, u"\\Registry\\Machine\\SOFTWARE\\PELAM", KEY_READ, SuperUser, false, again, created),
              STATUS_SUCCESS);
    EXPECT_FALSE(created);
    plvreg::SubkeyInfo sub;
    ASSERT_EQ(plvreg::EnumerateKey(again, 0, sub), STATUS_SUCCESS);
    EXPECT_EQ(sub.name, u"LumavaultDrive");

    // The third Set differs from the first only in case, so it replaces the type and data at
    // position 0 and keeps the name LogFolder. That leaves two values, which is why index 2 is
    // already past the end.
    ASSERT_EQ(Set(key, u"LogFolder", REG_SZ, Utf16(u"a", true)), STATUS_SUCCESS);
    ASSERT_EQ(Set(key, u"Other", REG_DWORD, {1, 0, 0, 0}), STATUS_SUCCESS);
    ASSERT_EQ(Set(key, u"LOGFOLDER", REG_EXPAND_SZ, Utf16(u"b", true)), STATUS_SUCCESS);
    Value value;
    ASSERT_EQ(plvreg::QueryValue(key, u"logfolder", value), STATUS_SUCCESS);
    EXPECT_EQ(value.name, u"LogFolder");
    EXPECT_EQ(value.type, (uint32_t)REG_EXPAND_SZ);
    EXPECT_EQ(value.data, Utf16(u"b", true));
    ASSERT_EQ(plvreg::EnumerateValue(key, 0, value), STATUS_SUCCESS);
    EXPECT_EQ(value.name, u"LogFolder");
    EXPECT_EQ(plvreg::EnumerateValue(key, 2, value), STATUS_NO_MORE_ENTRIES);

    // Beyond ASCII the fold is our upcase table's.
    Key accented = Create(u"\\Registry\\Machine\\Software\\\u00e4\u00f6");
    Key upper;
    // U+00E4 and U+00F6 fold to U+00C4 and U+00D6, so this path has to find the key created above.
    ASSERT_EQ(plvreg::OpenKey(nullptr, u"\\Registry\\Machine\\Software\\\u00c4\u00d6", KEY_READ, SuperUser, upper),
              STATUS_SUCCESS);
    EXPECT_EQ(upper.id, accented.id);
}

TEST_F(RegStoreTest, ValuesEnumerateInInsertionOrderAndSubkeysSorted)
{
    Key key = Create(u"\\Registry\\Machine\\Software\\Order");
    for (std::u16string name : {u"zeta", u"Alpha", u"mid"})
        ASSERT_EQ(Set(key, name, REG_DWORD, {0, 0, 0, 0}), STATUS_SUCCESS);
    // Creates below an open key by relative path. KEY_READ is enough as the asked access, because
    // the right to create is judged by the caller's uid on the hive and not by the rights wanted
    // on the new key.
    for (std::u16string name : {u"b", u"C", u"a_", u"A"}) {
        Key sub;
        bool created;
        ASSERT_EQ(plvreg::CreateKey(&key, name, KEY_READ, SuperUser, false, sub, created), STATUS_SUCCESS);
        EXPECT_TRUE(created);
    }
    // Deleting and setting again is not a replacement: the value loses its place and its
    // first-written case, so it returns at the end as "alpha".
    ASSERT_EQ(plvreg::DeleteValue(key, u"ALPHA"), STATUS_SUCCESS);
    ASSERT_EQ(Set(key, u"alpha", REG_DWORD, {0, 0, 0, 0}), STATUS_SUCCESS);
    // The key record stays usable across the reset, since it holds an id and no pointer into the
    // cache. The order read below therefore comes from the file.
    plvreg::ResetForTests();

    std::vector<std::u16string> values, subkeys;
    Value value;
    // Stops at the first status that is not success. An unexpected error would end the loop early
    // and show up as a short list in the comparison below.
    for (uint32_t i = 0; plvreg::EnumerateValue(key, i, value) == STATUS_SUCCESS; i++)
        values.push_back(value.name);
    plvreg::SubkeyInfo sub;
    for (uint32_t i = 0; plvreg::EnumerateKey(key, i, sub) == STATUS_SUCCESS; i++)
        subkeys.push_back(sub.name);
    // Upper-cased, the subkeys are A, A_, B and C, which gives the order expected below. Sorting
    // the names as written would put C before a_ and b instead.
    EXPECT_EQ(values, (std::vector<std::u16string>{u"zeta", u"mid", u"alpha"}));
    // '_' sorts after the letters once they are upper-cased.
    EXPECT_EQ(subkeys, (std::vector<std::u16string>{u"A", u"a_", u"b", u"C"}));
    EXPECT_EQ(plvreg::EnumerateKey(key, 4, sub), STATUS_NO_MORE_ENTRIES);
    EXPECT_EQ(plvreg::EnumerateValue(key, 99, value), STATUS_NO_MORE_ENTRIES);
}

TEST_F(RegStoreTest, DeleteRules)
{
    Key parent = Create(u"\\Registry\\Machine\\Software\\Del");
    Key child = Create(u"\\Registry\\Machine\\Software\\Del\\Child");
    Key childAgain;
    // A second open of the same key with read rights only. It serves twice: to show that deleting
    // needs the DELETE right, and later as an open key whose target vanished through another one.
    ASSERT_EQ(plvreg::OpenKey(&parent, u"child", KEY_READ, SuperUser, childAgain), STATUS_SUCCESS);
    Key root;
    // Opened with full access so that the refusal below comes from the rule about a hive's root
    // and not from a missing right.
    ASSERT_EQ(plvreg::OpenKey(nullptr, u"\\Registry\\Machine", KEY_ALL_ACCESS, SuperUser, root), STATUS_SUCCESS);

    // Refused because Child still exists. Deletion never takes subkeys along, so a tree has to be
    // removed from the leaves up, as the end of this test does.
    EXPECT_EQ(plvreg::DeleteKey(parent), STATUS_CANNOT_DELETE);
    EXPECT_EQ(plvreg::DeleteKey(root), STATUS_CANNOT_DELETE);
    EXPECT_EQ(plvreg::DeleteKey(childAgain), STATUS_ACCESS_DENIED);    // opened without DELETE
    EXPECT_EQ(plvreg::DeleteValue(child, u"missing"), STATUS_OBJECT_NAME_NOT_FOUND);
    ASSERT_EQ(plvreg::DeleteKey(child), STATUS_SUCCESS);

    // The other open of the deleted key stays deleted, even when a key of the same name comes back.
    Value value;
    EXPECT_EQ(plvreg::QueryValue(childAgain, u"x", value), STATUS_KEY_DELETED);
    Key recreated = Create(u"\\Registry\\Machine\\Software\\Del\\Child");
    // Ids are not reused. If the new Child took the old id, the two stale records would silently
    // start to work on a key they were never opened for.
    EXPECT_NE(recreated.id, child.id);
    EXPECT_EQ(plvreg::QueryValue(childAgain, u"x", value), STATUS_KEY_DELETED);
    EXPECT_EQ(plvreg::DeleteKey(child), STATUS_KEY_DELETED);
    Key below;
    bool created;
    // A deleted base gives STATUS_KEY_DELETED before the path below it matters, and nothing is
    // created.
    EXPECT_EQ(plvreg::CreateKey(&child, u"x", KEY_READ, SuperUser, false, below, created), STATUS_KEY_DELETED);

    ASSERT_EQ(plvreg::DeleteKey(recreated), STATUS_SUCCESS);
    EXPECT_EQ(plvreg::DeleteKey(parent), STATUS_SUCCESS);
    // Looking up a deleted key by path gives a plain "not found"; STATUS_KEY_DELETED is kept for
    // records that were opened before the deletion.
    EXPECT_EQ(plvreg::OpenKey(nullptr, u"\\Registry\\Machine\\Software\\Del", KEY_READ, SuperUser, below),
              STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(RegStoreTest, RightsGrantedAtOpenAreEnforced)
{
    Create(u"\\Registry\\Machine\\Software\\Rights");
    Key readOnly;
    ASSERT_EQ(plvreg::OpenKey(nullptr, u"\\Registry\\Machine\\Software\\Rights", KEY_READ, SuperUser, readOnly), STATUS_SUCCESS);
    // The caller is root, who may change this hive, so the refusal can only come from the rights
    // granted at open.
    EXPECT_EQ(Set(readOnly, u"v", REG_DWORD, {1, 0, 0, 0}), STATUS_ACCESS_DENIED);
    // The value does not exist yet, but the answer is still STATUS_ACCESS_DENIED: rights are
    // checked before the name is looked up.
    EXPECT_EQ(plvreg::DeleteValue(readOnly, u"v"), STATUS_ACCESS_DENIED);
    Key setOnly;
    ASSERT_EQ(plvreg::OpenKey(nullptr, u"\\Registry\\Machine\\Software\\Rights", KEY_SET_VALUE, SuperUser, setOnly),
              STATUS_SUCCESS);
    ASSERT_EQ(Set(setOnly, u"v", REG_DWORD, {1, 0, 0, 0}), STATUS_SUCCESS);
    Value value;
    // Rights do not imply one another: a key opened for KEY_SET_VALUE can write v but neither read
    // it back nor list subkeys.
    EXPECT_EQ(plvreg::QueryValue(setOnly, u"v", value), STATUS_ACCESS_DENIED);
    plvreg::SubkeyInfo sub;
    EXPECT_EQ(plvreg::EnumerateKey(setOnly, 0, sub), STATUS_ACCESS_DENIED);
    Key generic;
    ASSERT_EQ(plvreg::OpenKey(nullptr, u"\\Registry\\Machine\\Software\\Rights", GENERIC_READ, SuperUser, generic),
              STATUS_SUCCESS);
    // The key records the KEY_* rights that GENERIC_READ maps to, not the generic bit, so later
    // checks need to know only the specific rights.
    EXPECT_EQ(generic.access, (uint32_t)KEY_READ);
}

TEST_F(RegStoreTest, MachineHiveIsWritableByRootOnly)
{
    Key machineKey = Create(u"\\Registry\\Machine\\Software\\Shared");
    ASSERT_EQ(Set(machineKey, u"v", REG_DWORD, {5, 0, 0, 0}), STATUS_SUCCESS);

    // A non-root caller reads the machine hive...
    Key read;
    ASSERT_EQ(plvreg::OpenKey(nullptr, u"\\Registry\\Machine\\Software\\Shared", KEY_READ, User, read), STATUS_SUCCESS);
    Value value;
    EXPECT_EQ(plvreg::QueryValue(read, u"v", value), STATUS_SUCCESS);
    // ...but never gets a right to change it, nor can it create a key there.
    for (uint32_t access : {(uint32_t)KEY_WRITE, (uint32_t)KEY_SET_VALUE, (uint32_t)DELETE, (uint32_t)KEY_ALL_ACCESS,
                            (uint32_t)GENERIC_WRITE, (uint32_t)GENERIC_ALL}) {
        Key denied;
        // An open asking for a right the caller may not have fails as a whole; it is not cut down
        // to the rights he could get. Asking for whatever is possible takes MAXIMUM_ALLOWED,
        // tested next.
        EXPECT_EQ(plvreg::OpenKey(nullptr, u"\\Registry\\Machine\\Software\\Shared", access, User, denied),
                  STATUS_ACCESS_DENIED)
            << std::hex << access;
    }
    Key maximum;
    ASSERT_EQ(plvreg::OpenKey(nullptr, u"\\Registry\\Machine\\Software\\Shared", MAXIMUM_ALLOWED, User, maximum),
              STATUS_SUCCESS);
    // For a caller who may not write the hive, MAXIMUM_ALLOWED comes to exactly KEY_READ.
    EXPECT_EQ(maximum.access, (uint32_t)KEY_READ);
    Key made;
    bool created = true;
    // KEY_READ alone would be granted on an existing key here, so this shows that the act of
    // creating is what is refused. The open as root that follows confirms that no key was left
    // behind.
    EXPECT_EQ(plvreg::CreateKey(nullptr, u"\\Registry\\Machine\\Software\\New", KEY_READ, User, true, made, created),
              STATUS_ACCESS_DENIED);
    EXPECT_FALSE(created);
    EXPECT_EQ(plvreg::OpenKey(nullptr, u"\\Registry\\Machine\\Software\\New", KEY_READ, SuperUser, made),
              STATUS_OBJECT_NAME_NOT_FOUND);

    // The rule holds at the write itself, whatever rights the key record claims.
    Key forged = maximum;
    // Key is plain data, so its access field can be set to anything. The record still carries
    // callerUid 1000, and each write checks that uid against the hive again.
    forged.access = KEY_ALL_ACCESS;
    EXPECT_EQ(Set(forged, u"v", REG_DWORD, {6, 0, 0, 0}), STATUS_ACCESS_DENIED);
    EXPECT_EQ(plvreg::DeleteKey(forged), STATUS_ACCESS_DENIED);
    ASSERT_EQ(plvreg::QueryValue(read, u"v", value), STATUS_SUCCESS);
    EXPECT_EQ(value.data, (Bytes{5, 0, 0, 0}));
    // A fixture that also touches the machine hive writes nothing at all for this caller.
    EXPECT_EQ(plvreg::LoadFixture("[\\Registry\\User\\S-1-5-21-0-0-0-1000\\Mine]\n\"a\"=dword:1\n"
                                  "[\\Registry\\Machine\\Software\\F]\n\"a\"=dword:1\n",
                                  User),
              STATUS_ACCESS_DENIED);
    // The section for the caller's own hive comes first in the text and would be allowed by
    // itself. Its absence proves that the refusal of the second section came before any write.
    EXPECT_EQ(plvreg::OpenKey(nullptr, UserHive + u"\\Mine", KEY_READ, User, made), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(RegStoreTest, UserHiveBelongsToItsUserAndRoot)
{
    Key own = Create(UserHive + u"\\Software\\Pelam", User);
    ASSERT_EQ(Set(own, u"ProxyType", REG_DWORD, {1, 0, 0, 0}), STATUS_SUCCESS);
    // Create finds the key that the user made, so root and the user work on one key in one hive,
    // as the equal ids show.
    Key byRoot = Create(UserHive + u"\\Software\\Pelam", SuperUser);
    EXPECT_EQ(byRoot.id, own.id);
    // The bytes are little-endian: 40 1F 00 00 is 0x1F40, or 8000.
    ASSERT_EQ(Set(byRoot, u"ProxyPort", REG_DWORD, {0x40, 0x1F, 0, 0}), STATUS_SUCCESS);

    Key other;
    // Another user is refused even KEY_READ. A user hive differs in this from the machine hive,
    // which other uids may read.
    EXPECT_EQ(plvreg::OpenKey(nullptr, UserHive + u"\\Software", KEY_READ, OtherUser, other), STATUS_ACCESS_DENIED);
    bool created;
    EXPECT_EQ(plvreg::CreateKey(nullptr, UserHive + u"\\Software\\X", KEY_READ, OtherUser, true, other, created),
              STATUS_ACCESS_DENIED);

    // Each uid has one hive, named by its SID in canonical form.
    Key sameHive;
    ASSERT_EQ(plvreg::OpenKey(nullptr, u"\\Registry\\User\\s-1-5-21-0-0-0-1000\\Software\\Pelam", KEY_READ, User, sameHive),
              STATUS_SUCCESS);
    EXPECT_EQ(sameHive.id, own.id);
    Key otherHive = Create(u"\\Registry\\User\\S-1-5-21-0-0-0-1001\\Software\\Pelam", OtherUser);
    Value value;
    // The same path below another SID is a separate hive, so the value set for uid 1000 must not
    // appear here.
    EXPECT_EQ(plvreg::QueryValue(otherHive, u"ProxyType", value), STATUS_OBJECT_NAME_NOT_FOUND);

    // A hive written by root for a user stays that user's file, in a folder
    // of his own that no other user can write.
    struct stat st;
    ASSERT_EQ(stat(HiveFile("users/S-1-5-21-0-0-0-1000/user.hive").c_str(), &st), 0);
    // Handing a file to another user takes root. In a run without root the files belong to whoever
    // runs the test, so the owner is checked only here, while the modes are checked in both cases.
    if (geteuid() == 0) {
        EXPECT_EQ(st.st_uid, User);
    }
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(HiveFile("users/S-1-5-21-0-0-0-1000").c_str(), &st), 0);
    if (geteuid() == 0) {
        EXPECT_EQ(st.st_uid, User);
    }
    // The mask 07777 takes in the setuid, setgid and sticky bits too, so the mode must be 0700
    // exactly.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(stat((Root() + "/registry/users").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

// What another local user can plant where a hive's files go: links in the
// shared folder of old, links and foreign files in the user's own folder.
// Root's next write of the hive never follows, truncates, re-owns or fills
// the victim, and a hive file that is not its user's or root's is refused.
TEST_F(RegStoreTest, PlantedLinksAndForeignFilesNeverRedirectAHiveWrite)
{
    // Without root the foreign files cannot be made, so the test is skipped. In CI it fails
    // instead, so that a wrongly set up run cannot drop this check unnoticed.
    if (geteuid() != 0) {
        if (PlvTest_InCi())
            FAIL() << "CI runs as root";
        GTEST_SKIP() << "needs root to own files as other users";
    }
    const std::string victim = Root() + "/victim";
    const std::string folder = HiveFile("users/S-1-5-21-0-0-0-1000");
    // One round of the test: what is placed, where, and how opening the hive must end. A link or
    // foreign file in place of the hive itself gives STATUS_ACCESS_DENIED; at the temporary or
    // lock file's name, or in the old shared folder, it must not stop the hive from working.
    struct Plant {
        const char* name;
        std::string path;
        bool link;    // else a file of OtherUser holding hive text
        Status read;  // what reading the hive then gives
    } plants[] = {
        {"old shared temp link", HiveFile("users/S-1-5-21-0-0-0-1000.hive.tmp"), true, STATUS_SUCCESS},
        {"old shared lock link", HiveFile("users/S-1-5-21-0-0-0-1000.hive.lock"), true, STATUS_SUCCESS},
        {"old shared hive link", HiveFile("users/S-1-5-21-0-0-0-1000.hive"), true, STATUS_SUCCESS},
        {"temp link", folder + "/user.hive.tmp", true, STATUS_SUCCESS},
        {"lock link", folder + "/user.hive.lock", true, STATUS_SUCCESS},
        {"hive link", folder + "/user.hive", true, STATUS_ACCESS_DENIED},
        {"foreign hive", folder + "/user.hive", false, STATUS_ACCESS_DENIED},
        {"foreign lock", folder + "/user.hive.lock", false, STATUS_SUCCESS},
    };
    // A complete hive holding just its root key: id 1, with 2 as the next id. Because it parses,
    // the refusal of the foreign hive has to come from its owner and not from its content.
    const std::string hiveText = "plvhive 1\nnext 2\nkey 1 0 0 \"\n";
    for (const Plant& plant : plants) {
        SCOPED_TRACE(plant.name);
        // Each round starts from nothing: the cache goes first, then the folders, so no state of
        // the previous round is used. PrepareUserHive must come before the planting, since half of
        // the paths lie in the folder it makes.
        plvreg::ResetForTests();
        std::filesystem::remove_all(HiveFile("users"));
        ASSERT_EQ(plvreg::PrepareUserHive(User), STATUS_SUCCESS);
        WriteFile(victim, "precious");
        // Sets the mode explicitly so that it does not depend on the umask. The comparison with
        // 0644 further down then detects any change of mode.
        ASSERT_EQ(chmod(victim.c_str(), 0644), 0);
        // The old layout's world-writable folder, as it was left.
        if (plant.path.find("/user.hive") == std::string::npos) {
            // Applies to the three "old shared" rounds. Their paths end in names like
            // S-1-5-21-0-0-0-1000.hive.tmp and have no "/user.hive" in them, while the paths in
            // the user's own folder do.
            ASSERT_EQ(chmod(HiveFile("users").c_str(), 01777), 0);
        }
        if (plant.link) {
            ASSERT_EQ(symlink(victim.c_str(), plant.path.c_str()), 0);
        } else {
            WriteFile(plant.path, hiveText);
            // Changes the owner alone; a group of -1 leaves the group as it is.
            ASSERT_EQ(chown(plant.path.c_str(), OtherUser, (gid_t)-1), 0);
        }
        Key key;
        bool created;
        // The status only decides whether Set is tried, because the rounds with a bad hive file
        // are expected to fail here. What the test asserts is the state of the victim and the
        // result of a later open.
        Status made = plvreg::CreateKey(nullptr, UserHive + u"\\Software", KEY_ALL_ACCESS, SuperUser, true, key, created);
        if (made == STATUS_SUCCESS)
            made = Set(key, u"ProxyType", REG_DWORD, {1, 0, 0, 0});
        struct stat st;
        ASSERT_EQ(stat(victim.c_str(), &st), 0);
        EXPECT_EQ(ReadFile(victim), "precious");
        EXPECT_EQ(st.st_mode & 0777, 0644u);
        EXPECT_EQ(st.st_uid, 0u);
        Key read;
        // Checks that the refused rounds stay refused and that the others have a hive that still
        // opens after the write.
        EXPECT_EQ(plvreg::OpenKey(nullptr, UserHive, KEY_READ, SuperUser, read), plant.read);
        ASSERT_EQ(stat(HiveFile("users").c_str(), &st), 0);
        // No write bit for group or others may remain on the shared folder. In the old-layout
        // rounds it was 01777 a moment ago, so the store must have taken those bits away.
        EXPECT_EQ(st.st_mode & 022, 0u);
    }
}

// A hive of the shared folder of old moves into the user's own folder.
TEST_F(RegStoreTest, AUserHiveOfTheSharedFolderMovesIntoTheUsersOwn)
{
    Key own = Create(UserHive + u"\\Software\\Pelam", User);
    ASSERT_EQ(Set(own, u"ProxyType", REG_DWORD, {1, 0, 0, 0}), STATUS_SUCCESS);
    plvreg::ResetForTests();
    const std::string folder = HiveFile("users/S-1-5-21-0-0-0-1000");
    // Rebuilds the old layout from a real hive: the file goes back to its former place and name,
    // then the user's own folder is removed. The cache was dropped first, so the store has to find
    // the file again.
    ASSERT_EQ(rename((folder + "/user.hive").c_str(), HiveFile("users/S-1-5-21-0-0-0-1000.hive").c_str()), 0);
    std::filesystem::remove_all(folder);
    // Reaching the hive is what triggers the move. Create here opens the key that the moved file
    // already holds, which the value checked below confirms.
    Key again = Create(UserHive + u"\\Software\\Pelam", User);
    Value value;
    ASSERT_EQ(plvreg::QueryValue(again, u"ProxyType", value), STATUS_SUCCESS);
    EXPECT_EQ(value.data, (Bytes{1, 0, 0, 0}));
    // The old file must be gone. If a copy stayed behind, two files would claim to be the same
    // hive.
    EXPECT_NE(access(HiveFile("users/S-1-5-21-0-0-0-1000.hive").c_str(), F_OK), 0);
}

TEST_F(RegStoreTest, PathForms)
{
    Create(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services");
    Key base;
    ASSERT_EQ(plvreg::OpenKey(nullptr, u"\\Registry\\Machine\\System", KEY_READ, SuperUser, base), STATUS_SUCCESS);
    struct Case {
        bool relative;
        std::u16string path;
        Status status;
    };
    // One trailing backslash is dropped, while two leave an empty component. A uid has one
    // accepted spelling, so 01000 is not 1000, and 4294967296 is 2^32, one more than a uint32_t
    // holds. The SID ending in 0 succeeds although no such file exists, because a hive without a
    // file is an empty hive whose root can be opened.
    const std::vector<Case> cases = {
        {false, u"\\Registry\\Machine", STATUS_SUCCESS},
        {false, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\", STATUS_SUCCESS},
        {false, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\\\", STATUS_OBJECT_NAME_INVALID},
        {false, u"\\Registry\\Machine\\System\\\\Services", STATUS_OBJECT_NAME_INVALID},
        {false, u"\\Registry\\Machine\\System\\Missing", STATUS_OBJECT_NAME_NOT_FOUND},
        {false, u"\\Registry\\Machine\\Missing\\Services", STATUS_OBJECT_NAME_NOT_FOUND},
        {false, u"Registry\\Machine\\System", STATUS_OBJECT_PATH_SYNTAX_BAD},
        {false, u"", STATUS_OBJECT_PATH_SYNTAX_BAD},
        {false, u"\\Registry", STATUS_OBJECT_NAME_NOT_FOUND},
        {false, u"\\Registry\\Other", STATUS_OBJECT_NAME_NOT_FOUND},
        {false, u"\\Device\\Machine", STATUS_OBJECT_NAME_NOT_FOUND},
        {false, u"\\Registry\\User", STATUS_OBJECT_NAME_NOT_FOUND},
        {false, u"\\Registry\\User\\S-1-5-18", STATUS_OBJECT_NAME_NOT_FOUND},
        {false, u"\\Registry\\User\\S-1-5-21-0-0-0-01000", STATUS_OBJECT_NAME_NOT_FOUND},
        {false, u"\\Registry\\User\\S-1-5-21-0-0-0-4294967296", STATUS_OBJECT_NAME_NOT_FOUND},
        {false, u"\\Registry\\User\\S-1-5-21-0-0-0-", STATUS_OBJECT_NAME_NOT_FOUND},
        {false, u"\\Registry\\User\\S-1-5-21-0-0-0-0", STATUS_SUCCESS},
        {true, u"", STATUS_SUCCESS},
        {true, u"CurrentControlSet\\Services", STATUS_SUCCESS},
        {true, u"currentcontrolset\\", STATUS_SUCCESS},
        {true, u"\\CurrentControlSet", STATUS_OBJECT_PATH_SYNTAX_BAD},
        {true, u"CurrentControlSet\\\\Services", STATUS_OBJECT_NAME_INVALID},
        {true, u"Nope", STATUS_OBJECT_NAME_NOT_FOUND},
    };
    for (const Case& c : cases) {
        Key key;
        // Opened as root with KEY_READ, so that rights never decide the outcome and each status
        // comes from the form of the path or from a missing key.
        EXPECT_EQ(plvreg::OpenKey(c.relative ? &base : nullptr, c.path, KEY_READ, SuperUser, key), c.status)
            << std::string(c.path.begin(), c.path.end());
    }
}

TEST_F(RegStoreTest, CreateKeyWithAndWithoutParents)
{
    Key key;
    bool created = true;
    EXPECT_EQ(plvreg::CreateKey(nullptr, u"\\Registry\\Machine\\A\\B", KEY_READ, SuperUser, false, key, created),
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_FALSE(created);
    // The failed call must not have made A on its way to B.
    EXPECT_EQ(plvreg::OpenKey(nullptr, u"\\Registry\\Machine\\A", KEY_READ, SuperUser, key), STATUS_OBJECT_NAME_NOT_FOUND);
    ASSERT_EQ(plvreg::CreateKey(nullptr, u"\\Registry\\Machine\\A", KEY_READ, SuperUser, false, key, created), STATUS_SUCCESS);
    EXPECT_TRUE(created);
    ASSERT_EQ(plvreg::CreateKey(nullptr, u"\\Registry\\Machine\\A\\B", KEY_READ, SuperUser, false, key, created), STATUS_SUCCESS);
    EXPECT_TRUE(created);
    ASSERT_EQ(plvreg::CreateKey(nullptr, u"\\Registry\\Machine\\A\\B\\C\\D", KEY_READ, SuperUser, true, key, created),
              STATUS_SUCCESS);
    EXPECT_TRUE(created);
    // The same path in lower case finds the keys made just before, so created is false even though
    // createParents was set.
    ASSERT_EQ(plvreg::CreateKey(nullptr, u"\\Registry\\Machine\\a\\b\\c\\d", KEY_READ, SuperUser, true, key, created),
              STATUS_SUCCESS);
    EXPECT_FALSE(created);
    EXPECT_EQ(key.access, (uint32_t)KEY_READ);
}

TEST_F(RegStoreTest, KeysTakeTheTimeOfTheirLastChange)
{
    // Times count units of 100 ns: an hour is 3600 x 10,000,000 = 36,000,000,000, and the slack is
    // 10 seconds. The slack leaves room for the time that passes between setting the clock and the
    // change being recorded.
    const int64_t start = 0x01D0000000000000, hour = 36000000000, slack = 100000000;
    NtTest_SetSystemTime(start);
    Key parent = Create(u"\\Registry\\Machine\\Software\\Times");
    NtTest_SetSystemTime(start + hour);
    Key child = Create(u"\\Registry\\Machine\\Software\\Times\\Child");
    NtTest_SetSystemTime(start + 2 * hour);
    ASSERT_EQ(Set(child, u"v", REG_DWORD, {1, 0, 0, 0}), STATUS_SUCCESS);
    plvreg::SubkeyInfo sub;
    ASSERT_EQ(plvreg::EnumerateKey(parent, 0, sub), STATUS_SUCCESS);
    EXPECT_GE(sub.lastWriteTime, start + 2 * hour);
    EXPECT_LT(sub.lastWriteTime, start + 2 * hour + slack);
    Key software;
    ASSERT_EQ(plvreg::OpenKey(nullptr, u"\\Registry\\Machine\\Software", KEY_READ, SuperUser, software), STATUS_SUCCESS);
    // Times is the only subkey of Software, so index 0 is the parent key whose time is wanted.
    ASSERT_EQ(plvreg::EnumerateKey(software, 0, sub), STATUS_SUCCESS);
    EXPECT_GE(sub.lastWriteTime, start + hour);    // a new subkey changes its parent
    // The upper bound matters as much as the lower one: the value set in Child an hour later
    // changed Child's time but not that of its parent.
    EXPECT_LT(sub.lastWriteTime, start + hour + slack);
}

TEST_F(RegStoreTest, EachChangeReplacesTheFileWhole)
{
    Key key = Create(u"\\Registry\\Machine\\Software\\Atomic");
    ASSERT_EQ(Set(key, u"v", REG_DWORD, {1, 0, 0, 0}), STATUS_SUCCESS);
    struct stat before, after;
    // The inode is noted while this file is still the hive. The next write fills its temporary
    // file while the old one exists, so the two cannot share an inode number.
    ASSERT_EQ(stat(HiveFile("machine.hive").c_str(), &before), 0);
    ASSERT_EQ(Set(key, u"v", REG_DWORD, {2, 0, 0, 0}), STATUS_SUCCESS);
    ASSERT_EQ(stat(HiveFile("machine.hive").c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);    // renamed in, never rewritten in place
    EXPECT_NE(access(HiveFile("machine.hive.tmp").c_str(), F_OK), 0);
    EXPECT_EQ(after.st_mode & 0777, 0600u);
    std::string text = ReadFile(HiveFile("machine.hive"));
    EXPECT_EQ(text.substr(0, 10), "plvhive 1\n");
    // The 4 is the type, REG_DWORD, not a key id. The data follows the name as hex bytes in stored
    // order, so the number 2 appears as 02000000, and a value line belongs to the key line before
    // it.
    EXPECT_NE(text.find("value 4 \"v 02000000\n"), std::string::npos) << text;
}

// The machine hive may hold passwords: its file is root's alone, and every
// other user reads a copy without them; no caller but root sees them.
TEST_F(RegStoreTest, MachineSecretsAreRootsAloneAndOthersReadACopyWithoutThem)
{
    Key params = Create(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\PLVMRX\\Parameters");
    ASSERT_EQ(Set(params, u"PfxPass", REG_SZ, Utf16(u"pfx secret", true)), STATUS_SUCCESS);
    ASSERT_EQ(Set(params, u"FirstMap.Password", REG_SZ, Utf16(u"map secret", true)), STATUS_SUCCESS);
    ASSERT_EQ(Set(params, u"FirstMap.UserName", REG_SZ, Utf16(u"alice", true)), STATUS_SUCCESS);
    struct stat st;
    ASSERT_EQ(stat(HiveFile("machine.hive").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(HiveFile("machine.public.hive").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    std::string copy = ReadFile(HiveFile("machine.public.hive"));
    // Searches for the value names and not for the passwords: data is written as hex, so the plain
    // text of a password would not be found even in a file that held it.
    EXPECT_EQ(copy.find("PfxPass"), std::string::npos) << copy;
    EXPECT_EQ(copy.find("Password"), std::string::npos) << copy;
    EXPECT_NE(copy.find("FirstMap.UserName"), std::string::npos) << copy;

    Value value;
    EXPECT_EQ(plvreg::QueryValue(params, u"pfxpass", value), STATUS_SUCCESS);
    Key read;
    ASSERT_EQ(plvreg::OpenKey(nullptr, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\PLVMRX\\Parameters",
                              KEY_READ, User, read),
              STATUS_SUCCESS);
    // A hidden value gives the same status as one that was never set, although this caller holds
    // KEY_QUERY_VALUE.
    EXPECT_EQ(plvreg::QueryValue(read, u"PfxPass", value), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(plvreg::QueryValue(read, u"FirstMap.Password", value), STATUS_OBJECT_NAME_NOT_FOUND);
    // Hidden values take no index. FirstMap.UserName was written third, but for this caller it is
    // at 0 and the enumeration ends at 1.
    ASSERT_EQ(plvreg::EnumerateValue(read, 0, value), STATUS_SUCCESS);
    EXPECT_EQ(value.name, u"FirstMap.UserName");
    EXPECT_EQ(plvreg::EnumerateValue(read, 1, value), STATUS_NO_MORE_ENTRIES);

    // A process of another user reads the copy, and cannot read the hive.
    passwd* third = getpwnam("plvtest3");
    // The rest needs root, to change uid, and an account that exists on the machine. Without them
    // the checks above still count, and the test ends here as passed.
    if (geteuid() != 0 || third == nullptr)
        return;
    uid_t uid = third->pw_uid;
    // The other user must be able to pass through the root folder, or the child would fail before
    // reaching the files under test.
    ASSERT_EQ(chmod(Root().c_str(), 0755), 0);
    pid_t child = fork();
    if (child == 0) {
        NtTest_ResetPlatform();
        // Called by root, setuid gives up all of the process's user ids for good, so from here on
        // the kernel applies the other user's rights. Exit code 90 tells a failed change of uid
        // from a failed check, which gives 1.
        if (setuid(uid) != 0)
            _exit(90);
        Key key;
        Value got;
        // EACCES is asked for explicitly, since a missing file would also fail to open. The store
        // calls after it must then be served from the public copy.
        bool fine = open(HiveFile("machine.hive").c_str(), O_RDONLY) < 0 && errno == EACCES &&
                    plvreg::OpenKey(nullptr, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\PLVMRX\\Parameters",
                                    KEY_READ, uid, key) == STATUS_SUCCESS &&
                    plvreg::QueryValue(key, u"FirstMap.UserName", got) == STATUS_SUCCESS &&
                    plvreg::QueryValue(key, u"PfxPass", got) == STATUS_OBJECT_NAME_NOT_FOUND;
        // _exit ends the child without running the test framework's cleanup, which belongs to the
        // parent.
        _exit(fine ? 0 : 1);
    }
    // If waitpid fails, status stays -1, which does not count as a normal exit, so the test fails
    // instead of passing on an unset value.
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(RegStoreTest, ReadsFollowChangesMadeByAnotherProcess)
{
    Key key = Create(u"\\Registry\\Machine\\Software\\Shared");
    ASSERT_EQ(Set(key, u"v", REG_DWORD, {1, 0, 0, 0}), STATUS_SUCCESS);
    Value value;
    // This read puts the hive into the parent's cache before the child changes the file. Without
    // it the later reads might load the file for the first time and prove nothing about reloading.
    ASSERT_EQ(plvreg::QueryValue(key, u"v", value), STATUS_SUCCESS);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child uses the key record it inherited; the id in it is valid in any process that
        // shares the hive.
        Status status = Set(key, u"v", REG_DWORD, {2, 0, 0, 0});
        if (status == STATUS_SUCCESS)
            status = Set(key, u"w", REG_SZ, Utf16(u"child", true));
        _exit(status == STATUS_SUCCESS ? 0 : 1);
    }
    int wstatus;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
    ASSERT_EQ(plvreg::QueryValue(key, u"v", value), STATUS_SUCCESS);
    // The parent's cache still held 1, so the 2 can only come from noticing the changed file.
    EXPECT_EQ(value.data, (Bytes{2, 0, 0, 0}));
    ASSERT_EQ(plvreg::QueryValue(key, u"w", value), STATUS_SUCCESS);
    EXPECT_EQ(value.data, Utf16(u"child", true));
}

TEST_F(RegStoreTest, ConcurrentWritersInTwoProcessesLoseNothing)
{
    Key key = Create(u"\\Registry\\Machine\\Software\\Race");
    constexpr int PerProcess = 40;
    std::vector<pid_t> children;
    // Both children are started before either is waited for, so that their writes overlap. Each
    // rewrites the whole hive file per value, so a write based on an outdated copy would erase
    // values of the other process.
    for (int p = 0; p < 2; p++) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0; i < PerProcess; i++) {
                // The prefix p0_ or p1_ keeps the two sets of names apart, so no write replaces
                // another and the total must be 80.
                std::string name = "p" + std::to_string(p) + "_" + std::to_string(i);
                Bytes data = {(uint8_t)p, (uint8_t)i, 0, 0};
                if (Set(key, std::u16string(name.begin(), name.end()), REG_DWORD, data) != STATUS_SUCCESS)
                    _exit(1);
            }
            _exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int wstatus;
        ASSERT_EQ(waitpid(child, &wstatus, 0), child);
        EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
    }
    for (int p = 0; p < 2; p++) {
        for (int i = 0; i < PerProcess; i++) {
            std::string name = "p" + std::to_string(p) + "_" + std::to_string(i);
            Value value;
            ASSERT_EQ(plvreg::QueryValue(key, std::u16string(name.begin(), name.end()), value), STATUS_SUCCESS) << name;
            EXPECT_EQ(value.data, (Bytes{(uint8_t)p, (uint8_t)i, 0, 0}));
        }
    }
    Value value;
    // All 80 names were found above, at indexes 0 to 79, so an end at index 80 means there is
    // nothing extra either.
    EXPECT_EQ(plvreg::EnumerateValue(key, 2 * PerProcess, value), STATUS_NO_MORE_ENTRIES);
}

TEST_F(RegStoreTest, AWriteBatchWritesEachHiveOnceAndKeepsOtherWritersOutUntilItEnds)
{
    Key machine = Create(u"\\Registry\\Machine\\Software\\Batch");
    Key user = Create(UserHive + u"\\Software\\Batch");
    ASSERT_EQ(Set(machine, u"before", REG_DWORD, {1, 0, 0, 0}), STATUS_SUCCESS);
    std::string MachineFile = HiveFile("machine.hive");
    std::string UserFile = HiveFile("users/S-1-5-21-0-0-0-1000/user.hive");
    // Both hives already have a file from the Create calls, so these snapshots hold real content
    // to compare with during the batch.
    std::string MachineBefore = ReadFile(MachineFile), UserBefore = ReadFile(UserFile);

    plvreg::BeginWriteBatch();
    for (uint8_t i = 0; i < 20; i++) {
        std::string name = "v" + std::to_string(i);
        ASSERT_EQ(Set(machine, std::u16string(name.begin(), name.end()), REG_DWORD, {i, 0, 0, 0}), STATUS_SUCCESS);
    }
    Key sub = Create(u"\\Registry\\Machine\\Software\\Batch\\Sub");
    ASSERT_EQ(Set(user, u"u", REG_SZ, Utf16(u"mine", true)), STATUS_SUCCESS);
    // This process reads what it wrote; the files are untouched.
    Value value;
    ASSERT_EQ(plvreg::QueryValue(machine, u"v19", value), STATUS_SUCCESS);
    EXPECT_EQ(value.data, (Bytes{19, 0, 0, 0}));
    Key opened;
    // An empty relative path opens the base itself. Here that works on a key that so far exists
    // only in this process's memory.
    EXPECT_EQ(plvreg::OpenKey(&sub, u"", KEY_READ, SuperUser, opened), STATUS_SUCCESS);
    EXPECT_EQ(ReadFile(MachineFile), MachineBefore);
    EXPECT_EQ(ReadFile(UserFile), UserBefore);

    // Another process's write waits for the batch's end, and loses nothing.
    int Ready[2];
    // The child sends one byte through this pipe when it is about to write, so the parent does not
    // start its timed wait before the child has got that far.
    ASSERT_EQ(pipe(Ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(Ready[0]);
        // The fork copied the parent's open batch with its unwritten changes. Dropping it makes
        // the child read the file as an unrelated process would, and lets its Set write to disk at
        // once.
        plvreg::ResetForTests();
        Value seen;
        // v0 was set in the batch but is not on disk yet, so a reader outside the batch must not
        // find it. Reading goes through while the batch lasts; only writing waits.
        bool unseen = plvreg::QueryValue(machine, u"v0", seen) == STATUS_OBJECT_NAME_NOT_FOUND;
        (void)!write(Ready[1], "x", 1);
        Status status = Set(machine, u"child", REG_DWORD, {7, 0, 0, 0});
        _exit(unseen && status == STATUS_SUCCESS ? 0 : 1);
    }
    // The parent closes its copy of the write end so that read returns 0 if the child dies early,
    // which fails the check instead of blocking the test.
    close(Ready[1]);
    char ch;
    ASSERT_EQ(read(Ready[0], &ch, 1), 1);
    close(Ready[0]);
    usleep(200 * 1000);    // time for the child's write to reach the lock, which it must not pass
    int wstatus;
    // With WNOHANG a result of 0 means the child is still running, thus still waiting for the
    // lock.
    EXPECT_EQ(waitpid(child, &wstatus, WNOHANG), 0) << "the other writer went ahead of the batch";
    EXPECT_EQ(ReadFile(MachineFile), MachineBefore);

    ASSERT_EQ(plvreg::EndWriteBatch(), STATUS_SUCCESS);
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
    plvreg::ResetForTests();
    // Finding child beside v0 and v19 shows that the waiting writer reloaded the hive once it had
    // the lock. Had it written the copy it read earlier, the batch's values would be gone.
    for (std::u16string name : {u"before", u"v0", u"v19", u"child"})
        EXPECT_EQ(plvreg::QueryValue(machine, name, value), STATUS_SUCCESS) << std::string(name.begin(), name.end());
    EXPECT_EQ(plvreg::OpenKey(nullptr, u"\\Registry\\Machine\\Software\\Batch\\Sub", KEY_READ, SuperUser, opened),
              STATUS_SUCCESS);
    ASSERT_EQ(plvreg::QueryValue(user, u"u", value), STATUS_SUCCESS);
    EXPECT_EQ(value.data, Utf16(u"mine", true));
    // After the batch every change is on disk at once again.
    ASSERT_EQ(Set(machine, u"after", REG_DWORD, {9, 0, 0, 0}), STATUS_SUCCESS);
    EXPECT_NE(ReadFile(MachineFile).find("\"after"), std::string::npos);
}

TEST_F(RegStoreTest, HiveFilesThatDoNotParseAreReportedCorrupt)
{
    Key key = Create(u"\\Registry\\Machine\\Software\\X");
    ASSERT_EQ(Set(key, u"v", REG_DWORD, {1, 0, 0, 0}), STATUS_SUCCESS);
    const std::string good = ReadFile(HiveFile("machine.hive"));
    // The edits below depend on this numbering: the root is 1, Software 2 and X 3, so the next id
    // is 4.
    ASSERT_NE(good.find("next 4\n"), std::string::npos) << good;
    // Replaces the first occurrence only. The searched text must be present, since a failed find
    // would make replace throw.
    auto Replace = [](std::string text, const std::string& from, const std::string& to) {
        return text.replace(text.find(from), from.size(), to);
    };
    // Each text breaks one rule of the format. substr(10) cuts off the 10 characters of "plvhive
    // 1" and its line end. For the orphan, the next id is raised to 100 so that 99 is in range and
    // the missing parent 77 is the only reason to refuse it. Appended value lines belong to X, the
    // last key in the file, which already has a v.
    const std::vector<std::string> bad = {
        good.substr(0, good.size() - 1),                  // cut short
        "plvhive 2\n" + good.substr(10),                  // unknown version
        good + "key 2 1 0 \"Dup\n",                       // id used twice
        good + "key 99 3 0 \"Beyond\n",                   // id not below the next id
        Replace(good, "next 4\n", "next 100\n") + "key 99 77 0 \"Orphan\n",    // parent missing
        good + "value 4 \"v 01000000\n",                  // value name twice in one key
        good + "value 4 \"w 0100000\n",                   // odd hex
        good + "value 4 \"w%12 00\n",                     // short escape
        "plvhive 1\nnext 5\n",                            // no root
    };
    for (const std::string& text : bad) {
        // The file changes under a running store and the cache is not dropped, so the store has to
        // notice each edit by itself and report it, not answer from the last good copy.
        WriteFile(HiveFile("machine.hive"), text);
        Key reopened;
        EXPECT_EQ(plvreg::OpenKey(nullptr, u"\\Registry\\Machine\\Software", KEY_READ, SuperUser, reopened),
                  STATUS_REGISTRY_CORRUPT)
            << text;
    }
    // The same edits made consistently parse.
    WriteFile(HiveFile("machine.hive"), Replace(good, "next 4\n", "next 100\n") + "key 99 3 0 \"Fine\n");
    Key fine;
    EXPECT_EQ(plvreg::OpenKey(nullptr, u"\\Registry\\Machine\\Software\\X\\fine", KEY_READ, SuperUser, fine), STATUS_SUCCESS);
    Value value;
    // The record opened before the damage works again once the file parses: it holds id 3, which
    // still names X.
    EXPECT_EQ(plvreg::QueryValue(key, u"v", value), STATUS_SUCCESS);
}

TEST_F(RegStoreTest, TheRootFolderIsReadAtEachCall)
{
    Key key = Create(u"\\Registry\\Machine\\Software\\PerRoot");
    ASSERT_EQ(Set(key, u"v", REG_DWORD, {1, 0, 0, 0}), STATUS_SUCCESS);
    std::string other = Root() + "/other";
    ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
    setenv("PLV_ROOT", other.c_str(), 1);
    Key missing;
    // The new root has no registry folder at all, and that counts as an empty hive: the key is not
    // found, and there is no I/O error.
    EXPECT_EQ(plvreg::OpenKey(nullptr, u"\\Registry\\Machine\\Software\\PerRoot", KEY_READ, SuperUser, missing),
              STATUS_OBJECT_NAME_NOT_FOUND);
    setenv("PLV_ROOT", Root().c_str(), 1);
    Value value;
    // A key record does not remember a root folder. Its id is looked up in the hive of the current
    // root, so it works again after the switch back.
    EXPECT_EQ(plvreg::QueryValue(key, u"v", value), STATUS_SUCCESS);
}

TEST_F(RegStoreTest, FixtureLoadsEveryType)
{
    // In a raw string the backslashes reach the loader as they stand, so C:\\Logs is the loader's
    // own escape for one backslash. The text also covers a comment, a blank line, an indented
    // section and a section named twice, whose second Level must replace the first.
    const char* fixture = R"(# driver settings
[\Registry\Machine\System\CurrentControlSet\Services\PLVMRX\Parameters]
"LogFolder"="C:\\Logs \"x\""
@="def"
"Path"=expand:"%TEMP%\\x"
"List"=multi:"a","bc"
"EmptyList"=multi:
"Level"=dword:9
"Mask"=dword:0xFFFFFFFF
"Big"=qword:0x100000000
"Blob"=hex:01,02,ff
"EmptyBlob"=hex:
"Raw"=hex(1):41,00
"Empty"=none:
"Unicode"="é"

  [\Registry\User\S-1-5-21-0-0-0-1000\Software\Pelam]
"ProxyType"=dword:2
[\Registry\Machine\System\CurrentControlSet\Services\PLVMRX\Parameters]
"Level"=dword:10
)";
    unsigned line = 0;
    ASSERT_EQ(plvreg::LoadFixture(fixture, SuperUser, &line), STATUS_SUCCESS) << line;
    Key key;
    ASSERT_EQ(plvreg::OpenKey(nullptr, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\PLVMRX\\Parameters",
                              KEY_READ, SuperUser, key),
              STATUS_SUCCESS);
    struct Expected {
        std::u16string name;
        uint32_t type;
        Bytes data;
    };
    // Listed in the order of the text, since the loop goes by index. Level keeps its place from
    // the first section but has the 10 of the second. An empty multi still gets its closing
    // terminator, two zero bytes, and 0x100000000 puts its single 1 in the fifth byte.
    const std::vector<Expected> expected = {
        {u"LogFolder", REG_SZ, Utf16(u"C:\\Logs \"x\"", true)},
        {u"", REG_SZ, Utf16(u"def", true)},
        {u"Path", REG_EXPAND_SZ, Utf16(u"%TEMP%\\x", true)},
        {u"List", REG_MULTI_SZ, Utf16(std::u16string(u"a\0bc\0", 5), true)},
        {u"EmptyList", REG_MULTI_SZ, {0, 0}},
        {u"Level", REG_DWORD, {10, 0, 0, 0}},
        {u"Mask", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}},
        {u"Big", REG_QWORD, {0, 0, 0, 0, 1, 0, 0, 0}},
        {u"Blob", REG_BINARY, {1, 2, 0xFF}},
        {u"EmptyBlob", REG_BINARY, {}},
        {u"Raw", REG_SZ, {0x41, 0}},
        {u"Empty", REG_NONE, {}},
        {u"Unicode", REG_SZ, Utf16(u"\u00e9", true)},
    };
    for (size_t i = 0; i < expected.size(); i++) {
        Value value;
        ASSERT_EQ(plvreg::EnumerateValue(key, (uint32_t)i, value), STATUS_SUCCESS) << i;
        EXPECT_EQ(value.name, expected[i].name) << i;
        EXPECT_EQ(value.type, expected[i].type) << i;
        EXPECT_EQ(value.data, expected[i].data) << i;
    }
    Value value;
    EXPECT_EQ(plvreg::EnumerateValue(key, (uint32_t)expected.size(), value), STATUS_NO_MORE_ENTRIES);
    Key user;
    // Root loaded the fixture, yet the user can open the result: the hive is his, whoever wrote
    // it.
    ASSERT_EQ(plvreg::OpenKey(nullptr, UserHive + u"\\Software\\Pelam", KEY_READ, User, user), STATUS_SUCCESS);
    ASSERT_EQ(plvreg::QueryValue(user, u"ProxyType", value), STATUS_SUCCESS);
    EXPECT_EQ(value.data, (Bytes{2, 0, 0, 0}));
}

TEST_F(RegStoreTest, FixtureErrorsNameTheLineAndWriteNothing)
{
    struct Case {
        std::string text;
        Status status;
        unsigned line;
    };
    const std::string section = "[\\Registry\\Machine\\Software\\F]\n\"ok\"=dword:1\n";
    // The numbers are each one past the limit: 4294967296 is 2^32 and 0x10000000000000000 is 2^64.
    // The last two cases are well-formed lines whose path is refused, so they give the status of
    // the key call and leave the line number at 0.
    const std::vector<Case> cases = {
        {"\"a\"=dword:1\n", STATUS_INVALID_PARAMETER, 1},    // value before any section
        {section + "\"a\"=dword:4294967296\n", STATUS_INVALID_PARAMETER, 3},
        {section + "\"a\"=qword:0x10000000000000000\n", STATUS_INVALID_PARAMETER, 3},
        {section + "\"a\"=dword:x\n", STATUS_INVALID_PARAMETER, 3},
        {section + "\"a\"=\"open\n", STATUS_INVALID_PARAMETER, 3},
        {section + "\"a\"=\"bad\\escape\"\n", STATUS_INVALID_PARAMETER, 3},
        {section + "\"a\"=\"x\" trailing\n", STATUS_INVALID_PARAMETER, 3},
        {section + "\"a\"=hex:1,02\n", STATUS_INVALID_PARAMETER, 3},
        {section + "\"a\"=hex:01,\n", STATUS_INVALID_PARAMETER, 3},
        {section + "\"a\"=hex():01\n", STATUS_INVALID_PARAMETER, 3},
        {section + "\"a\"=multi:\"x\",\n", STATUS_INVALID_PARAMETER, 3},
        {section + "\"a\"=text\n", STATUS_INVALID_PARAMETER, 3},
        {section + "a=dword:1\n", STATUS_INVALID_PARAMETER, 3},
        {section + "[\\Registry\\Machine\\G\n", STATUS_INVALID_PARAMETER, 3},
        {section + "[Registry\\Machine\\G]\n", STATUS_OBJECT_PATH_SYNTAX_BAD, 0},
        {section + "[\\Registry\\Nowhere]\n", STATUS_OBJECT_NAME_NOT_FOUND, 0},
    };
    for (const Case& c : cases) {
        unsigned line = 0;
        EXPECT_EQ(plvreg::LoadFixture(c.text, SuperUser, &line), c.status) << c.text;
        EXPECT_EQ(line, c.line) << c.text;
        Key key;
        // The section is valid in the texts that have one, so a missing F proves that the error
        // stopped the load before its first write.
        EXPECT_EQ(plvreg::OpenKey(nullptr, u"\\Registry\\Machine\\Software\\F", KEY_READ, SuperUser, key),
                  STATUS_OBJECT_NAME_NOT_FOUND)
            << c.text;
    }
}

}
