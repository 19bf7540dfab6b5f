/*
 * Pins the wire format of IPC messages and replies byte by byte, in both directions, along with
 * the exact error texts for refused input. The expected bytes are written as hex with quoted text,
 * so a case reads as marker, name, payload. Message tests go through encode_message and
 * decode_message, reply tests through encode_reply and decode_reply, and table-driven tests print
 * the failing bytes or code. One test runs the decoder in a child process under a memory limit.
 * The wording of errors is part of what is checked, so changing a message in the decoder means
 * changing it here.
 */
#include "zepipc/model/message.h"

#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "zepipc/framing.h"
#include "zepipc/model/replies.h"
#include "zepipc/test_support.h"

namespace zepipc::model {
namespace {

using Kind = IpcMessage::Kind;
using testing::every_message;
using testing::hex;
using testing::to_hex;

// Builds what goes over the socket: the length header followed by the payload. The header is
// computed before the insertion, since it counts the payload alone and not its own four bytes.
Bytes framed(const IpcMessage& message) {
    Bytes payload = encode_message(message).value();
    const auto header = frame_header(payload.size()).value();
    payload.insert(payload.begin(), header.begin(), header.end());
    return payload;
}

// Gives the message of a decode failure. Input that decodes after all yields the decoded message
// in angle brackets, so the caller's comparison fails and shows what was accepted.
std::string decode_error(const Bytes& bytes) {
    auto result = decode_message(bytes);
    if (result) return "<decoded " + log_text(*result) + ">";
    EXPECT_EQ(result.error().kind(), IpcErrorKind::Decode);
    return result.error().message();
}

// The length is big-endian: 'GetServiceConfig' is 16 characters plus one marker byte, so 17 or 00
// 00 00 11. A message without payload is its bare name, one with payload a map of one entry from
// name to record.
TEST(Message, FramesOfTheExamples) {
    EXPECT_EQ(to_hex(framed(IpcMessage(Kind::GetServiceConfig))), to_hex(hex("00 00 00 11 b0 'GetServiceConfig'")));
    EXPECT_EQ(to_hex(framed(IpcMessage::delete_session({5}))), to_hex(hex("00 00 00 11 81 ad 'DeleteSession' 91 05")));
    EXPECT_EQ(to_hex(encode_message(IpcMessage(Kind::Login)).value()), to_hex(hex("a5 'Login'")));
    EXPECT_EQ(to_hex(encode_message(IpcMessage::sync_driver({DriverType::Pdf})).value()),
              to_hex(hex("81 aa 'SyncDriver' 91 a3 'Pdf'")));
    const auto delete_seven = hex("81 ad 'DeleteSession' 91 07");
    EXPECT_EQ(decode_message(delete_seven).value(), IpcMessage::delete_session({7}));
    EXPECT_EQ(to_hex(encode_message(IpcMessage::delete_session({7})).value()), to_hex(delete_seven));
}

TEST(Message, EveryVariantEncodesAndDecodesExactly) {
    const auto all = every_message();
    // A new variant has to be added to every_message() and to this count, or the loop below would
    // pass without covering it.
    ASSERT_EQ(all.size(), 35u);
    for (const auto& message : all) {
        const auto bytes = encode_message(message).value();
        auto decoded = decode_message(bytes);
        ASSERT_TRUE(decoded) << message.name() << ": " << decoded.error().message();
        EXPECT_EQ(*decoded, message) << message.name();
        EXPECT_EQ(encode_message(*decoded).value(), bytes) << message.name();

        // The index identifies the variant as well as the name does.
        Bytes by_index = bytes;
        // A payload message starts with the map marker 0x81, so its name begins at offset 1,
        // otherwise at 0. The erased stretch is the name and one marker byte, which holds for
        // names up to 31 characters; the index put in its place is a single byte as long as it
        // stays below 128. DeleteSession with session 5 turns from 81 ad 'DeleteSession' 91 05
        // into 81 1a 91 05.
        const auto name_length = message.name().size();
        const std::size_t name_start = IpcMessage::carries_payload(message.kind()) ? 1 : 0;
        const auto at = by_index.begin() + static_cast<std::ptrdiff_t>(name_start);
        by_index.erase(at, at + static_cast<std::ptrdiff_t>(1 + name_length));
        // The position is worked out from begin() again because erase() has invalidated the
        // earlier iterator.
        by_index.insert(by_index.begin() + static_cast<std::ptrdiff_t>(name_start),
                        static_cast<std::uint8_t>(message.kind()));
        EXPECT_EQ(decode_message(by_index).value(), message) << message.name();
    }
}

// A variant may be named by a string, by a byte array holding the name, or by an unsigned integer
// of any width. A variant without payload may also come as a map entry whose value is nil. Bytes
// after the first complete message are ignored.
TEST(Message, VariantIdentifiers) {
    const struct {
        std::string_view bytes;
        Kind kind;
    } accepted[] = {
        {"a5 'Login'", Kind::Login},
        {"00", Kind::Login},
        {"cf 00 00 00 00 00 00 00 00", Kind::Login},
        {"c4 05 'Login'", Kind::Login},
        {"b0 'GetServiceConfig'", Kind::GetServiceConfig},
        {"81 b0 'GetServiceConfig' c0", Kind::GetServiceConfig},
        {"16", Kind::GetServiceConfig},
        {"81 16 c0", Kind::GetServiceConfig},
        {"81 a6 'Logout' c0", Kind::Logout},
        {"81 ae 'GetOutputPorts' 91 01", Kind::GetOutputPorts},
        {"81 23 91 01", Kind::GetOutputPorts},
        {"a5 'Login' 'trailing bytes'", Kind::Login},
    };
    // The assertion ends the test on a refused case, as reading the kind needs a decoded message.
    for (const auto& c : accepted) {
        auto decoded = decode_message(hex(c.bytes));
        ASSERT_TRUE(decoded) << c.bytes << ": " << decoded.error().message();
        EXPECT_EQ(decoded->kind(), c.kind) << c.bytes;
    }

    // The names stand in index order, but 20 belongs to no variant: 0x14 is refused below while
    // 0x16, or 22, is GetServiceConfig. Hence 35 names and an index bound of 36.
    const std::string all_names =
        "`Login`, `Logout`, `Kill`, `ServerOnline`, `ServerOffline`, `PrintFinished`, `DriverSyncFinished`, "
        "`PrinterSyncFinished`, `PrinterDeleteFinished`, `TokenAcquired`, `ServerError`, `PrinterError`, "
        "`DocumentError`, `ConfigurationError`, `DriverSyncError`, `PrinterSyncError`, `PrinterDeleteError`, "
        "`AccountError`, `InternalError`, `UserError`, `SyncSession`, `GetServiceConfig`, `GetAccount`, "
        "`SyncDriver`, `SyncPrinters`, `DeleteSession`, `DeletePrinters`, `RefreshToken`, `GetLogs`, "
        "`Authenticate`, `GetServices`, `GetDocuments`, `OutputDocument`, `DeleteDocument`, `GetOutputPorts`";
    // An index inside the bound without a variant is reported as unknown, one past it as an
    // invalid value. The signed form d0 03 is refused although 3 is a valid index, because only
    // the unsigned family identifies a variant. For a map without exactly one entry the text
    // carries the announced count, 2 for 82 and 0 for 80.
    const struct {
        std::string_view bytes;
        std::string error;
    } refused[] = {
        {"a5 'login'", "unknown variant `login`, expected one of " + all_names},
        {"14", "unknown variant `20`, expected one of " + all_names},
        {"24", "invalid value: integer `36`, expected variant index 0 <= i < 36"},
        {"ff", "invalid type: integer `-1`, expected variant identifier"},
        {"d0 03", "invalid type: integer `3`, expected variant identifier"},
        {"c0", "invalid type: unit value, expected variant identifier"},
        {"c3", "invalid type: boolean `true`, expected variant identifier"},
        {"ca 00 00 00 00", "invalid type: floating point `0.0`, expected variant identifier"},
        {"91 00", "invalid type: sequence, expected variant identifier"},
        {"a2 ff fe", "string found to be invalid utf8: invalid byte sequence at offset 0"},
        {"81 a6 'Logout' 01", "wrong msgpack marker FixPos(1)"},
        {"81 b0 'GetServiceConfig' 90", "wrong msgpack marker FixArray(0)"},
        {"82 a5 'Login' c0 a6 'Logout' c0", "array had incorrect length, expected 2"},
        {"80", "array had incorrect length, expected 0"},
        {"ad 'TokenAcquired'", "invalid type: unit variant, expected newtype variant"},
        {"1a", "invalid type: unit variant, expected newtype variant"},
        {"81 ad 'DeleteSession' 90", "invalid length 0, expected struct SessionIdRequest with 1 element"},
        {"81 ad 'DeleteSession' a1 '7'", "invalid type: string, expected struct SessionIdRequest with 1 element"},
        {"", "IO error while reading marker: unexpected end of data"},
        {"81 ad 'DeleteSession'", "IO error while reading marker: unexpected end of data"},
    };
    for (const auto& c : refused)
        EXPECT_EQ(decode_error(hex(c.bytes)), c.error) << c.bytes;

    // A name quoted back is cut and escaped: it cannot make a log line of megabytes or a second one.
    EXPECT_EQ(decode_error(hex("a6 'Lo' 0a 'gin'")), "unknown variant `Lo\\ngin`, expected one of " + all_names);
    // Ten million characters come back as the first 64 and three dots.
    const Bytes long_name = testing::pack([](Writer& w) { w.str(std::string(10'000'000, 'x')); });
    const std::string long_error = decode_error(long_name);
    // Compared as a boolean so that a failure prints the size and the first 120 characters;
    // EXPECT_EQ would print both strings.
    EXPECT_TRUE(long_error == "unknown variant `" + std::string(64, 'x') + "...`, expected one of " + all_names)
        << long_error.size() << " characters: " << long_error.substr(0, 120);
}

TEST(Message, LogText) {
    EXPECT_EQ(log_text(IpcMessage(Kind::Login)), "Login");
    EXPECT_EQ(fmt::format("{}", IpcMessage::delete_session({7})), "DeleteSession(SessionIdRequest { session_id: 7 })");
    // For IdToken the user id is empty and the password field carries the token, so masking that
    // field is what keeps the token out of the text.
    const auto auth = IpcMessage::authenticate({"gw", "acme", CredentialsType::IdToken, "", "eyJ.secret.sig"});
    EXPECT_EQ(log_text(auth).find("secret"), std::string::npos);
}

// A reply is a map of one entry, keyed by name or by index: 0 for Success, 1 for Failure. Code 400
// is 0x190 and travels as cd 01 90. Bytes travel as an array of integers, where 0xc8 is above 127
// and needs the cc prefix.
TEST(Reply, SuccessAndFailureForms) {
    EXPECT_EQ(to_hex(encode_reply(IpcReply<Unit>::success({})).value()), to_hex(hex("81 a7 'Success' c0")));
    EXPECT_EQ(to_hex(encode_reply(IpcReply<Unit>::failure(400)).value()), to_hex(hex("81 a7 'Failure' cd 01 90")));
    EXPECT_EQ(to_hex(encode_reply(IpcReply<Bytes>::success({0x01, 0xc8})).value()),
              to_hex(hex("81 a7 'Success' 92 01 cc c8")));
    EXPECT_EQ(to_hex(encode_reply(IpcReply<std::vector<PrinterInfo>>::success({})).value()),
              to_hex(hex("81 a7 'Success' 90")));

    EXPECT_TRUE(decode_reply<Unit>(hex("81 a7 'Success' c0")).value().is_success());
    EXPECT_TRUE(decode_reply<Unit>(hex("81 00 c0")).value().is_success());
    EXPECT_EQ(decode_reply<Unit>(hex("81 01 cd 01 90")).value().failure_code(), 400);
    EXPECT_EQ(decode_reply<Unit>(hex("81 a7 'Failure' cd ff ff")).value().failure_code(), 65535);
    // Unlike a variant index, a failure code may come in a signed form: d1 01 f4 is 500. What
    // counts is that the value fits 16 bits.
    EXPECT_EQ(decode_reply<Unit>(hex("81 a7 'Failure' d1 01 f4")).value().failure_code(), 500);
    EXPECT_EQ(decode_reply<std::vector<PrinterInfo>>(hex("81 a7 'Success' 90")).value().value(),
              std::vector<PrinterInfo>{});
    EXPECT_EQ(decode_reply<Bytes>(hex("81 a7 'Success' 92 01 cc c8")).value().value(), (Bytes{0x01, 0xc8}));
    // The missing id_token checks that an absent optional field survives the round trip.
    const Token token{"at", std::nullopt, "rt", 600};
    EXPECT_EQ(decode_reply<Token>(encode_reply(IpcReply<Token>::success(token)).value()).value().value(), token);

    // Both forms require a payload, so a bare name or index is refused. Names are case-sensitive,
    // and codes outside 0 to 65535 are refused rather than cut down.
    const struct {
        std::string_view bytes;
        std::string_view error;
    } refused[] = {
        {"81 a7 'Success' 00", "invalid type: integer `0`, expected unit"},
        {"a7 'Success'", "invalid type: unit variant, expected newtype variant"},
        {"00", "invalid type: unit variant, expected newtype variant"},
        {"02", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
        {"81 a7 'success' c0", "unknown variant `success`, expected one of `Success`, `Failure`"},
        {"82 a7 'Success' c0 a7 'Failure' 00", "array had incorrect length, expected 2"},
        {"81 a7 'Failure' ce 00 01 00 00", "invalid value: integer `65536`, expected u16"},
        {"81 a7 'Failure' ff", "invalid value: integer `-1`, expected u16"},
        {"81 a7 'Failure' a3 '500'", "invalid type: string, expected u16"},
    };
    for (const auto& c : refused) {
        auto result = decode_reply<Unit>(hex(c.bytes));
        ASSERT_FALSE(result) << c.bytes;
        EXPECT_EQ(result.error().kind(), IpcErrorKind::Decode);
        EXPECT_EQ(result.error().message(), c.error) << c.bytes;
    }
}

// The address space this process holds now, from /proc/self/status.
rlim_t address_space_in_use() {
    // The line gives the size in kB. The text after the seven characters of the label goes to
    // stoull, which skips the blanks and stops at the unit.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0) return static_cast<rlim_t>(std::stoull(line.substr(7))) * 1024;
    return 0;
}

// A count the remaining bytes cannot back reserves nothing from it. The decoder runs in a child whose
// address space may grow by 512 MiB only; reserving for 2^32-1 announced printers ends the child.
TEST(ReplyDeathTest, AnnouncedCountsReserveNoMoreThanTheBytesCanHold) {
    // An array header with a 32-bit count of 4,294,967,295 and no elements behind it.
    const Bytes announced = hex("81 a7 'Success' dd ff ff ff ff");
    // With 20,000,000 nil bytes following, even one element reserved per remaining byte would
    // exceed 512 MiB once an element takes 27 bytes or more. With no filler the input ends right
    // after the header.
    for (const std::size_t filler : {std::size_t{20'000'000}, std::size_t{0}}) {
        Bytes payload = announced;
        payload.resize(payload.size() + filler, 0xc0);
        // The statement runs in a child process, so the lowered limit does not touch the other
        // tests. The child exits with 0 only when the decoder returns a Decode error.
        EXPECT_EXIT(
            {
                rlimit limit{};
                ::getrlimit(RLIMIT_AS, &limit);
                limit.rlim_cur = address_space_in_use() + (rlim_t{512} << 20);
                ::setrlimit(RLIMIT_AS, &limit);
                auto reply = decode_reply<std::vector<PrinterInfo>>(payload);
                std::_Exit(!reply && reply.error().kind() == IpcErrorKind::Decode ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << filler;
    }
}

// Five codes have a kind and text of their own; 500 and 409 show the fallback, which keeps the
// number in its text.
TEST(Reply, FailureCodesBecomeErrors) {
    const struct {
        std::uint16_t code;
        IpcErrorKind kind;
        std::string_view text;
    } cases[] = {
        {400, IpcErrorKind::InvalidData, "Invalid IPC data"},
        {401, IpcErrorKind::AuthFailed, "Authentication failed"},
        {403, IpcErrorKind::NotAllowed, "Not allowed"},
        {404, IpcErrorKind::NotFound, "Not found"},
        {502, IpcErrorKind::ConnectionRefused, "Connection refused"},
        {500, IpcErrorKind::OperationFailed, "Operation failed, code: 500"},
        {409, IpcErrorKind::OperationFailed, "Operation failed, code: 409"},
    };
    for (const auto& c : cases) {
        auto reply = decode_reply<UserInfo>(encode_reply(IpcReply<UserInfo>::failure(c.code)).value()).value();
        // The reply is given up here, so only the result may be used afterwards.
        auto result = std::move(reply).into_result();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), c.kind) << c.code;
        EXPECT_EQ(result.error().message(), c.text) << c.code;
    }
    auto ok = IpcReply<Unit>::success({}).into_result();
    EXPECT_TRUE(ok);
}

}  // namespace
}  // namespace zepipc::model
