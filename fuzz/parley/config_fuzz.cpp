// Configuration files are user input: reading one, converting every value
// the way the lookup does and dumping the result must never crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "parley/config.hpp"
#include "parley/yaml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    Parley::Yaml::NodePtr doc;
    try {
        doc = Parley::Yaml::load_first_document(text);
    } catch (const Parley::Yaml::Error&) {
        return 0;
    }
    if (doc->kind != Parley::Yaml::Node::Kind::Mapping) return 0;
    Parley::ConfigOptions options;
    options.config.emplace();
    for (auto& [key, value] : doc->entries) {
        std::string k = Parley::Yaml::text_form(*key);
        options.config->set(k, value);
        options.args.set("--" + k, Parley::Value{});
    }
    (void)options.to_yaml();
    return 0;
}
