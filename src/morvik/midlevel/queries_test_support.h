// The query tables' shared part: the case type, its runner against the stand-in proxy and the helpers that
// build answers, for queries_test.cpp and storage_queries_test.cpp. The runner is compiled once, in
// queries_test_support.cpp.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commons/testing/support.h"
#include "morvik/actor/offlinecache.h"
#include "morvik/midlevel/documentutil.h"
#include "morvik/midlevel/portutil_by_id.h"
#include "morvik/midlevel/serverutil.h"
#include "morvik/midlevel/storage_queries.h"
#include "morvik/midlevel/storageutil.h"
#include "morvik/midlevel/test_support.h"
#include "morvik/midlevel/triggerutil.h"
#include "morvik/offlinecache/test_support.h"

namespace morvik::midlevel::query_tests {
namespace asio = boost::asio;
namespace mr = domain::midlevel_request;
namespace rs = domain::midlevel_response;
namespace rm = domain::remote_message;
namespace samples = morvik::offlinecache::testing;
using commons::testing::LogCapture;
using testing::Answer;
using testing::AskReply;
using testing::ProxyScript;

// What a query came to: "ok", "ok:<what it returned>", or the error's debug text.
std::string describe(const MidLevelResult<void>& result);

template <class T, class F>
std::string describe(const MidLevelResult<T>& result, F what) {
    return result ? "ok:" + what(*result) : result.error().debug_text();
}

template <class T, class F>
std::string describe_optional(const MidLevelResult<std::optional<T>>& result, F what) {
    return describe(result, [&](const std::optional<T>& value) { return value ? what(*value) : std::string("none"); });
}

domain::MidLevelResponse error_report(std::string text);

domain::Document named_document(const std::string& name);

domain::TagGroup group(const std::string& name);

domain::Storage storage(const std::string& name);

domain::OutputPort port(const std::string& name, std::int32_t id);

domain::WorkerDoneWork done(domain::DoneItem item);

domain::DoneItem storage_result(domain::IntentResult result);

struct Case {
    std::string name;
    std::function<void(ProxyScript&)> rows;
    std::function<asio::awaitable<std::string>(EventContextPtr)> run;
    std::string expected;
    // Whether "Invalid response!" is logged under the family's target; by default exactly for InvalidResponse.
    std::optional<bool> logs_invalid{};
    // Checks of what was asked.
    std::function<void(const ProxyScript&)> check{};
};

void run_cases(const std::vector<Case>& cases, std::string_view target);

template <class Request>
std::function<void(ProxyScript&)> answers(domain::MidLevelResponse response) {
    return [response](ProxyScript& s) { s.answer_midlevel<Request>(response); };
}

template <class Request>
const Request* asked(const ProxyScript& script, std::size_t at = 0) {
    const auto requests = script.midlevel_requests();
    static thread_local std::vector<domain::MidLevelRequest> kept;
    kept = requests;
    if (at >= kept.size()) return nullptr;
    return std::get_if<Request>(&kept[at].request_type);
}

}  // namespace morvik::midlevel::query_tests
