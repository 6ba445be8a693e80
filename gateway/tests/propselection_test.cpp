// Selection words to element lists: the group from the word or given, the
// group's own order, the memberlength element written once per text.
#include "gateway/objects/propselection.h"

#include "testing/plvtest.h"

#include <string>
#include <vector>

namespace {

// Feeds selection words to PropSelection_Append and compares the elements it adds to a string. A
// word carries property bits and, in its top four bits, a group; the group argument either names
// another group or, as PropSelection_OwnGroup, leaves the word's own in force. The words of one
// case go into the same string in turn, which matters because the text already there decides
// whether memberlength is written again.
struct Selection {
    DWORD Word;
    DWORD Group;
};

struct SelectionCase {
    const char* Name;
    std::vector<Selection> Words;
    std::vector<const char*> Elements;
};

// Writes the expected text without calling PropSelection_Element, so the element format is checked
// as well.
std::string ElementsOf(const std::vector<const char*>& names)
{
    std::string Out;
    for (const char* Name : names)
        Out += std::string("<") + Name + "/>\r\n";
    return Out;
}

}  // namespace

TEST(PropSelectionTest, WordsGiveTheirGroupsElementsInTableOrder)
{
    const DWORD Own = PropSelection_OwnGroup;
    // Not every bit yields an element: 0x0FFFFFFF sets 28 bits but gives the 16 names of group 0,
    // and bit 0x1 alone gives none. The group decides what a bit means: 0x80000006 is document and
    // content_type in its own group, but displayname and summary in group 0.
    const SelectionCase Cases[] = {
        {"a zero word", {{0, Own}, {0, 0x80000000}}, {}},
        {"the custom-properties bit alone", {{0x1, Own}, {0x1, 0}}, {}},
        {"the word's own group", {{0x80000006, Own}}, {"document", "content_type"}},
        {"an explicit group over the word's", {{0x80000006, 0}}, {"displayname", "summary"}},
        {"table order, not bit order", {{0x40200, 0}}, {"expiration_date", "modified_by"}},
        {"group 0 whole",
         {{0x0FFFFFFF, Own}},
         {"displayname", "summary", "description", "keywords", "handle", "entityowner", "creationdate",
          "getlastmodified", "expiration_date", "modified_by", "parents", "private", "client_data", "acl", "isRecord",
          "readyForDeclare"}},
        {"user objects",
         {{0x100007FE, Own}},
         {"first_name", "last_name", "email", "mailstop", "phone", "use_upload_helper", "username", "password",
          "last_login", "homepage"}},
        {"documents in their order",
         {{0x1DDE, 0x80000000}},
         {"document", "content_type", "author", "max_versions", "highest_version_used", "isInteract", "lockdiscovery",
          "getcontentlength", "abstract", "file1_comment"}},
        {"calendar entries",
         {{0x300001FE, Own}},
         {"__year__", "__month__", "__day__", "__start__", "__end__", "__num_repeat__", "__repeat__", "has_time"}},
        {"one memberlength for collection and bulletin board",
         {{0x10, 0x40000000}, {0x10, 0xC0000000}},
         {"memberlength"}},
        {"memberlength after other elements, then skipped",
         {{0x1E, 0x40000000}, {0x12, 0x20000000}, {0x2, 0x70000000}},
         {"logo", "bg_image", "sort_order", "memberlength", "default_scale"}},
        {"small groups",
         {{0x90000002, Own}, {0xA0000002, Own}, {0xC0000002, Own}, {0xE0000410, Own}},
         {"change_access", "url", "expire", "schemata", "linkschema"}},
        {"groups without properties",
         {{0x5FFFFFFF, Own}, {0x6FFFFFFF, Own}, {0xBFFFFFFF, Own}, {0xDFFFFFFF, Own}, {0xFFFFFFFF, Own}},
         {}},
        {"bits the group does not have", {{0x90000004, Own}, {0xE0000002, Own}}, {}},
    };
    for (const SelectionCase& Case : Cases) {
        std::string Out;
        for (const Selection& S : Case.Words)
            PropSelection_Append(S.Word, Out, S.Group);
        EXPECT_EQ(Out, ElementsOf(Case.Elements)) << Case.Name;
    }
}

TEST(PropSelectionTest, MemberLengthIsFoundOnlyAsAnElement)
{
    // The name must stand as an element: the bare word in the last row is not found.
    const struct {
        const char* Text;
        bool Found;
    } Cases[] = {
        {"", false},
        {"<memberlength/>\r\n", true},
        {"<logo/>\r\n<memberlength/>\r\n", true},
        // The first occurrence decides.
        {"<memberlength_x/>\r\n<memberlength/>\r\n", false},
        {"memberlength", false},
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(PropSelection_HasMemberLength(Case.Text), Case.Found) << Case.Text;
    std::string Out = "<memberlength_x/>\r\n";
    // The similar name does not count as memberlength, so bit 0x10 of group 0x40000000 still adds
    // the element.
    PropSelection_Append(0x10, Out, 0x40000000);
    EXPECT_EQ(Out, "<memberlength_x/>\r\n<memberlength/>\r\n");
    // The line break is part of the element, so elements can be joined without a separator.
    EXPECT_EQ(PropSelection_Element("acl"), "<acl/>\r\n");
}
