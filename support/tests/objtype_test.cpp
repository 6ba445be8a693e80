// Object types as item types, and root paths.
#include "support/lvxobjtype.h"
#include "support/rootpath.h"

#include "testing/plvtest.h"

namespace {
TEST(ObjTypeTest, ObjectTypesMapToItemTypes)
{
    struct Case {
        int Object, Item;
    } Cases[] = {{0, 3},  {1, 2},  {2, 1},  {3, -1}, {4, 5},   {8, 14}, {10, 9}, {12, -1},
                 {14, 12}, {15, 11}, {17, 19}, {20, 22}, {21, -1}, {32, -1}, {33, 33}, {-4, -1}};
    for (const Case& C : Cases)
        EXPECT_EQ(LvxObjTypeToItemType(C.Object), C.Item) << C.Object;
}

TEST(ObjTypeTest, RootPathsAreDrivesServersAndTheBackslash)
{
    struct Case {
        const char16_t* Path;
        int Root;
    } Cases[] = {{u"\\", 1},           {u"C:\\", 1},         {u"C:\\a", 0},          {u"C:", 0},
                 {u"\\\\server\\", 1}, {u"\\\\server", 0},   {u"\\\\server\\share", 0}, {u"\\\\s\\", 0},
                 {u"", 0},             {u"\\\\ab\\", 1}};
    for (const Case& C : Cases)
        EXPECT_EQ(IsRootPath(C.Path), C.Root);
}
}
