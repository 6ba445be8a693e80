// Name matching runs the expression as a set of positions advanced over the
// name one character at a time, so no pattern backtracks.
#include "ntfsrtl.h"
#include "ntrtl.h"

#include <vector>

namespace {

struct Matcher {
    const WCHAR* Expression;
    ULONG ExpressionCount;
    const WCHAR* Name;
    ULONG NameCount;
    ULONG LastDot;  // NameCount when the name has no '.'
    BOOLEAN IgnoreCase;

    // Adds the positions reachable from the set without consuming a character at name position At.
    void Close(std::vector<char>& Set, ULONG At) const
    {
        for (ULONG P = 0; P < ExpressionCount; P++) {
            if (!Set[P])
                continue;
            WCHAR E = Expression[P];
            BOOLEAN AtDotOrEnd = At == NameCount || Name[At] == '.';
            if (E == '*' || E == DOS_STAR || (E == DOS_QM && AtDotOrEnd) || (E == DOS_DOT && At == NameCount))
                Set[P + 1] = 1;
        }
    }

    void Step(const std::vector<char>& From, std::vector<char>& To, ULONG At) const
    {
        WCHAR C = Name[At];
        WCHAR Folded = IgnoreCase ? RtlUpcaseUnicodeChar(C) : C;
        for (ULONG P = 0; P < ExpressionCount; P++) {
            if (!From[P])
                continue;
            WCHAR E = Expression[P];
            if (E == '*')
                To[P] = 1;
            else if (E == DOS_STAR) {
                if (LastDot == NameCount || At < LastDot)
                    To[P] = 1;
            } else if (E == '?')
                To[P + 1] = 1;
            else if (E == DOS_QM) {
                if (C != '.')
                    To[P + 1] = 1;
            } else if (E == DOS_DOT) {
                if (C == '.')
                    To[P + 1] = 1;
            } else if (E == Folded)
                To[P + 1] = 1;
        }
    }
};

}  // namespace

BOOLEAN FsRtlIsNameInExpression(PCUNICODE_STRING Expression, PCUNICODE_STRING Name, BOOLEAN IgnoreCase,
                                PWCH UpcaseTable)
{
    (void)UpcaseTable;
    if (Expression == NULL || Name == NULL || Expression->Length == 0)
        return FALSE;
    // What a whole folder's listing asks of each of its names.
    if (Expression->Length == sizeof(WCHAR) && Expression->Buffer[0] == '*')
        return TRUE;
    Matcher M;
    M.Expression = Expression->Buffer;
    M.ExpressionCount = Expression->Length / sizeof(WCHAR);
    M.Name = Name->Buffer;
    M.NameCount = Name->Length / sizeof(WCHAR);
    M.LastDot = M.NameCount;
    for (ULONG I = 0; I < M.NameCount; I++) {
        if (M.Name[I] == '.')
            M.LastDot = I;
    }
    M.IgnoreCase = IgnoreCase;

    std::vector<char> Set(M.ExpressionCount + 1, 0), Next(M.ExpressionCount + 1, 0);
    Set[0] = 1;
    M.Close(Set, 0);
    for (ULONG At = 0; At < M.NameCount; At++) {
        std::fill(Next.begin(), Next.end(), 0);
        M.Step(Set, Next, At);
        M.Close(Next, At + 1);
        Set.swap(Next);
    }
    return Set[M.ExpressionCount] != 0;
}
