/* The informational functions.
 *
 *   AUTHOR()  ->  "K. Dorvane"
 *   LIST()    ->  "AUTHOR,LIST,C2F,...,MEDIAN,RADIX"
 *
 * Each call copies its whole constant, trailing NULs included, into storage
 * that outlives the call. */
#include "library.h"

#include <string.h>

namespace {

const char AUTHOR_TEXT[12] = "K. Dorvane\0";
const char LIST_TEXT[90] = "AUTHOR,LIST,C2F,F2C,C2I,I2C,M2K,K2M,F2M,M2F,K2P,P2K,L2G,G2L,"
                           "CENTER,TRUNCATE,MEDIAN,RADIX\0";

char A_name[sizeof AUTHOR_TEXT];
char Funcnames[sizeof LIST_TEXT];

} // namespace

const char *AUTHOR(void)
{
    memcpy(A_name, AUTHOR_TEXT, sizeof A_name);
    return A_name;
}

const char *LIST(void)
{
    memcpy(Funcnames, LIST_TEXT, sizeof Funcnames);
    return Funcnames;
}
