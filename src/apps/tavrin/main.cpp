// tavrin: renders a Markdown document for the terminal.
#include "parley/program.hpp"
#include "tavrin/cli.hpp"
#include "util/heap.hpp"

int main(int argc, char** argv) {
    Util::keep_freed_heap();
    return Parley::run_main("tavrin", [&] { return Tavrin::main(Parley::arguments(argc, argv)); });
}
