// Configuration files are user input: reading one, looking every key up the
// way the programs do (against a command-line value of each kind, with and
// without an environment text of its own, over tavrin's typed defaults) and
// dumping the result must never crash. The first byte picks the kinds; the
// rest is the file.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "parley/config.hpp"
#include "parley/yaml.hpp"
#include "tavrin/usage.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned choice = data[0];
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    Parley::Yaml::NodePtr doc;
    try {
        doc = Parley::Yaml::load_first_document(text);
    } catch (const Parley::Yaml::Error&) {
        return 0;
    }
    if (doc->kind != Parley::Yaml::Node::Kind::Mapping) return 0;
    static const Parley::ValueMap defaults = Parley::typed_defaults(Tavrin::USAGE);
    const std::array<Parley::Value, 5> kinds = {Parley::Value{}, Parley::Value{false}, Parley::Value{std::int32_t{0}},
                                                 Parley::Value{std::string()}, Parley::Value{Parley::StringList{}}};
    Parley::ConfigOptions options;
    options.defaults = defaults;
    options.config.emplace();
    unsigned n = 0;
    for (auto& [key, value] : doc->entries) {
        const std::string k = Parley::Yaml::text_form(*key);
        const std::string name = "--" + k;
        options.config->set(k, value);
        options.args.set(name, kinds[(choice + n) % kinds.size()]);
        // Some options also come from the environment, with the key's own
        // text as their value ("true", "12", "a, b").
        if ((choice >> 3) & (1u << (n % 5))) options.env.set(name, k);
        if ((choice >> 7) & 1) options.flags.insert(name);
        ++n;
    }
    for (auto& [key, value] : doc->entries) {
        (void)value;
        const std::string k = Parley::Yaml::text_form(*key);
        (void)options.lookup("--" + k);
        (void)options.lookup(k);
    }
    (void)options.lookup("--width");
    (void)options.to_yaml();
    return 0;
}
