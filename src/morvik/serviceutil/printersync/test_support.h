// A stand-in for the CUPS tools in unit tests: queues in memory, the commands it was given in order, and
// switches for printing queues and failing commands.
#pragma once

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "morvik/serviceutil/printersync/queues.h"

namespace morvik::serviceutil::printersync::testing {

// Each method notes its command before it looks at the failure switches, so a command that is made
// to fail still appears in commands.
class FakeCups final : public CupsTools {
public:
    std::map<std::string, std::string> queues;  // name → device URI; ours are those with our prefixes
    std::set<std::string> printing;
    std::set<std::string> refused;  // lpadmin -p of these fails
    std::optional<std::string> default_name;
    bool listing_fails = false;
    bool default_query_fails = false;
    bool set_default_fails = false;
    std::vector<std::string> commands;  // "list", "states", "delete Q", "lpadmin -p Q …", "default?"

    commons::Result<std::vector<std::string>, ExecError> list_queues() override {
        commands.push_back("list");
        if (listing_fails) return commons::Err{ExecError::other("lpstat: Unable to connect")};
        std::string output;
        for (const auto& [name, uri] : queues)
            output += "device for " + name + ": " + uri + "\n";
        // The text built above goes through the production parser rather than a shortcut, so tests
        // that list queues also cover the parsing of lpstat lines and the use of web_port.
        return platform::unix::cups::service_queues(output, web_port);
    }
    commons::Result<std::string, ExecError> printer_states() override {
        commands.push_back("states");
        std::string output;
        // A queue that is not in printing gets no line at all, so an idle queue and an unknown one
        // look the same in this output.
        for (const auto& name : printing)
            output += "printer " + name + " now printing " + name + "-1.  enabled since Wed Dec 16 2026\n";
        return output;
    }
    commons::Result<void, ExecError> delete_queue(std::string_view queue) override {
        commands.push_back("delete " + std::string(queue));
        // erase returns the number of entries removed, so 0 means an unknown queue. Deleting a
        // queue leaves its name in printing and in default_name.
        if (queues.erase(std::string(queue)) == 0) return commons::Err{ExecError::other("lpadmin: not found")};
        return {};
    }
    commons::Result<void, ExecError> lpadmin(std::vector<std::string> arguments) override {
        std::string line = "lpadmin";
        for (const auto& a : arguments)
            line += " " + a;
        commands.push_back(line);
        // Setting the default does not check that the queue exists.
        if (arguments.at(0) == "-d") {
            if (set_default_fails) return commons::Err{ExecError::other("lpadmin: refused")};
            default_name = arguments.at(1);
            return {};
        }
        const std::string& name = arguments.at(1);
        if (refused.contains(name)) return commons::Err{ExecError::other("lpadmin: refused")};
        // Arguments are read by position: the name is the second and the device URI the sixth. A
        // shorter list makes at() throw std::out_of_range; a known name gets its URI replaced.
        queues[name] = arguments.at(5);
        return {};
    }
    commons::Result<std::optional<std::string>, ExecError> default_queue() override {
        commands.push_back("default?");
        if (default_query_fails) return commons::Err{ExecError::other("lpstat: Unable to connect")};
        // An empty optional is a successful answer meaning that no default is set, as opposed to
        // the failed query above.
        return default_name;
    }

    std::uint16_t web_port = platform::unix::cups::kDefaultWebPort;
};

inline domain::InputPort port(std::string name, std::int32_t id,
                              domain::InputPortType type = domain::InputPortType::Push) {
    domain::InputPort p;
    p.port_name = std::move(name);
    p.id = domain::InputPortId(id);
    p.port_type = type;
    return p;
}

}  // namespace morvik::serviceutil::printersync::testing
