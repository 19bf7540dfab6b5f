/*
 * Runs the modal dialogs of the desktop UI, each filled from a JSON model and read back into one.
 * ShowModal loads the model into the controls, fits the dialog to the screen and starts the modal
 * loop; EndModal with wxID_OK turns the controls into a new model_. Work that outlasts a click (a
 * connection test, a registration) leaves through ui_bridge_emit, and its answer comes back as an
 * event with a JSON payload while the dialog is still open. Missing controls and unfit JSON values
 * throw, and the handlers catch and log this.
 */
#include "zepclient/desktop/dialogs.h"

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/gauge.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <gtk/gtk.h>

#include "zepclient/desktop/placement.h"
#include "zepclient/desktop/shell.h"

wxDEFINE_EVENT(zepclient::desktop::EVT_TEST_RESULT, wxCommandEvent);
wxDEFINE_EVENT(zepclient::desktop::EVT_REGISTER_STEP, wxCommandEvent);

namespace zepclient::desktop {
namespace {

// FromUTF8 gives an empty string for bytes that are not valid UTF-8, so bad text shows as blank
// rather than throwing.
wxString from_utf8(const std::string& text) {
    return wxString::FromUTF8(text.data(), text.size());
}

std::string to_utf8(const wxString& text) {
    const auto buffer = text.utf8_str();
    return std::string(buffer.data(), buffer.length());
}

// The params an EVT_TEST_RESULT or EVT_REGISTER_STEP carries, taken over from the event.
std::unique_ptr<nlohmann::json> take_payload(wxCommandEvent& event) {
    // wxCommandEvent does not free its client data, so the unique_ptr takes over the copy
    // NewResultEvent made. Clearing the event's pointer leaves one owner: a second take from the
    // same event gives null.
    std::unique_ptr<nlohmann::json> payload(static_cast<nlohmann::json*>(event.GetClientData()));
    event.SetClientData(nullptr);
    return payload;
}

struct StepResult {
    bool success = false;
    wxString message;
    wxString title;
};

// at() throws on a missing key and get() on a wrong type, so callers keep this inside their try
// block.
StepResult read_result(const nlohmann::json& params) {
    return {params.at("success").get<bool>(), from_utf8(params.at("message").get<std::string>()),
            from_utf8(params.at("title").get<std::string>())};
}

void show_message(wxWindow* parent, const StepResult& result) {
    wxMessageBox(result.message, result.title, wxOK | (result.success ? wxICON_INFORMATION : wxICON_ERROR), parent);
}

// An event handler's work; a layout without a control it needs ends it, never the application.
template <class F>
void guarded(F&& work) {
    // What the work did before it threw stays done; only the remaining steps are skipped.
    try {
        work();
    } catch (const std::exception& e) {
        wxLogDebug("%s", e.what());
    }
}

// Each name is both the control's name in the layout and the key in the model, so the two must
// change together.
constexpr std::array<const char*, 6> kSupportItems{"app_version", "os_version",    "os_user",
                                                   "zep_user",    "client_config", "log_files"};

}  // namespace

// The payload is a heap copy, so params need not outlive the call. The handler that calls
// take_payload frees it.
wxCommandEvent* NewResultEvent(wxEventType type, const nlohmann::json& params) {
    auto* event = new wxCommandEvent(type, 0);
    event->SetClientData(new nlohmann::json(params));
    return event;
}

// --- the base --------------------------------------------------------------------------------------------------

ModelDialog::ModelDialog(wxWindow* parent, const wxString& resource, nlohmann::json model) : model_(std::move(model)) {
    // Two-step creation: LoadDialog builds the layout into this already constructed object and
    // reports failure by its result. The boxes exist only after it succeeded.
    loaded_ = wxXmlResource::Get()->LoadDialog(this, parent, resource);
    if (loaded_) InsetBoxLabels();
}

void ModelDialog::InsetBoxLabels() {
    // GTK 3 puts a frame's title at the frame's very corner, on its left side; a margin on either side of the
    // title keeps it inside the frame, clear of both its sides.
    const int margin = FromDIP(kBoxLabelMargin);
    for (wxWindow* child : GetChildren()) {
        auto* box = dynamic_cast<wxStaticBox*>(child);
        // The cast to GtkFrame below is valid only for a frame widget, hence the check on the
        // handle first.
        if (!box || !GTK_IS_FRAME(box->GetHandle())) continue;
        GtkWidget* label = gtk_frame_get_label_widget(GTK_FRAME(box->GetHandle()));
        if (!label) continue;
        gtk_widget_set_margin_start(label, margin);
        gtk_widget_set_margin_end(label, margin);
    }
}

// The derived dialog's LoadModel runs here, not in the constructor, where its override could not
// be reached yet. It appends choice labels and binds handlers, so showing the same object twice
// would do both twice.
int ModelDialog::ShowModal() {
    try {
        LoadModel();
    } catch (const std::exception& e) {
        // The dialog opens with the controls loaded so far.
        wxLogDebug("JSON error: %s", e.what());
    }
    // The order matters: Fit gives the size the loaded texts need, WrapTexts compares it with the
    // screen and may call Fit again, and FitBoxLabels comes last because another Fit could undo
    // its widening.
    Fit();
    WrapTexts();
    FitBoxLabels();
    // The layout was centred when it was loaded, at the size it had before the model and the language's texts
    // sized it: centre it again at its own.
    PlaceDialog(*this);
    return wxDialog::ShowModal();
}

void ModelDialog::WrapTexts() {
    // A text wider than the work area leaves room: each text loses what the dialog is too wide by, and wraps.
    const int overflow = GetSize().x - WorkArea(*this).width;
    if (overflow <= 0) return;
    // A lambda cannot call itself by name, so it gets itself as the first argument and descends
    // into nested windows at any depth.
    const auto wrap = [&](auto& self, wxWindow* window) -> void {
        for (wxWindow* child : window->GetChildren()) {
            // With a dialog 1500 wide and a work area of 1366 the overflow is 134, so a text 900
            // wide wraps at 766. The floor keeps short texts from being squeezed to a tiny or
            // negative width, which Wrap would take as no wrapping.
            if (auto* text = dynamic_cast<wxStaticText*>(child); text && text->IsShown())
                text->Wrap(std::max(FromDIP(kNarrowestText), text->GetSize().x - overflow));
            self(self, child);
        }
    };
    wrap(wrap, this);
    Fit();
}

void ModelDialog::FitBoxLabels() {
    // GTK leaves a static box's label out of the box's minimum size: widen the dialog until each label fits.
    int missing = 0;
    for (wxWindow* child : GetChildren()) {
        auto* box = dynamic_cast<wxStaticBox*>(child);
        if (!box || !box->IsShown()) continue;
        const int wanted = box->GetTextExtent(box->GetLabel()).x + 2 * FromDIP(16 + kBoxLabelMargin);
        // The widest shortfall counts: boxes 300 and 250 wide that want 340 and 260 lack 40 and
        // 10, so missing becomes 40. A box that fits gives a negative number and changes nothing.
        missing = std::max(missing, wanted - box->GetSize().x);
    }
    // Never wider than the work area: a title longer than that is cut rather than the dialog.
    missing = std::min(missing, WorkArea(*this).width - GetSize().x);
    if (missing <= 0) return;
    SetSize(GetSize().x + missing, GetSize().y);
    Layout();
}

// The controls are read before the modal loop ends, so the new model is in place when ShowModal
// returns. Any other code leaves model_ as it was. If SaveModel throws, the dialog still closes
// with wxID_OK and keeps the old model, since each SaveModel here assigns model_ as its last step.
void ModelDialog::EndModal(int code) {
    if (code == wxID_OK) {
        try {
            SaveModel();
        } catch (const std::exception& e) {
            wxLogDebug("JSON error: %s", e.what());
        }
    }
    wxDialog::EndModal(code);
}

// A missing key, or a model that is no object, gives a reference to one shared null. The typed
// get() calls in LoadModel throw on null, which ends the load at that key. The reference points
// into model_, so it must not be held across a SaveModel.
const nlohmann::json& ModelDialog::Get(const char* key) const {
    static const nlohmann::json null;
    if (!model_.is_object()) return null;
    const auto found = model_.find(key);
    return found == model_.end() ? null : *found;
}

// A control that is absent and one of another class both end as a null cast and throw, so callers
// never receive a null pointer but must be ready to catch.
template <class T>
T* ModelDialog::Control(const char* name) const {
    auto* control = dynamic_cast<T*>(FindWindow(wxXmlResource::GetXRCID(name)));
    if (!control) throw std::runtime_error(std::string("the layout has no control ") + name);
    return control;
}

// Standard buttons are found by their fixed wxWidgets id, not by a name in the layout.
wxWindow* ModelDialog::Button(int id) const {
    wxWindow* button = FindWindow(id);
    if (!button) throw std::runtime_error("the layout has no standard button");
    return button;
}

// --- configuration ---------------------------------------------------------------------------------------------

ConfigDialog::ConfigDialog(wxWindow* parent, nlohmann::json model)
    : ModelDialog(parent, "ConfigDialog", std::move(model)) {
    // Bound here rather than in LoadModel, which can stop halfway when a key or control is
    // missing.
    Bind(EVT_TEST_RESULT, &ConfigDialog::OnTestResult, this);
}

void ConfigDialog::LoadModel() {
    const bool connection_enabled = Get("connection_enabled").get<bool>();
    auto* server = Control<wxTextCtrl>("serverAddress");
    // ChangeValue sends no wxEVT_TEXT, unlike SetValue, so filling the fields does not run
    // UpdateTestButton; the button's first state is therefore worked out below.
    server->ChangeValue(from_utf8(Get("server_address").get<std::string>()));
    server->Enable(connection_enabled);
    server->Bind(wxEVT_TEXT, &ConfigDialog::UpdateTestButton, this);
    auto* domain = Control<wxTextCtrl>("accountDomain");
    domain->ChangeValue(from_utf8(Get("account_domain").get<std::string>()));
    domain->Enable(connection_enabled);
    domain->Bind(wxEVT_TEXT, &ConfigDialog::UpdateTestButton, this);
    auto* test = Control<wxButton>("testButton");
    test->Bind(wxEVT_BUTTON, &ConfigDialog::OnTest, this);
    test->Enable(!server->IsEmpty() && !domain->IsEmpty());
    auto* auth = Control<wxChoice>("authType");
    for (const auto& label : Get("auth_type_selection").get<std::vector<std::string>>())
        auth->Append(from_utf8(label));
    // The selection is an index into the labels, so they must be appended first.
    auth->SetSelection(Get("auth_type").get<int>());
    auto* prompt = Control<wxChoice>("promptType");
    for (const auto& label : Get("prompt_type_selection").get<std::vector<std::string>>())
        prompt->Append(from_utf8(label));
    prompt->SetSelection(Get("prompt_type").get<int>());
    Control<wxSpinCtrl>("syncInterval")->SetValue(Get("sync_interval").get<int>());
    Control<wxCheckBox>("directOfflinePrint")->SetValue(Get("direct_offline_print").get<bool>());
    auto* ps_to_pdf = Control<wxCheckBox>("psToPdf");
    ps_to_pdf->Show(Get("ps_to_pdf_visible").get<bool>());
    ps_to_pdf->SetValue(Get("ps_to_pdf").get<bool>());
    Control<wxButton>("serviceSetupButton")->Bind(wxEVT_BUTTON, &ConfigDialog::OnServiceSetup, this);
}

void ConfigDialog::UpdateTestButton(wxCommandEvent& event) {
    // Skip lets the event go on to its normal handling after this handler.
    event.Skip();
    try {
        Control<wxButton>("testButton")
            ->Enable(!Control<wxTextCtrl>("serverAddress")->IsEmpty() &&
                     !Control<wxTextCtrl>("accountDomain")->IsEmpty());
    } catch (const std::exception& e) {
        wxLogDebug("%s", e.what());
    }
}

void ConfigDialog::OnTest(wxCommandEvent&) {
    guarded([&] {
        // Greyed out while the test runs elsewhere; OnTestResult turns it on again, whatever the
        // outcome.
        Control<wxButton>("testButton")->Disable();
        ui_bridge_emit("test", {{"server_address", to_utf8(Control<wxTextCtrl>("serverAddress")->GetValue())},
                                {"account_domain", to_utf8(Control<wxTextCtrl>("accountDomain")->GetValue())}});
    });
}

void ConfigDialog::OnTestResult(wxCommandEvent& event) {
    const auto payload = take_payload(event);
    try {
        // Enabled before the payload is read, so that a malformed result, which throws in
        // read_result, still leaves the button usable.
        Control<wxButton>("testButton")->Enable();
        if (payload) show_message(this, read_result(*payload));
    } catch (const std::exception& e) {
        wxLogDebug("JSON error: %s", e.what());
    }
}

void ConfigDialog::OnServiceSetup(wxCommandEvent&) {
    // The cancel code skips SaveModel, so edits are dropped. EndModal only asks the modal loop to
    // end; this handler goes on and the event is still sent.
    EndModal(wxID_CANCEL);
    ui_bridge_emit("service", nullptr);
}

void ConfigDialog::SaveModel() {
    auto* ps_to_pdf = Control<wxCheckBox>("psToPdf");
    // The label lists go back empty, as the selected indexes carry the choice; an index is -1 when
    // nothing is selected. Whether the PDF box is visible is read back from the control, where
    // LoadModel stored it.
    nlohmann::json model = {
        {"server_address", to_utf8(Control<wxTextCtrl>("serverAddress")->GetValue())},
        {"account_domain", to_utf8(Control<wxTextCtrl>("accountDomain")->GetValue())},
        {"auth_type", Control<wxChoice>("authType")->GetSelection()},
        {"auth_type_selection", nlohmann::json::array()},
        {"prompt_type", Control<wxChoice>("promptType")->GetSelection()},
        {"prompt_type_selection", nlohmann::json::array()},
        {"sync_interval", Control<wxSpinCtrl>("syncInterval")->GetValue()},
        {"direct_offline_print", Control<wxCheckBox>("directOfflinePrint")->GetValue()},
        {"ps_to_pdf", ps_to_pdf->GetValue()},
        {"ps_to_pdf_visible", ps_to_pdf->IsShown()},
    };
    model_ = std::move(model);
}

// --- sign-in ---------------------------------------------------------------------------------------------------

LoginDialog::LoginDialog(wxWindow* parent, nlohmann::json model)
    : ModelDialog(parent, "LoginDialog", std::move(model)) {}

void LoginDialog::LoadModel() {
    Control<wxTextCtrl>("userName")->Bind(wxEVT_TEXT, &LoginDialog::UpdateOkButton, this);
    Control<wxTextCtrl>("password")->Bind(wxEVT_TEXT, &LoginDialog::UpdateOkButton, this);
    auto* remember = Control<wxCheckBox>("rememberLogin");
    // When the model hides the box its stored value is not loaded either, and SaveModel later
    // reports the hidden state from the control.
    if (Get("remember_login_visible").get<bool>())
        remember->SetValue(Get("remember_login").get<bool>());
    else
        remember->Hide();
    auto* ok = dynamic_cast<wxButton*>(Button(wxID_OK));
    if (ok) ok->SetDefault();
    // Both fields must hold text before sign-in; the first edit of either one runs UpdateOkButton,
    // which decides from then on.
    Button(wxID_OK)->Disable();
}

void LoginDialog::UpdateOkButton(wxCommandEvent& event) {
    event.Skip();
    try {
        Button(wxID_OK)->Enable(!Control<wxTextCtrl>("userName")->IsEmpty() &&
                                !Control<wxTextCtrl>("password")->IsEmpty());
    } catch (const std::exception& e) {
        wxLogDebug("%s", e.what());
    }
}

void LoginDialog::SaveModel() {
    auto* remember = Control<wxCheckBox>("rememberLogin");
    model_ = {{"user_name", to_utf8(Control<wxTextCtrl>("userName")->GetValue())},
              {"password", to_utf8(Control<wxTextCtrl>("password")->GetValue())},
              {"remember_login", remember->GetValue()},
              {"remember_login_visible", remember->IsShown()}};
}

// --- support ---------------------------------------------------------------------------------------------------

SupportDialog::SupportDialog(wxWindow* parent, nlohmann::json model)
    : ModelDialog(parent, "SupportDialog", std::move(model)) {}

void SupportDialog::LoadModel() {
    for (const char* name : kSupportItems) {
        auto* box = Control<wxCheckBox>(name);
        box->SetValue(Get(name).get<bool>());
        // SetValue sends no checkbox event, so this handler sees only the user's clicks, and the
        // first state needs the explicit UpdateOkButton call after the loop.
        box->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& event) {
            event.Skip();
            UpdateOkButton();
        });
    }
    auto* ok = dynamic_cast<wxButton*>(Button(wxID_OK));
    if (ok) ok->SetDefault();
    // A package of nothing cannot be asked for, from the start on.
    UpdateOkButton();
}

