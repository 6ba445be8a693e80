// The all-properties models: every property of one item as a flat list of
// named, labelled values, written as texts into the reader's output, or,
// in the packed form, into an item record that replaces the caller's.
#pragma once

#include "xml/itemprops.h"

struct LvxInfoEditor;
class XPLvLinkPropList;
class XPLvPropSchemaList;

class CItemPropsAll : public CItemProps {
public:
    // Value flags that travel with a value.
    static constexpr DWORD DateWithStamp = 0x20000;
    static constexpr DWORD IsoDate = 0x80000;
    static constexpr DWORD HttpDate = 0x100000;

    explicit CItemPropsAll(CXmlParser& owner);
    ~CItemPropsAll() override;

    int ReadPropertyElement(CSafeXmlDomElement& element, BOOL markOnly) override;
    // 0, or 24 when the escape decoding fails (nothing written then).
    int Commit() override;

    // A property known under two names; this class writes the first.
    virtual int AddAltNamedProperty(const WCHAR* name, const WCHAR* alternative, UINT label, const WCHAR* value,
                                    DWORD flags);
    virtual int AddProperty(const WCHAR* name, const WCHAR* value, DWORD flags);
    virtual int AddLabelledProperty(const WCHAR* name, UINT label, const WCHAR* value, DWORD flags);
    virtual int AddMultiProperty(const WCHAR* name, const WCHAR* const* values, int count);
    virtual int AddLabelledMultiProperty(const WCHAR* name, UINT label, const WCHAR* const* values, int count);
    virtual int FinishOutput() { return 0; }
    virtual int SetLockedBy(const WCHAR* name, const WCHAR* handleText, DWORD type, DWORD number);
    // The date as text in the scratch buffer ("" for a zero date); the
    // value's flags are added to *flags.
    virtual const WCHAR* FormatDate(const SYSTEMTIME& date, UINT label, DWORD* flags);

    // The module's label text, "" when it has none.
    static const WCHAR* LabelText(UINT label);

    DWORD LinksMode = 0;
    XPLvLinkPropList* LinkProps = NULL;
    // The definitions of the item's class from its SCHEMATA property.
    XPLvPropSchemaList* Schemata = NULL;
    LONG ServerReadOnly = -1;
    LONG AutoLogin = -1;
    WCHAR* SiteAccess = NULL;
    WCHAR* HttpProtocol = NULL;

protected:
    // Appends label (or name), name and the values to the reader's output
    // text: 0, or 1 when the block cannot grow.
    int WriteTexts(const WCHAR* label, const WCHAR* name, const WCHAR* const* values, int count, bool multi);

    WCHAR m_scratch[256] = {};

private:
    int ReadLinkProperty(CSafeXmlDomElement& element);
    const WCHAR* FormatOwnHandle();
    const WCHAR* FormatHandle(DWORD type, DWORD number);
    const WCHAR* FormatPair(const WCHAR* name, DWORD type, DWORD number);
    const WCHAR* FormatNumber(LONG number);
    void WriteDate(const WCHAR* name, UINT label, const SYSTEMTIME& date);
    void WriteParents();
    // False for a type the table does not know.
    bool WriteTypeProperties(DWORD type);
};

class CItemPropsAllAsLvxInfo : public CItemPropsAll {
public:
    // The cell holds the record the properties are packed into; NULL only
    // for the matched models' array mode.
    CItemPropsAllAsLvxInfo(CXmlParser& owner, HGLOBAL* outputCell);
    ~CItemPropsAllAsLvxInfo() override;

    int AddProperty(const WCHAR* name, const WCHAR* value, DWORD flags) override;
    int AddLabelledProperty(const WCHAR* name, UINT label, const WCHAR* value, DWORD flags) override;
    int AddMultiProperty(const WCHAR* name, const WCHAR* const* values, int count) override;
    int AddLabelledMultiProperty(const WCHAR* name, UINT label, const WCHAR* const* values, int count) override;
    // The edited record replaces the cell's: 0 in every case.
    int FinishOutput() override;
    int SetLockedBy(const WCHAR* name, const WCHAR* handleText, DWORD type, DWORD number) override;
    // getlastmodified in the HTTP form, every other date in ISO 8601.
    const WCHAR* FormatDate(const SYSTEMTIME& date, UINT label, DWORD* flags) override;
    // 0 set, 12 not.
    virtual int AddToInfo(LvxInfoEditor* editor, const WCHAR* name, int count, const WCHAR* const* values);

protected:
    bool OpenEditor();
    // The own handle with the item's title as the handle's text, as the
    // record of a listing has it.
    int AddOwnHandle(const WCHAR* handleText);

    HGLOBAL* m_outputCell;
    LvxInfoEditor* m_editor = NULL;
};
