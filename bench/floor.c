/* The floor of one filing (floor.h), in plain POSIX calls. */
#define _GNU_SOURCE
#include "floor.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

/* Opens `folder`, flushes its entries to the disk and closes it. */
static int flush_folder(const char* folder) {
    const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    const int r = fsync(fd);
    close(fd);
    return r;
}

/* Creates or truncates `path`, writes `size` bytes, flushes and closes it. */
static int write_flushed(const char* path, const char* bytes, size_t size) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    const int r = write(fd, bytes, size) == (ssize_t)size && fsync(fd) == 0 ? 0 : -1;
    close(fd);
    return r;
}

/* The text with its third line, the count, one higher; the new length, or 0 when it has no count. */
static size_t next_count(const char* text, size_t size, char* out, size_t room) {
    size_t at = 0;
    for (int breaks = 0; breaks < 2; ++at) {
        if (at == size) return 0;
        if (text[at] == '\n') ++breaks;
    }
    unsigned long long n = 0;
    for (size_t i = at; i < size && text[i] >= '0' && text[i] <= '9'; ++i)
        n = n * 10 + (unsigned long long)(text[i] - '0');
    const int tail = snprintf(out + at, room - at, "%llu\r\n", n + 1);
    if (at >= room || tail < 0 || (size_t)tail >= room - at) return 0;
    memcpy(out, text, at);
    return at + (size_t)tail;
}

/* Opens sett.txt (for writing too, when `rw`), locks it and checks it is the file at its path; -1 when
   any of that fails. */
static int lock_sett(const char* sett, int rw) {
    for (;;) {
        const int lock = open(sett, (rw ? O_RDWR : O_RDONLY) | O_CLOEXEC);
        if (lock < 0) return -1;
        struct stat locked, at_path;
        if (flock(lock, LOCK_EX) != 0 || fstat(lock, &locked) != 0 || stat(sett, &at_path) != 0) {
            close(lock);
            return -1;
        }
        if (locked.st_dev == at_path.st_dev && locked.st_ino == at_path.st_ino) return lock;
        close(lock);
    }
}

/* What both floors do first: sett.txt opened (for writing too, when `rw`), locked, checked and read
   once, its next text made in `next` (length in `next_size`; `got` is the length read); the document
   renamed without replacing; the shortcut written and flushed; the files folder flushed. Returns the
   lock's descriptor, or -1 (with nothing left open) at the first call that failed. */
static int lock_file_and_link(const struct floor_register* r, int rw, const char* document, const char* filed,
                              const char* link, const char* link_bytes, size_t link_size, char* next,
                              size_t* next_size, ssize_t* got) {
    /* The lock counts only on the file that is at the path once it is granted. */
    const int lock = lock_sett(r->sett, rw);
    if (lock < 0) return -1;
    char text[4096];
    *got = read(lock, text, sizeof text);
    *next_size = *got > 0 ? next_count(text, (size_t)*got, next, 4096) : 0;
    int ok = *next_size > 0;
    ok = ok && renameat2(AT_FDCWD, document, AT_FDCWD, filed, RENAME_NOREPLACE) == 0;
    ok = ok && write_flushed(link, link_bytes, link_size) == 0;
    ok = ok && flush_folder(r->files_dir) == 0;
    if (ok) return lock;
    close(lock);
    return -1;
}

int floor_file(const struct floor_register* r, const char* document, const char* filed, const char* link,
               const char* link_bytes, size_t link_size) {
    char next[4096];
    size_t next_size = 0;
    ssize_t got = 0;
    const int lock = lock_file_and_link(r, 0, document, filed, link, link_bytes, link_size, next, &next_size, &got);
    if (lock < 0) return -1;
    int ok = flush_folder(r->links_dir) == 0;
    ok = ok && write_flushed(r->sett_new, next, next_size) == 0;
    ok = ok && rename(r->sett_new, r->sett) == 0;
    ok = ok && flush_folder(r->sett_dir) == 0;
    close(lock);
    return ok ? 0 : -1;
}

int floor_now_file(const struct floor_register* r, const char* document, const char* document_dir,
                   const char* filed, const char* link, const char* link_bytes, size_t link_size) {
    char next[4096];
    size_t next_size = 0;
    ssize_t got = 0;
    const int lock = lock_file_and_link(r, 1, document, filed, link, link_bytes, link_size, next, &next_size, &got);
    if (lock < 0) return -1;
    int ok = flush_folder(document_dir) == 0;
    ok = ok && flush_folder(r->links_dir) == 0;
    /* The new text, whole and on the disk under the mark's name, before sett.txt changes. */
    ok = ok && write_flushed(r->sett_new, next, next_size) == 0;
    ok = ok && rename(r->sett_new, r->sett_mark) == 0;
    ok = ok && flush_folder(r->sett_dir) == 0;
    struct stat now;
    ok = ok && fstat(lock, &now) == 0 && now.st_nlink > 0;
    ok = ok && pwrite(lock, next, next_size, 0) == (ssize_t)next_size;
    ok = ok && (next_size >= (size_t)got || ftruncate(lock, (off_t)next_size) == 0);
    ok = ok && fsync(lock) == 0;
    ok = ok && unlink(r->sett_mark) == 0;
    close(lock);
    return ok ? 0 : -1;
}
