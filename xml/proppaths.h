// Chains of collections from an item up to the root, as the server reports
// them in paths_to_root, and their text form: "<n|orphan:H>T" when the
// first component is the root, else "<n:H>T", H the handles and T the
// titles joined by backslashes.
#pragma once

#include "xml/domaccess.h"
#include "support/objlist.h"

class LVPropPathComponent {
public:
    LVPropPathComponent() = default;
    LVPropPathComponent(const LVPropPathComponent&) = delete;
    LVPropPathComponent& operator=(const LVPropPathComponent&) = delete;
    ~LVPropPathComponent();

    // Fills the component from one LVREF element: 0, or 1 when the title
    // cannot be stored.
    int Read(CSafeXmlDomElement& element);
    void SwapWith(LVPropPathComponent& other);
    // The title as a file-name part.
    static void CleanTitle(WCHAR* title);
    // "<tag>text</tag>" as "`text`" when the closing name lies in the opening one.
    static void UnwrapTaggedTitle(WString& title);

    bool Orphan = false;
    bool Root = false;
    LONG Position = 0;
    WString Handle;
    WCHAR* Title = NULL;
};

class LVPropPathComponents : public CppObjList<LVPropPathComponent> {
public:
    void SortByPosition();
    // 0 with the text in *value (a new block replacing the old), 1 when
    // formatting fails.
    int Format(WCHAR** value);
    LVPropPathComponent* At(int slot) const { return m_slots[slot]; }
};
