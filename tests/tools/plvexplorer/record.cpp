/*
 * Writes the tab-separated result lines and turns wide texts, result codes, class ids and flags
 * into the strings they are made of.
 */
#include "record.h"

#include <cstdio>

void Record(std::initializer_list<std::string> Fields)
{
    std::string Line;
    for (const std::string& Field : Fields) {
        if (!Line.empty())
            Line += '\t';
        Line += Field;
    }
    printf("%s\n", Line.c_str());
    // Each line leaves the buffer at once, so it is not lost if a later call into an extension
    // ends the process.
    fflush(stdout);
}

std::string Utf8(const std::u16string& Text)
{
    // The first call only measures. The length is passed explicitly, so no terminator is counted
    // and an empty text gives an empty string.
    int Bytes = WideCharToMultiByte(CP_UTF8, 0, Text.c_str(), (int)Text.size(), NULL, 0, NULL, NULL);
    std::string Out((size_t)Bytes, '\0');
    WideCharToMultiByte(CP_UTF8, 0, Text.c_str(), (int)Text.size(), Out.data(), Bytes, NULL, NULL);
    return Out;
}

std::u16string Wide(const std::string& Text)
{
    int Chars = MultiByteToWideChar(CP_UTF8, 0, Text.c_str(), (int)Text.size(), NULL, 0);
    std::u16string Out((size_t)Chars, u'\0');
    MultiByteToWideChar(CP_UTF8, 0, Text.c_str(), (int)Text.size(), Out.data(), Chars);
    return Out;
}

std::string HrText(HRESULT Hr)
{
    char Text[16];
    snprintf(Text, sizeof Text, "0x%08X", (unsigned)Hr);
    return Text;
}

std::string GuidText(const GUID& Guid)
{
    // A class id in braces takes 38 characters and a terminator, which fits in 40.
    WCHAR Text[40];
    StringFromGUID2(Guid, Text, 40);
    return Utf8(Text);
}

std::string FlagWords(DWORD Flags, std::initializer_list<std::pair<DWORD, const char*>> Words, const char* None)
{
    std::string Text;
    for (const auto& [Flag, Word] : Words)
        if (Flags & Flag)
            Text += (Text.empty() ? "" : ",") + std::string(Word);
    return Text.empty() ? None : Text;
}
