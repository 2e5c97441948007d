// tavrin: renders a Markdown document for the terminal.
#include "parley/program.hpp"
#include "tavrin/cli.hpp"

int main(int argc, char** argv) {
    return Parley::run_main("tavrin", [&] { return Tavrin::main(Parley::arguments(argc, argv)); });
}
