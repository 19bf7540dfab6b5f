/*
 * Turns a language text and a message id into display text, using the Fluent files embedded in the
 * binary. On a miss in the process-wide LanguageCache, translate goes through load_languages,
 * which checks the tag, negotiates it against the embedded locales and fetches the loader for the
 * resulting list from LoaderCache; that cache parses the files through bundle_for. Both caches are
 * function-local statics, built on first use, each with its own mutex. A loader is const once
 * shared, so its texts are read without a lock.
 */
#include "morvik/locale/locale.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "commons/log.h"
#include "embedded/service_translations.h"
#include "fluent/langid.h"
#include "fluent/syntax.h"

namespace morvik::locale {
namespace {

// Cuts at the first slash: "da-DK/morvik.ftl" gives "da-DK". Without a slash, find returns npos
// and the whole path comes back.
std::string locale_of(std::string_view path) {
    return std::string(path.substr(0, path.find('/')));
}

std::string file_path(std::string_view locale) {
    return fmt::format("{}/{}.ftl", locale, kDomain);
}

// The fallback is listed even if no file provides it, so it occurs twice when one does. The sort
// has to come first, since unique drops only adjacent duplicates.
std::vector<std::string> available_locales() {
    std::vector<std::string> out{std::string(kFallback)};
    for (auto path : translation_paths()) out.push_back(locale_of(path));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// A locale without a file gives an empty bundle, and a lookup then falls through to the next one.
// Parse errors are logged only; whatever did parse is still added.
fluent::Bundle bundle_for(const std::string& locale) {
    fluent::Bundle bundle(locale);
    const auto text = translation_file(file_path(locale));
    if (!text) return bundle;
    const auto resource = fluent::parse(*text);
    for (const auto& error : resource.errors) {
        LOG_ERROR("Error in translation file {}, line {}: {}", file_path(locale), error.line, error.message);
    }
    for (const auto& error : bundle.add_resource(resource)) {
        LOG_ERROR("Error in translation file {}: {}", file_path(locale), error);
    }
    return bundle;
}

// Loaders by their negotiated locales: a handful at most, built once each.
class LoaderCache {
public:
    std::shared_ptr<const Loader> get(const std::vector<std::string>& locales) {
        // Order is part of the key, since it decides which bundle answers first: "da-DK,en-US".
        const std::string key = fmt::format("{}", fmt::join(locales, ","));
        {
            std::lock_guard lock(mutex_);
            if (auto it = loaders_.find(key); it != loaders_.end()) return it->second;
        }
        std::vector<fluent::Bundle> bundles;
        for (const auto& locale : locales) bundles.push_back(bundle_for(locale));
        auto loader = std::make_shared<const Loader>(std::move(bundles));
        std::lock_guard lock(mutex_);
        // Two threads may miss the same key and both build it. emplace keeps the entry stored
        // first and returns that one, so the callers share it and the later copy is dropped.
        return loaders_.emplace(key, std::move(loader)).first->second;
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<const Loader>> loaders_;
};

LoaderCache& loader_cache() {
    static LoaderCache cache;
    return cache;
}

// What each requested language text turned out to be: a loader, or null for "not available".
class LanguageCache {
public:
    // Loading "en" up front is what lets english() use at() without a check. With no English
    // loader there would be nothing to fall back to, hence the abort.
    LanguageCache() {
        auto english = load_languages("en");
        if (!english) {
            std::fputs("fatal: invalid default language\n", stderr);
            std::abort();
        }
        entries_.emplace("en", std::move(*english));
    }

    std::shared_ptr<const Loader> loader_for(std::string_view lang) {
        {
            std::lock_guard lock(mutex_);
            // A null entry is a remembered failure: it gives English without a second warning.
            if (auto it = entries_.find(lang); it != entries_.end()) return it->second ? it->second : english();
        }
        auto loaded = load_languages(lang);
        std::shared_ptr<const Loader> loader;
        if (loaded) {
            loader = std::move(*loaded);
        } else {
            LOG_WARN("Language '{}' not loaded, default lang will be used", lang);
        }
        std::lock_guard lock(mutex_);
        // Nothing is evicted: when the map is full, the loader is used for this call and not kept.
        // "en" takes one of the places.
        if (entries_.size() < kMaxCachedLanguages) entries_.emplace(std::string(lang), loader);
        return loader ? loader : english();
    }

private:
    // Reads the map, so the caller must hold mutex_.
    std::shared_ptr<const Loader> english() const { return entries_.at("en"); }

    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<const Loader>, std::less<>> entries_;
};

LanguageCache& language_cache() {
    static LanguageCache cache;
    return cache;
}

}  // namespace

std::vector<std::string_view> translation_paths() {
    std::vector<std::string_view> out;
    for (const auto& file : embedded::service_translations::files()) out.push_back(file.name);
    return out;
}

// The view points into the embedded bytes, not into the local path copy, which is gone on return.
std::optional<std::string_view> translation_file(std::string_view path) {
    std::string normal(path);
    std::replace(normal.begin(), normal.end(), '\\', '/');
    for (const auto& file : embedded::service_translations::files()) {
        if (file.name == normal) return std::string_view(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size());
    }
    return std::nullopt;
}

std::optional<std::string> Loader::text(std::string_view id) const {
    for (const auto& bundle : bundles_) {
        if (auto text = bundle.format(id)) return text;
    }
    return std::nullopt;
}

std::vector<std::string> Loader::locales() const {
    std::vector<std::string> out;
    for (const auto& bundle : bundles_) out.push_back(bundle.locale());
    return out;
}

std::string_view to_string(LoadError) noexcept {
    return "Wrong lang";
}

// Fails only for a text that does not parse as a language identifier. A valid language that is not
// shipped, such as ja-JP, still succeeds and yields the English texts.
commons::Result<std::shared_ptr<const Loader>, LoadError> load_languages(std::string_view lang) {
    if (!fluent::LanguageId::parse(lang)) return commons::Err{LoadError::WrongLang};
    const std::vector<std::string> requested{std::string(lang)};
    const auto available = available_locales();
    auto negotiated = fluent::negotiate_filtering(requested, available, kFallback);
    LOG_DEBUG("Requested languages: [{}]", fmt::join(requested, ", "));
    LOG_DEBUG("Available languages: [{}]", fmt::join(available, ", "));
    LOG_DEBUG("Negotiated languages: [{}]", fmt::join(negotiated, ", "));
    // The negotiated languages, then en-US as the last resort.
    negotiated.erase(std::remove(negotiated.begin(), negotiated.end(), kFallback), negotiated.end());
    // Being last, English cannot hide a translation, and the list is never empty; the removal
    // above keeps it from occurring twice.
    negotiated.emplace_back(kFallback);
    return loader_cache().get(negotiated);
}

std::string translate(std::string_view lang, std::string_view id) {
    const auto loader = language_cache().loader_for(lang);
    if (auto text = loader->text(id)) return std::move(*text);
    // Reached only after the en-US bundle, which ends every list, has missed the id as well.
    LOG_ERROR("No localization for id: \"{}\"", id);
    return fmt::format("No localization for id: \"{}\"", id);
}

}  // namespace morvik::locale
