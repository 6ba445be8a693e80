/*
 * Looks property names up in the library's tables and back again: a name with an item class and
 * flags gives an id, and an id gives its name, value type and class. The tests call the lookup
 * functions directly and share no state. The last loop ties both directions together by sending
 * table names back through the class lookup.
 */
#include "support/records/itemhandle.h"
#include "support/records/lvxinfoblock.h"
#include "support/records/lvxpropids.h"

#include "testing/plvtest.h"

#include <string>

namespace {
class LvxPropIdsTest : public PlvRootTest {};

TEST_F(LvxPropIdsTest, NamesToIdsByClassAndMapping)
{
    struct Case {
        const WCHAR* Name;
        int Class;
        DWORD Flags;
        DWORD Id;
    };
    // The class picks between ids of one name: memberlength is 0x20000010 for a calendar and
    // 0xC0000010 for a bulletin board. A name without a match gives 0, or with LvxNamesStrict the
    // class bits plus 1, such as 0x10000001 for a user and plain 1 for a file version root, which
    // adds no bits.
    const Case Cases[] = {
        {u"Title", 0, 0, 0x2},
        {u"TITLE", 0, LvxNamesStrict, 1},
        {u"displayname", LvxAllClasses, LvxNamesStrict, 0x2},
        {u"displayname", ItemClassFile, LvxNamesStrict, 0x80000001},
        {u"file1_name", LvxAllClasses, 0, 0},
        {u"file1_name", ItemClassFile, LvxNamesStrict, 0x80000200},
        {u"lumavault_filename", ItemClassFile, 0, 0x80000200},
        {u"lumavault_filename", ItemClassFile, LvxNamesStrict, 0x80000001},
        {u"content_type", ItemClassFile, LvxNamesStrict, 0x80000004},
        {u"memberlength", ItemClassCalendar, 0, 0x20000010},
        {u"memberlength", ItemClassBulletinBoard, 0, 0xC0000010},
        {u"memberlength", ItemClassWorkspace, 0, 0x70000002},
        {u"memberlength", LvxAllClasses, 0, 0x40000010},
        {u"n_items", LvxAllClasses, 0, 0x40000010},
        {u"lockdiscovery", LvxAllClasses, 0, 0x80000800},
        {u"unknown", ItemClassFileVersionRoot, LvxNamesStrict, 1},
        {u"unknown", ItemClassFileVersionRoot, 0, 0},
        {u"unknown", ItemClassUser, LvxNamesStrict, 0x10000001},
        {u"year", ItemClassEvent, 0, 0x30000002},
        {u"year", ItemClassEvent, LvxNamesStrict, 0x30000001},
        {u"siteaccess", LvxAllClasses, 0, 0xE0000004},
        {u"change_access", ItemClassGroup, LvxNamesStrict, 0x90000002},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(LvxInfo_NameToBitsInClass(C.Name, C.Class, C.Flags), C.Id)
            << std::string(C.Name, C.Name + std::u16string(C.Name).size()) << " class " << C.Class;
    EXPECT_EQ(LvxInfo_NameToBits(u"modified_date"), 0x100u);
}

TEST_F(LvxPropIdsTest, IdsToNamesTypesAndClasses)
{
    EXPECT_EQ(std::u16string(LvxInfo_NameTable(0x80000200, 0)), u"lumavault_filename");
    EXPECT_EQ(std::u16string(LvxInfo_NameTable(0x80000200, LvxNamesShort)), u"document");
    EXPECT_EQ(std::u16string(LvxInfo_NameTable(0x80000200, LvxNamesUpload)), u"file1_name");
    // With both flags set the upload name wins over the short one.
    EXPECT_EQ(std::u16string(LvxInfo_NameTable(0x80000200, LvxNamesShort | LvxNamesUpload)), u"file1_name");
    EXPECT_EQ(std::u16string(LvxInfo_NameTable(0x30000080, LvxNamesShort)), u"repeat");
    EXPECT_EQ(std::u16string(LvxInfo_NameTable(0x2, LvxNamesUpload)), u"title");
    EXPECT_EQ(std::u16string(LvxInfo_NameOf(0x80000800)), u"locked_by");
    // Ids without a table name give an empty string, not null, so the result can go straight into
    // a string.
    EXPECT_EQ(std::u16string(LvxInfo_NameOf(0x1000)), u"");
    EXPECT_EQ(std::u16string(LvxInfo_NameOf(0x12345678)), u"");

    EXPECT_EQ(LvxInfo_PropertyType(0x800), LvxTypeAce);
    EXPECT_EQ(LvxInfo_PropertyType(0xE0000100), LvxTypeServerRecord);
    EXPECT_EQ(LvxInfo_PropertyType(0x12345678), LvxTypeBinary);
    // The top four bits carry the class: 8 is a file whatever the lower bits are, while 6 belongs
    // to no class and gives 0, as does an id without class bits.
    EXPECT_EQ(LvxInfo_ClassOfId(0x8FFFFFFF), ItemClassFile);
    EXPECT_EQ(LvxInfo_ClassOfId(0x7FFFFFFF), ItemClassWorkspace);
    EXPECT_EQ(LvxInfo_ClassOfId(0x60000002), 0);
    EXPECT_EQ(LvxInfo_ClassOfId(0x2), 0);
    EXPECT_EQ(LvxInfo_TypeBits(1, ItemClassMailMessage), 0xB0000001u);
    EXPECT_EQ(LvxInfo_TypeBits(1, ItemClassRendition), 1u);

    // Every name the table gives an id maps back to that id in the id's own class.
    for (DWORD Id : {0x4u, 0x10000100u, 0x30000040u, 0x80000010u, 0xA0000002u, 0xC0000002u, 0xE0000400u}) {
        EXPECT_EQ(LvxInfo_NameToBitsInClass(LvxInfo_NameOf(Id), LvxInfo_ClassOfId(Id), LvxNamesStrict), Id);
        EXPECT_EQ(LvxInfo_NameToBitsInClass(LvxInfo_NameOf(Id), LvxInfo_ClassOfId(Id), 0), Id);
    }
}
}
