// tavrin: renders a Markdown document for the terminal.
#include <malloc.h>

#include "parley/program.hpp"
#include "tavrin/cli.hpp"

int main(int argc, char** argv) {
    // A run is short and ends by handing everything back at once, so memory
    // freed on the way is kept for what comes next instead of being returned
    // to the system and asked for again: a parse's passing buffers then serve
    // the rendering, which otherwise touches as much fresh memory again (a
    // page fault for every page, a fifth of the faults of a wide table). Only
    // blocks of more than 32 MiB are mapped on their own.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    return Parley::run_main("tavrin", [&] { return Tavrin::main(Parley::arguments(argc, argv)); });
}
