// The message reader double: a small MIME reader. Header lines are
// unfolded and found without case; a multipart body is split at its
// boundary lines; part contents are decoded from base64 or
// quoted-printable; texts are read as UTF-8.
#include "mailreaderdouble.h"
#include "outside.h"

#include "support/classfactory.h"
#include "support/comroot.h"
#include "support/wstring.h"

#include <cctype>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Field names, parameter keys and encoding names go through here, which is what makes their
// comparison independent of case; values that must keep their case are not passed through it.
std::string Lower(std::string text)
{
    // The cast keeps bytes above 0x7F, as UTF-8 text has them, in the range tolower accepts; a
    // negative char value would be undefined there.
    for (char& Character : text)
        Character = (char)tolower((unsigned char)Character);
    return text;
}

std::string Trim(const std::string& text)
{
    // Text made of blanks alone ends here with an empty result, so both positions used in the
    // length below are real ones.
    size_t First = text.find_first_not_of(" \t\r\n");
    if (First == std::string::npos)
        return "";
    size_t Last = text.find_last_not_of(" \t\r\n");
    return text.substr(First, Last - First + 1);
}

// The getters of both message and part end here: each call hands out a new BSTR that the caller
// has to free with SysFreeString.
HRESULT Give(const std::string& utf8, BSTR* out)
{
    if (out == NULL)
        return E_POINTER;
    WString Text;
    // A failed conversion is an error only when there was something to convert. A missing header
    // field therefore reaches the caller as an empty BSTR with S_OK, not as NULL.
    if (!Text.AssignUtf8(utf8.c_str()) && !utf8.empty())
        return E_OUTOFMEMORY;
    *out = SysAllocString(Text.IsEmpty() ? u"" : Text.GetText());
    return *out != NULL ? S_OK : E_OUTOFMEMORY;
}

// One entity: its header fields and its raw body.
struct Entity {
    // Names are stored in lower case and values trimmed, in file order. A repeated field keeps its
    // entries, and Field answers with the first of them.
    std::vector<std::pair<std::string, std::string>> Fields;
    std::string Body;

    // Splits the bytes at the first blank line into header and body. It expects a new Entity,
    // because Fields is added to and not emptied first.
    void Read(const std::string& bytes)
    {
        size_t End = bytes.find("\r\n\r\n"), Skip = 4;
        size_t Plain = bytes.find("\n\n");
        // The earlier of the two kinds of blank line ends the header. In "A: 1\n\nx\r\n\r\n" Plain
        // is 4 and End is 7, so the body starts at 6; taking End would pull body text into the
        // header. With neither present both are npos and the bytes are header alone.
        if (End == std::string::npos || (Plain != std::string::npos && Plain < End)) {
            End = Plain;
            Skip = 2;
        }
        std::string Head = End == std::string::npos ? bytes : bytes.substr(0, End);
        Body = End == std::string::npos ? "" : bytes.substr(End + Skip);
        size_t At = 0;
        while (At < Head.size()) {
            size_t Next = Head.find('\n', At);
            std::string Line = Head.substr(At, Next == std::string::npos ? Next : Next - At);
            At = Next == std::string::npos ? Head.size() : Next + 1;
            if (!Line.empty() && Line.back() == '\r')
                Line.pop_back();
            // This test has to come before the search for a colon, since a continued line may hold
            // a colon of its own. "Subject: a" followed by a line "\tb" gives the value "a b". A
            // blank-led line with no field before it is treated as an ordinary line.
            if (!Line.empty() && (Line[0] == ' ' || Line[0] == '\t') && !Fields.empty()) {
                Fields.back().second += " " + Trim(Line);
                continue;
            }
            // A line without a colon is dropped without an error, so Parse can tell a file with no
            // header at all by its empty Fields.
            size_t Colon = Line.find(':');
            if (Colon != std::string::npos)
                Fields.emplace_back(Lower(Trim(Line.substr(0, Colon))), Trim(Line.substr(Colon + 1)));
        }
    }
    std::string Field(const char* name) const
    {
        for (const auto& Entry : Fields)
            if (Entry.first == name)
                return Entry.second;
        return "";
    }
    // The field's value before its first ";", lower case.
    std::string Main(const char* name) const { return Lower(Trim(Field(name).substr(0, Field(name).find(';')))); }
    // Goes from one semicolon to the next and compares the trimmed text after it with the key and
    // "=". The parameter must be given in lower case, as only the header's side is lowered. The
    // value returned keeps its case, which a boundary needs.
    std::string Parameter(const char* name, const char* parameter) const
    {
        std::string Value = Field(name);
        std::string Key = parameter;
        for (size_t At = Value.find(';'); At != std::string::npos; At = Value.find(';', At + 1)) {
            std::string Rest = Trim(Value.substr(At + 1));
            if (Lower(Rest.substr(0, Key.size() + 1)) != Key + "=")
                continue;
            Rest = Rest.substr(Key.size() + 1);
            // A quoted value runs to its closing quote, so a semicolon inside it is kept. For "ab"
            // in quotes the closing quote is at 3 and two characters are taken from 1; without a
            // closing quote the rest of the field is the value.
            if (!Rest.empty() && Rest[0] == '"')
                return Rest.substr(1, Rest.find('"', 1) == std::string::npos ? std::string::npos : Rest.find('"', 1) - 1);
            return Trim(Rest.substr(0, Rest.find(';')));
        }
        return "";
    }
};

