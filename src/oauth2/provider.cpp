#include "oauth2/provider.h"

#include "wire/described_text.h"

namespace oauth2 {
namespace {

template <class R>
std::string text_of(const R& record) {
    std::string out;
    wire::debug::StringSink sink(out);
    wire::debug::Formatter f(sink);
    debug_text(f, record);
    return out;
}

}  // namespace

void debug_text(wire::debug::Formatter& f, const ProviderConfig& config) {
    wire::debug::DescribedPrinter<>::write(f, config);
}

void debug_text(wire::debug::Formatter& f, const Pkce& pkce) {
    wire::debug::DescribedPrinter<>::write(f, pkce);
}

std::string debug_string(const ProviderConfig& config) {
    return text_of(config);
}

std::string debug_string(const Pkce& pkce) {
    return text_of(pkce);
}

}  // namespace oauth2
