/* The function directory: DLLFUNCTIONDIRECTORY returns _SDF.
 *
 *   DLLFUNCTIONDIRECTORY(0)  ->  &_SDF[0], "PURE asciiz AUTHOR()" first
 *
 * The table below is the one list of the module's functions. It yields both
 * the prototype texts, stored one after another in directory order, and the
 * entries that pair each text with its function. */
#include "library.h"

#include <stddef.h>

/* clang-format off */
/*        prototype string                         function */
#define ZANBOK_FUNCTIONS(X)                                  \
    X("PURE asciiz AUTHOR()",                     AUTHOR)    \
    X("PURE asciiz LIST()",                       LIST)      \
    X("PURE double TRUNCATE(double,int)",         TRUNCATE)  \
    X("PURE double C2F(double)",                  C2F)       \
    X("PURE double F2C(double)",                  F2C)       \
    X("PURE double C2I(double)",                  C2I)       \
    X("PURE double I2C(double)",                  I2C)       \
    X("PURE double M2K(double)",                  M2K)       \
    X("PURE double K2M(double)",                  K2M)       \
    X("PURE double F2M(double)",                  F2M)       \
    X("PURE double M2F(double)",                  M2F)       \
    X("PURE double K2P(double)",                  K2P)       \
    X("PURE double P2K(double)",                  P2K)       \
    X("PURE double L2G(double)",                  L2G)       \
    X("PURE double G2L(double)",                  G2L)       \
    X("PURE double MEDIAN(RefHandle,int)",        MEDIAN)    \
    X("PURE asciiz RADIX(int,int)",               RADIX)     \
    X("PURE asciiz CENTER(OAHandle)",             CENTER)
/* clang-format on */

#define AS_TEXT(proto, fn) proto "\0"
#define AS_INDEX(proto, fn) INDEX_##fn,
#define AS_LENGTH(proto, fn) sizeof(proto),
#define AS_ENTRY(proto, fn)                                                                        \
    {const_cast<LPSTR>(prototypes + text_offset(INDEX_##fn)), reinterpret_cast<FarProc>(fn)},

namespace {

enum { ZANBOK_FUNCTIONS(AS_INDEX) FUNCTION_COUNT };

const char prototypes[] = ZANBOK_FUNCTIONS(AS_TEXT);
constexpr size_t text_lengths[] = {ZANBOK_FUNCTIONS(AS_LENGTH)};

/* Where the index-th prototype starts in `prototypes`. */
constexpr size_t text_offset(int index)
{
    size_t offset = 0;
    for (int i = 0; i < index; i++)
        offset += text_lengths[i];
    return offset;
}

static_assert(FUNCTION_COUNT == 18, "the directory lists eighteen functions");

} // namespace

/* clang-format off */
SelfDefStructure _SDF[FUNCTION_COUNT + 1] = {
    ZANBOK_FUNCTIONS(AS_ENTRY)
    {nullptr, nullptr}, /* terminator */
};
/* clang-format on */

/* The version is ignored: every host gets the same directory. */
LPSelfDefStructure DLLFUNCTIONDIRECTORY(zint version)
{
    (void)version;
    return _SDF;
}
