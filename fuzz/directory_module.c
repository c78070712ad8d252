/* A function-directory module that serves whatever directory the fuzz target
 * describes: entries with fuzzed prototypes and addresses, texts and arrays
 * that run into an inaccessible page, pointers to nowhere, no terminator.
 * The target calls DirectoryFuzzServe with its input before each load. */
#include "zanbok/types.h"

#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

static double ONE(double x) { return x; }
static const char *TEXT(void) { return "text"; }
static double TWO(zint a, zint b) { return (double)a + b; }
static const int not_code = 7;

/* Two areas, each followed by a page that cannot be read: texts grow from the
 * start of the first, the directory ends where the second does. */
#define AREA_PAGES 4
static size_t page;
static char *texts, *texts_end;
static SelfDefStructure *table, *table_end;
static SelfDefStructure *served;

static int prepare(void)
{
    if (texts != NULL)
        return 1;
    page = (size_t)sysconf(_SC_PAGESIZE);
    size_t area = AREA_PAGES * page;
    char *m =
        mmap(NULL, 2 * (area + page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED)
        return 0;
    mprotect(m + area, page, PROT_NONE);
    mprotect(m + 2 * area + page, page, PROT_NONE);
    texts = m;
    texts_end = m + area;
    table = (SelfDefStructure *)(m + area + page);
    table_end = (SelfDefStructure *)(m + 2 * area + page);
    return 1;
}

typedef struct {
    const uint8_t *p;
    size_t left;
} In;

static unsigned next(In *in)
{
    if (in->left == 0)
        return 0;
    in->left--;
    return *in->p++;
}

static const char *const words[] = {"PURE double F(double)", "PURE asciiz G()",
                                    "PURE double H(int,int)", "PURE double M(RefHandle,int)",
                                    "PURE asciiz C(OAHandle)"};
static const FarProc functions[] = {(FarProc)ONE, (FarProc)TEXT, (FarProc)TWO};

__attribute__((visibility("default"))) void DirectoryFuzzServe(const uint8_t *data, size_t size)
{
    In in = {data, size};
    if (!prepare()) {
        served = NULL;
        return;
    }
    char *text_at = texts;
    unsigned shape = next(&in);
    size_t count = next(&in) % 48;
    if (shape & 0x10)
        count += 1000 + next(&in) % 100; /* around the reader's limit of 1024 */
    int terminated = !(shape & 0x20);
    size_t slots = count + (size_t)terminated;
    if (slots > (size_t)(table_end - table))
        slots = (size_t)(table_end - table), count = slots - (size_t)terminated;
    SelfDefStructure *dir = table_end - slots;

    const char *last_text = words[0];
    for (size_t i = 0; i < count; i++) {
        unsigned kind = next(&in);
        LPSTR prototype = (LPSTR)words[0];
        switch (kind % 7) {
        case 0:
        case 1: { /* fuzzed bytes with a NUL, or ending right at the inaccessible page */
            size_t n = next(&in);
            if (kind % 7 == 1) {
                if (n > (size_t)(texts_end - texts))
                    n = (size_t)(texts_end - texts);
                char *at = texts_end - n;
                for (size_t k = 0; k < n; k++)
                    at[k] = (char)next(&in);
                prototype = at;
                break;
            }
            if (n + 1 > (size_t)(texts_end - text_at))
                text_at = texts;
            for (size_t k = 0; k < n; k++)
                text_at[k] = (char)next(&in);
            text_at[n] = '\0';
            prototype = text_at;
            text_at += n + 1;
            break;
        }
        case 2:
            prototype = NULL;
            break;
        case 3:
            prototype = (kind & 0x80) ? texts_end : (LPSTR)(uintptr_t)(16 + next(&in));
            break;
        case 4: /* a well-formed prototype, then its name changed */
        {
            const char *w = words[next(&in) % 5];
            size_t n = strlen(w);
            if (n + 1 > (size_t)(texts_end - text_at))
                text_at = texts;
            memcpy(text_at, w, n + 1);
            text_at[(kind & 0x80) ? 12 : 13] = (char)next(&in);
            prototype = text_at;
            text_at += n + 1;
            break;
        }
        case 5: /* the same text as an earlier entry: a duplicate name */
            prototype = (LPSTR)last_text;
            break;
        default:
            prototype = (LPSTR)words[next(&in) % 5];
            break;
        }
        if (prototype != NULL && (size_t)(prototype - texts) < (size_t)(texts_end - texts) &&
            prototype + 256 < texts_end)
            last_text = prototype;
        FarProc location;
        unsigned where = next(&in);
        switch (where % 5) {
        case 0:
        case 1:
            location = functions[(where >> 3) % 3];
            break;
        case 2:
            location = NULL;
            break;
        case 3:
            location = (FarProc)&not_code;
            break;
        default:
            location = (FarProc)(uintptr_t)(texts_end + (where >> 4));
            break;
        }
        dir[i].ProcPrototype = prototype;
        dir[i].ProcLocation = location;
    }
    if (terminated) {
        dir[count].ProcPrototype = NULL;
        dir[count].ProcLocation = (shape & 0x40) ? (FarProc)ONE : NULL;
    }
    switch (shape % 4) {
    case 0:
    case 1:
        served = dir;
        break;
    case 2:
        served = (shape & 0x80) ? NULL : (SelfDefStructure *)(uintptr_t)64;
        break;
    default: /* misaligned into the table */
        served = (SelfDefStructure *)((char *)dir + 1 + (shape >> 6));
        break;
    }
}

__attribute__((visibility("default"))) LPSelfDefStructure DLLFUNCTIONDIRECTORY(zint version)
{
    (void)version;
    (void)not_code;
    return served;
}
