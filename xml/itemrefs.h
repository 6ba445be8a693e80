// References to other items (an LVREF element: handle attribute, display
// and user name) and the lists of (type, handle number) pairs that name an
// item's parents.
#pragma once

#include "xml/domaccess.h"
#include "support/objlist.h"

struct LvxItemInfoHeader;
class CItemProps;
class CItemPropsAll;

class LvxItemHandles {
public:
    LvxItemHandles() = default;
    LvxItemHandles(const LvxItemHandles&) = delete;
    LvxItemHandles& operator=(const LvxItemHandles&) = delete;
    ~LvxItemHandles();

    // 1 with the slot when the pair is present.
    int Find(DWORD type, DWORD number, DWORD* index) const;
    // 1 when the pair is present afterwards (it becomes current).
    virtual int Add(DWORD type, DWORD number);
    virtual int Remove(DWORD type, DWORD number);
    virtual void RemoveAll(BOOL free);
    virtual int Reserve(DWORD capacity);
    virtual int CopyTo(LvxItemHandles& target) const;

    DWORD Count() const { return m_count; }
    DWORD TypeAt(DWORD i) const { return m_types[i]; }
    DWORD NumberAt(DWORD i) const { return m_numbers[i]; }
    DWORD Current() const { return m_current; }

protected:
    DWORD m_capacity = 0;
    DWORD m_count = 0;
    DWORD* m_types = NULL;
    DWORD* m_numbers = NULL;
    DWORD m_current = 0;
};

// With a name (a text cell) per pair.
class LvxItemHandles2 : public LvxItemHandles {
public:
    LvxItemHandles2() = default;
    ~LvxItemHandles2();

    int Remove(DWORD type, DWORD number) override;
    void RemoveAll(BOOL free) override;
    int Reserve(DWORD capacity) override;
    virtual int CopyWithNamesTo(LvxItemHandles2& target) const;

    // The current entry's name; NULL leaves it (1); 0 when the copy fails.
    int SetCurrentName(const WCHAR* name);
    WCHAR* NameAt(DWORD i) const { return m_names[i]; }
    WCHAR** NameCell(DWORD i) { return &m_names[i]; }

protected:
    WCHAR** m_names = NULL;
};

// The parents of a property model.
class XPParentHandleList : public LvxItemHandles2 {
public:
    // Decodes the names' backslash escapes once: 1, or 0 at the first failure.
    int DecodeNames(const CItemProps& owner);

    bool NamesDecoded = false;
};

class XPLvRef {
public:
    XPLvRef() = default;
    XPLvRef(const XPLvRef&) = delete;
    XPLvRef& operator=(const XPLvRef&) = delete;
    virtual ~XPLvRef();

    // 0 read, 1 memory, 12 the element is no LVREF.
    virtual int ReadElement(CSafeXmlDomElement& element);
    // The first child element this reference reads (other than 12), else 12.
    virtual int ReadFirstChild(CSafeXmlDomElement& element);

    DWORD Present = 0;
    DWORD ItemType = 0;
    DWORD HandleNumber = 0;
    WCHAR* HandleText = NULL;
    WCHAR* DisplayName = NULL;
    WCHAR* UserName = NULL;
};

// Rebuilds the handle text from type and number ("%s-%u", the class name
// alone for number 0; none for types 0 and 16).
void XPLvRef_MakeHandleText(XPLvRef& reference);
// The display name "[None]" of the module's strings.
void XPLvRef_SetNoneDisplayName(XPLvRef& reference);

// An attachment of a mail message: its display name carries its kind.
class XPLvRefAttach : public XPLvRef {
public:
    int ReadElement(CSafeXmlDomElement& element) override;

    int AttachType = 0;
};

// One entry of a classification data list.
class XPLvRefCDL : public XPLvRef {
public:
    // Appends the entry's classification element, its texts escaped.
    int AppendXml(WCHAR** text);

    WString ClassificationName;
};

class XPLvRefList : public CppObjList<XPLvRef> {
public:
    // Header entries of the references: the property bit, count and array.
    int ExportEntries(LvxItemInfoHeader& header, DWORD bit, DWORD& count, struct LvxHandleEntry*& entries);
    // One "title (handle)" text per reference, to the model under the name.
    int FormatDisplay(CItemPropsAll& model, const WCHAR* name, UINT label) const;
};

class XPChildHandleList : public XPLvRefList {
public:
    int ExportEntries(LvxItemInfoHeader& header);
    // One record per child, its parent the owner item: 17 for no children.
    int EmitChildRecords(CItemProps& owner);
};

class XPSubscriptionList : public XPLvRefList {
public:
    int ExportEntries(LvxItemInfoHeader& header);
};

// One access-control entry: the principal's reference and the rights.
class XPLvACE : public XPLvRef {
public:
    // 0 read, 12 the element is no ACE.
    int ReadElement(CSafeXmlDomElement& element) override;

    DWORD Grant = 0;
};

class XPLvACEList : public CppObjList<XPLvACE> {
public:
    // One "\"name\"(handle): rights" text per entry, to the model as "acl".
    int FormatDisplay(CItemPropsAll& model) const;
    int ExportEntries(LvxItemInfoHeader& header);
};
