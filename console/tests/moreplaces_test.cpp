// The hits' naming texts: path-to-root entries as the item library
// formats them, the short form of names too long for the path budget,
// and titles and names that must stay one path component.
#include "console/moreplaces.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PathToRootTest, EntriesGiveHandlesTitlesAndTheOrphanFlag)
{
    // An entry reads <count|flag:handles>titles. "<2|0:Collection-41\Collection-97>A\B" has two
    // handles, the flag 0 and two titles; without the bar HasOrphanFlag is false and Orphan is 0.
    struct Case {
        const char16_t* Text;
        const char16_t* User;
        BOOL Parsed;
        BOOL HasFlag;
        // This is the flag after the user's own collection has been considered. A written 1
        // becomes 0 when the first title is exactly "Personal Collection for " and the user's
        // name, with or without folders below it.
        LONG Orphan;
        // The colon decides this, not the count: "<0|1>" has none and gives FALSE, while "<0:>"
        // gives TRUE with both paths empty.
        BOOL HasFolders;
        const char16_t* Handles;
        const char16_t* Titles;
    };
    const Case Cases[] = {
        {u"<2|0:Collection-41\\Collection-97>A\\B", u"alice", TRUE, TRUE, 0, TRUE, u"Collection-41\\Collection-97",
         u"A\\B"},
        {u"<2:Collection-41\\Collection-97>A\\B", u"alice", TRUE, FALSE, 0, TRUE, u"Collection-41\\Collection-97",
         u"A\\B"},
        {u"<1|1:Collection-7>Elsewhere", u"alice", TRUE, TRUE, 1, TRUE, u"Collection-7", u"Elsewhere"},
        {u"<1|3:Collection-7>Elsewhere", u"alice", TRUE, TRUE, 3, TRUE, u"Collection-7", u"Elsewhere"},
        // The user's own personal collection counts as rooted; another
        // user's, or a longer name, does not.
        {u"<1|1:Collection-9>Personal Collection for alice", u"alice", TRUE, TRUE, 0, TRUE, u"Collection-9",
         u"Personal Collection for alice"},
        {u"<2|1:Collection-9\\Collection-10>Personal Collection for alice\\Notes", u"alice", TRUE, TRUE, 0, TRUE,
         u"Collection-9\\Collection-10", u"Personal Collection for alice\\Notes"},
        {u"<1|1:Collection-9>Personal Collection for alice2", u"alice", TRUE, TRUE, 1, TRUE, u"Collection-9",
         u"Personal Collection for alice2"},
        {u"<1|1:Collection-9>Personal Collection for bob", u"alice", TRUE, TRUE, 1, TRUE, u"Collection-9",
         u"Personal Collection for bob"},
        // At the top: no folders.
        {u"<0|1>", u"alice", TRUE, TRUE, 1, FALSE, u"", u""},
        {u"<0:>", u"alice", TRUE, FALSE, 0, TRUE, u"", u""},
        // Not a path.
        {u"<2|0:Collection-41", u"alice", FALSE, FALSE, 0, FALSE, u"", u""},
        {u"", u"alice", FALSE, FALSE, 0, FALSE, u"", u""},
    };
    for (const Case& C : Cases) {
        PathToRootEntry Entry;
        std::u16string Text = C.Text;
        ASSERT_EQ(ParsePathToRoot(Text, C.User, Entry), C.Parsed) << std::string(Text.begin(), Text.end());
        // For a text that is not a path only the result is checked; the other columns of such a
        // case are fillers.
        if (!C.Parsed)
            continue;
        EXPECT_EQ(Entry.HasOrphanFlag, C.HasFlag);
        EXPECT_EQ(Entry.Orphan, C.Orphan) << std::string(Text.begin(), Text.end());
        EXPECT_EQ(Entry.HasFolders, C.HasFolders);
        EXPECT_EQ(Entry.HandlePath, C.Handles);
        EXPECT_EQ(Entry.TitlePath, C.Titles);
    }
}

TEST(MorePlacesNameTest, ShortFormKeepsHandleBeginningAndExtension)
{
    // With 150 characters the name is far over each limit below, so it always has to be shortened
    // or refused.
    const std::u16string Long(150, u'n');
    // With limit 30 there are 29 characters to use. For the .txt name that is 12 for
    // "[Document-7]", 12 of the name, 1 for "~" and 4 for the extension. A closing dot is dropped,
    // and a dot followed by a long tail is cut like the rest of the name, so both leave 16
    // characters.
    struct Case {
        LONG Limit;
        std::u16string Name;
        HRESULT Result;
        std::u16string Made;
    };
    // Limit 16 leaves 15 characters, but handle, "~" and ".txt" need 17. Limit 12 leaves 11, less
    // than the handle alone.
    const Case Cases[] = {
        {30, Long + u".txt", S_OK, u"[Document-7]" + Long.substr(0, 12) + u"~.txt"},
        {30, u"Report. jpg" + Long, S_OK, u"[Document-7]Report. jpgnnnnn~"},
        {30, Long + u".", S_OK, u"[Document-7]" + Long.substr(0, 16) + u"~"},
        // Not even the handle and the extension fit: unchanged.
        {16, Long + u".txt", HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE), Long + u".txt"},
        {12, Long, HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE), Long},
    };
    for (const Case& C : Cases) {
        // The name is changed in place, so each case works on a copy and keeps its original for
        // comparison.
        std::u16string Name = C.Name;
        EXPECT_EQ(MakeMorePlacesName(C.Limit, u"Document-7", Name), C.Result) << C.Limit;
        EXPECT_EQ(Name, C.Made) << C.Limit;
        if (C.Result == S_OK) {
            // The short form uses the budget up to its last character; a shorter result would have
            // cut more of the name than needed.
            EXPECT_EQ((LONG)Name.size(), C.Limit - 1);
        }
    }
}

TEST(CleanTitleTest, TitlesAndNamesStayOneComponent)
{
    // CleanTitle takes the bold tags and the outer spaces away before it replaces characters,
    // while CleanComponent only replaces. If nothing would be left, as with "<b></b>", the title
    // keeps the tags and gets underscores like the component.
    struct Case {
        const char16_t* In;
        const char16_t* Title;        // CleanTitle
        const char16_t* Component;    // CleanComponent
    };
    // "." and ".." stand for the folder itself and its parent, so their dots are replaced. "..."
    // and the dots in "..\x" are ordinary name characters and stay.
    const Case Cases[] = {
        {u"<b> Plan </b>", u"Plan", u"_b_ Plan __b_"},
        {u"<b></b>", u"_b___b_", u"_b___b_"},
        {u"A:B", u"A_B", u"A_B"},
        {u"..\\x", u".._x", u".._x"},
        {u"..", u"__", u"__"},
        {u".", u"_", u"_"},
        {u"...", u"...", u"..."},
        {u"a/b*c?d\"e<f>g|h", u"a_b_c_d_e_f_g_h", u"a_b_c_d_e_f_g_h"},
        {u"tab\there\x01", u"tab_here_", u"tab_here_"},
        {u"Report R&D ]]> end.txt", u"Report R&D ]]_ end.txt", u"Report R&D ]]_ end.txt"},
    };
    for (const Case& C : Cases) {
        std::u16string Title = C.In;
        CleanTitle(Title);
        EXPECT_EQ(Title, C.Title) << std::string(Title.begin(), Title.end());
        EXPECT_EQ(CleanComponent(C.In), C.Component);
    }
}

}
