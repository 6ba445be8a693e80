// Class and link schemas of the server: the property definitions of each
// class, their one-line form (the line of the class records and of the
// schema cache files), the models that read a schema reply's PROP and
// write one record per class, and the readers of reply kinds 8 and 10.
#pragma once

#include "xml/customprops.h"
#include "xml/itemprops.h"
#include "xml/xmlparser.h"

class CItemPropsAll;

// One property definition. Each text is an owned text cell (NULL: absent).
class XPLvPropSchema {
public:
    XPLvPropSchema() = default;
    XPLvPropSchema(const XPLvPropSchema&) = delete;
    XPLvPropSchema& operator=(const XPLvPropSchema&) = delete;
    virtual ~XPLvPropSchema();

    // Reads the children of a PROPSCHEMA: 0, or 1 when a text cannot be stored.
    virtual int Read(CSafeXmlDomElement& element);
    // The definition's line in a new global block; NULL without memory.
    WCHAR* FormatLine() const;
    // The owner's escape decoding of the label, help, defaults and menu
    // items: true, or false at the first failure.
    bool DecodeEscapes(const CItemProps& owner);

    WCHAR* Name = NULL;
    WCHAR* Label = NULL;
    WCHAR* Type = NULL;
    WCHAR* Help = NULL;
    WCHAR* System = NULL;
    WCHAR* Required = NULL;
    WCHAR* ReadOnly = NULL;
    WCHAR* Searchable = NULL;
    WCHAR* Visible = NULL;
    WCHAR* MultiValued = NULL;
    WCHAR* Minimum = NULL;
    WCHAR* Maximum = NULL;
    XPStringList DefaultValues;
    XPStringList MenuItems;
    // Bit 0: the default values are RFC 1123 dates.
    DWORD Flags = 0;
    DWORD SortByLabel = 0;
    WCHAR* Position = NULL;
};

// A link description: the type names the definition, the server's texts
// fill the three flags.
class XPLvLinkSchema : public XPLvPropSchema {
public:
    int Read(CSafeXmlDomElement& element) override;
};

class XPLvPropSchemaList : public CppObjList<XPLvPropSchema> {
public:
    // One line per definition in a new array (NULL lines where memory ran
    // out): 0, or 1 when the array cannot be allocated. No definitions
    // make no array.
    int FormatLines(WCHAR*** lines) const;
    void FreeLines(WCHAR** lines) const;
    // The first definition of that name (no case).
    bool FindByName(const WCHAR* name, XPLvPropSchema** found) const;
    bool DecodeEscapes(const CItemProps& owner);
    // The definitions of the list's class from an item's SCHEMATA
    // element: 0. A list without a class stays as it is.
    int ReadSchemata(CSafeXmlDomElement& schemata);
    // The lines as the model's multi-valued "schemata" property: 0.
    int WriteSchemataProperty(CItemPropsAll& model) const;
    // Appends a definition that read with 0 and has a name, else deletes it.
    void Keep(XPLvPropSchema* definition, int readResult);

    // The item type of the class whose definitions the list holds.
    LONG ClassType = 0;
};

struct XPLvDisplayItem {
    XPLvDisplayItem() = default;
    XPLvDisplayItem(const XPLvDisplayItem&) = delete;
    XPLvDisplayItem& operator=(const XPLvDisplayItem&) = delete;
    ~XPLvDisplayItem();

    // WEBDAVNAME and POSITION of a DISPLAY_ITEM: 0.
    int Read(CSafeXmlDomElement& element);

    WCHAR* WebDavName = NULL;
    WCHAR* Position = NULL;
};

class XPLvDisplaySequence : public CppObjList<XPLvDisplayItem> {
public:
    // Gives each named definition its display position; a later item wins.
    void ApplyPositions(XPLvPropSchemaList& properties) const;
};

class XPLvLegalChildren : public CppObjList<WString> {
public:
    bool AddFromElement(CSafeXmlDomElement& element);
    // The names in a new array (none for an empty list): 0, or 1.
    int ToArray(const WCHAR*** names) const;
};

struct XPLvClassSchema {
    explicit XPLvClassSchema(const WCHAR* name) { Name.Assign(name != NULL ? name : u""); }
    XPLvClassSchema(const XPLvClassSchema&) = delete;
    XPLvClassSchema& operator=(const XPLvClassSchema&) = delete;

    // The class's record in the reader's output: 0, or 1.
    int Write(CXmlParser& reader);

    XPLvLegalChildren LegalChildren;
    XPLvPropSchemaList Properties;
    XPLvDisplaySequence DisplaySequence;
    WString Name;
    WString BaseClass;
    WString Label;
};

class XPLvClassSchemaList : public CppObjList<XPLvClassSchema> {
public:
    // Each class's record in order, up to the first that fails.
    void Write(CXmlParser& reader);
};

// The class schemas of one schema RESPONSE and the reply's schema version.
class CItemPropsSchema : public CItemProps {
public:
    using CItemProps::CItemProps;
    ~CItemPropsSchema() override;

    int Commit() override;
    int DecodeEscapedTexts() override;
    // Reads the SCHEMATA children of the PROP: 0, or the read that failed.
    virtual int ReadSchemaProp(CSafeXmlDomElement& prop);

    XPLvClassSchemaList Classes;
    WCHAR* SchemaVersion = NULL;

protected:
    // The version text of a SCHEMATA_VERSION: 0, or 1.
    int ReadSchemaVersion(CSafeXmlDomElement& element);
};

// The link schema as one class named "linkschema".
class CItemLinksSchema : public CItemPropsSchema {
public:
    using CItemPropsSchema::CItemPropsSchema;

    int ReadSchemaProp(CSafeXmlDomElement& prop) override;

private:
    // One LINKSCHEMA as a new class: 0, or the last LINKDESC read's result.
    int ReadLinkSchema(CSafeXmlDomElement& element);
};

// The walk of a schema reply, one model per RESPONSE, and the output
// closed: 0, 2 a response without a PROP of status 200, 10 no document
// element, 13 no multistatus, 24 the escape decoding failed, 1 no memory,
// or the schema read's result.
DWORD ReadSchemaReply(CXmlParser& reader, bool links);

// Reply kind 8: the class schemas, one record per class.
class CXmlSchemaParser : public CXmlParser {
public:
    using CXmlParser::CXmlParser;

    DWORD Interpret() override { return ReadSchemaReply(*this, false); }
};

// Reply kind 10: the link schema, one record for "linkschema".
class CXmlLinkSchemaParser : public CXmlParser {
public:
    using CXmlParser::CXmlParser;

    DWORD Interpret() override { return ReadSchemaReply(*this, true); }
};

// Global-text helpers of the schema records: 0, or 1 without memory.
int SetGlobalTextFromElement(WCHAR** cell, CSafeXmlDomElement& element);
int AppendGlobalText(WCHAR** cell, const WCHAR* text);
// Appends the text to the NUL-terminated buffer and replaces, in the part
// appended, each pair's first character by its second.
void AppendEscaped(WCHAR* buffer, const WCHAR* text, const WCHAR (*substitutions)[2], int count);