void SupportDialog::UpdateOkButton() {
    bool any = false;
    try {
        for (const char* name : kSupportItems)
            any = any || Control<wxCheckBox>(name)->GetValue();
        Button(wxID_OK)->Enable(any);
    } catch (const std::exception& e) {
        wxLogDebug("%s", e.what());
    }
}

// Runs inside EndModal, so the file chooser opens while this dialog is still there to be its
// parent.
void SupportDialog::SaveModel() {
    nlohmann::json model = nlohmann::json::object();
    for (const char* name : kSupportItems)
        model[name] = Control<wxCheckBox>(name)->GetValue();
    wxFileDialog files(this, wxGetTranslation("ZIP file"), wxString(), "support_info.zip", "ZIP files (*.zip)|*.zip",
                       wxFD_SAVE | wxFD_OVERWRITE_PROMPT, wxDefaultPosition, wxDefaultSize, "filedlg");
    // GTK's chooser sizes itself from its font when it maps, taller than a laptop's screen, and GTK centres it
    // on the screen, not on this dialog.
    PlaceWhenMapped(files);
    // Cancelling the chooser does not cancel the dialog: it still ends with wxID_OK, and the empty
    // out_file is what tells the caller that no file was chosen.
    model["out_file"] = files.ShowModal() == wxID_CANCEL ? std::string() : to_utf8(files.GetPath());
    model_ = std::move(model);
}

