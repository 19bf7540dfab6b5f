// What the app does when a dialog closes with OK: the `dialog` event's name and model.
//
//   "config"   the seven edited settings saved; a new interval restarts the automatic synchronisation's
//              count; a new login kind, server address or account domain logs the user out, anything else
//              synchronises;
//   "login"    remember_login saved, then the sign-in with the user name and password;
//   "web"      the web sign-in's token made the pending one, then the token login;
//   "support"  the support package written to the chosen file;
// any other name is logged as an unknown dialog. The tray menu is built again after each.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "zepclient/app/state.h"

namespace zepclient::app {

boost::asio::awaitable<void> on_dialog_result(AppContext& app, std::string name, nlohmann::json model);

}  // namespace zepclient::app
