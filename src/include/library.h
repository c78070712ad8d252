/* Internal declarations of the ZANBOK module.
 *
 * Everything here has hidden visibility: the host reaches the worksheet
 * functions only through the directory, and the module exports nothing but
 * WEP and DLLFUNCTIONDIRECTORY (as a DLL, through its definition file). The
 * unit tests link the same objects and call these entries directly. */
#ifndef ZANBOK_LIBRARY_H
#define ZANBOK_LIBRARY_H

#include "zanbok/types.h"

#if defined(_WIN32)
/* A DLL exports what its module-definition file lists, and nothing else. The
 * link-time optimiser does not read that file: without externally_visible it
 * would drop the two exports, and the export table would point nowhere. */
#define ZANBOK_HIDDEN
#define ZANBOK_EXPORT __attribute__((externally_visible))
#else
#define ZANBOK_HIDDEN __attribute__((visibility("hidden")))
#define ZANBOK_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

/* directory.cpp */
ZANBOK_EXPORT LPSelfDefStructure DLLFUNCTIONDIRECTORY(zint version);
ZANBOK_HIDDEN extern SelfDefStructure _SDF[19];

/* entry.cpp */
ZANBOK_HIDDEN zint LibEntry(uint16_t hInstance, uint16_t wDataSeg, uint16_t cbHeapSize,
                            LPSTR lpszCmdLine);
ZANBOK_HIDDEN zint LIBMAIN(uint16_t hInstance, uint16_t wDataSeg, uint16_t cbHeapSize,
                           LPSTR lpszCmdLine);
ZANBOK_EXPORT zint WEP(zint nParameter);
ZANBOK_HIDDEN zint __WEP(zint nParameter);

/* info.cpp */
ZANBOK_HIDDEN const char *AUTHOR(void);
ZANBOK_HIDDEN const char *LIST(void);

/* truncate.cpp */
ZANBOK_HIDDEN double TRUNCATE(double number, zint prec);

/* convert.cpp */
ZANBOK_HIDDEN double C2F(double celci);
ZANBOK_HIDDEN double F2C(double faren);
ZANBOK_HIDDEN double C2I(double centi);
ZANBOK_HIDDEN double I2C(double inches);
ZANBOK_HIDDEN double M2K(double miles);
ZANBOK_HIDDEN double K2M(double kilom);
ZANBOK_HIDDEN double F2M(double feet);
ZANBOK_HIDDEN double M2F(double meters);
ZANBOK_HIDDEN double K2P(double kilo);
ZANBOK_HIDDEN double P2K(double pound);
ZANBOK_HIDDEN double L2G(double liter);
ZANBOK_HIDDEN double G2L(double gal);

/* median.cpp */
ZANBOK_HIDDEN double MEDIAN(RefHandle hRangeMedian, zint order);

/* radix.cpp */
ZANBOK_HIDDEN const char *RADIX(zint in_val, zint radix);

/* center.cpp */
ZANBOK_HIDDEN const char *CENTER(OAHandle hOArgs);
}

#endif
