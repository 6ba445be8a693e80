/*
 * Reads the texts and path of a check-in request, and builds or checks the reply. A reply grows in
 * the caller's data area: Clear comes first, then at most one class, then the lines, each stored
 * with its NUL behind the head. Finish writes the head last, from the running totals.
 */
#include "reflector/checkinreply.h"

#include <cstring>

namespace {

const WCHAR DosDevices[] = u"\\DosDevices\\";

// The text of Length bytes at Text ends with its NUL inside them.
BOOL EndsInside(const char* Text, ULONG Length)
{
    return Length != 0 && memchr(Text, 0, Length) != NULL;
}

}  // namespace

BOOL k2uCheckinTexts::Read(const PlvK2UCheckin* Request, ULONG Room)
{
    const char* Texts = (const char*)Request + PLV_K2U_CHECKIN_HEAD;
    ULONG NameBytes = Request->NameLength, TokenBytes = Request->CookieLength;
    // Room is compared with the head first, because the subtraction after it would otherwise wrap.
    if (Room < PLV_K2U_CHECKIN_HEAD || NameBytes + TokenBytes > Room - PLV_K2U_CHECKIN_HEAD ||
        !EndsInside(Texts, NameBytes) || !EndsInside(Texts + NameBytes, TokenBytes))
        return FALSE;
    FileName = Texts;
    Token = Texts + NameBytes;
    return TRUE;
}

std::u16string k2uCheckinLocalPath(const PlvK2UCheckin* Request)
{
    size_t Length = 0;
    while (Length < PLV_K2U_CHECKIN_PATH_CHARS && Request->WorkPath[Length] != 0)
        Length++;
    std::u16string Path(Request->WorkPath, Length);
    // Leaves out the array's NUL: 12 characters, so "\DosDevices\C:\a.txt" becomes "C:\a.txt".
    size_t Prefix = sizeof DosDevices / sizeof(WCHAR) - 1;
    if (Path.size() >= Prefix && _wcsnicmp(Path.c_str(), DosDevices, Prefix) == 0)
        Path.erase(0, Prefix);
    return Path;
}

void k2uCheckinReply::Clear()
{
    memset(m_data, 0, PLV_K2U_CHECKIN_HEAD + K2UCHECKIN_REPLY_TEXTS);
    m_used = 0;
    m_lines = 0;
    m_class = 0;
}

BOOL k2uCheckinReply::Append(const char* Text, size_t Length)
{
    // The NUL counts too, so "abc" takes 4 bytes.
    if (Length + 1 > K2UCHECKIN_REPLY_TEXTS - m_used)
        return FALSE;
    BYTE* At = m_data + PLV_K2U_CHECKIN_HEAD + m_used;
    memcpy(At, Text, Length);
    At[Length] = 0;
    m_used += (ULONG)Length + 1;
    return TRUE;
}

BOOL k2uCheckinReply::SetClass(const char* Text, size_t Length)
{
    // Any text already stored, even an empty one, makes m_used non-zero and rules out a class.
    if (m_used != 0 || !Append(Text, Length))
        return FALSE;
    m_class = (USHORT)(Length + 1);
    return TRUE;
}

BOOL k2uCheckinReply::AddLine(const char* Text, size_t Length)
{
    if (!Append(Text, Length))
        return FALSE;
    m_lines++;
    return TRUE;
}

ULONG k2uCheckinReply::Finish()
{
    PlvK2UCheckin Head = {};
    Head.ClassLength = m_class;
    // The leading slots count even without a class.
    Head.TextCount = (USHORT)(PLV_K2U_CHECKIN_ANSWER_TEXTS + m_lines);
    Head.TextsLength = m_used;
    Head.Size = PLV_K2U_CHECKIN_HEAD + m_used;
    // Only Size is raised to the minimum; TextsLength keeps the true byte count.
    if (Head.Size < PLV_K2U_CHECKIN_ANSWER_MIN)
        Head.Size = PLV_K2U_CHECKIN_ANSWER_MIN;
    memcpy(m_data, &Head, sizeof Head);
    return Head.Size;
}

BOOL k2uCheckinReplyIsSound(const BYTE* Data, ULONG Length)
{
    if (Length < PLV_K2U_CHECKIN_HEAD || Length > PLV_K2U_DATA_ANSWER)
        return FALSE;
    PlvK2UCheckin Head;
    // Copied because Data need not be aligned for the structure.
    memcpy(&Head, Data, sizeof Head);
    ULONG Leading = (ULONG)Head.NameLength + Head.CookieLength + Head.ClassLength;
    return Head.Size <= Length && Head.TextsLength <= Length - PLV_K2U_CHECKIN_HEAD && Leading <= Head.TextsLength;
}
