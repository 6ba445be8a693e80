// The requests' small types: the global block holder, link names and the
// UTF-8 forms of a text made again.
#include "gateway/content/contentobject.h"
#include "gateway/base/globalbuffer.h"
#include "gateway/base/linkname.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks that ownership of a global memory block moves into and out of its holder, and that a
// dotted name splits into link and attribute alike in narrow and wide text. The two tests share no
// state; the second sends one table of names through both overloads.
TEST(GlobalBufferTest, TheHolderOwnsExactlyOneBlock)
{
    GlobalBuffer Buffer;
    EXPECT_EQ(Buffer.Block, nullptr);
    HGLOBAL Block = GlobalAlloc(GMEM_FIXED, 16);
    DWORD Size = 16;
    Buffer.Attach(Block, Size);
    EXPECT_EQ(Block, nullptr);
    EXPECT_EQ(Size, 0u);
    EXPECT_EQ(Buffer.Size, 16u);
    // A second block replaces the first, which is freed (ASan sees a leak otherwise).
    HGLOBAL Second = GlobalAlloc(GMEM_FIXED, 8);
    // Attach nulls the handle it is passed, so this copy is what the held block can still be
    // compared with.
    HGLOBAL Given = Second;
    DWORD SecondSize = 8;
    Buffer.Attach(Second, SecondSize);
    EXPECT_EQ(Buffer.Block, Given);
    HGLOBAL Out = NULL;
    DWORD OutSize = 0;
    Buffer.Detach(&Out, &OutSize);
    EXPECT_EQ(Out, Given);
    EXPECT_EQ(OutSize, 8u);
    EXPECT_EQ(Buffer.Block, nullptr);
    EXPECT_EQ(Buffer.Size, 0u);
    GlobalFree(Out);
    // Detach left the holder empty, so this must not free again the block just released through
    // Out.
    Buffer.Free();
}

// The prefix must match with its dot, so links.parent is refused and both outputs keep their "-".
// The split falls at the first dot after the prefix: link.a.b.c gives a and b.c. Without a second
// dot the attribute is source.
TEST(LinkNameTest, NameAndAttribute)
{
    const struct {
        const char* Name;
        BOOL Split;
        const char* Link;
        const char* Attribute;
    } Cases[] = {
        {"link.parent.target", TRUE, "parent", "target"},
        {"link.children", TRUE, "children", "source"},
        {"link.a.b.c", TRUE, "a", "b.c"},
        {"link.", TRUE, "", "source"},
        {"links.parent", FALSE, "-", "-"},
        {"title", FALSE, "-", "-"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        std::string Link = "-", Attribute = "-";
        EXPECT_EQ(LinkName_Split(Case.Name, Link, Attribute), Case.Split);
        EXPECT_EQ(Link, Case.Link);
        EXPECT_EQ(Attribute, Case.Attribute);
        std::u16string Wide(Case.Name, Case.Name + strlen(Case.Name));
        WString WideLink, WideAttribute;
        WideLink.Assign(u"-");
        WideAttribute.Assign(u"-");
        EXPECT_EQ(LinkName_Split(Wide.c_str(), WideLink, WideAttribute), Case.Split);
        // The name "link." gives an empty link, and the check does not rely on what GetText
        // returns for an empty text.
        EXPECT_EQ(std::u16string(WideLink.IsEmpty() ? u"" : WideLink.GetText()),
                  std::u16string(Case.Link, Case.Link + strlen(Case.Link)));
        EXPECT_EQ(std::u16string(WideAttribute.GetText()),
                  std::u16string(Case.Attribute, Case.Attribute + strlen(Case.Attribute)));
    }
}

}  // namespace
