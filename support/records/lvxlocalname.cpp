/*
 * Builds the local file name of an item from its record. LvxInfo_GetLocalFileName reads the texts
 * and the header numbers and passes them to LvxInfo_LocalName, which tries a short form made of
 * numbers, then a name from title and extension, and at last a fallback from class and id.
 * Whichever way is taken, the name is put together in one shared buffer and cleaned there as the
 * last step, so that text from any source is covered.
 */
#include "support/records/lvxlocalname.h"

#include "support/fileutil.h"
#include "support/records/itemhandle.h"
#include "support/lvsupcore.h"
#include "support/records/lvxinfoblock.h"
#include "support/records/lvxinforead.h"
#include "support/texthelpers.h"

namespace {
constexpr int NameLimit = LocalNameChars - 1;
// File-name extensions at least this long stay off short names.
constexpr SIZE_T ShortExtensionChars = 8;
// Room for the longest prefix: "I", two numbers of up to 11 characters, a hyphen and the
// terminator make 25.
constexpr int PrefixChars = 40;
const WCHAR Forbidden[] = u":\\/*?\"<>|";

// Every result lies here, so an earlier result must be copied before it is passed in again as a
// title or file name.
WCHAR NameBuffer[LocalNameChars];

int Length(const WCHAR* text) { return text != NULL ? (int)wcslen(text) : 0; }

// Replaces what a local name may not hold.
void Sanitise(WCHAR* name)
{
    for (WCHAR* P = name; *P != 0; P++)
        if (*P < 0x20 || wcschr(Forbidden, *P) != NULL)
            *P = u'^';
}

// A letter is a character with two cases. Characters of scripts without case therefore fail, and
// make an extension implausible.
bool IsLetter(WCHAR c) { return towupper(c) != towlower(c); }

const WCHAR* ClassName(int classNumber)
{
    static LVXITEM_NumericHandleOfCustomClass Handle;
    Handle.Init(classNumber, ItemNoId);
    return Handle.FormatStatic();
}
}

// length counts the dot and must not exceed the text. ".7z" passes, ".123" has no letter, and
// ".a_b$" has two marks.
BOOL LvxInfo_IsPlausibleExtension(const WCHAR* text, int length)
{
    if (text == NULL || length <= 1 || text[0] != u'.')
        return FALSE;
    // A "~" right after the dot is skipped and not counted as a mark, so ".~a_b" still passes.
    int At = text[1] == u'~' ? 2 : 1;
    int Letters = 0, Marks = 0;
    for (; At < length; At++) {
        WCHAR C = text[At];
        if (IsLetter(C))
            Letters++;
        else if (C == u'$' || C == u'_' || C == u'~')
            Marks++;
        else if (C < u'0' || C > u'9')
            return FALSE;
    }
    return Letters > 0 && Marks <= 1 ? TRUE : FALSE;
}

int LvChooseFileExtension(const WCHAR* title, const WCHAR* fileName, const WCHAR** extension, BOOL* fromFileName)
{
    const WCHAR* E1 = title != NULL ? Path_FindExtension(title) : NULL;
    const WCHAR* E2 = fileName != NULL ? Path_FindExtension(fileName) : NULL;
    int L1 = Length(E1), L2 = Length(E2);
    // The lengths are compared first, so _wcsicmp runs only when both extensions exist.
    bool Other = L1 != L2 || (L1 > 0 && _wcsicmp(E1, E2) != 0);
    // Lengths include the dot. A title extension that is missing, a lone dot or longer than four
    // characters gives way to a different one of the file name; one of one to four characters
    // gives way only if implausible. Title ".2" with file ".docx" takes ".docx" and returns 5;
    // title ".docx" with file ".pdf" keeps ".docx".
    bool TakeFile = L2 > 0 && (((L1 <= 1 || L1 > 5) && Other) ||
                               (L1 >= 2 && L1 <= 5 && _wcsicmp(E1, u".tmp") != 0 && !LvxInfo_IsPlausibleExtension(E1, L1)));
    *extension = TakeFile ? E2 : (E1 != NULL ? E1 : u"");
    *fromFileName = TakeFile ? TRUE : FALSE;
    return TakeFile ? L2 : L1;
}

