// The translations of the service's pages: the eleven Fluent files compiled into the service, and the
// process-wide language cache behind `translate`.
//
//     std::string text = morvik::locale::translate("da", "label-next");   // "Næste"
//
// A language text is negotiated once against the shipped locales (en-US is the fallback) and its loader kept;
// a text that is no language identifier logs one warning and gets the English texts. The cache holds at most
// kMaxCachedLanguages texts; past that a text is negotiated again on each use (loaders are shared by the
// negotiated locales, so nothing is parsed twice). Loading happens outside the cache's lock: a first request for
// a language holds up no other page.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commons/result.h"
#include "fluent/bundle.h"

namespace morvik::locale {

inline constexpr std::string_view kLogTarget = "morvik::locale";
inline constexpr std::string_view kDomain = "morvik";
inline constexpr std::string_view kFallback = "en-US";
inline constexpr std::size_t kMaxCachedLanguages = 64;

// The embedded store: the paths "<ll-CC>/morvik.ftl" of the eleven files, and a file's text by path ("\" read
// as "/"); nothing for an unknown path.
std::vector<std::string_view> translation_paths();
std::optional<std::string_view> translation_file(std::string_view path);

// The bundles of the negotiated languages, en-US last.
class Loader {
public:
    explicit Loader(std::vector<fluent::Bundle> bundles) : bundles_(std::move(bundles)) {}
    // The text of the first bundle that defines the id; nothing when none does.
    std::optional<std::string> text(std::string_view id) const;
    std::vector<std::string> locales() const;

private:
    std::vector<fluent::Bundle> bundles_;
};

enum class LoadError { WrongLang };  // "Wrong lang"
std::string_view to_string(LoadError error) noexcept;

// Negotiates the language text and builds (or reuses) the loader of the outcome.
commons::Result<std::shared_ptr<const Loader>, LoadError> load_languages(std::string_view lang);

// The message's text in the language; never fails (see the header comment). A message that no bundle defines
// gives `No localization for id: "<id>"` and an error record.
std::string translate(std::string_view lang, std::string_view id);

}  // namespace morvik::locale
