// Object types as item types, and root paths.
#include "support/records/lvxobjtype.h"
#include "support/rootpath.h"

#include "testing/plvtest.h"

namespace {
TEST(ObjTypeTest, ObjectTypesMapToItemTypes)
{
    // Pairs of an object type and the item type expected for it; -1 stands for no counterpart, as
    // with 12 or the negative -4.
    struct Case {
        int Object, Item;
    } Cases[] = {{0, 3},  {1, 2},  {2, 1},  {3, -1}, {4, 5},   {8, 14}, {10, 9}, {12, -1},
                 {14, 12}, {15, 11}, {17, 19}, {20, 22}, {21, -1}, {32, -1}, {33, 33}, {-4, -1}};
    for (const Case& C : Cases)
        EXPECT_EQ(LvxObjTypeToItemType(C.Object), C.Item) << C.Object;
}

TEST(ObjTypeTest, ItemTypesMapToObjectTypesAndBack)
{
    // Item types 3 and 4 both give object type 0, and 0 leads back to 3 alone. That is why 4 is
    // left out of the way back, along with the rows whose answer is -1.
    struct Case {
        int Item, Object;
    } Cases[] = {{1, 2},   {2, 1},   {3, 0},   {4, 0},   {9, 10},  {11, 15}, {12, 14}, {14, 8},
                 {15, 9},  {16, -1}, {17, -1}, {18, 16}, {22, 20}, {40, 40}, {0, -1},  {23, -1}, {-2, -1}};
    for (const Case& C : Cases) {
        EXPECT_EQ(LvItemTypeToObjType(C.Item), C.Object) << C.Item;
        // Every type but the document taken at a version comes back.
        if (C.Object >= 0 && C.Item != 4) {
            EXPECT_EQ(LvxObjTypeToItemType(C.Object), C.Item) << C.Item;
        }
    }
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