int LvxInfo_LocalName(const WCHAR** name, const WCHAR* title, const WCHAR* fileName, const WCHAR* contentType,
                      int classNumber, int id, int version, BOOL isFile, BOOL isCollection, BOOL shortForm)
{
    WCHAR* Out = NameBuffer;
    *name = Out;
    if (shortForm) {
        const WCHAR* Extension = fileName != NULL ? Path_FindExtension(fileName) : NULL;
        if (isFile) {
            // N is where the extension goes. Id 12, version 3 and ".pdf" give "F12-V3.pdf";
            // version 0 leaves out the "-V" part.
            int N = version != 0 ? WString_FormatBuffer(Out, LocalNameChars, u"F%d-V%d", id, version)
                                 : WString_FormatBuffer(Out, LocalNameChars, u"F%d", id);
            // A failed format gives a negative N, which would place the extension before the
            // buffer.
            if (Extension != NULL && wcslen(Extension) < ShortExtensionChars && N >= 0)
                WString_FormatBuffer(Out + N, LocalNameChars - N, u"%s", Extension);
        } else if (isCollection) {
            WString_FormatBuffer(Out, LocalNameChars, u"C%d", id);
        } else {
            WString_FormatBuffer(Out, LocalNameChars, u"I%d-%d", classNumber, id);
        }
        Sanitise(Out);
        return 1;
    }
    const WCHAR* Title = title != NULL ? title : u"";
    // With this flag the name comes from the file name alone; title, content type and version mark
    // play no part.
    if (isFile && LvsupModuleCore.TestInstallerFlag(InstallerRemoteNameAsLocal) != 0) {
        Wide_CopyN(fileName != NULL ? Path_FileName(fileName) : u"", LocalNameChars, Out);
    } else if (isFile) {
        const WCHAR* Extension;
        BOOL FromFile;
        int N = LvChooseFileExtension(Title, fileName, &Extension, &FromFile);
        // Less than a dot and one character is no extension, so the content type has to supply
        // one.
        if (N < 2) {
            Extension = contentType != NULL && contentType[0] != 0 ? Mime_ExtensionText(contentType) : u"";
            N = Length(Extension);
        } else if (!FromFile) {
            // The title already ends in this extension; appending it would double it.
            Extension = u"";
            N = 0;
        }
        WCHAR Base[LocalNameChars];
        // The title is cut, not the extension: with ".docx" (5) at most 254 characters of the
        // title remain.
        WString_FormatBuffer(Base, LocalNameChars, u"%.*s%s", NameLimit - N, Title, Extension);
        // A version marks a name, it makes none.
        if (version != 0 && Base[0] != 0)
            WString_FormatBuffer(Out, LocalNameChars, u"V%d_%s", version, Base);
        else
            Wide_CopyN(Base, LocalNameChars, Out);
    } else {
        Wide_CopyN(Title, LocalNameChars, Out);
    }
    if (Out[0] != 0) {
        if (LvsupModuleCore.TestInstallerFlag(InstallerPrependHandle) != 0) {
            WCHAR Prefix[PrefixChars];
            if (isFile && version != 0)
                WString_FormatBuffer(Prefix, PrefixChars, u"F%d-%d", id, version);
            else if (isFile)
                WString_FormatBuffer(Prefix, PrefixChars, u"F%d", id);
            else if (isCollection)
                WString_FormatBuffer(Prefix, PrefixChars, u"C%d", id);
            else
                WString_FormatBuffer(Prefix, PrefixChars, u"I%d-%d", classNumber, id);
            // The 2 stands for the space and the terminator. "F12" still fits before a name of 254
            // characters, but with 255 the prefix is dropped and the name stays whole.
            if (Length(Prefix) + Length(Out) + 2 < LocalNameChars) {
                // A separate buffer is needed because Out is itself an input of the format.
                WCHAR Joined[LocalNameChars];
                WString_FormatBuffer(Joined, LocalNameChars, u"%s %s", Prefix, Out);
                Wide_CopyN(Joined, LocalNameChars, Out);
            }
        }
        Sanitise(Out);
        return 1;
    }
    const WCHAR* Class = ClassName(classNumber);
    if (isFile)
        WString_FormatBuffer(Out, LocalNameChars, u"%s-%d[V%d]", Class, id, version);
    else if (isCollection)
        WString_FormatBuffer(Out, LocalNameChars, u"%s-%d", Class, id);
    else
        WString_FormatBuffer(Out, LocalNameChars, u"Item%d-%d", classNumber, id);
    // A custom class's registered name may hold what a file name may not.
    Sanitise(Out);
    return 0;
}

int LvxInfo_GetLocalFileName(BYTE* block, const WCHAR** name, BOOL shortForm)
{
    WString Title, Document, Address;
    LvxInfo_ReadHeader(block, &Title, NULL, NULL, &Document, NULL, &Address);
    bool HasNames = !Title.IsEmpty() || !Document.IsEmpty();
    const WCHAR* TitleText = Title.GetText();
    // A record without a title is named after its document.
    if (Title.IsEmpty() && (!Document.IsEmpty() || shortForm))
        TitleText = Document.GetText();
    int Kind = LvxInfo_ItemKind(block);
    // The header fields are read only if the block is large enough to hold them; otherwise class,
    // id and version stay 0.
    bool Sized = LvxInfoBlock_Size(block) >= LvxHeaderSize;
    int Class = Sized ? Lvx_Get16(block + LvxAtClass) : 0;
    int Id = Sized ? (int)Lvx_Get32(block + LvxAtId) : 0;
    // Kind follows a custom class to its base class, so its files count as files, while Class
    // keeps the record's own number for the name.
    BOOL IsFile = Kind == ItemClassFile;
    int Version = 0;
    if (Class == ItemClassFileVersionRoot) {
        IsFile = TRUE;
        Version = Lvx_Get16(block + LvxAtVersion);
    } else if (Class == ItemClassRendition) {
        IsFile = TRUE;
    }
    LvxInfo_LocalName(name, TitleText, Document.GetText(), Address.GetText(), Class, Id, Version, IsFile,
                      Kind == ItemClassCollection ? TRUE : FALSE, shortForm);
    // Tells whether the record had texts, not what LvxInfo_LocalName answered: with a title but no
    // document name, the remote-name flag leads to the fallback name and still gives 1.
    return HasNames || shortForm ? 1 : 0;
}
