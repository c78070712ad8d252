/* Median of an ordered range, read through the host.
 *
 *   MEDIAN(A1:A5, 0)  ->  the value at row offset 2
 *   MEDIAN(A1:D1, 1)  ->  mean of the values at column offsets 2 and 1
 *
 * Nothing is sorted or scanned: at most one count and two cell values are
 * asked of the host. */
#include "library.h"
#include "zanbok/qpw.h"

#include <math.h>

namespace {

/* The cell at `offset` along the direction: down the first column (0) or
 * across the first row (1). */
double cell_at(RefHandle hRangeMedian, zint direction, zint offset)
{
    if (direction == 0)
        return QPROPUREGETCELLNUMBERVALUE(hRangeMedian, offset, 0, 0);
    return QPROPUREGETCELLNUMBERVALUE(hRangeMedian, 0, offset, 0);
}

/* (a + b) / 2.0, except that two values whose sum leaves the double range
 * still have their finite mean: halving first is exact for such values. */
double mean_of(double med_cell1, double med_cell2)
{
    double sum = med_cell1 + med_cell2;
    if (isinf(sum) && isfinite(med_cell1) && isfinite(med_cell2))
        return med_cell1 / 2.0 + med_cell2 / 2.0;
    return sum / 2.0;
}

} // namespace

double MEDIAN(RefHandle hRangeMedian, zint order)
{
    zint num_entries;
    zint direction;
    if (order == 1) {
        num_entries = static_cast<zint>(QPROPURECOLUMNCOUNT(hRangeMedian));
        direction = 1;
    } else if (order == 0) {
        num_entries = static_cast<zint>(QPROPUREROWCOUNT(hRangeMedian));
        direction = 0;
    } else {
        return QPROPUREERR();
    }

    /* A count of 32768 or more arrives negative in 16 bits. A range with no
     * middle cell (count 0, or an even count that reads negative, whose offsets
     * would be -1 and below) gives the host error value, as an odd negative
     * count does. */
    if (num_entries <= 0)
        return QPROPUREERR();

    zint evenodd = static_cast<zint>(num_entries % 2);
    zint middle = static_cast<zint>(num_entries / 2);
    if (evenodd == 1)
        return cell_at(hRangeMedian, direction, middle);

    double med_cell1 = cell_at(hRangeMedian, direction, middle);
    double med_cell2 = cell_at(hRangeMedian, direction, static_cast<zint>(middle - 1));
    double median = mean_of(med_cell1, med_cell2);
    return median;
}
