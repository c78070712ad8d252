/* Decimal truncation toward zero.
 *
 *   TRUNCATE(3.14159, 2)  ->  3.14
 *   TRUNCATE(-0.5, 0)     ->  -0.0
 *
 * Only the fraction is scaled, so a large number with many places never leaves
 * the double range. Each step is one double operation, rounded before the next
 * one uses it; the build forbids contraction and reassociation. */
#include "library.h"

#include <math.h>

namespace {

/* modf, with the fraction carrying the argument's sign when it is zero.
 * mingw-w64's modf returns +0.0 as the fraction of -0.0, of negative whole
 * numbers and of -infinity; glibc's gives -0.0. TRUNCATE(-0.0, p) adds that
 * fraction, scaled, to -0.0, so its sign is the result's. Any other fraction,
 * NaN included, is left as the C library made it. */
double split(double number, double *integ)
{
    double remain = modf(number, integ);
    if (remain == 0.0)
        remain = copysign(0.0, number);
    return remain;
}

} // namespace

double TRUNCATE(double number, zint prec)
{
    /* Built by repeated multiplication, not pow() or a table: for counts above
     * 22 the product differs in its last bit from the nearest power of ten, and
     * that product is the one that defines the result. Past 308 places it becomes
     * infinity and the result NaN, with no trap. */
    double power = 1.0;
    for (zint i = 0; i < prec; i++)
        power = 10.0 * power;

    double integ;
    double remain = split(number, &integ);
    double new_integ = remain * power;
    double tmp;
    modf(new_integ, &tmp);
    double put_back = tmp / power;
    double new_num = integ + put_back;
    return new_num;
}
