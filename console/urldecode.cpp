/*
 * Turns a percent-encoded text into plain bytes in one forward pass, with Put dropping whatever
 * would take the terminator's place.
 */
#include "console/urldecode.h"

namespace {
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
}

int UrlDecodeA(const char* text, char* out, int outLength)
{
    if (out == NULL || outLength <= 0)
        return 0;
    int Written = 0;
    auto Put = [&](char c) {
        if (Written < outLength - 1)
            out[Written++] = c;
    };
    for (const char* P = text != NULL ? text : ""; *P != 0 && Written < outLength - 1;) {
        if (*P == '+') {
            Put(' ');
            P++;
        } else if (*P != '%') {
            Put(*P++);
        } else if (P[1] == 0 || (HexValue(P[1]) >= 0 && P[2] == 0)) {
            // A trailing "%" or "%X" stays as it is.
            while (*P != 0)
                Put(*P++);
        } else if (HexValue(P[1]) >= 0) {
            // A second character that isn't hex is left for the next round: "%4G" gives byte 4 and
            // then "G", while "%41" gives "A". A value of 0 would end the output early, so "%00"
            // gives "0".
            int High = HexValue(P[1]), Low = HexValue(P[2]);
            int Value = Low >= 0 ? High * 16 + Low : High;
            Put(Value != 0 ? (char)Value : P[1]);
            P += Low >= 0 ? 3 : 2;
        } else {
            Put(P[1]);
            P += 2;
        }
    }
    out[Written] = 0;
    return Written;
}
