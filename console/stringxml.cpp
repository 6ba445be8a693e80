/*
 * Picks element values out of an XML text by plain substring search, moving a read position
 * forward. FindTag steps into an element and ReadElement takes a value behind that point, so calls
 * have to follow the order of the text. A call that finds nothing leaves the position alone, and
 * another name can be tried from there.
 */
#include "console/stringxml.h"

#include <cstring>
#include <string>

namespace {
const char CDataOpen[] = "<![CDATA[";
constexpr size_t CDataOpenLength = 9;
constexpr size_t CDataCloseLength = 3;

bool IsSpacing(char c) { return c == '\t' || c == '\n' || c == ' '; }
}

int AStringXML::FindTag(const char* name)
{
    std::string Tag = std::string("<") + name + ">";
    const char* Text = GetText();
    // ReadPosition is public: one past the end, or a negative one, which turns huge as size_t, is
    // refused here.
    if ((size_t)ReadPosition > strlen(Text))
        return 0;
    const char* Found = strstr(Text + ReadPosition, Tag.c_str());
    if (Found == NULL)
        return 0;
    ReadPosition = (int)(Found - Text + Tag.size());
    return 1;
}

int AStringXML::ReadElement(const char* name, AString& value)
{
    std::string Open = std::string("<") + name + ">";
    std::string Close = std::string("</") + name + ">";
    const char* Text = GetText();
    if ((size_t)ReadPosition > strlen(Text))
        return 0;
    const char* Start = strstr(Text + ReadPosition, Open.c_str());
    const char* End = strstr(Text + ReadPosition, Close.c_str());
    if (Start == NULL || End == NULL || End < Start + Open.size())
        return 0;
    const char* First = Start + Open.size();
    const char* Last = End;
    while (First < Last && IsSpacing(*First))
        First++;
    while (Last > First && IsSpacing(Last[-1]))
        Last--;
    // The wrapper takes 9 + 3 characters, so anything shorter than 12 is plain text.
    // "<![CDATA[ab]]>" has 14 and leaves "ab".
    if ((size_t)(Last - First) >= CDataOpenLength + CDataCloseLength &&
        strncmp(First, CDataOpen, CDataOpenLength) == 0) {
        First += CDataOpenLength;
        Last -= CDataCloseLength;
    }
    while (First < Last && *First == ' ')
        First++;
    while (Last > First && Last[-1] == ' ')
        Last--;
    if (!value.AssignN(First, (int)(Last - First)))
        return 0;
    ReadPosition = (int)(End - Text + Close.size());
    return 1;
}
