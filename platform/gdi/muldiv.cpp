/*
 * Multiplies two ints in 64 bits and divides, rounding halves away from zero: 5 * 1 / 2 gives 3,
 * -5 * 1 / 2 gives -3. A zero denominator or a result outside int gives -1.
 */
#include "gdi/gdi.h"

int MulDiv(int nNumber, int nNumerator, int nDenominator)
{
    if (nDenominator == 0)
        return -1;
    long long Product = (long long)nNumber * nNumerator;
    long long Half = (nDenominator < 0 ? -(long long)nDenominator : nDenominator) / 2;
    bool Negative = (Product < 0) != (nDenominator < 0);
    long long Magnitude = (Product < 0 ? -Product : Product) + Half;
    long long Quotient = Magnitude / (nDenominator < 0 ? -(long long)nDenominator : nDenominator);
    long long Result = Negative ? -Quotient : Quotient;
    if (Result > 2147483647LL || Result < -2147483648LL)
        return -1;
    return (int)Result;
}
