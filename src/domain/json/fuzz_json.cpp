// Fuzz entry point of the JSON configuration readers. Built with libFuzzer by `make fuzz-json`; the unit
// tests replay the seed corpus (json/corpus) through the same function.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "domain/json/account_config.h"
#include "domain/json/attribute_map.h"
#include "domain/json/client_auth_provider_config.h"
#include "domain/json/printer_config.h"
#include "domain/json/template_config_details.h"

namespace {

using namespace domain::json;

// A broken invariant must stop the fuzzer with a crash it can report.
void check(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    bool any_read = false;

    if (auto printer = PrinterConfig::read(text)) {
        any_read = true;
        check(printer->protocol <= 3 && printer->output_type <= 8);
        for (auto vendor : {voskel::Vendor::Xerox, voskel::Vendor::Vadid, voskel::Vendor::HP}) {
            voskel::RenderOptions options;
            options.vendor = vendor;
            printer->apply_to(options);
        }
        (void)printer->delivery_target("printer.example");
        check(PrinterConfig::read_opt(text) == *printer);
    }
    if (auto account = AccountConfig::read(text)) any_read = true;
    if (auto details = TemplateConfigDetails::read(text)) any_read = true;
    if (auto provider = ClientAuthProviderConfig::read(text)) {
        any_read = true;
        check(provider->identity_provider_type >= 0 && provider->identity_provider_type <= 7);
        (void)provider->custom_discovery_url("auth.example.");
    }
    if (auto attributes = read_attribute_map(text)) {
        any_read = true;
        // What the service writes back reads as the same attributes.
        auto again = read_attribute_map(write_attribute_map(*attributes));
        check(again && *again == *attributes);
    }
    // Whatever reads is well-formed JSON to an independent parser too.
    if (any_read) check(nlohmann::json::accept(text));
    return 0;
}
