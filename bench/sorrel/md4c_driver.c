/* Markdown on standard input, HTML on standard output, through md4c's HTML
 * renderer (CommonMark dialect): the benchmark's second reference. */
#include <md4c-html.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* A growable byte buffer. Zero-initialised, it has null data and capacity 0. */
struct buffer {
    char* data;
    size_t size, capacity;
};

/* The first growth is to 64 KiB, then capacity doubles until the data fits. For example, size
   60000 plus n 10000 at capacity 65536 grows to 131072. If realloc fails, the old data is kept and
   -1 is returned. */
static int append(struct buffer* b, const char* text, size_t n) {
    if (b->size + n > b->capacity) {
        size_t cap = b->capacity ? b->capacity : 1 << 16;
        while (cap < b->size + n) cap *= 2;
        char* grown = realloc(b->data, cap);
        if (!grown) return -1;
        b->data = grown;
        b->capacity = cap;
    }
    memcpy(b->data + b->size, text, n);
    b->size += n;
    return 0;
}

/* md4c's output callback; user is &out. The callback returns nothing, so a failed append ends the
   process here. */
static void sink(const MD_CHAR* text, MD_SIZE size, void* user) {
    if (append(user, text, size) != 0) {
        fputs("md4c-driver: out of memory\n", stderr);
        exit(1);
    }
}

int main(void) {
    struct buffer in = {0}, out = {0};
    char chunk[1 << 16];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, stdin)) > 0)
        if (append(&in, chunk, n) != 0) return 1;
    /* Empty input leaves in.data null, so "" is passed instead. */
    if (md_html(in.data ? in.data : "", (MD_SIZE)in.size, sink, &out, MD_DIALECT_COMMONMARK, 0) != 0) {
        fputs("md4c-driver: rendering failed\n", stderr);
        return 1;
    }
    fwrite(out.data, 1, out.size, stdout);
    free(in.data);
    free(out.data);
    return 0;
}