// Collects six bits per character and emits a byte whenever eight are waiting. "TWFu" leaves 4, 2
// and then 0 bits over after its three bytes, "Man". Line ends and "=" padding are passed over;
// "TQ==" has twelve bits, giving "M" and four bits that are dropped.
std::string FromBase64(const std::string& text)
{
    std::string Out;
    int Bits = 0, Count = 0;
    for (char Character : text) {
        int Value;
        if (Character >= 'A' && Character <= 'Z')
            Value = Character - 'A';
        else if (Character >= 'a' && Character <= 'z')
            Value = Character - 'a' + 26;
        else if (Character >= '0' && Character <= '9')
            Value = Character - '0' + 52;
        else if (Character == '+')
            Value = 62;
        else if (Character == '/')
            Value = 63;
        else
            continue;
        Bits = (Bits << 6) | Value;
        if ((Count += 6) >= 8) {
            Count -= 8;
            Out += (char)((Bits >> Count) & 0xFF);
        }
    }
    return Out;
}

std::string FromQuotedPrintable(const std::string& text)
{
    std::string Out;
    for (size_t At = 0; At < text.size(); At++) {
        if (text[At] != '=') {
            Out += text[At];
            continue;
        }
        // An "=" at a line's end is a soft break and vanishes with that line end. The loop's own
        // step passes the "=", so 2 is added for "\r\n" and 1 for a lone "\r" or "\n".
        if (At + 1 < text.size() && (text[At + 1] == '\r' || text[At + 1] == '\n')) {
            At += text[At + 1] == '\r' && At + 2 < text.size() && text[At + 2] == '\n' ? 2 : 1;
            continue;
        }
        // Both digits are checked first because stoi throws on text that is not a number. "=41"
        // becomes "A", while an "=" without two hexadecimal digits stays as it is.
        if (At + 2 < text.size() && isxdigit((unsigned char)text[At + 1]) && isxdigit((unsigned char)text[At + 2])) {
            Out += (char)std::stoi(text.substr(At + 1, 2), nullptr, 16);
            At += 2;
        } else {
            Out += '=';
        }
    }
    return Out;
}

class CMailMessage;

