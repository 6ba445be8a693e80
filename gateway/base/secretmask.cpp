#include "gateway/base/secretmask.h"

#include <cstring>

const char GatewaySecret_HiddenValue[] = "[VALUE-HIDDEN-INTENTIONALLY]";
const char GatewaySecret_HiddenField[] = "*******";

namespace {

// A line holding one of these (any case) is a secret header line: this
// covers Proxy-Authorization and Set-Cookie as well.
const char* const SecretHeaders[] = {"authorization:", "cookie:"};
// Elements whose text is a password.
const char* const SecretElements[] = {"password", "newpassword"};

// Header and field names are ASCII: folded without the locale's tolower,
// a call per byte tried, and the same in every locale.
char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

bool StartsWithNoCase(const std::string& text, size_t at, const char* word)
{
    // Every position of every logged line is tried: most fail at the first letter.
    if (at >= text.size() || FoldAscii(text[at]) != word[0])
        return false;
    size_t Length = strlen(word);
    if (at + Length > text.size())
        return false;
    for (size_t i = 1; i < Length; i++)
        if (FoldAscii(text[at + i]) != word[i])
            return false;
    return true;
}

// The value of a secret header line, from after its colon to the line
// end, becomes the masking text; a continuation line of a masked header is
// masked with it.
void MaskHeaderLines(std::string& text)
{
    size_t Line = 0;
    bool InSecret = false;
    while (Line < text.size()) {
        size_t End = text.find('\n', Line);
        size_t Stop = End == std::string::npos ? text.size() : End;
        if (Stop > Line && text[Stop - 1] == '\r')
            Stop--;
        size_t Value = std::string::npos;
        if (InSecret && (text[Line] == ' ' || text[Line] == '\t')) {
            Value = Line;
        } else {
            InSecret = false;
            for (size_t i = Line; i < Stop && Value == std::string::npos; i++)
                for (const char* Name : SecretHeaders)
                    if (StartsWithNoCase(text, i, Name)) {
                        Value = i + strlen(Name);
                        break;
                    }
        }
        if (Value != std::string::npos) {
            std::string Mask = std::string(" ") + GatewaySecret_HiddenValue;
            text.replace(Value, Stop - Value, Mask);
            Stop = Value + Mask.size();
            InSecret = true;
        }
        End = text.find('\n', Stop);
        if (End == std::string::npos)
            break;
        Line = End + 1;
    }
}

// Every "password=" (also "newpassword=", any case) of a form: the value
// up to the next '&' or line end.
void MaskFormFields(std::string& text)
{
    size_t At = 0;
    while (true) {
        size_t Found = std::string::npos;
        for (size_t i = At; i + 9 <= text.size(); i++)
            if (StartsWithNoCase(text, i, "password=")) {
                Found = i;
                break;
            }
        if (Found == std::string::npos)
            return;
        size_t Value = Found + 9;
        size_t End = Value;
        while (End < text.size() && text[End] != '&' && text[End] != '\r' && text[End] != '\n' && text[End] != ' ')
            End++;
        text.replace(Value, End - Value, GatewaySecret_HiddenField);
        At = Value + strlen(GatewaySecret_HiddenField);
    }
}

// The element's open tag at or after from: the position after its '>', or npos.
size_t FindElement(const std::string& text, const char* name, size_t from, size_t* tagStart)
{
    std::string Open = std::string("<") + name;
    size_t At = from;
    while (true) {
        size_t Found = text.find(Open, At);
        if (Found == std::string::npos)
            return std::string::npos;
        size_t After = Found + Open.size();
        if (After < text.size() && (text[After] == '>' || text[After] == ' ')) {
            size_t Close = text.find('>', After);
            if (Close == std::string::npos)
                return std::string::npos;
            *tagStart = Found;
            return Close + 1;
        }
        At = After;
    }
}

// Masks the element found at from; the position after it, or npos.
size_t MaskElementFrom(const char* name, std::string& text, size_t from)
{
    size_t TagStart = 0;
    size_t Content = FindElement(text, name, from, &TagStart);
    if (Content == std::string::npos)
        return std::string::npos;
    std::string Closing = std::string("</") + name + ">";
    size_t End = text.find(Closing, Content);
    if (End == std::string::npos)
        return std::string::npos;
    size_t Start = Content;
    size_t Stop = End;
    size_t Cdata = text.find("CDATA[", Content);
    if (Cdata != std::string::npos && Cdata < End) {
        Start = Cdata + 6;
        size_t Bracket = text.find(']', Start);
        if (Bracket != std::string::npos && Bracket < End)
            Stop = Bracket;
    }
    text.replace(Start, Stop - Start, GatewaySecret_HiddenField);
    return Start + strlen(GatewaySecret_HiddenField);
}

}  // namespace

bool MaskXmlElementText(const char* name, std::string& text)
{
    return MaskElementFrom(name, text, 0) != std::string::npos;
}

std::string GatewaySecret_Mask(const std::string& text)
{
    std::string Out = text;
    MaskHeaderLines(Out);
    MaskFormFields(Out);
    for (const char* Name : SecretElements) {
        size_t At = 0;
        while ((At = MaskElementFrom(Name, Out, At)) != std::string::npos) {
        }
    }
    return Out;
}
