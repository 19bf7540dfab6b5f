// Helpers of the delivery tests: running a sender's coroutine to its end, and files of known bytes.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "jaskar/delivery/sender.h"

namespace jaskar::testing {

// Runs the operation on a private io_context (with whatever else was spawned there) and returns its outcome.
template <class MakeOperation>
Outcome run(boost::asio::io_context& io, MakeOperation make) {
    std::optional<Outcome> outcome;
    boost::asio::co_spawn(
        io, [&]() -> boost::asio::awaitable<void> { outcome = co_await make(); }, boost::asio::detached);
    io.run();
    io.restart();
    return outcome.value_or(Outcome(commons::Err{JaskarError::invalid_url()}));
}

// A target for the URL, with every other field at its default.
inline DeliveryTarget target_for(std::string_view url) {
    DeliveryTarget target;
    target.url = Url::parse(url).value();
    return target;
}

// A file of `size` pseudo-random bytes; returns its contents too.
inline std::string write_random_file(const std::filesystem::path& path, std::size_t size, unsigned seed = 7) {
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    for (auto& c : bytes) c = static_cast<char>(rng());
    std::ofstream(path, std::ios::binary) << bytes;
    return bytes;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace jaskar::testing