// --- service setup ---------------------------------------------------------------------------------------------

ServiceDialog::ServiceDialog(wxWindow* parent, nlohmann::json model)
    : ModelDialog(parent, "ServiceDialog", std::move(model)) {
    Bind(EVT_REGISTER_STEP, &ServiceDialog::OnRegisterStep, this);
}

void ServiceDialog::LoadModel() {
    const bool certificate_visible = Get("certificate_visible").get<bool>();
    Control<wxTextCtrl>("certSubject")->Disable();
    auto* system_certificate = Control<wxCheckBox>("systemCertificate");
    // Hides or shows the whole sizer block around the checkbox, so everything laid out with it
    // follows certificate_visible.
    if (wxSizer* block = system_certificate->GetContainingSizer()) block->ShowItems(certificate_visible);
    system_certificate->Bind(wxEVT_CHECKBOX, &ServiceDialog::OnSystemCertificate, this);
    // The range is the number of successful steps OnRegisterStep counts before it takes the
    // registration as finished.
    Control<wxGauge>("registrationProgress")->SetRange(Get("max_steps").get<int>());
    Control<wxTextCtrl>("serverAddress")->Bind(wxEVT_TEXT, &ServiceDialog::UpdateRegisterButton, this);
    Control<wxTextCtrl>("accountDomain")->Bind(wxEVT_TEXT, &ServiceDialog::UpdateRegisterButton, this);
    auto* auth = Control<wxChoice>("authType");
    for (const auto& label : Get("auth_type_selection").get<std::vector<std::string>>())
        auth->Append(from_utf8(label));
    auth->SetSelection(Get("auth_type").get<int>());
    auto* register_button = Control<wxButton>("registerButton");
    register_button->Disable();
    register_button->Bind(wxEVT_BUTTON, &ServiceDialog::OnRegister, this);
}

