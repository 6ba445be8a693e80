/*
 * Builds the text form of an item's path to the root. A component is filled from one XML element:
 * the title is unwrapped from its tag, stored, then made fit for a file name, and position 0 marks
 * the root. The list then orders its components by position and joins their handles and titles
 * into one text. Sorting has to come before formatting, because formatting takes the components in
 * slot order and looks only at slot 0 for the root.
 */
#include "xml/proppaths.h"

#include "xml/textcells.h"

#include <string>
#include <utility>

LVPropPathComponent::~LVPropPathComponent() { FreeGlobalText(&Title); }

// Titles change hands as pointers, so each block still has one owner to free it; handles are
// copied through a temporary, and a null handle arrives as empty text.
void LVPropPathComponent::SwapWith(LVPropPathComponent& other)
{
    std::swap(Orphan, other.Orphan);
    std::swap(Root, other.Root);
    std::swap(Position, other.Position);
    std::swap(Title, other.Title);
    WString Mine(Handle.GetText() != NULL ? Handle.GetText() : u"");
    Handle.Assign(other.Handle.GetText() != NULL ? other.Handle.GetText() : u"");
    other.Handle.Assign(Mine.GetText());
}

void LVPropPathComponent::UnwrapTaggedTitle(WString& title)
{
    const WCHAR* Text = title.GetText();
    int Length = title.GetLength();
    if (Text == NULL || Length < 2 || Text[0] != u'<' || Text[Length - 1] != u'>')
        return;
    int FirstClose = title.FindChar(u'>');
    const WCHAR* Last = wcsrchr(Text, u'<');
    int LastOpen = (int)(Last - Text);
    // The last "<" has to lie behind the first ">", so a lone "<b>" stays as it is.
    if (LastOpen <= FirstClose)
        return;
    // For "<b>Plans</b>" the first ">" is at 2 and the last "<" at 8, which gives A "b", B "Plans"
    // and C "/b", and so the title "`Plans`".
    std::u16string Whole(Text, (size_t)Length);
    std::u16string A = Whole.substr(1, (size_t)FirstClose - 1);
    std::u16string B = Whole.substr((size_t)FirstClose + 1, (size_t)(LastOpen - FirstClose - 1));
    std::u16string C = Whole.substr((size_t)LastOpen + 1, (size_t)(Length - LastOpen - 2));
    // The closing tag's name, without its slash, is looked for in the first tag.
    if (!C.empty() && C[0] == u'/')
        C.erase(0, 1);
    // A substring search lets an opening tag carry attributes: "font" is found in "font size=2".
    if (A.find(C) == std::u16string::npos)
        return;
    size_t First = B.find_first_not_of(u' ');
    size_t End = B.find_last_not_of(u' ');
    B = First == std::u16string::npos ? u"" : B.substr(First, End - First + 1);
    title.Assign((u"`" + B + u"`").c_str());
}

void LVPropPathComponent::CleanTitle(WCHAR* title)
{
    WCHAR* Last = NULL;
    for (WCHAR* C = title; *C != 0; C++) {
        if (*C < 0x20 || wcschr(u":\\/*?\"<>|", *C) != NULL)
            *C = u'^';
        Last = C;
    }
    if (Last != NULL && *Last == u'.')
        *Last = u'_';
}

int LVPropPathComponent::Read(CSafeXmlDomElement& element)
{
    WString PositionText;
    element.GetAttribute(Handle, u"handle");
    element.GetAttribute(PositionText, u"position");
    WString Text(element.GetText());
    if (!Text.IsEmpty())
        UnwrapTaggedTitle(Text);
    if (SetGlobalText(&Title, Text.GetText()) != 0)
        return 1;
    // This has to follow the unwrapping, since it turns angle brackets into "^"; the backquotes
    // pass through.
    CleanTitle(Title);
    Position = Text_ToLong(PositionText.GetText());
    Root = Position == 0;
    WString OrphanText;
    if (Root && element.GetAttribute(OrphanText, u"isOrphan"))
        Orphan = OrphanText.GetText() != NULL && wcscmp(OrphanText.GetText(), u"1") == 0;
    return 0;
}

void LVPropPathComponents::SortByPosition()
{
    int n = GetCount();
    auto Swap = [&](int a, int b) {
        if (a != b && m_slots[a] != NULL && m_slots[b] != NULL)
            m_slots[a]->SwapWith(*m_slots[b]);
    };
    // Puts a reversed chain right in one pass: with positions 2, 1, 0 the search for 0 starts at
    // slot 2 and swaps it with slot 0.
    for (int i = 0; i < n / 2; i++) {
        for (int j = n - 1 - i; j >= 0; j--) {
            if (m_slots[j] != NULL && m_slots[j]->Position == i) {
                Swap(j, i);
                break;
            }
        }
    }
    // Places what the first pass left. A position that no component has leaves its slot alone.
    for (int i = 0; i < n; i++) {
        if (m_slots[i] != NULL && m_slots[i]->Position == i)
            continue;
        for (int j = 0; j < n; j++) {
            if (m_slots[j] != NULL && m_slots[j]->Position == i) {
                Swap(j, i);
                break;
            }
        }
    }
}

int LVPropPathComponents::Format(WCHAR** value)
{
    WString Handles, Titles;
    Handles.Assign(u"");
    Titles.Assign(u"");
    int n = 0;
    for (int i = 0; i < m_capacity; i++) {
        LVPropPathComponent* Component = m_slots[i];
        if (Component == NULL)
            continue;
        n++;
        const WCHAR* Handle = Component->Handle.GetText() != NULL ? Component->Handle.GetText() : u"";
        // An empty handle or title adds no backslash, so the two joined lists can differ in their
        // number of parts.
        if (!Handles.IsEmpty() && *Handle != 0)
            Handles.Append(u"\\");
        Handles.Append(Handle);
        const WCHAR* Title = Component->Title != NULL ? Component->Title : u"";
        if (!Titles.IsEmpty() && *Title != 0)
            Titles.Append(u"\\");
        Titles.Append(Title);
    }
    WString Text;
    // Two components with handles A and B and titles X and Y give "<2|0:A\B>X\Y" under a root that
    // is no orphan, else "<2:A\B>X\Y".
    LVPropPathComponent* First = m_capacity > 0 ? m_slots[0] : NULL;
    int Made = First != NULL && First->Root
                   ? Text.Format(u"<%d|%d:%s>%s", n, First->Orphan ? 1 : 0, Handles.GetText(), Titles.GetText())
                   : Text.Format(u"<%d:%s>%s", n, Handles.GetText(), Titles.GetText());
    if (!Made)
        return 1;
    return ReplaceGlobalText(value, Text.GetText()) ? 0 : 1;
}
