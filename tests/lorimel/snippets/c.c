/*
 * Prints the program name with the count of 'a' characters in it, found by walking the string to
 * its NUL, then exits with status zero.
 */
#include <stdio.h>
#include "config.h"
#define MAX_LEN 64 /* bytes */

typedef struct { int id; char name[MAX_LEN]; } user_t;

static unsigned long count_chars(const char *s, char c) {
    unsigned long n = 0UL;
    while (*s) {
        if (*s++ == c) n++;
    }
    return n;
}

int main(int argc, char **argv) {
    double ratio = 1.5e-3;
    char quote = '\'';
    // print a summary
    printf("%s: %lu chars\n", argv[0], count_chars(argv[0], 'a'));
    if (argc > 1 && argv[1] != NULL) goto done;
done:
    return 0x0;
}
