// The display texts of the element lists, handed to the all-properties
// model's output operations.
#include "xml/customprops.h"
#include "xml/itempropsall.h"
#include "xml/itemrefs.h"

#include "support/records/itemhandle.h"

#include <vector>

namespace {
// "%s-%u" of the class name and number, the number as it stands.
WString HandleText(DWORD type, DWORD number)
{
    WCHAR Text[96];
    LVXITEM_NumericHandleOfCustomClass((int)type, number).Format(Text, NULL, 96);
    return WString(Text);
}

const WCHAR* TextOf(const WString& text) { return text.GetText() != NULL ? text.GetText() : u""; }

std::vector<const WCHAR*> Pointers(const std::vector<WString>& texts)
{
    // The pointers lead into texts, so the vector must be complete before this call and must
    // outlive the result.
    std::vector<const WCHAR*> Out;
    for (const WString& Text : texts)
        Out.push_back(TextOf(Text));
    return Out;
}
}

int XPLvRefList::FormatDisplay(CItemPropsAll& model, const WCHAR* name, UINT label) const
{
    std::vector<WString> Texts;
    for (int i = 0; i < GetCapacity(); i++) {
        XPLvRef* Reference = NULL;
        if (GetAt(i, &Reference) != S_OK)
            continue;
        WString Text;
        // The temporary made by HandleText lives until the end of this statement, so its
        // characters are still there while Format reads them.
        Text.Format(u"%s (%s)", Reference->DisplayName != NULL ? Reference->DisplayName : u"",
                    TextOf(HandleText(Reference->ItemType, Reference->HandleNumber)));
        Texts.push_back(std::move(Text));
    }
    std::vector<const WCHAR*> Values = Pointers(Texts);
    return model.AddLabelledMultiProperty(name, label, Values.data(), (int)Values.size());
}

int XPLvACEList::FormatDisplay(CItemPropsAll& model) const
{
    // The position in this table is the bit number in Grant, so the order and the nine entries
    // must stay in step with the loop below.
    static const UINT Words[] = {9726, 9727, 9728, 9738, 9739, 9740, 9741, 9742, 9743};
    std::vector<WString> Texts;
    for (int i = 0; i < GetCapacity(); i++) {
        XPLvACE* Ace = NULL;
        if (GetAt(i, &Ace) != S_OK)
            continue;
        WString Text;
        Text.Format(u"\"%s\"(%s):", Ace->DisplayName != NULL ? Ace->DisplayName : u"",
                    TextOf(HandleText(Ace->ItemType, Ace->HandleNumber)));
        for (int Bit = 0; Bit < 9; Bit++) {
            // A Grant of 5 has bits 0 and 2 set and appends the labels 9726 and 9728 in that
            // order. Bits above 8 add nothing.
            if (Ace->Grant & (1u << Bit))
                Text.Append(CItemPropsAll::LabelText(Words[Bit]));
        }
        Texts.push_back(std::move(Text));
    }
    std::vector<const WCHAR*> Values = Pointers(Texts);
    return model.AddLabelledMultiProperty(u"acl", 9707, Values.data(), (int)Values.size());
}

int XPCustomPropList::FormatDisplay(CItemPropsAll& model) const
{
    for (int i = 0; i < m_capacity; i++) {
        XPCustomProp* Property = m_slots[i];
        if (Property == NULL || Property->Name == NULL)
            continue;
        // The one extra empty text keeps Values[0] valid for a property without values, which then
        // shows as an empty text. CollectTexts overwrites the places before it, and the count
        // given to AddMultiProperty leaves it out.
        std::vector<const WCHAR*> Values(Property->GetCount() + 1, u"");
        Property->CollectTexts(Values.data());
        if (Property->MultiValued)
            model.AddMultiProperty(Property->Name, Values.data(), Property->GetCount());
        else
            model.AddProperty(Property->Name, Values[0], 0);
    }
    return 0;
}