// One node of the MIME tree. A multipart node keeps its children as raw bytes, and GetPart builds
// an object for one of them on request, whose constructor splits the next level in turn.
class CMailPart : public MyIUnknownImpl2<ILvMailPart, IID_ILvMailPart> {
public:
    explicit CMailPart(const std::string& bytes)
    {
        m_entity.Read(bytes);
        if (Type().rfind("multipart/", 0) != 0)
            return;
        std::string Delimiter = "--" + m_entity.Parameter("content-type", "boundary");
        // A length of 2 means that no boundary was given. Splitting at a bare "--" would cut the
        // body at ordinary lines that begin with two dashes, so the part is left without children.
        if (Delimiter.size() == 2)
            return;
        const std::string& Body = m_entity.Body;
        // At is 0 when the body opens with the delimiter, otherwise it is at the line feed before
        // it; the added 1 or 0 below steps over that line feed. Text before the first delimiter
        // belongs to no part.
        size_t At = Body.rfind(Delimiter, 0) == 0 ? 0 : Body.find("\n" + Delimiter);
        while (At != std::string::npos) {
            size_t Start = Body.find('\n', At + (Body[At] == '\n' ? 1 : 0));
            // The delimiter followed by "--" closes the list, so text after it is ignored. A
            // delimiter line without a line end has no content behind it and ends the list too.
            if (Start == std::string::npos || Body.compare(At + (Body[At] == '\n' ? 1 : 0) + Delimiter.size(), 2, "--") == 0)
                break;
            size_t Next = Body.find("\n" + Delimiter, Start);
            size_t Stop = Next == std::string::npos ? Body.size() : Next;
            // The line end before a delimiter belongs to the delimiter: "text\r\n--b" gives the
            // part "text", without its "\r".
            if (Stop > Start + 1 && Body[Stop - 1] == '\r')
                Stop--;
            m_parts.push_back(Body.substr(Start + 1, Stop - Start - 1));
            At = Next;
        }
    }

    HRESULT get_ContentType(BSTR* text) override { return Give(Type(), text); }
    HRESULT get_Disposition(BSTR* text) override { return Give(m_entity.Main("content-disposition"), text); }
    HRESULT get_FileName(BSTR* text) override
    {
        // The disposition's file name goes first, and the content type's "name" stands in when it
        // is missing or empty.
        std::string Name = m_entity.Parameter("content-disposition", "filename");
        return Give(Name.empty() ? m_entity.Parameter("content-type", "name") : Name, text);
    }
    HRESULT get_PartCount(LONG* count) override
    {
        if (count == NULL)
            return E_POINTER;
        *count = (LONG)m_parts.size();
        return S_OK;
    }
    HRESULT GetPart(LONG index, ILvMailPart** part) override
    {
        if (part == NULL)
            return E_POINTER;
        *part = NULL;
        if (index < 0 || (size_t)index >= m_parts.size())
            return E_INVALIDARG;
        *part = new CMailPart(m_parts[(size_t)index]);
        return S_OK;
    }
    HRESULT get_Text(BSTR* text) override { return Give(Decoded(), text); }
    HRESULT SaveTo(BSTR path) override
    {
        // An existing file at the path is replaced. The decoded bytes are written as they are,
        // without the UTF-8 conversion that get_Text makes.
        HANDLE File = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        if (File == INVALID_HANDLE_VALUE)
            return HRESULT_FROM_WIN32(GetLastError());
        std::string Bytes = Decoded();
        DWORD Written = 0;
        BOOL Ok = WriteFile(File, Bytes.data(), (DWORD)Bytes.size(), &Written, NULL) && Written == Bytes.size();
        CloseHandle(File);
        return Ok ? S_OK : E_FAIL;
    }
    HRESULT GetMessage(ILvMailMessage** message) override;

    const Entity& Fields() const { return m_entity; }

private:
    // An entity without a content type counts as plain text. The constructor's multipart test and
    // GetMessage both rely on this lower-case form.
    std::string Type() const
    {
        std::string Main = m_entity.Main("content-type");
        return Main.empty() ? "text/plain" : Main;
    }
    std::string Decoded() const
    {
        std::string Encoding = m_entity.Main("content-transfer-encoding");
        if (Encoding == "base64")
            return FromBase64(m_entity.Body);
        if (Encoding == "quoted-printable")
            return FromQuotedPrintable(m_entity.Body);
        // Other encodings, such as 7bit and 8bit, and a missing field leave the body unchanged.
        return m_entity.Body;
    }

    Entity m_entity;
    std::vector<std::string> m_parts;
};

// The header fields are answered from m_entity, while m_bytes keeps the whole message so that
// get_Content can build the root part, which needs the content type as well as the body.
class CMailMessage : public MyIUnknownImpl2<ILvMailMessage, IID_ILvMailMessage> {
public:
    explicit CMailMessage(const std::string& bytes) : m_bytes(bytes) { m_entity.Read(bytes); }

