/*
 * Rewrites a property reply so that the content of two of its elements sits in one well-formed
 * CDATA section. MailMessageReply_Repair loads the stream into a text, converting UTF-16 to UTF-8,
 * and lets WrapElementInCData work on each element in turn. That call cuts the text with two
 * nested splits, escapes the markers inside the content and joins the pieces again. The text is
 * changed in place, so the second element is sought in the result of the first.
 */
#include "xml/mailrepair.h"

#include "support/bytebuffer.h"
#include "support/comerror.h"
#include "support/comptr.h"

#include <initializer_list>
#include <string.h>

namespace {
const char SectionStart[] = "<![CDATA[";
const char SectionEnd[] = "]]>";

// Every occurrence of the pattern replaced: 1, or 0 without memory.
int ReplaceAll(AString& text, const char* pattern, const char* replacement)
{
    const char* From = text.GetText();
    SIZE_T PatternLength = strlen(pattern);
    AString Out("");
    // The search runs over the old text while the result grows in Out, so a replacement is not
    // searched again. "a]]>b" gives "a", the replacement, then "b" from the append after the loop.
    for (const char* Hit; (Hit = strstr(From, pattern)) != NULL; From = Hit + PatternLength) {
        if (!Out.Append(From, (int)(Hit - From)) || !Out.Append(replacement, (int)strlen(replacement)))
            return 0;
    }
    if (!Out.Append(From, (int)strlen(From)))
        return 0;
    Out.MoveTo(text);
    return 1;
}

// The declaration's encoding named UTF-8, for a text converted to it.
int DeclareUtf8(AString& text)
{
    const char* Text = text.GetText();
    const char* End = strncmp(Text, "<?xml", 5) == 0 ? strstr(Text, "?>") : NULL;
    if (End == NULL)
        return 1;
    const char* Encoding = strstr(Text, "encoding=");
    // "encoding=" has 9 characters, so index 9 is the opening quote, of either kind, and the value
    // starts at 10. A match beyond the declaration's end belongs to the document and is left
    // alone.
    if (Encoding == NULL || Encoding > End || (Encoding[9] != '"' && Encoding[9] != '\''))
        return 1;
    const char* Value = Encoding + 10;
    const char* Close = strchr(Value, Encoding[9]);
    if (Close == NULL || Close > End)
        return 1;
    AString Out;
    if (!Out.AssignN(Text, (int)(Value - Text)) || !Out.Append("UTF-8", 5) || !Out.Append(Close, (int)strlen(Close)))
        return 0;
    Out.MoveTo(text);
    return 1;
}
}

int AStringSplittable::Split(const char* startMarker, const char* endMarker, bool dropMarkers, AString& before,
                             AString& middle, AString& after) const
{
    const char* Text = GetText();
    int Length = (int)strlen(Text);
    const char* Start = strstr(Text, startMarker);
    int EndAt = FindLast(endMarker);
    int StartLength = (int)strlen(startMarker), EndLength = (int)strlen(endMarker);
    // With the markers "{" and "}", "ab{mid}cd" has its start at 2 and its end at 6: the middle is
    // 3 to 6, before is "ab", after is "cd". Without a start marker the middle begins at 0;
    // without an end marker it runs to the end.
    int MiddleFrom = Start != NULL ? (int)(Start - Text) + StartLength : 0;
    int MiddleTo = EndAt >= 0 ? EndAt : Length;
    // Text points into this string, so the outputs must be other strings.
    before.AssignN(Text, Start != NULL ? (int)(Start - Text) + (dropMarkers ? 0 : StartLength) : 0);
    middle.AssignN(Text + MiddleFrom, MiddleTo > MiddleFrom ? MiddleTo - MiddleFrom : 0);
    after.Assign(EndAt >= 0 ? Text + EndAt + (dropMarkers ? EndLength : 0) : "");
    return Start != NULL || EndAt >= 0 ? 0 : 1;
}

int AStringCDATA::EscapeNestedMarkers()
{
    // The markers share no character, so replacing each everywhere is the
    // outward walk from the first start and the last end done to its end.
    return ReplaceAll(*this, SectionStart, "&lt;![CDATA[") && ReplaceAll(*this, SectionEnd, "]]&gt;");
}

HRESULT ExtractElementContent(const AStringSplittable& text, const char* startTag, const char* endTag,
                              AString& before, AString& content, AString& after)
{
    AStringSplittable Middle;
    // Cutting at the last end tag keeps a copy of that tag in the mail text inside Middle; the
    // split below does the same for section ends.
    if (text.Split(startTag, endTag, true, before, Middle, after) != 0)
        return 1;
    AString Lead, Trail;
    if (Middle.Split(SectionStart, SectionEnd, true, Lead, content, Trail) != 0)
        return 1;
    // Blanks around the section are accepted and then lost, as Lead and Trail are not handed out.
    Lead.TrimLeadingBlanks();
    Lead.TrimTrailingBlanks();
    Trail.TrimLeadingBlanks();
    Trail.TrimTrailingBlanks();
    return Lead.IsEmpty() && Trail.IsEmpty() ? S_OK : E_UNEXPECTED;
}

