// The property model of one server item, read from one RESPONSE of a
// multistatus reply: the vocabulary of the server's property elements
// (which field each fills, its conversion, which item types may carry it
// and the record's name bit it stands for) and the per-element hooks. The
// subclasses decide what a commit writes.
#pragma once

#include "xml/customprops.h"
#include "xml/itemrefs.h"

class CXmlParser;
class XPLvDomainList;

// Whether item texts keep their markup (the module's "ShowHtmlTags"),
// read once when the module is loaded.
extern DWORD XmlKit_ShowHtmlTags;

class CItemProps {
public:
    // Rows of the text vocabulary.
    enum TextRow {
        TextDisplayName, TextSummary, TextDescription, TextKeywords, TextDocument, TextContentType, TextAuthor,
        TextAbstract, TextSortOrder, TextLogo, TextBgImage, TextComment, TextUrl, TextExpire, TextFirstName,
        TextLastName, TextEmail, TextMailstop, TextPhone, TextUseUploadHelper, TextUserName, TextPassword,
        TextLastLogin, TextHomepage, TextRmRole, TextRows
    };
    enum NumberRow {
        NumberMemberLength, NumberMaxVersions, NumberHighestVersion, NumberVersion, NumberDefaultScale,
        NumberChangeAccess, NumberYear, NumberMonth, NumberDay, NumberStart, NumberEnd, NumberNumRepeat,
        NumberRepeat, NumberHasTime, NumberIsInteract, NumberIsRecord, NumberDeclareReady, NumberCanDeclare,
        NumberRows
    };
    enum DateRow { DateCreation, DateLastModified, DateExpiration, DateRows };
    enum RefRow { RefHandle, RefOwner, RefModifiedBy, RefLockOwner, RefRows };
    // A hook that declines: the row's default reading applies.
    static constexpr int Declined = 17;

    explicit CItemProps(CXmlParser& owner);
    CItemProps(const CItemProps&) = delete;
    CItemProps& operator=(const CItemProps&) = delete;
    virtual ~CItemProps();

    virtual int ReadDisplayNameOrDocument(int row, CSafeXmlDomElement& element) { return Declined; }
    virtual int ReadComment(int row, CSafeXmlDomElement& element) { return Declined; }
    virtual int ReadValueTextAlt(int row, CSafeXmlDomElement& element) { return ReadValueText(row, element); }
    virtual int ReadValueText(int row, CSafeXmlDomElement& element);
    virtual int ReadRepeat(int row, CSafeXmlDomElement& element);
    virtual int ReadRmRole(int row, CSafeXmlDomElement& element);
    virtual int ReadLastModified(int row, CSafeXmlDomElement& element);
    virtual int ReadParents(int row, CSafeXmlDomElement& element);
    virtual int ReadChildren(int row, CSafeXmlDomElement& element);
    virtual int ReadHandle(int row, CSafeXmlDomElement& element) { return Declined; }
    virtual int ReadLockDiscovery(int row, CSafeXmlDomElement& element);
    virtual int ReadSubscriptions(int row, CSafeXmlDomElement& element);
    virtual int ReadAcl(int row, CSafeXmlDomElement& element);
    virtual int ReadMailMessageTree(int row, CSafeXmlDomElement& element);
    virtual int ReadDocumentTree(int row, CSafeXmlDomElement& element);
    virtual int ReadClassificationList(int row, CSafeXmlDomElement& element);
    virtual int Commit() { return 0; }
    virtual int WriteContainerRecord(DWORD type, DWORD number, DWORD flag) { return 0; }
    virtual int CommitChildren() { return 0; }
    // 1 done or nothing to do, 3 no converter, or the caller's failure result.
    virtual int ConvertHtmlText(WCHAR** cell, int failure);
    virtual int GetParentStrings(const WCHAR** out, BOOL withText);
    virtual int DecodeEscapedTexts();
    virtual int ReadVersionHandle(CSafeXmlDomElement& element) { return 0; }
    virtual int ReadPropertyElement(CSafeXmlDomElement& element, BOOL markOnly);

    bool SetFromHref(CXmlDomHrefElement& href);
    int ReadPropElements(CSafeXmlDomElement& prop, BOOL markOnly);
    void AddCustomProperty(const WCHAR* name, const WCHAR* value);
    // For a type the class table does not know: the model's type from the
    // own handle's class, its name as "LVClient BaseType".
    void BaseTypeStep();
    // The owner's escape decoding of one text cell: 1, or 0 when it fails.
    int DecodeText(WCHAR** cell) const;

    CXmlParser& Owner() const { return m_owner; }
    const XPLvRef& OwnHandle() const { return Refs[RefHandle]; }
    const WCHAR* Text(int row) const { return Texts[row]; }

    DWORD ReadCount = 0;
    DWORD TypeNumber = 0;
    DWORD EmptyMask = 0;
    WCHAR* HrefText = NULL;
    WCHAR* ClassificationText = NULL;
    XPParentHandleList Parents;
    CppObjList<WString> ParentStrings;
    XPChildHandleList* Children = NULL;
    XPSubscriptionList* Subscriptions = NULL;
    XPLvACEList* Acl = NULL;
    XPLvDomainList* Domains = NULL;
    XPCustomPropList* Custom = NULL;
    WCHAR* Texts[TextRows] = {};
    LONG Private = -1;
    LONG Numbers[NumberRows];
    SYSTEMTIME Dates[DateRows] = {};
    XPLvRef Refs[RefRows];

protected:
    XPCustomPropList& CustomList();
    // The element's own text, or its first child's when that is a VALUE.
    int StoreValueText(WCHAR** cell, CSafeXmlDomElement& element);

    CXmlParser& m_owner;
};

// A folder, root or query listing: every response becomes one record.
class CItemPropsDir : public CItemProps {
public:
    using CItemProps::CItemProps;

    int Commit() override;
    int WriteContainerRecord(DWORD type, DWORD number, DWORD flag) override;
    int CommitChildren() override;
    // Listing texts are not escape-decoded by the model.
    int DecodeEscapedTexts() override { return 1; }
};

// A version of a history or upload reply: its record names the document it
// belongs to, and its container record lists the reader's items as related.
class CItemPropsVer : public CItemProps {
public:
    using CItemProps::CItemProps;

    int ReadHandle(int row, CSafeXmlDomElement& element) override;
    int Commit() override;
    int WriteContainerRecord(DWORD type, DWORD number, DWORD flag) override;
    int DecodeEscapedTexts() override;
    int ReadVersionHandle(CSafeXmlDomElement& element) override;

    // Set by the reader: the document's handle number.
    DWORD DocumentHandle = 0;

private:
    // The own handle from an LVREF or a HANDLE around one; 12 for neither.
    int ReadOwnReference(CSafeXmlDomElement& element, bool keepEmptyName);
};