    HRESULT get_Subject(BSTR* text) override { return Give(m_entity.Field("subject"), text); }
    HRESULT get_SenderName(BSTR* text) override
    {
        // A From field of "Ann B" in quotes and then <x> gives Ann B here and x as the address.
        // Without an angle bracket the name is empty and get_SenderAddress answers with the whole
        // field.
        std::string From = m_entity.Field("from");
        size_t Open = From.find('<');
        std::string Name = Open == std::string::npos ? "" : Trim(From.substr(0, Open));
        if (Name.size() >= 2 && Name.front() == '"' && Name.back() == '"')
            Name = Name.substr(1, Name.size() - 2);
        return Give(Name, text);
    }
    HRESULT get_SenderAddress(BSTR* text) override
    {
        std::string From = m_entity.Field("from");
        size_t Open = From.find('<'), Close = From.find('>');
        if (Open == std::string::npos || Close == std::string::npos || Close < Open)
            return Give(From, text);
        return Give(From.substr(Open + 1, Close - Open - 1), text);
    }
    HRESULT get_To(BSTR* text) override { return Give(m_entity.Field("to"), text); }
    HRESULT get_Cc(BSTR* text) override { return Give(m_entity.Field("cc"), text); }
    HRESULT get_Date(BSTR* text) override { return Give(m_entity.Field("date"), text); }
    HRESULT get_Importance(BSTR* text) override { return Give(m_entity.Field("importance"), text); }
    HRESULT get_Content(ILvMailPart** part) override
    {
        if (part == NULL)
            return E_POINTER;
        *part = new CMailPart(m_bytes);
        return S_OK;
    }

private:
    std::string m_bytes;
    Entity m_entity;
};

// Defined after CMailMessage because it creates one, which needs the complete class. The attached
// message is decoded first, as its part may carry a transfer encoding.
HRESULT CMailPart::GetMessage(ILvMailMessage** message)
{
    if (message == NULL)
        return E_POINTER;
    *message = NULL;
    if (Type() != "message/rfc822")
        return E_FAIL;
    *message = new CMailMessage(Decoded());
    return S_OK;
}

// The calls go in the order LoadFile, Parse, GetMessage: Parse answers E_UNEXPECTED before a
// successful load, and GetMessage does so before a successful parse.
class CMessageReaderDouble : public MyIUnknownImpl2<ILvMessageReader, IID_ILvMessageReader> {
public:
    HRESULT LoadFile(BSTR path) override
    {
        m_bytes.clear();
        m_loaded = false;
        HANDLE File = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                  NULL);
        if (File == INVALID_HANDLE_VALUE)
            return HRESULT_FROM_WIN32(GetLastError());
        char Block[4096];
        DWORD Read = 0;
        while (ReadFile(File, Block, sizeof Block, &Read, NULL) && Read != 0)
            m_bytes.append(Block, Read);
        CloseHandle(File);
        m_loaded = true;
        return S_OK;
    }
    // A message is a file with at least one header field.
    HRESULT Parse() override
    {
        if (!m_loaded)
            return E_UNEXPECTED;
        // The probe only tests for header fields and is then discarded; each CMailMessage reads
        // the bytes again for itself.
        Entity Probe;
        Probe.Read(m_bytes);
        m_parsed = !Probe.Fields.empty();
        return m_parsed ? S_OK : E_FAIL;
    }
    HRESULT GetMessage(ILvMailMessage** message) override
    {
        if (message == NULL)
            return E_POINTER;
        *message = NULL;
        if (!m_parsed)
            return E_UNEXPECTED;
        *message = new CMailMessage(m_bytes);
        return S_OK;
    }

private:
    std::string m_bytes;
    bool m_loaded = false, m_parsed = false;
};

}  // namespace

HRESULT MailReaderDouble_GetClassObject(REFCLSID clsid, REFIID riid, void** out)
{
    return Module_GetClassObject<CMessageReaderDouble>(CLSID_LvMessageReader, clsid, riid, out);
}

HRESULT MailReaderDouble_Register() { return Module_RegisterServer(CLSID_LvMessageReader, u"Message reader (test double)"); }