HRESULT AStringMailMessagePropfindXML::WrapElementInCData(const char* name)
{
    if (IsEmpty() || strncmp(GetText(), "<?xml", 5) != 0)
        return E_UNEXPECTED;
    AString StartTag, EndTag;
    if (!StartTag.Format("<%s>", name) || !EndTag.Format("</%s>", name))
        return E_OUTOFMEMORY;
    AString Before, After;
    AStringCDATA Content;
    HRESULT Hr = ExtractElementContent(*this, StartTag.GetText(), EndTag.GetText(), Before, Content, After);
    if (Hr != S_OK)
        return Hr;
    if (!Content.EscapeNestedMarkers())
        return E_OUTOFMEMORY;
    AString Rebuilt;
    if (!Rebuilt.Format("%s%s%s%s%s%s", Before.GetText(), StartTag.GetText(), SectionStart, Content.GetText(),
                        SectionEnd, EndTag.GetText()) ||
        !Rebuilt.Append(After.GetText(), After.GetLength()))
        return E_OUTOFMEMORY;
    // The text is replaced only here, so each earlier return leaves it as it was.
    Rebuilt.MoveTo(*this);
    return S_OK;
}

HRESULT AStringMailMessagePropfindXML::ReadStream(IStream* stream)
{
    Clear();
    LARGE_INTEGER Zero = {};
    ULARGE_INTEGER Size = {};
    HRESULT Hr = stream->Seek(Zero, STREAM_SEEK_END, &Size);
    if (SUCCEEDED(Hr))
        Hr = stream->Seek(Zero, STREAM_SEEK_SET, NULL);
    if (FAILED(Hr))
        return Hr;
    // The read takes a 32-bit length, so a larger stream is refused before the cast could cut its
    // size.
    if (Size.QuadPart > 0xFFFFFFFF)
        return E_INVALIDARG;
    Hr = AString::ReadStream(stream, (ULONG)Size.QuadPart);
    if (FAILED(Hr))
        return Hr;
    const unsigned char* Bytes = (const unsigned char*)GetText();
    if (Size.QuadPart <= 2 || Bytes[0] != 0xFF || Bytes[1] != 0xFE)
        return S_OK;
    // UTF-8, not the code page: a mail text holds any character.
    SIZE_T Chars = (SIZE_T)(Size.QuadPart - 2) / 2;
    // The zeroed extra character ends the text: 10 bytes give (10 - 2) / 2 = 4 characters in room
    // for 5. The copy is needed because AssignWideUtf8 overwrites the bytes it comes from.
    WCHAR* Wide = (WCHAR*)calloc(Chars + 1, sizeof(WCHAR));
    if (Wide == NULL)
        return E_OUTOFMEMORY;
    memcpy(Wide, m_text + 2, Chars * sizeof(WCHAR));
    int Converted = AssignWideUtf8(Wide);
    free(Wide);
    if (!Converted || !DeclareUtf8(*this))
        return E_OUTOFMEMORY;
    return S_OK;
}

HRESULT MailMessageReply_Repair(IStream* reply, IStream** repaired)
{
    *repaired = NULL;
    AStringMailMessagePropfindXML Text;
    HRESULT Hr = Text.ReadStream(reply);
    if (FAILED(Hr))
        return Hr;
    bool Changed = false;
    // The call stands before Changed so that the second element is still tried after the first was
    // rewrapped.
    for (const char* Name : {"body", "xps_0x1000001F"})
        Changed = Text.WrapElementInCData(Name) == S_OK || Changed;
    if (!Changed)
        return S_FALSE;
    ByteBuffer Bytes;
    if (!Bytes.Reserve((DWORD)Text.GetLength() + 1))
        return E_OUTOFMEMORY;
    memcpy(Bytes.Data, Text.GetText(), (SIZE_T)Text.GetLength());
    LvComPtr<IStream> Stream;
    Hr = CreateStreamOnHGlobal(NULL, TRUE, Stream.Put());
    if (SUCCEEDED(Hr))
        Hr = Bytes.WriteToStream(Stream.Get());
    if (SUCCEEDED(Hr)) {
        LARGE_INTEGER Zero = {};
        Hr = Stream->Seek(Zero, STREAM_SEEK_SET, NULL);
    }
    LV_RETURN_IF_FAILED(Hr);
    *repaired = Stream.Detach();
    return S_OK;
}
