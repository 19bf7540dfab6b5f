/*
 * Implements the wire and log functions declared for the payload records and their two enums.
 * Enums are written as their variant name and read back through a shape that lists the variants.
 * Records get their functions from one macro line each, driven by the field descriptions in the
 * header, so reordering fields there changes the wire format.
 */
#include "zepipc/model/records.h"

#include "zepipc/model/described.h"
#include "zepipc/model/log_text.h"

namespace zepipc::model {

std::string_view variant_name(CredentialsType value) {
    return variant_name_of(value);
}
std::string_view variant_name(DriverType value) {
    return variant_name_of(value);
}

// Pdf goes out as a3 'Pdf', not as its number.
void write_value(Writer& w, CredentialsType v) {
    w.str(variant_name(v));
}
void write_value(Writer& w, DriverType v) {
    w.str(variant_name(v));
}

DecodeResult<void> read_value(Reader& r, CredentialsType& v) {
    return read_unit_enum(r, enum_shape<CredentialsType>(), v);
}
DecodeResult<void> read_value(Reader& r, DriverType& v) {
    return read_unit_enum(r, enum_shape<DriverType>(), v);
}

// SessionIdRequest with session 7 travels as 91 07, an array of one field.
ZEPIPC_DEFINE_DESCRIBED_RECORD(AuthRequest, WithElements)
ZEPIPC_DEFINE_DESCRIBED_RECORD(RefreshTokenRequest, WithElements)
ZEPIPC_DEFINE_DESCRIBED_RECORD(GetAccountRequest, WithElements)
ZEPIPC_DEFINE_DESCRIBED_RECORD(SessionIdRequest, WithElements)
ZEPIPC_DEFINE_DESCRIBED_RECORD(SyncPrintersRequest, WithElements)
ZEPIPC_DEFINE_DESCRIBED_RECORD(SyncDriverRequest, WithElements)
ZEPIPC_DEFINE_DESCRIBED_RECORD(OutputDocumentRequest, WithElements)
ZEPIPC_DEFINE_DESCRIBED_RECORD(DeleteDocumentRequest, WithElements)
ZEPIPC_DEFINE_DESCRIBED_RECORD(SessionInfo, WithElements)
ZEPIPC_DEFINE_DESCRIBED_RECORD(Token, WithElements)

}  // namespace zepipc::model
