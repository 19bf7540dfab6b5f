// The web sign-in dialog: the identity provider's pages in an embedded web view (WebKitGTK), until the
// service's callback page brings the token in its hidden text area `textarea#zeptoken`.
//
//     WebLoginDialog dialog(nullptr, title, start_url, callback_url);
//     if (dialog.Ready() && dialog.ShowModal() == wxID_OK) emit(dialog.Result());
//
// Only a page whose scheme, host, port and path are the service configuration's callback address
// (ui::is_callback_url) is read, in its XML serialisation; the token is the text area's JSON. An empty text area or text that is not
// JSON ends the dialog with Cancel; a callback page without the text area shows "Invalid token returned!".
#pragma once

#include <string>

#include <nlohmann/json.hpp>
#include <wx/dialog.h>

class wxWebView;
class wxWebViewEvent;
class wxXmlNode;

namespace zepclient::desktop {

// The page shown when the callback page holds no token.
inline constexpr const char* kInvalidTokenPage = "\n<html>\n  <body>\n    <p>Invalid token returned!</p>\n  </body>\n</html>\n";

// The first element below `element` (itself excluded), depth first in document order, that is a textarea
// whose id is exactly "zeptoken"; null when there is none.
wxXmlNode* FindTokenNode(wxXmlNode* element);

// The outcome of reading a callback page's markup.
struct TokenOutcome {
    enum class Kind { Token, Cancel, NotFound };
    Kind kind = Kind::NotFound;
    nlohmann::json token;  // Token: the text area's JSON value
};
TokenOutcome ReadTokenPage(const std::string& markup);

class WebLoginDialog final : public wxDialog {
public:
    WebLoginDialog(wxWindow* parent, const wxString& title, const wxString& url, std::string callback_url);

    // Whether the web view could be made.
    bool Ready() const { return web_ != nullptr; }
    // Null until a token has been read.
    const nlohmann::json& Result() const { return result_; }

private:
    void OnPageLoaded(wxWebViewEvent& event);
    void AcquireToken();

    wxWebView* web_ = nullptr;
    nlohmann::json result_;
    std::string callback_url_;
    bool ended_ = false;
};

}  // namespace zepclient::desktop
