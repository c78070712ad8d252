/* Included before every source of ZANBOK.wasm: the module each import comes
 * from, as ZANBOK.DLL imports them from QPW.EXE and KERNEL.DLL. Without it
 * every import would come from "env". */
#ifndef ZANBOK_WEB_IMPORTS_H
#define ZANBOK_WEB_IMPORTS_H

#include "zanbok/types.h"

#define ZANBOK_FROM(module) __attribute__((import_module(module)))

#ifdef __cplusplus
extern "C" {
#endif

ZANBOK_FROM("KERNEL") int16_t LocalInit(uint16_t wSegment, uint16_t wStart, uint16_t wEnd);
ZANBOK_FROM("KERNEL") int16_t UnlockSegment(uint16_t wSegment);

ZANBOK_FROM("QPW") double QPROPUREERR(void);
ZANBOK_FROM("QPW") uint16_t QPROPUREROWCOUNT(RefHandle range);
ZANBOK_FROM("QPW") uint16_t QPROPURECOLUMNCOUNT(RefHandle range);
ZANBOK_FROM("QPW") double QPROPUREGETCELLNUMBERVALUE(RefHandle range, zint row, zint col,
                                                     zint third);
ZANBOK_FROM("QPW") uint16_t QPROPUREGETOPTVALUECOUNT(OAHandle args);
ZANBOK_FROM("QPW") OptValueType QPROPUREGETOPTVALUETYPE(OAHandle args, zint index);
ZANBOK_FROM("QPW") void QPROPUREGETOPTSTRING(OAHandle args, zint index, LPSTR buffer, zint size);
ZANBOK_FROM("QPW") RefHandle QPROPUREGETOPTREFHANDLE(OAHandle args, zint index);
ZANBOK_FROM("QPW") double QPROPUREGETOPTNUMBER(OAHandle args, zint index);

#ifdef __cplusplus
}
#endif

#endif
