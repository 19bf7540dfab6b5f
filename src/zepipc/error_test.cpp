/*
 * Pins the wording of the IPC error types: display text, debug form and the cause reported beneath
 * a wrapper. The first two tests walk tables of errors and expected strings, so a new case is one
 * more row. The third checks single errors wrapped in IpcError, down to a system error code that
 * must survive the wrapping. The tests share no state and need no socket, since each error is
 * built in place.
 */
#include "zepipc/error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace zepipc {
namespace {

TEST(IpcError, DisplayTextsAndDebugForms) {
    const IoError eof(IoErrorKind::UnexpectedEof, "unexpected end of data");
    const struct {
        // Rows give an EncodeError, DecodeError or IoError directly, so the table compiles only
        // while these convert to IpcError implicitly.
        IpcError error;
        std::string_view text;
        std::string_view debug;
    } cases[] = {
        {IpcError::not_found(), "Not found", "NotFound"},
        {IpcError::not_allowed(), "Not allowed", "NotAllowed"},
        {IpcError::auth_failed(), "Authentication failed", "AuthFailed"},
        {IpcError::connection_refused(), "Connection refused", "ConnectionRefused"},
        {IpcError::not_implemented(), "Not implemented", "NotImplemented"},
        {IpcError::invalid_data(), "Invalid IPC data", "InvalidData"},
        {IpcError::operation_failed(500), "Operation failed, code: 500", "OperationFailed(500)"},
        {EncodeError::depth_limit_exceeded(), "depth limit exceeded", "Encode(DepthLimitExceeded)"},
        {DecodeError::syntax("missing field `uri`"), "missing field `uri`", "Decode(Syntax(\"missing field `uri`\"))"},
        {IoError(IoErrorKind::InvalidData, "frame size too big"), "frame size too big",
         "Io(IoError { kind: InvalidData, message: \"frame size too big\" })"},
        {DecodeError::marker_read(eof), "IO error while reading marker: unexpected end of data",
         "Decode(InvalidMarkerRead(IoError { kind: UnexpectedEof, message: \"unexpected end of data\" }))"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.message(), c.text);
        // Formatting through fmt must give the same text as message(); the debug form differs,
        // naming each wrapper layer and quoting its strings.
        EXPECT_EQ(fmt::format("{}", c.error), c.text);
        EXPECT_EQ(c.error.debug(), c.debug);
    }
}

TEST(IpcError, WriterAndReaderTexts) {
    // "disk full" appears in no expected text below: a failed value write reads the same for the
    // Marker and Data stages, whatever the sink reported.
    const IoError sink(IoErrorKind::Other, "disk full");
    const struct {
        EncodeError error;
        std::string_view text;
    } writer[] = {
        {EncodeError::value_write(EncodeError::WriteStage::Marker, sink),
         "invalid value write: error while writing multi-byte MessagePack value"},
        {EncodeError::value_write(EncodeError::WriteStage::Data, sink),
         "invalid value write: error while writing multi-byte MessagePack value"},
        {EncodeError::unknown_length(), "attempt to serialize struct, sequence or map with unknown length"},
        {EncodeError::invalid_data_model("no map keys"), "serialize data model is invalid: no map keys"},
        {EncodeError::depth_limit_exceeded(), "depth limit exceeded"},
        {EncodeError::syntax("custom"), "custom"},
    };
    for (const auto& c : writer)
        EXPECT_EQ(c.error.message(), c.text);

    const IoError eof(IoErrorKind::UnexpectedEof, "unexpected end of data");
    // Marker rows pass the raw MessagePack byte and expect its decoded name. The low four bits of
    // 0x91 are the array length, 1, and 0xfb read as a signed byte is 251 - 256 = -5.
    const struct {
        DecodeError error;
        std::string_view text;
    } reader[] = {
        {DecodeError::marker_read(eof), "IO error while reading marker: unexpected end of data"},
        {DecodeError::data_read(eof), "IO error while reading data: unexpected end of data"},
        {DecodeError::type_mismatch(0x91), "wrong msgpack marker FixArray(1)"},
        {DecodeError::type_mismatch(0xc1), "wrong msgpack marker Reserved"},
        {DecodeError::type_mismatch(0xfb), "wrong msgpack marker FixNeg(-5)"},
        {DecodeError::type_mismatch(0xd9), "wrong msgpack marker Str8"},
        {DecodeError::out_of_range(), "numeric cast found out of range"},
        {DecodeError::length_mismatch(2), "array had incorrect length, expected 2"},
        {DecodeError::uncategorized("odd"), "uncategorized error: odd"},
        {DecodeError::syntax("duplicate field `id`"), "duplicate field `id`"},
        {DecodeError::invalid_utf8("invalid byte sequence at offset 3"),
         "string found to be invalid utf8: invalid byte sequence at offset 3"},
        {DecodeError::depth_limit_exceeded(), "depth limit exceeded"},
    };
    for (const auto& c : reader)
        EXPECT_EQ(c.error.message(), c.text);
}

TEST(IpcError, WrappersPassTheCauseThrough) {
    const IoError eof(IoErrorKind::UnexpectedEof, "unexpected end of data");
    // The cause is the inner error's text without the "IO error while reading data: " prefix that
    // message() puts before it.
    EXPECT_EQ(IpcError(DecodeError::data_read(eof)).cause(), "unexpected end of data");
    EXPECT_EQ(IpcError(DecodeError::invalid_utf8("invalid byte sequence at offset 0")).cause(),
              "invalid byte sequence at offset 0");
    // For a failed write the cause is the fixed text, not that of the I/O error passed in.
    EXPECT_EQ(IpcError(EncodeError::value_write(EncodeError::WriteStage::Data, eof)).cause(),
              "error while writing multi-byte MessagePack value");
    // An error with nothing beneath it reports no cause, even when it carries a number such as the
    // expected length or the operation code.
    EXPECT_EQ(IpcError(DecodeError::length_mismatch(2)).cause(), std::nullopt);
    EXPECT_EQ(IpcError::operation_failed(409).cause(), std::nullopt);

    const IpcError refused(IoError::from_code(std::error_code(ECONNREFUSED, std::system_category())));
    // The display text equals that of IpcError::connection_refused(), so only the kind and the
    // code tell a wrapped system error from it.
    EXPECT_EQ(refused.kind(), IpcErrorKind::Io);
    EXPECT_EQ(refused.message(), "Connection refused");
    EXPECT_EQ(refused.io_error()->code().value(), ECONNREFUSED);
}

}  // namespace
}  // namespace zepipc
