/* The floor of one filing: the system calls that the register's guarantee needs (after a crash or a
   power cut the register holds the old state or the new one, never a number that points at nothing),
   and nothing else. Written in C with no code of the program, so that a filing timed against it shows
   how far the program is from the physical limit. */
#ifndef SKRILON_BENCH_FLOOR_H
#define SKRILON_BENCH_FLOOR_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One register as the floor sees it: the paths, each built once. */
struct floor_register {
    const char* sett;      /* sett.txt: links folder, files folder, count */
    const char* sett_new;  /* its new text, beside it */
    const char* sett_dir;  /* the folder of both */
    const char* links_dir; /* the links folder */
    const char* files_dir; /* the files folder */
};

/* Files `document` as `filed` (in files_dir) with the shortcut `link` (in links_dir) holding
   `link_bytes`: sett.txt opened, locked and checked to be the file at its path, read once; the document
   renamed without replacing; the shortcut written and flushed; the files folder and the links folder
   flushed; the new sett.txt (the count one higher) written, flushed, renamed into place and its folder
   flushed. 19 calls and 5 flushes, 6 closes beside them. Returns 0, or -1 at the first call that failed. */
int floor_file(const struct floor_register* r, const char* document, const char* filed, const char* link,
               const char* link_bytes, size_t link_size);

#ifdef __cplusplus
}
#endif

#endif
