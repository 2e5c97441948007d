// ombrel: reads one Markdown document (a file, or "-" for standard input)
// and writes it back as normalised Markdown.
#include <ombrel/formatter.hpp>
#include <parley/program.hpp>

int main(int argc, char** argv) { return Ombrel::main(Parley::arguments(argc, argv), true); }
