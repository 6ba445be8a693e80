// Item handles: the names of server objects, a class name, a dash and a
// decimal id ("Collection-12", "File-345"). Numeric handles hold a class
// number and an id and print the text; string handles hold the text and
// read class number and id from it. Both know the server's built-in classes
// and the custom classes that the client mirrors under its registry key:
//
//   LVSUP\CustomTypes\Maps       one REG_DWORD per custom class, named by the
//                                class name as "%04X" per character; data n
//                                (not 0) gives the class number 32 + n
//   LVSUP\CustomTypes\Classes    <server address before "lvcgi/lv.py/">\<class
//                                name>, whose default value names the
//                                built-in base class
//
// Registry failures never reach callers: names stay empty, custom class
// numbers ItemClassUnknown, base types 0.
#pragma once

#include "support/wstring.h"

// Item class numbers, one numbering for the whole system.
constexpr int ItemClassLVClient = 0;
constexpr int ItemClassServer = 1;
constexpr int ItemClassCollection = 2;
constexpr int ItemClassFile = 3;
constexpr int ItemClassFileVersionRoot = 4;
constexpr int ItemClassCalendar = 5;
constexpr int ItemClassBulletinBoard = 6;
constexpr int ItemClassURL = 7;
constexpr int ItemClassBulletin = 8;
constexpr int ItemClassSavedQuery = 9;
constexpr int ItemClassEvent = 10;
constexpr int ItemClassRendition = 11;
constexpr int ItemClassVersion = 12;
constexpr int ItemClassSubscription = 13;
constexpr int ItemClassUser = 14;
constexpr int ItemClassGroup = 15;
constexpr int ItemClassUnknown = 16;
constexpr int ItemClassObject = 17;
constexpr int ItemClassContElem = 18;
constexpr int ItemClassMailMessage = 19;
constexpr int ItemClassWorkspace = 20;
constexpr int ItemClassWiki = 21;
constexpr int ItemClassWeblog = 22;
// Custom classes: this plus the number registered under Maps.
constexpr int ItemClassCustomBase = 32;
// The parse result of a text that names no class.
constexpr int ItemClassNone = 0xFFFF;

// The id of a handle that is the class name alone.
constexpr DWORD ItemNoId = 0xFFFFFFFF;

// Class names of custom classes: at most this many characters.
constexpr int CustomClassNameChars = 80;
// A class name as its Maps value name: four hexadecimal digits a character.
constexpr int CustomClassKeyChars = 4 * CustomClassNameChars + 1;

class LVXITEM_NumericHandle {
public:
    LVXITEM_NumericHandle(int classNumber = ItemClassLVClient, DWORD id = ItemNoId);
    virtual ~LVXITEM_NumericHandle() = default;

    // The built-in name (class 3: the core's default file name); "" for any
    // other number. Never NULL.
    virtual const WCHAR* GetClassName();
    // The class name, or "Unknown" (and 0) when it is empty; 1 otherwise.
    virtual int GetDisplayName(WCHAR* buffer, int size);
    // The parent's class number (-1 for none); the flag makes collections
    // and workspaces their own parents.
    virtual int GetParentType(BOOL flag);
    virtual WCHAR* GetParentClassName(WCHAR* buffer, int size, BOOL flag);

    // "Class-id", or the class name alone for ItemNoId; alternativeClassName
    // stands in for the name of class 3 when given. Copied into the buffer
    // (size - 1 characters at most, terminated) when there is one; returns
    // the characters copied.
    int Format(WCHAR* buffer, const WCHAR* alternativeClassName, int size);
    // Replaces the string's text with "Class-id" and "/version" when the
    // version is not 0 (custom classes named from the registry).
    static int Append(WString& string, int classNumber, DWORD id, int version);

    DWORD Status;    // the last registry error of a custom-class lookup
    int ClassNumber;
    DWORD Id;
};

// Also names custom classes, from their Maps values.
class LVXITEM_NumericHandleOfCustomClass : public LVXITEM_NumericHandle {
public:
    LVXITEM_NumericHandleOfCustomClass(int classNumber = ItemClassLVClient, DWORD id = ItemNoId);

    void Init(int classNumber, DWORD id);
    const WCHAR* GetClassName() override;
    // Format's text (96 characters at most) in one buffer of the module,
    // valid until the next call.
    const WCHAR* FormatStatic();

    WCHAR DecodedName[CustomClassNameChars + 1];
    WCHAR NameCache[CustomClassNameChars];
};

// The handle of a gateway object type (LVX_OBJTYPE): its item class, or -1
// for a type without one (the gateway, unknown objects, 21 to 32,
// negative values); types above 32 are custom classes of that number. The
// number starts as ItemNoId.
class LVXOBJ_NumericHandle : public LVXITEM_NumericHandleOfCustomClass {
public:
    explicit LVXOBJ_NumericHandle(int objectType);
    static int ItemClassOfObjectType(int objectType);
};

// The base class of an item record's class (the header's u16 at byte 6):
// classes up to 32 and from 256 on are their own; a custom class is named
// from its Maps value and its base read from the Classes key of the first
// server that has it (0 when either is missing).
class CustomClassResolver {
public:
    explicit CustomClassResolver(const BYTE* header) : Header(header) {}

    int BaseClassOf() const;

