/*
 * Runs the web sign-in as a modal dialog and turns the callback page into a token, a cancellation
 * or an error page. Each finished page load is compared with the callback address; a match queues
 * AcquireToken, which has the page serialise itself as XML and passes the text to ReadTokenPage.
 * The outcome decides whether the dialog ends or stays open. The two reading functions need no
 * window, so they work on plain markup.
 */
#include "zepclient/desktop/web_dialog.h"

#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/sizer.h>
#include <wx/webview.h>
#include <wx/xml/xml.h>

#include "zepclient/desktop/placement.h"
#include "zepclient/ui/callback_url.h"

namespace zepclient::desktop {
namespace {

// (utf8_str() of a temporary may point into the temporary.)
std::string to_utf8(const wxString& text) {
    const auto buffer = text.utf8_str();
    return std::string(buffer.data(), buffer.length());
}

}  // namespace

wxXmlNode* FindTokenNode(wxXmlNode* element) {
    if (!element) return nullptr;
    for (wxXmlNode* child = element->GetChildren(); child; child = child->GetNext()) {
        if (child->GetType() != wxXML_ELEMENT_NODE) continue;
        if (child->GetName() == "textarea" && child->GetAttribute("id", wxString()) == "zeptoken") return child;
        // Descending before moving to the next sibling is what gives document order: a match
        // nested in an early form wins over a later one directly under the body.
        if (wxXmlNode* found = FindTokenNode(child)) return found;
    }
    return nullptr;
}

TokenOutcome ReadTokenPage(const std::string& markup) {
    wxMemoryInputStream stream(markup.data(), markup.size());
    wxXmlDocument document;
    // Markup that is not well-formed XML gives the default outcome, NotFound, just like a page
    // without the text area.
    if (!document.Load(stream, "UTF-8")) return {};
    wxXmlNode* node = FindTokenNode(document.GetRoot());
    if (!node) return {};
    wxLogDebug("Found token node");
    const std::string content = to_utf8(node->GetNodeContent());
    if (content.empty()) {
        wxLogDebug("No token returned, canceling");
        return {TokenOutcome::Kind::Cancel, nullptr};
    }
    try {
        // Exceptions are on and comments are not ignored, so `{} // x` throws and becomes Cancel.
        // Any valid JSON value passes, not just an object.
        return {TokenOutcome::Kind::Token, nlohmann::json::parse(content, nullptr, true, false)};
    } catch (const nlohmann::json::exception& e) {
        wxLogDebug("JSON error: %s", e.what());
        return {TokenOutcome::Kind::Cancel, nullptr};
    }
}

WebLoginDialog::WebLoginDialog(wxWindow* parent, const wxString& title, const wxString& url, std::string callback_url)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxSize(600, 750),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxMINIMIZE_BOX | wxMAXIMIZE_BOX, "dialog"),
      result_(nullptr),
      callback_url_(std::move(callback_url)) {
    // Bound before the web view exists, because creating it already starts loading the URL. The
    // event propagates from the child web view up to the dialog.
    Bind(wxEVT_WEBVIEW_LOADED, &WebLoginDialog::OnPageLoaded, this);
    // Both early returns leave web_ null, so Ready() tells the caller not to show the dialog.
    if (!wxWebView::IsBackendAvailable(wxWebViewBackendWebKit)) return;
    web_ =
        wxWebView::New(this, wxID_ANY, url, wxDefaultPosition, wxDefaultSize, wxWebViewBackendWebKit, 0, "wxWebView");
    if (!web_) return;
    web_->EnableContextMenu(true);
    web_->EnableHistory(false);
    web_->EnableAccessToDevTools(false);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(web_, 1, wxEXPAND, 0);
    SetSizer(sizer);
    // Centred on the screen, and on a small one no taller than its work area.
    PlaceDialog(*this);
}

void WebLoginDialog::OnPageLoaded(wxWebViewEvent& event) {
    if (!ui::is_callback_url(to_utf8(event.GetURL()), callback_url_)) return;
    wxLogDebug("Page loaded, acquiring token");
    // Deferred to the event loop, so that the script and EndModal do not run inside the web view's
    // own load notification.
    CallAfter(&WebLoginDialog::AcquireToken);
}

void WebLoginDialog::AcquireToken() {
    // Several loads of the callback page can queue several calls; once one has ended the dialog,
    // the rest must not call EndModal again.
    if (ended_ || !web_) return;
    // The page's markup in its XML form: outerHTML leaves void elements such as the callback page's
    // <meta charset> unclosed, which no XML reader takes.
    wxString source;
    // A failed script leaves empty text, which does not load as XML and so shows the invalid token
    // page.
    if (!web_->RunScript("new XMLSerializer().serializeToString(document.documentElement);", &source)) source.clear();
    auto outcome = ReadTokenPage(to_utf8(source));
    switch (outcome.kind) {
        case TokenOutcome::Kind::Token:
            result_ = std::move(outcome.token);
            wxLogDebug("Token acquired");
            ended_ = true;
            EndModal(wxID_OK);
            break;
        case TokenOutcome::Kind::Cancel:
            ended_ = true;
            EndModal(wxID_CANCEL);
            break;
        case TokenOutcome::Kind::NotFound:
            wxLogDebug("Token node not found!");
            // ended_ stays false here: the dialog remains open, and a later callback page can
            // still be read.
            web_->SetPage(kInvalidTokenPage, wxString());
            break;
    }
}

}  // namespace zepclient::desktop