void ServiceDialog::OnSystemCertificate(wxCommandEvent& event) {
    event.Skip();
    guarded([&] { Control<wxTextCtrl>("certSubject")->Enable(Control<wxCheckBox>("systemCertificate")->GetValue()); });
}

void ServiceDialog::UpdateRegisterButton(wxCommandEvent& event) {
    event.Skip();
    try {
        Control<wxButton>("registerButton")
            ->Enable(!Control<wxTextCtrl>("serverAddress")->IsEmpty() &&
                     !Control<wxTextCtrl>("accountDomain")->IsEmpty());
    } catch (const std::exception& e) {
        wxLogDebug("%s", e.what());
    }
}

// busy_ makes EndModal refuse to close. It is set last, so when a button is missing the throw
// comes before the dialog is locked.
void ServiceDialog::SetBusy(bool busy) {
    Control<wxButton>("registerButton")->Enable(!busy);
    Button(wxID_CANCEL)->Enable(!busy);
    busy_ = busy;
}

void ServiceDialog::OnRegister(wxCommandEvent&) {
    guarded([&] {
        SetBusy(true);
        Control<wxStaticText>("registrationLabel")->SetLabel(wxString());
        // OnRegisterStep counts from the gauge's value. With 4 steps and a first try that failed
        // after 2, a retry without this reset would be reported as finished after 2 more.
        Control<wxGauge>("registrationProgress")->SetValue(0);
        // Must come before the emit, which sends model_ as it stands after this call.
        SaveModel();
        ui_bridge_emit("register", {{"model", model_}});
    });
}

