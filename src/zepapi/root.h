// The root certificate the REST client trusts beside the platform's roots: the certificate authority of
// the print servers, a deployment setting. The build embeds the file that VORTA_SERVER_ROOT_CERT names
// (DER or PEM); a build without it trusts the platform's roots alone.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "commons/result.h"

struct ssl_ctx_st;
struct x509_st;

namespace zepapi {

class TrustedRoot {
public:
    // One certificate, in DER or PEM; anything else is an error that says why.
    static commons::Result<TrustedRoot, std::string> read(std::span<const unsigned char> bytes);

    // Adds the certificate to the roots an OpenSSL context verifies peers against.
    void add_to(ssl_ctx_st* context) const;

private:
    explicit TrustedRoot(std::shared_ptr<x509_st> certificate) : certificate_(std::move(certificate)) {}
    std::shared_ptr<x509_st> certificate_;
};

// The built-in root, read once: none when the build embeds none, an error when the embedded file is no
// certificate.
const commons::Result<std::optional<TrustedRoot>, std::string>& built_in_root();

}  // namespace zepapi
