#include "platform/linux/console_user.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

namespace platform::linux {
namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSeat = "org.freedesktop.login1.Seat";
constexpr const char* kSession = "org.freedesktop.login1.Session";
// logind names the seat of the built-in console so on every system.
constexpr const char* kConsoleSeat = "seat0";
constexpr std::array<std::string_view, 3> kGraphicalTypes = {"x11", "wayland", "mir"};

struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Bus = std::unique_ptr<sd_bus, BusUnref>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// Frees the error a call may fill.
struct Error {
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, which is a C compound literal
    ~Error() { sd_bus_error_free(&error); }
};

Bus open_bus(const std::string& address) {
    sd_bus* raw = nullptr;
    if (address.empty()) {
        if (sd_bus_open_system(&raw) < 0) return nullptr;
        return Bus(raw);
    }
    if (sd_bus_new(&raw) < 0) return nullptr;
    Bus bus(raw);
    if (sd_bus_set_address(raw, address.c_str()) < 0 || sd_bus_set_bus_client(raw, 1) < 0 || sd_bus_start(raw) < 0)
        return nullptr;
    return bus;
}

std::optional<std::string> seat_path(sd_bus* bus) {
    Error error;
    sd_bus_message* raw = nullptr;
    if (sd_bus_call_method(bus, kLogind, kManagerPath, kManager, "GetSeat", &error.error, &raw, "s", kConsoleSeat) < 0)
        return std::nullopt;
    Message reply(raw);
    const char* path = nullptr;
    if (sd_bus_message_read(raw, "o", &path) < 0) return std::nullopt;
    return std::string(path);
}

// A property whose value is a pair, such as (so) or (uo), read into `first` and `second`. Strings
// point into `reply`, which keeps the message.
template <class First, class Second>
bool pair_property(sd_bus* bus, const std::string& object, const char* interface, const char* name, const char* type,
                   Message& reply, First* first, Second* second) {
    Error error;
    sd_bus_message* raw = nullptr;
    if (sd_bus_get_property(bus, kLogind, object.c_str(), interface, name, &error.error, &raw, type) < 0) return false;
    reply.reset(raw);
    return sd_bus_message_read(raw, type, first, second) >= 0;
}

// The object path of the seat's active session; nothing when none is active.
std::optional<std::string> active_session_path(sd_bus* bus, const std::string& seat) {
    Message reply;
    const char* id = nullptr;
    const char* path = nullptr;
    if (!pair_property(bus, seat, kSeat, "ActiveSession", "(so)", reply, &id, &path) || *id == '\0')
        return std::nullopt;
    return std::string(path);
}

std::optional<std::string> string_property(sd_bus* bus, const std::string& session, const char* name) {
    Error error;
    char* value = nullptr;
    if (sd_bus_get_property_string(bus, kLogind, session.c_str(), kSession, name, &error.error, &value) < 0)
        return std::nullopt;
    std::string text(value);
    std::free(value);
    return text;
}

std::optional<std::uint32_t> session_user(sd_bus* bus, const std::string& session) {
    Message reply;
    std::uint32_t uid = 0;
    const char* path = nullptr;
    if (!pair_property(bus, session, kSession, "User", "(uo)", reply, &uid, &path)) return std::nullopt;
    return uid;
}

std::optional<bool> bool_property(sd_bus* bus, const std::string& session, const char* name) {
    Error error;
    int value = 0;
    if (sd_bus_get_property_trivial(bus, kLogind, session.c_str(), kSession, name, &error.error, 'b', &value) < 0)
        return std::nullopt;
    return value != 0;
}

// The user of a graphical session of a user; nothing for a greeter's, a text console's or one that cannot
// be read.
std::optional<std::uint32_t> graphical_user(sd_bus* bus, const std::string& session) {
    const auto type = string_property(bus, session, "Type");
    const auto session_class = string_property(bus, session, "Class");
    if (!type || !session_class || *session_class != "user") return std::nullopt;
    if (std::find(kGraphicalTypes.begin(), kGraphicalTypes.end(), *type) == kGraphicalTypes.end()) return std::nullopt;
    return session_user(bus, session);
}

std::optional<std::uint32_t> console_seat_user(sd_bus* bus) {
    const auto seat = seat_path(bus);
    if (!seat) return std::nullopt;
    const auto session = active_session_path(bus, *seat);
    if (!session) return std::nullopt;
    return graphical_user(bus, *session);
}

// The object paths of every session logind knows, with a seat or without.
std::vector<std::string> session_paths(sd_bus* bus) {
    Error error;
    sd_bus_message* raw = nullptr;
    if (sd_bus_call_method(bus, kLogind, kManagerPath, kManager, "ListSessions", &error.error, &raw, "") < 0) return {};
    Message reply(raw);
    std::vector<std::string> paths;
    if (sd_bus_message_enter_container(raw, 'a', "(susso)") < 0) return {};
    for (;;) {
        const char* id = nullptr;
        std::uint32_t uid = 0;
        const char* user = nullptr;
        const char* seat = nullptr;
        const char* path = nullptr;
        const int read = sd_bus_message_read(raw, "(susso)", &id, &uid, &user, &seat, &path);
        if (read < 0) return {};
        if (read == 0) break;
        paths.emplace_back(path);
    }
    return paths;
}

// The one user whose graphical sessions are active, on whatever seat; nothing when there are none, or
// sessions of two users and so no way to tell whose desktop is meant.
std::optional<std::uint32_t> sole_graphical_user(sd_bus* bus) {
    std::optional<std::uint32_t> found;
    for (const auto& session : session_paths(bus)) {
        if (bool_property(bus, session, "Active") != true) continue;
        const auto uid = graphical_user(bus, session);
        if (!uid) continue;
        if (found && *found != *uid) return std::nullopt;
        found = uid;
    }
    return found;
}

}  // namespace

std::optional<std::uint32_t> console_user(const std::string& bus_address) {
    const Bus bus = open_bus(bus_address);
    if (!bus) return std::nullopt;
    if (const auto user = console_seat_user(bus.get())) return user;
    return sole_graphical_user(bus.get());
}

}  // namespace platform::linux
