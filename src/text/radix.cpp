/* A 16-bit integer written as text in a radix from 2 to 36.
 *
 *   RADIX(255, 16)  ->  "ff"       RADIX(-1, 16)   ->  "ffff"
 *   RADIX(-5, 10)   ->  "-5"       RADIX(7, 37)    ->  "Error!"
 *
 * Only radix 10 reads the value as signed; every other radix writes its 16 bits
 * as an unsigned number, with no sign. */
#include "library.h"

#include <string.h>

namespace {

const char ERRSTR[] = "Error!";
const char DIGITS[] = "0123456789abcdefghijklmnopqrstuvwxyz";

/* 16 binary digits at most, or a sign and five decimal digits; 33 leaves room. */
char rad_str1[33];
char rad_str2[33];

} // namespace

const char *RADIX(zint in_val, zint radix)
{
    if (radix < 2 || radix > 36)
        return ERRSTR;

    /* Magnitudes up to 65535 (or 32768 for -32768 in radix 10) fit in 32 bits. */
    bool negative = radix == 10 && in_val < 0;
    uint32_t magnitude = negative ? static_cast<uint32_t>(-static_cast<int32_t>(in_val))
                                  : static_cast<uint16_t>(in_val);

    char reversed[16];
    int count = 0;
    do {
        reversed[count++] = DIGITS[magnitude % static_cast<uint32_t>(radix)];
        magnitude /= static_cast<uint32_t>(radix);
    } while (magnitude != 0);

    char *out = rad_str1;
    if (negative)
        *out++ = '-';
    while (count > 0)
        *out++ = reversed[--count];
    *out = '\0';

    memcpy(rad_str2, rad_str1, static_cast<size_t>(out - rad_str1) + 1);
    return rad_str2;
}
