// The namespace folder's members where its callers reach them: by their
// place in the interface's table, as the item views do; the folder is the
// double the other libraries' tests use in the namespace's place.
#include "support/moduleids.h"
#include "support/shell/kvtfolder.h"

#include "support/comptr.h"

#include "testing/plvtest.h"
#include "tests/tools/kvtfolderdouble.h"

#include <cstring>

namespace {

// The member at a slot of the folder's table (IUnknown's three first).
template <typename Fn> Fn Slot(ILvKvtFolder* folder, int slot) { return (Fn)(*(void***)folder)[slot]; }

TEST(KvtFolderTest, TheViewsMembersSitAtTheirSlots)
{
    KvtFolderDouble Double(true);
    KvtServerDouble Server;
    Double.FolderType = 1;
    Double.FolderHandle = 0x5F00AB12;
    Double.Server = &Server;
    Double.IdList = KvtTest_List({{4, 0, 'N', 'S'}});
    Double.ObjectList = {4, 0, 'I', 'D'};
    LvComPtr<ILvKvtFolder> Folder;
    ASSERT_EQ(Double.QueryInterface(IID_ILvKvtFolder, Folder.PutVoid()), S_OK);

    EXPECT_EQ(Slot<LONG (*)(ILvKvtFolder*)>(Folder.Get(), 20)(Folder.Get()), 1) << "the folder's type number";
    EXPECT_EQ(Slot<DWORD (*)(ILvKvtFolder*)>(Folder.Get(), 21)(Folder.Get()), 0x5F00AB12u) << "its handle number";

    LvComPtr<IDispatch> Held;
    auto GetServer = Slot<HRESULT (*)(ILvKvtFolder*, REFIID, void**)>(Folder.Get(), 29);
    ASSERT_EQ(GetServer(Folder.Get(), IID_IServer, Held.PutVoid()), S_OK);
    EXPECT_EQ(Held.Get(), &Server);
    Held.Reset();
    EXPECT_EQ(Server.Refs, 1u);

    typedef HRESULT (*ObjectIdList)(ILvKvtFolder*, HWND, LONG, DWORD, IDispatch*, LPITEMIDLIST*, LPITEMIDLIST*,
                                    LONG*);
    LPITEMIDLIST Relative = NULL, Absolute = NULL;
    LONG Status = -1;
    HWND Owner = (HWND)(UINT_PTR)0x1234;
    ASSERT_EQ(Slot<ObjectIdList>(Folder.Get(), 43)(Folder.Get(), Owner, 3, 77, &Server, &Relative, &Absolute, &Status),
              S_OK);
    EXPECT_EQ(KvtTest_ListBytes(Relative), KvtTest_List({{4, 0, 'I', 'D'}}));
    EXPECT_EQ(KvtTest_ListBytes(Absolute), KvtTest_List({{4, 0, 'N', 'S'}, {4, 0, 'I', 'D'}}));
    EXPECT_EQ(Status, 0);
    ASSERT_EQ(Double.ObjectQueries.size(), 1u);
    EXPECT_EQ(Double.ObjectQueries[0].Owner, Owner);
    EXPECT_EQ(Double.ObjectQueries[0].Type, 3);
    EXPECT_EQ(Double.ObjectQueries[0].Handle, 77u);
    EXPECT_EQ(Double.ObjectQueries[0].Server, &Server);
    CoTaskMemFree(Relative);
    CoTaskMemFree(Absolute);

    Folder.Reset();
    EXPECT_EQ(Double.Refs, 1u);
}

}  // namespace
