/* The nine operations that the host spreadsheet's module QPW offers an add-in.
 *
 * MEDIAN reads a range through them and CENTER reads its optional arguments.
 * Indexes and offsets count from 0. Handles are valid only inside the host
 * call that they were given to. */
#ifndef ZANBOK_QPW_H
#define ZANBOK_QPW_H

#include "zanbok/types.h"

#ifdef __cplusplus
extern "C" {
#endif

double QPROPUREERR(void);
uint16_t QPROPUREROWCOUNT(RefHandle range);
uint16_t QPROPURECOLUMNCOUNT(RefHandle range);
double QPROPUREGETCELLNUMBERVALUE(RefHandle range, zint row, zint col, zint third);
uint16_t QPROPUREGETOPTVALUECOUNT(OAHandle args);
OptValueType QPROPUREGETOPTVALUETYPE(OAHandle args, zint index);
void QPROPUREGETOPTSTRING(OAHandle args, zint index, LPSTR buffer, zint size);
RefHandle QPROPUREGETOPTREFHANDLE(OAHandle args, zint index);
double QPROPUREGETOPTNUMBER(OAHandle args, zint index);

#ifdef __cplusplus
}
#endif

#endif
