// parley-probe USAGEFILE PREFIX CONFIGPATH ARG...
//
// Runs the configuration merge for a usage text read from USAGEFILE, the
// environment variables named PREFIX_*, the YAML file CONFIGPATH and the
// arguments, then prints KEY=VALUE for every option key (command-line keys
// first, then keys that only have a default), with the value the lookup
// gives: none, bool:true, i32:N, i64:N, f64:X, str:"...", list:["a", "b"].
// Help, --print-config and usage errors end the run as they would end a
// program.
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include "parley/config.hpp"
#include "parley/program.hpp"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: parley-probe USAGEFILE PREFIX CONFIGPATH [ARG...]\n";
        return 2;
    }
    return Parley::run_main("parley-probe", [&] {
        std::ifstream in(argv[1], std::ios::binary);
        if (!in) throw std::runtime_error(std::string("cannot read usage file ") + argv[1]);
        std::stringstream usage;
        usage << in.rdbuf();

        std::vector<std::string> args(argv + 4, argv + argc);
        Parley::ConfigOptions options = Parley::parley_config(usage.str(), args, argv[3], argv[2]);

        std::set<std::string> seen;
        for (auto* map : {&options.args, &options.defaults})
            for (auto& [key, value] : *map)
                if (seen.insert(key).second) std::cout << key << '=' << Parley::describe(options.lookup(key)) << '\n';
        return 0;
    });
}