void ServiceDialog::SaveModel() {
    nlohmann::json model = {
        {"server_address", to_utf8(Control<wxTextCtrl>("serverAddress")->GetValue())},
        {"account_domain", to_utf8(Control<wxTextCtrl>("accountDomain")->GetValue())},
        {"auth_type", Control<wxChoice>("authType")->GetSelection()},
        {"auth_type_selection", nlohmann::json::array()},
        {"local_storage", Control<wxCheckBox>("localStorage")->GetValue()},
        {"use_system_certificate", Control<wxCheckBox>("systemCertificate")->GetValue()},
        {"certificate_visible", Control<wxTextCtrl>("certSubject")->IsEnabled()},
        {"max_steps", Control<wxGauge>("registrationProgress")->GetRange()},
    };
    // Empty optional fields are left out, so the receiver finds no key instead of an empty string.
    if (const auto key = to_utf8(Control<wxTextCtrl>("apiKey")->GetValue()); !key.empty()) model["api_key"] = key;
    if (const auto subject = to_utf8(Control<wxTextCtrl>("certSubject")->GetValue()); !subject.empty())
        model["certificate_subject"] = subject;
    model_ = std::move(model);
}

void ServiceDialog::OnRegisterStep(wxCommandEvent& event) {
    const auto payload = take_payload(event);
    if (!payload) return;
    try {
        // Read in full before any control changes, so a malformed step neither moves the gauge nor
        // ends the busy state.
        const auto result = read_result(*payload);
        if (result.success) {
            auto* label = Control<wxStaticText>("registrationLabel");
            label->SetLabel(result.message);
            auto* gauge = Control<wxGauge>("registrationProgress");
            gauge->SetValue(gauge->GetValue() + 1);
            Layout();
            // With a range of 3 the first two successes only update the label and gauge; the third
            // makes the values equal, unlocks the dialog and shows its message in a box.
            if (gauge->GetValue() == gauge->GetRange()) {
                SetBusy(false);
                show_message(this, result);
            }
        } else {
            // One failed step ends the registration at once; the buttons come back so the user can
            // try again or cancel.
            SetBusy(false);
            show_message(this, result);
        }
    } catch (const std::exception& e) {
        wxLogDebug("JSON error: %s", e.what());
    }
}

void ServiceDialog::EndModal(int code) {
    // A close during a registration is dropped whole, before any SaveModel, so the dialog is still
    // there to receive the remaining steps.
    if (busy_) return;
    ModelDialog::EndModal(code);
}

}  // namespace zepclient::desktop
