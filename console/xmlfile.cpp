/*
 * Moves small XML files between disk and byte strings and picks element texts out of them. A read
 * goes from the whole file, through conversion to the ANSI code page if it is marked UTF-16, to a
 * scanner that fills a collection, which is then searched by name. Writing wraps texts in CDATA
 * sections, and the reading side takes out the same separator.
 */
#include "console/xmlfile.h"

#include "support/texthelpers.h"

#include <cstring>

namespace {
constexpr const char* CDataSplit = "]]><![CDATA[";
}

std::u16string TempFolderPath()
{
    WCHAR Temp[MAX_PATH + 1] = {};
    DWORD N = GetTempPathW(MAX_PATH, Temp);
    // A return of MAX_PATH or more is the size needed, not a length written. Stopping at 0 also
    // keeps back() off an empty string.
    if (N == 0 || N >= MAX_PATH)
        return std::u16string();
    std::u16string Path(Temp);
    if (Path.back() != u'\\')
        Path += u'\\';
    return Path;
}

// Appends to Out without clearing it, and after a read error keeps the blocks already read.
HRESULT ReadWholeFile(const std::u16string& Path, std::string& Out)
{
    HANDLE File = CreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return HRESULT_FROM_WIN32(GetLastError());
    char Buffer[4096];
    DWORD Read = 0;
    HRESULT Result = S_OK;
    while (true) {
        if (!ReadFile(File, Buffer, sizeof Buffer, &Read, NULL)) {
            Result = HRESULT_FROM_WIN32(GetLastError());
            break;
        }
        if (Read == 0)
            break;
        Out.append(Buffer, Read);
    }
    CloseHandle(File);
    return Result;
}

HRESULT ReadXmlFile(const std::u16string& Path, std::string& Out)
{
    HRESULT Result = ReadWholeFile(Path, Out);
    if (FAILED(Result) || Out.size() < 2 || (BYTE)Out[0] != 0xFF || (BYTE)Out[1] != 0xFE)
        return Result;
    // Rounds down to whole UTF-16 units: 7 bytes give 2 units and the last byte is dropped.
    std::u16string Wide((Out.size() - 2) / sizeof(WCHAR), u'\0');
    memcpy(Wide.data(), Out.data() + 2, Wide.size() * sizeof(WCHAR));
    Out = Wide_ToNarrow(Wide, CP_ACP);
    return Result;
}

HRESULT WriteWholeFile(const std::u16string& Path, const std::string& Text)
{
    // CREATE_ALWAYS empties an existing file at once, so a failed write does not leave the old
    // text.
    HANDLE File = CreateFileW(Path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return HRESULT_FROM_WIN32(GetLastError());
    DWORD Written = 0;
    BOOL Done = WriteFile(File, Text.data(), (DWORD)Text.size(), &Written, NULL) && Written == Text.size();
    HRESULT Result = Done ? S_OK : HRESULT_FROM_WIN32(GetLastError());
    CloseHandle(File);
    return Result;
}

std::string XmlCData(const std::string& Text)
{
    std::string Out = "<![CDATA[";
    size_t Start = 0, Found;
    while ((Found = Text.find("]]>", Start)) != std::string::npos) {
        // Keeps the "]]" and leaves ">" for the next section: "a]]>b" becomes
        // "<![CDATA[a]]]]><![CDATA[>b]]>".
        Out.append(Text, Start, Found + 2 - Start);
        Out += CDataSplit;
        Start = Found + 2;
    }
    Out.append(Text, Start, std::string::npos);
    return Out + "]]>";
}

std::string XmlContentText(const XmlSpan& Content)
{
    std::string Text(Content.Data != nullptr ? Content.Data : "", (size_t)Content.Length);
    size_t Found;
    while ((Found = Text.find(CDataSplit)) != std::string::npos)
        Text.erase(Found, strlen(CDataSplit));
    return Text;
}

void XmlChildren(const XmlSpan& Content, XmlElementCollection& Out)
{
    XmlScanner Scanner(Content.Data, Content.Length);
    Out.Fill(Scanner);
}

const XmlElement* XmlChild(XmlElementCollection& List, const char* Name)
{
    for (int i = 0; i < List.GetCapacity(); i++) {
        XmlElement* E = NULL;
        // Equal lengths are required first, so "item" does not match "items" and memcmp stays
        // inside the name.
        if (List.GetAt(i, &E) == S_OK && E->Name.Length == (int)strlen(Name) &&
            memcmp(E->Name.Data, Name, E->Name.Length) == 0)
            return E;
    }
    return NULL;
}

std::string XmlChildText(XmlElementCollection& List, const char* Name)
{
    const XmlElement* E = XmlChild(List, Name);
    return E != NULL ? XmlContentText(E->Content) : std::string();
}
