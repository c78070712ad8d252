/* The module header facts of ZANBOK.DLL, read by its VERSIONINFO resource and
 * by its DLL entry, which passes the heap size to LibEntry as the system did. */
#ifndef ZANBOK_MODULE_HEADER_H
#define ZANBOK_MODULE_HEADER_H

#define ZANBOK_MODULE_NAME "ZANBOK"
#define ZANBOK_DESCRIPTION "ZANBOK.DLL"
#define ZANBOK_FILE_NAME "ZANBOK.DLL"
#define ZANBOK_HEAP_SIZE 4096
#define ZANBOK_HEAP_SIZE_TEXT "4096"
#define ZANBOK_EXPECTED_VERSION "3.10"

#endif
