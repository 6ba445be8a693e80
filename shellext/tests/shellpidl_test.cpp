// Id lists owned by their holders: copies, appends and parents of lists
// made by hand, byte for byte.
#include "shellext/shellpidl.h"

#include "testing/plvtest.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// A list of ids, each id's bytes given as a text; the terminator after.
std::vector<BYTE> ListOf(const std::vector<std::string>& ids)
{
    std::vector<BYTE> Bytes;
    for (const std::string& Id : ids) {
        USHORT Size = (USHORT)(Id.size() + 2);
        Bytes.push_back((BYTE)Size);
        Bytes.push_back((BYTE)(Size >> 8));
        Bytes.insert(Bytes.end(), Id.begin(), Id.end());
    }
    Bytes.push_back(0);
    Bytes.push_back(0);
    return Bytes;
}

// The ids of a list, as texts.
std::vector<std::string> IdsOf(LPCITEMIDLIST list)
{
    std::vector<std::string> Ids;
    for (const BYTE* At = (const BYTE*)list; At != NULL && (At[0] | At[1] << 8) != 0; At += At[0] | At[1] << 8)
        Ids.emplace_back((const char*)At + 2, (size_t)(At[0] | At[1] << 8) - 2);
    return Ids;
}

LPCITEMIDLIST AsList(const std::vector<BYTE>& bytes) { return (LPCITEMIDLIST)bytes.data(); }

TEST(ShellPidl, ListsAreCopiedAppendedAndCutAtTheirLastId)
{
    std::vector<BYTE> Three = ListOf({"server", "share", "file.txt"}), One = ListOf({"only"});
    ShellPidlPath Path;
    // Appending to an empty path copies the list.
    ASSERT_EQ(Path.Append(AsList(Three)), S_OK);
    EXPECT_EQ(IdsOf(Path.List()), (std::vector<std::string>{"server", "share", "file.txt"}));
    const BYTE* Last3 = (const BYTE*)Path.Item();
    EXPECT_EQ(std::string((const char*)Last3 + 2, (size_t)(Last3[0] | Last3[1] << 8) - 2), "file.txt");
    ASSERT_EQ(Path.Append(AsList(One)), S_OK);
    EXPECT_EQ(IdsOf(Path.List()), (std::vector<std::string>{"server", "share", "file.txt", "only"}));
    EXPECT_EQ(Path.Append(AsList(ListOf({}))), E_INVALIDARG);
    EXPECT_EQ(Path.Append(NULL), E_INVALIDARG);

    LPITEMIDLIST Parent = NULL, Copy = NULL, Last = NULL;
    ASSERT_EQ(Path.CloneParent(&Parent), S_OK);
    EXPECT_EQ(IdsOf(Parent), (std::vector<std::string>{"server", "share", "file.txt"}));
    ASSERT_EQ(Path.CloneList(&Copy), S_OK);
    EXPECT_EQ(IdsOf(Copy), IdsOf(Path.List()));
    ASSERT_EQ(Path.ShellPidlItem::Clone(&Last), S_OK);
    EXPECT_EQ(IdsOf(Last), (std::vector<std::string>{"only"}));
    CoTaskMemFree(Parent);
    CoTaskMemFree(Copy);
    CoTaskMemFree(Last);

    // The parent of a one-id list is the terminator alone.
    ShellPidlPath Single;
    ASSERT_EQ(Single.SetFromList(AsList(One)), S_OK);
    ASSERT_EQ(Single.CloneParent(&Parent), S_OK);
    EXPECT_TRUE(IdsOf(Parent).empty());
    EXPECT_EQ(((const BYTE*)Parent)[0] | ((const BYTE*)Parent)[1], 0);
    CoTaskMemFree(Parent);

    Single.Free();
    EXPECT_EQ(Single.Item(), nullptr);
    EXPECT_EQ(Single.CloneList(&Copy), E_UNEXPECTED);
    EXPECT_EQ(Single.AssignList(4, NULL), E_INVALIDARG);
    ShellPidlItem None;
    EXPECT_EQ(None.Clone(&Last), E_UNEXPECTED);
    EXPECT_EQ(None.Set(NULL), E_INVALIDARG);
}

}  // namespace
