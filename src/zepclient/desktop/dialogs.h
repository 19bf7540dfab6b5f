// The model dialogs: configuration, sign-in, support and service setup, each an XRC layout (rendered and
// registered by init_resources) filled from a JSON model and saved back into one when it closes with OK.
//
//     ConfigDialog dialog(nullptr, model);
//     if (dialog.Loaded() && dialog.ShowModal() == wxID_OK) ui_bridge_emit("dialog", {..., {"model", dialog.Model()}});
//
// The configuration and service dialogs talk to the app core while open: they emit `test`, `service` and
// `register`, and take the answers as EVT_TEST_RESULT and EVT_REGISTER_STEP, whose client data is a heap
// copy of the request's params (an nlohmann::json the handler frees). Main thread only.
#pragma once

#include <string>

#include <wx/dialog.h>
#include <wx/event.h>
#include <nlohmann/json.hpp>

namespace zepclient::desktop {

wxDECLARE_EVENT(EVT_TEST_RESULT, wxCommandEvent);
wxDECLARE_EVENT(EVT_REGISTER_STEP, wxCommandEvent);

// An event of that type carrying a copy of `params`, for the open dialog's queue.
wxCommandEvent* NewResultEvent(wxEventType type, const nlohmann::json& params);

class ModelDialog : public wxDialog {
public:
    ModelDialog(wxWindow* parent, const wxString& resource, nlohmann::json model);

    // Whether the layout was found; a dialog without one is never shown.
    bool Loaded() const { return loaded_; }
    const nlohmann::json& Model() const { return model_; }

    // LoadModel, size to the layout (no wider than the work area: long texts wrap), centre on the work area,
    // then the modal loop.
    int ShowModal() override;
    // SaveModel first when the code is OK; Cancel, Escape and the close box leave the model as it was.
    void EndModal(int code) override;

    virtual void LoadModel() = 0;
    virtual void SaveModel() = 0;

protected:
    // The model's value under `key`; null when it is missing, so that reading it as anything throws.
    const nlohmann::json& Get(const char* key) const;
    // The control of that XRC name; throws std::runtime_error when the layout has none of that kind.
    template <class T>
    T* Control(const char* name) const;
    // The button with a standard identifier (wxID_OK, wxID_CANCEL).
    wxWindow* Button(int id) const;

    nlohmann::json model_;

private:
    // The room on either side of a group box's title, in DIP.
    static constexpr int kBoxLabelMargin = 6;

    // The narrowest a wrapped text gets, in DIP.
    static constexpr int kNarrowestText = 120;

    void InsetBoxLabels();
    void FitBoxLabels();
    void WrapTexts();

    bool loaded_ = false;
};

class ConfigDialog final : public ModelDialog {
public:
    ConfigDialog(wxWindow* parent, nlohmann::json model);
    void LoadModel() override;
    void SaveModel() override;

private:
    void UpdateTestButton(wxCommandEvent& event);
    void OnTest(wxCommandEvent& event);
    void OnTestResult(wxCommandEvent& event);
    void OnServiceSetup(wxCommandEvent& event);
};

class LoginDialog final : public ModelDialog {
public:
    LoginDialog(wxWindow* parent, nlohmann::json model);
    void LoadModel() override;
    void SaveModel() override;

private:
    void UpdateOkButton(wxCommandEvent& event);
};

class SupportDialog final : public ModelDialog {
public:
    SupportDialog(wxWindow* parent, nlohmann::json model);
    void LoadModel() override;
    void SaveModel() override;

private:
    void UpdateOkButton();
};

class ServiceDialog final : public ModelDialog {
public:
    ServiceDialog(wxWindow* parent, nlohmann::json model);
    void LoadModel() override;
    void SaveModel() override;
    // Does nothing while a registration runs: neither Close, Escape nor the close box ends the dialog then.
    void EndModal(int code) override;

    bool Busy() const { return busy_; }

private:
    void OnSystemCertificate(wxCommandEvent& event);
    void UpdateRegisterButton(wxCommandEvent& event);
    void SetBusy(bool busy);
    void OnRegister(wxCommandEvent& event);
    void OnRegisterStep(wxCommandEvent& event);

    bool busy_ = false;
};

}  // namespace zepclient::desktop
