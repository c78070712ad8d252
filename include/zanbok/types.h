/* Shared types of the ZANBOK binary interface.
 *
 * The library was written for a 16-bit platform: its `int` is 16 bits wide and
 * handles are 16-bit unsigned values. Every host and stand-in uses these
 * exact-width types so the calling convention matches the directory's
 * prototype strings on any machine. */
#ifndef ZANBOK_TYPES_H
#define ZANBOK_TYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int16_t zint;          /* the library's "int" */
typedef uint16_t RefHandle;    /* the host's handle of a cell-range reference */
typedef uint16_t OAHandle;     /* the host's handle of a call's optional arguments */
typedef uint16_t OptValueType; /* type code of one optional argument */
typedef char *LPSTR;
typedef void (*FarProc)(void);

enum { OptValueTypeNumber = 0, OptValueTypeString = 1, OptValueTypeRefHandle = 2 };

/* One entry of the function directory. */
typedef struct SelfDefStructure {
    LPSTR ProcPrototype;  /* "PURE double TRUNCATE(double,int)"; null in the terminator */
    FarProc ProcLocation; /* entry address of the function; null in the terminator */
} SelfDefStructure;

typedef SelfDefStructure *LPSelfDefStructure;

#ifdef __cplusplus
}
#endif

#endif