    const BYTE* Header;    // not owned
};

// A class key path under the client key and the error of its last query.
struct CustomClassKeyPath {
    WCHAR Path[256];
    LSTATUS Error;
};

class LVXITEM_StringHandle {
public:
    // The text is not copied; NULL counts as "".
    explicit LVXITEM_StringHandle(const WCHAR* text = NULL) : Text(text != NULL ? text : u"") {}
    virtual ~LVXITEM_StringHandle() = default;

    virtual int GetBaseType() { return 0; }
    virtual BOOL IsContainer();
    // The built-in class of the text's class part, ItemClassUnknown for any other.
    virtual int GetType();
    // The decimal number after the first dash; 0 without one.
    virtual int GetNumber();
    // The class (as GetType) and, when number is not NULL, the number.
    int GetNumberAndType(int* number);

    // "LVSUP\CustomTypes\Classes\<server before lvcgi/lv.py/>\<class before
    // its first dash>"; 0 (and an empty path) when it does not fit.
    static int ClassKeyFromPath(CustomClassKeyPath& out, const WCHAR* classText, const WCHAR* serverText);
    // Reads a class key's default value (the base class name, baseChars
    // characters at most); the error stays in the path record.
    static LSTATUS ReadClassKey(CustomClassKeyPath& key, WCHAR* baseName, DWORD baseChars);

    const WCHAR* Text;
};

// Also knows custom classes: their numbers from Maps, their base classes
// from Classes (the first server that has the class).
class LVXITEM_StringHandleOfCustomClass : public LVXITEM_StringHandle {
public:
    explicit LVXITEM_StringHandleOfCustomClass(const WCHAR* text = NULL);

    void Init(const WCHAR* text);
    int GetBaseType() override;
    int GetType() override;

    // The class part of a text (up to its first dash, at most 80
    // characters) as "%04X" per character.
    static void MakeKey(const WCHAR* text, WCHAR* key);
    // Gives the handle's custom class a number under Maps when it has none:
    // one above the largest of the first 223 values. 1, with the class
    // number when asked (32 + its number, 16 without one); 0 with the
    // registry's error in Status.
    int RegisterCustomType(int* classNumber);

    WCHAR ClassKey[CustomClassKeyChars];
    int State;    // 0, or StateNoServer
    LSTATUS Status = ERROR_SUCCESS;
    static constexpr int StateNoServer = 3;
};

// A custom class of one server: the base class is looked up under the
// server object's address.
class LVXITEM_StringHandleOfMappedCustomClass : public LVXITEM_StringHandleOfCustomClass {
public:
    LVXITEM_StringHandleOfMappedCustomClass() : ServerAddress(NULL) {}
    ~LVXITEM_StringHandleOfMappedCustomClass() override { SysFreeString(ServerAddress); }
    LVXITEM_StringHandleOfMappedCustomClass(const LVXITEM_StringHandleOfMappedCustomClass&) = delete;
    LVXITEM_StringHandleOfMappedCustomClass& operator=(const LVXITEM_StringHandleOfMappedCustomClass&) = delete;

    // The server object's LumavaultAddress when it answers for the server
    // map library's IServer; without one the state is StateNoServer.
    void Init(const WCHAR* text, IUnknown* serverObject);
    // The handle's own class when it is below ItemClassWeblog (unknown
    // counts as 0), else the class of the registered base class.
    int GetBaseType() override;
    // The type of the handle's class, 0 for an unregistered one. When asked
    // for, the text gets the class's base class name on the handle's server
    // (ResolvedTextChars with the NUL at most, empty when it has none) and
    // the number its registered number (0 when it has none).
    int ResolveType(WCHAR* text, DWORD* number);
    // Bit 0 of the "Flags" the server's class list left for the class; a
    // handle of a built-in class (or an unregistered one) answers by its
    // own class.
    BOOL IsContainer() override;

    static constexpr DWORD ResolvedTextChars = 159;
    BSTR ServerAddress;
};

// A handle text from class number, id and version: empty for class 0, the
// class name alone for id 0.
class LVHandleStringT : public WString {
public:
    LVHandleStringT(int classNumber, DWORD id, int version = 0);
};

// An element of the changed-items lists: a text and its item.
class LvxResultPathString : public WString {
public:
    LvxResultPathString() : ClassNumber(0), Id(0) {}

    // Keeps class and id, and the text with every comma as 0x0C; 0 when the
    // text cannot be stored.
    int Set(int classNumber, const WCHAR* text, int id);

    int ClassNumber;
    int Id;
};

// A loosely written handle text (collection-12, document-7, Version-3,
// Invoice-4 of a custom class) and what the parser may accept.
struct HandleParseCursor {
    const WCHAR* Text;
    BOOL AllowBareNumbers;          // "12" as collection or file
    BOOL AllowOneLetterPrefixes;    // "c12", "f12"
};

// Sets the class and id (ItemClassNone and -1 for no class) and, when asked
// for and the text holds a slash, the version after the last one. Returns 0.
int LVXITEM_StringHandle_ParseClass(const HandleParseCursor& cursor, int* classNumber, int* id, int* version);

// TRUE for an optional "+" or "-" and one or more digits (and points where
// allowed).
BOOL IsNumberText(const WCHAR* text, BOOL allowPoint);
