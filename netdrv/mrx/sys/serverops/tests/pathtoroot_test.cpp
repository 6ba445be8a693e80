// Paths to the root as the server lists them: the first path that begins
// at the wanted handle, root first, and the joined file-system path.
#include "pathtoroot.h"

#include "testing/plvtest.h"

#include <string>
#include <vector>

namespace {

// Builds one lvref element of a server reply. An empty handle leaves the handle attribute out
// altogether and writes a kind attribute instead, which is how the cases below get an element the
// parser has to stop at. A negative Position or Orphan leaves its attribute out too, so the
// defaults show what the parser fills in: 0xFFFF for the position and 0 for the orphan mark.
std::string Ref(const std::string& Handle, const std::string& Name, int Position = -1, int Orphan = -1)
{
    std::string Text = Handle.empty() ? "<lvref kind=\"folder\"" : "<lvref handle=\"" + Handle + "\"";
    if (Position >= 0)
        Text += " position=\"" + std::to_string(Position) + "\"";
    if (Orphan >= 0)
        Text += " isOrphan=\"" + std::to_string(Orphan) + "\"";
    return Text + "><displayname><![CDATA[" + Name + "]]></displayname></lvref>";
}

std::string Path(const std::string& Refs) { return "<path_to_root>" + Refs + "</path_to_root>"; }

// Plain copy of a parsed reference, so that whole lists can be compared with the defaulted
// equality and printed through the stream operator when they differ.
struct Element {
    std::string Handle;
    std::string Name;
    USHORT Position;
    USHORT Orphan;
    bool operator==(const Element&) const = default;
};

std::ostream& operator<<(std::ostream& Out, const Element& E)
{
    return Out << "{" << E.Handle << ", " << E.Name << ", " << E.Position << ", " << E.Orphan << "}";
}

// Copies the parsed list out. A null list gives an empty vector, so failing cases can be compared
// with an empty Want like the others.
std::vector<Element> Elements(PtrVector* List)
{
    std::vector<Element> Out;
    for (LONG I = 0; List != nullptr && I < List->Count; I++) {
        auto* R = (PlvObjectRef*)List->Items[I];
        // The texts are packed behind the fixed head, name and handle together, with no terminator
        // or padding counted in TotalLength.
        EXPECT_EQ(PLV_OBJECT_REF_HEAD + R->DisplayName.Length + R->Handle.Length, R->TotalLength);
        ANSI_STRING H, N;
        PackedString_GetAnsi(&H, &R->Handle, PlvObjectRef_Texts(R));
        PackedString_GetAnsi(&N, &R->DisplayName, PlvObjectRef_Texts(R));
        Out.push_back({std::string(H.Buffer, H.Length), std::string(N.Buffer, N.Length), R->Position, R->Orphan});
    }
    return Out;
}

}  // namespace

TEST(PathToRootTest, FirstAcceptedPathRootFirst)
{
    // Each path is written from the object up to the root, as the server sends it; the expected
    // lists are the other way round, with Collection-1 first.
    const std::string ViaA = Path(Ref("Collection-12", "A", 1) + Ref("Collection-1", "Root", 0));
    const std::string ViaB = Path(Ref("Collection-14", "B", 1, 1) + Ref("Collection-1", "Root", 0));
    std::string Sixteen, Seventeen;
    // Sixteen paths from Collection-12 fill the limit, so the path from Collection-14 is the
    // seventeenth. Asking for Collection-14 then finds nothing, though the text holds it.
    for (int I = 0; I < 16; I++)
        Sixteen += ViaA;
    Seventeen = Sixteen + ViaB;
    // Two failures are kept apart: STATUS_NO_SUCH_FILE when there are paths but none begins at the
    // wanted handle, and STATUS_OBJECT_NAME_NOT_FOUND when no path yields a first element.
    struct Case {
        const char* What;
        std::string Text;
        const char* First;
        NTSTATUS Status;
        std::vector<Element> Want;
    } Cases[] = {
        {"any path: the first", ViaA + ViaB, nullptr, STATUS_SUCCESS,
         {{"Collection-1", "Root", 0, 0}, {"Collection-12", "A", 1, 0}}},
        {"the path from the wanted handle", ViaA + ViaB, "Collection-14", STATUS_SUCCESS,
         {{"Collection-1", "Root", 0, 0}, {"Collection-14", "B", 1, 1}}},
        {"handles compared exactly", ViaA, "collection-12", STATUS_NO_SUCH_FILE, {}},
        {"no position", Path(Ref("Collection-12", "A")), nullptr, STATUS_SUCCESS, {{"Collection-12", "A", 0xFFFF, 0}}},
        {"a later element without handle ends the path",
         Path(Ref("Collection-12", "A", 1) + Ref("", "X") + Ref("Collection-1", "Root", 0)), nullptr, STATUS_SUCCESS,
         {{"Collection-12", "A", 1, 0}}},
        {"the first element without handle", Path(Ref("", "X") + Ref("Collection-1", "Root")), nullptr,
         STATUS_OBJECT_NAME_NOT_FOUND, {}},
        {"a path without elements", Path(""), nullptr, STATUS_OBJECT_NAME_NOT_FOUND, {}},
        {"no path at all", "<other/>", nullptr, STATUS_OBJECT_NAME_NOT_FOUND, {}},
        {"at most sixteen paths", Seventeen, "Collection-14", STATUS_NO_SUCH_FILE, {}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        ANSI_STRING First;
        if (C.First != nullptr)
            RtlInitAnsiString(&First, C.First);
        // Starts null, so the check below proves that a failed parse hands out no list.
        PtrVector* List = nullptr;
        EXPECT_EQ(C.Status, PlvPathToRoot_Parse(C.Text.data(), C.Text.data() + C.Text.size(),
                                                C.First != nullptr ? &First : nullptr, &List));
        EXPECT_EQ(C.Want, Elements(List));
        EXPECT_EQ(C.Status == STATUS_SUCCESS, List != nullptr);
        PtrVector_Delete(&List);
    }
}

// The list is given root first, and the join keeps that order, putting a backslash before each
// name. The colon, which a file name may not hold, becomes a caret: "A:B" comes out as "A^B".
TEST(PathToRootTest, JoinMakesValidFileNames)
{
    PtrVector* List = PtrVector_New();
    for (const char* Name : {"Root", "A:B", "Q1"}) {
        ANSI_STRING N, H;
        RtlInitAnsiString(&N, Name);
        RtlInitAnsiString(&H, "Collection-1");
        ASSERT_EQ(STATUS_SUCCESS, PlvLvref_AddToList(List, &N, &H, 0, 0));
    }
    UString Out{};
    ASSERT_EQ(STATUS_SUCCESS, PlvPathToRoot_Join(List, &Out));
    // Length counts bytes, so half of it is the number of UTF-16 characters.
    EXPECT_EQ(u"\\Root\\A^B\\Q1", std::u16string(Out.Buffer, Out.Length / 2));
    AString_Free(&Out);
    PtrVector_Delete(&List);
    EXPECT_EQ(STATUS_INVALID_PARAMETER, PlvPathToRoot_Join(nullptr, &Out));
}
