// quenza-web: Markdown to PDF over HTTP, with a browser playground.
#include "quenza_web/startup.hpp"

int main(int argc, char** argv) { return QuenzaWeb::main(argc, argv); }
