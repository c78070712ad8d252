/* A text padded with leading spaces so that it stands centred in a width.
 *
 *   CENTER("Hello", A1)       ->  "     Hello"   (14 positions per column)
 *   CENTER("Hello", A1, 20)   ->  "        Hello"
 *
 * The arguments arrive as the call's optional-argument list and are read
 * through the host. Two scratch buffers come from the heap and are released on
 * every path; the result is copied into storage that outlives the call. */
#include "library.h"
#include "zanbok/qpw.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

namespace {

const char ERR1[] = "Too Many/Few Args";
const char ERR2[] = "Wrong Args/Arg Order";
const char ERR3[] = "Memory Allocation Error";

const zint POSITIONS_PER_COLUMN = 14;
const zint IN_STR_SIZE = 255;

/* The longest result: a width of 32767 and a text of 254 characters give
 * 16383 - 127 spaces and the text, 16510 characters, then the NUL. */
char center_result[16511];

/* A width number cut toward zero, its low 16 bits read as signed: 9.7 gives 9,
 * 70000 gives 4464, 32768 gives -32768. fmod is exact, so this holds for every
 * finite magnitude (from 2^69 up the low bits are all zero); NaN and the
 * infinities give a width of 0. */
zint width_from_number(double number)
{
    double low = fmod(trunc(number), 65536.0);
    if (isnan(low))
        return 0;
    return static_cast<zint>(static_cast<uint16_t>(static_cast<int32_t>(low)));
}

const char *as_result(const char *text, size_t length)
{
    memcpy(center_result, text, length);
    center_result[length] = '\0';
    return center_result;
}

/* Fetches the text at index 0 into a fresh 255-byte buffer; null when the
 * allocation fails. The last byte is forced to NUL so the text never runs past
 * the buffer, whatever the host wrote. */
char *fetch_text(OAHandle hOArgs)
{
    char *in_str = static_cast<char *>(malloc(IN_STR_SIZE));
    if (in_str == nullptr)
        return nullptr;
    in_str[0] = '\0';
    QPROPUREGETOPTSTRING(hOArgs, 0, in_str, IN_STR_SIZE);
    in_str[IN_STR_SIZE - 1] = '\0';
    return in_str;
}

/* Pads in_str for avail_space positions; in_str is released here on every path. */
const char *center_text(char *in_str, zint avail_space)
{
    zint in_len = static_cast<zint>(strlen(in_str));
    if (in_len > avail_space) {
        const char *result = as_result(in_str, static_cast<size_t>(in_len));
        free(in_str);
        return result;
    }

    /* Each half rounded down on its own: width 14 and 5 characters give 5. */
    zint padding = static_cast<zint>(avail_space / 2 - in_len / 2);
    zint out_len = static_cast<zint>(in_len + padding);
    char *out_str = static_cast<char *>(malloc(static_cast<size_t>(out_len) + 1));
    if (out_str == nullptr) {
        free(in_str);
        return ERR3;
    }
    memset(out_str, ' ', static_cast<size_t>(padding));
    memcpy(out_str + padding, in_str, static_cast<size_t>(in_len));
    out_str[out_len] = '\0';

    const char *result = as_result(out_str, static_cast<size_t>(out_len));
    free(in_str);
    free(out_str);
    return result;
}

} // namespace

const char *CENTER(OAHandle hOArgs)
{
    uint16_t optcnt = QPROPUREGETOPTVALUECOUNT(hOArgs);
    if (optcnt != 2 && optcnt != 3)
        return ERR1;

    zint t_arg1 = static_cast<zint>(QPROPUREGETOPTVALUETYPE(hOArgs, 0));
    zint t_arg2 = static_cast<zint>(QPROPUREGETOPTVALUETYPE(hOArgs, 1));

    if (optcnt == 2) {
        if (t_arg1 != OptValueTypeString || t_arg2 != OptValueTypeRefHandle)
            return ERR2;
        char *in_str = fetch_text(hOArgs);
        if (in_str == nullptr)
            return ERR3;
        RefHandle hRangeToCenter = QPROPUREGETOPTREFHANDLE(hOArgs, 1);
        zint cols = static_cast<zint>(QPROPURECOLUMNCOUNT(hRangeToCenter));
        zint avail_space = static_cast<zint>(cols * POSITIONS_PER_COLUMN);
        return center_text(in_str, avail_space);
    }

    zint t_arg3 = static_cast<zint>(QPROPUREGETOPTVALUETYPE(hOArgs, 2));
    if (t_arg1 != OptValueTypeString || t_arg2 != OptValueTypeRefHandle ||
        t_arg3 != OptValueTypeNumber)
        return ERR2;
    char *in_str = fetch_text(hOArgs);
    if (in_str == nullptr)
        return ERR3;
    zint avail_space = width_from_number(QPROPUREGETOPTNUMBER(hOArgs, 2));
    return center_text(in_str, avail_space);
}
