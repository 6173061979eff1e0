/* The floors of one filing: the system calls that the register's guarantee needs, and nothing else.
   Written in C with no code of the program, so that a filing timed or counted against them shows how far
   the program is from the physical limit.

   floor_file is the floor of the guarantee as first set (after a crash or a power cut the register holds
   the old state or the new one, never a number that points at nothing), with sett.txt replaced by its
   new text. Its figures stay comparable with the first ones taken against it.

   floor_now_file is the floor of the guarantee the register gives now, which asks more: the folder the
   document left is flushed too, so that after a power cut it is never in two places; and sett.txt, which
   a file server refuses to replace while it is open, is written in place through a flushed staged copy
   whose name (the mark) is on the disk before the first byte of sett.txt changes, and which is gone once
   the new text is; the write refuses a sett.txt that has lost its name meanwhile. */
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
    const char* sett_mark; /* floor_now_file: sett_new, once whole, renamed to this name beside sett.txt */
};

/* Files `document` as `filed` (in files_dir) with the shortcut `link` (in links_dir) holding
   `link_bytes`: sett.txt opened, locked and checked to be the file at its path, read once; the document
   renamed without replacing; the shortcut written and flushed; the files folder and the links folder
   flushed; the new sett.txt (the count one higher) written, flushed, renamed into place and its folder
   flushed. 19 calls and 5 flushes, 6 closes beside them. Returns 0, or -1 at the first call that failed. */
int floor_file(const struct floor_register* r, const char* document, const char* filed, const char* link,
               const char* link_bytes, size_t link_size);

/* The same under the guarantee given now: sett.txt opened for writing, locked, checked and read once as
   above; the document renamed without replacing; the shortcut written and flushed; the files folder, the
   folder `document_dir` that the document left and the links folder flushed; the new text written into
   sett_new and flushed, renamed to sett_mark and the folder flushed; sett.txt checked to have its name
   still (fstat), written in place through the lock's descriptor (cut only where the new text is
   shorter, which a count that grows never is) and flushed; the mark removed. 25 calls and 7 flushes, 7
   closes beside them (FLOOR_NOW_CALLS in all, FLOOR_NOW_FLUSHES). Returns 0, or -1 at the first call
   that failed. */
int floor_now_file(const struct floor_register* r, const char* document, const char* document_dir, const char* filed,
                   const char* link, const char* link_bytes, size_t link_size);

/* What each floor asks of the kernel, closes included, as the comments above count them; a trace of the
   floor program (bench/count-calls, tests/core/calls_posix_test.cpp) shows them. */
#define FLOOR_CALLS 25
#define FLOOR_FLUSHES 5
#define FLOOR_NOW_CALLS 32
#define FLOOR_NOW_FLUSHES 7

/* How many calls a filing may make beyond a floor: the first goal was 35 against FLOOR_CALLS, and the
   same margin holds against FLOOR_NOW_CALLS. */
#define FLOOR_MARGIN 10

#ifdef __cplusplus
}
#endif

#endif
