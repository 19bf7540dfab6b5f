/*
 * Runs the wxWidgets and GTK side of the program behind three C functions that exchange JSON with
 * the app core. ui_bridge_run stays in the toolkit's main loop; requests from other threads are
 * posted to that loop, parsed by OnRequest and dispatched by name, and what happens on screen goes
 * back through ui_bridge_emit. ShowDialog opens one model at a time and greys the status menus
 * meanwhile, yet further requests still run inside the dialog's own loop, which is how test and
 * registration answers reach it. The status menu appears through the notifier or, when that is not
 * registered, through a classic tray icon. Quitting unwinds the open modal loops from the
 * innermost outwards before it ends the main loop.
 */
#include "zepclient/desktop/shell.h"

#include <algorithm>
#include <mutex>

#include <wx/aboutdlg.h>
#include <wx/filesys.h>
#include <wx/fs_mem.h>
#include <wx/generic/aboutdlgg.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/mstream.h>
#include <wx/notifmsg.h>
#include <wx/settings.h>
#include <wx/xrc/xmlres.h>

#include <gtk/gtk.h>

#include "commons/base64.h"
#include "zepclient/desktop/bridge.h"
#include "zepclient/desktop/placement.h"
#include "zepclient/desktop/web_dialog.h"

namespace zepclient::desktop {
namespace {

// The bridge's callback cell: set by ui_bridge_run, cleared by the exit handler; main thread only.
struct CallbackCell {
    // While this is null, events are dropped silently, which is the state before ui_bridge_run and
    // after the "exit" event.
    UiEventCallback callback = nullptr;
    void* user_data = nullptr;
};
CallbackCell g_cell;

// The application object as other threads may reach it: set when OnInit starts, cleared when OnExit starts.
std::mutex g_alive_mutex;
// Read and written only under g_alive_mutex. Posting also happens under the lock, so the object
// cannot start its teardown between the null check and CallAfter.
ClientApp* g_alive = nullptr;

// The lock is released on return, before OnInit or OnExit emits anything, so a callback that calls
// ui_bridge_request straight back does not deadlock on the mutex.
void set_alive(ClientApp* app) {
    std::lock_guard lock(g_alive_mutex);
    g_alive = app;
}

wxString from_utf8(const std::string& text) {
    return wxString::FromUTF8(text.data(), text.size());
}

}  // namespace

// The callback runs synchronously on the calling thread, and the text it gets lives only until it
// returns, so a receiver that needs it longer must copy it. The length is in bytes and leaves out
// the terminator.
void ui_bridge_emit(const std::string& name, const nlohmann::json& params) {
    if (!g_cell.callback) return;
    nlohmann::ordered_json event;
    event["name"] = name;
    event["params"] = params;
    std::string text;
    try {
        // dump throws when a string is not valid UTF-8; that event is then lost, and the caller is
        // not told.
        text = event.dump();
    } catch (const nlohmann::json::exception& e) {
        wxLogDebug("JSON error: %s", e.what());
        return;
    }
    g_cell.callback(g_cell.user_data, text.data(), static_cast<std::int32_t>(text.size()));
}

// Text that is not base64, an empty result and an unknown image format all end the same way, as an
// invalid bitmap, so callers test IsOk rather than catch anything.
wxBitmap BitmapFromBase64(const std::string& text) {
    const auto bytes = commons::base64_decode(text, commons::kBase64Standard);
    if (!bytes || bytes->empty()) return wxBitmap();
    // The stream reads from `bytes` in place, so the buffer has to outlive LoadFile.
    wxMemoryInputStream stream(bytes->data(), bytes->size());
    wxImage image;
    if (!image.LoadFile(stream, wxBITMAP_TYPE_ANY)) return wxBitmap();
    return wxBitmap(image, -1, 1.0);
}

wxIcon IconFromBase64(const std::string& text) {
    wxIcon icon;
    const wxBitmap bitmap = BitmapFromBase64(text);
    if (bitmap.IsOk()) icon.CopyFromBitmap(bitmap);
    return icon;
}

// Writes four bytes per pixel in the order alpha, red, green, blue, row after row from the top
// left. An opaque pure red pixel becomes 255, 255, 0, 0, and a 16 by 16 image takes 1024 bytes. An
// invalid bitmap yields an IconPixmap with nothing filled in.
IconPixmap PixmapFromBitmap(const wxBitmap& bitmap) {
    IconPixmap out;
    if (!bitmap.IsOk()) return out;
    const wxImage image = bitmap.ConvertToImage();
    out.width = image.GetWidth();
    out.height = image.GetHeight();
    const unsigned char* rgb = image.GetData();
    const unsigned char* alpha = image.HasAlpha() ? image.GetAlpha() : nullptr;
    // Widened before multiplying, so that the product is not computed in int.
    const std::size_t count = static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height);
    out.argb.reserve(count * 4);
    for (std::size_t i = 0; i < count; ++i) {
        unsigned char a = alpha ? alpha[i] : 255;
        // A pixel in the mask colour becomes fully transparent, whatever the alpha channel says
        // about it.
        if (image.HasMask() && rgb[i * 3] == image.GetMaskRed() && rgb[i * 3 + 1] == image.GetMaskGreen() &&
            rgb[i * 3 + 2] == image.GetMaskBlue())
            a = 0;
        out.argb.insert(out.argb.end(), {a, rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]});
    }
    return out;
}

// --- the status icon -------------------------------------------------------------------------------------------

MyTaskBarIcon::MyTaskBarIcon() : wxTaskBarIcon(wxTBI_DEFAULT_TYPE) {
    Bind(wxEVT_TASKBAR_LEFT_DOWN, &MyTaskBarIcon::OnLeftDown, this);
}

MyTaskBarIcon::~MyTaskBarIcon() {
    items_.clear();
    RemoveIcon();
}

// Built anew from items_ on each call, so an opened menu reflects the latest items and enabled
// state. The caller owns the result.
wxMenu* MyTaskBarIcon::CreatePopupMenu() {
    return BuildMenu(nlohmann::json(items_));
}

// Opens on a left click the same menu that the toolkit asks CreatePopupMenu for. The menu has to
// live until PopupMenu returns, after which the unique_ptr frees it.
void MyTaskBarIcon::OnLeftDown(wxTaskBarIconEvent&) {
    std::unique_ptr<wxMenu> menu(CreatePopupMenu());
    PopupMenu(menu.get());
}

// An item_type of -1 is a separator, 0 a plain entry and any other number a checkable one.
// Submenus recurse, and each level catches its own errors: a malformed item inside a submenu cuts
// that submenu short while the outer menu goes on with its next item.
wxMenu* MyTaskBarIcon::BuildMenu(const nlohmann::json& items) {
    auto* menu = new wxMenu();
    try {
        for (const auto& item : items) {
            const int type = item.at("item_type").get<int>();
            if (type == -1) {
                menu->AppendSeparator();
                continue;
            }
            const auto sub = item.find("sub_menu");
            // A non-null sub_menu decides before the type does: such an item needs only title and
            // enabled, and its id is not read. A null sub_menu counts as absent.
            if (sub != item.end() && !sub->is_null()) {
                wxMenu* submenu = BuildMenu(*sub);
                const wxString title = from_utf8(item.at("title").get<std::string>());
                const bool enabled = item.at("enabled").get<bool>();
                wxMenuItem* entry = menu->AppendSubMenu(submenu, title, wxString());
                entry->Enable(enabled && menu_enabled_);
                continue;
            }
            const int id = item.at("id").get<int>();
            const wxString title = from_utf8(item.at("title").get<std::string>());
            const bool enabled = item.at("enabled").get<bool>();
            const bool checkable = type != 0;
            // Read only for checkable entries, so a plain item may leave `checked` out.
            const bool checked = checkable ? item.at("checked").get<bool>() : false;
            wxMenuItem* entry = menu->Append(id, title, wxString(), checkable ? wxITEM_CHECK : wxITEM_NORMAL);
            entry->Enable(enabled && menu_enabled_);
            if (checkable) entry->Check(checked);
        }
    } catch (const nlohmann::json::exception& e) {
        // The menu keeps what was built before the first malformed item.
        wxLogDebug("JSON error: %s", e.what());
    }
    return menu;
}

// --- appearance ------------------------------------------------------------------------------------------------

GtkAppearance::GtkAppearance()
    : frame_(new wxFrame(nullptr, wxID_ANY, "ZEP Client", wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE,
                         "frame")),
      dark_(wxSystemSettings::GetAppearance().IsDark()) {
    // The frame exists to receive this event, which the toolkit sends to top-level windows. Skip
    // lets the toolkit's own handling run as well.
    frame_->Bind(wxEVT_SYS_COLOUR_CHANGED, [this](wxSysColourChangedEvent& event) {
        event.Skip();
        SetDark(wxSystemSettings::GetAppearance().IsDark());
    });
}

GtkAppearance::~GtkAppearance() {
    frame_->Destroy();
}

// Emits on each call, even when the value has not changed. The constructor sets dark_ without
// emitting, because the "init" event carries the first value.
void GtkAppearance::SetDark(bool dark) {
    dark_ = dark;
    ui_bridge_emit("ui_config", {{"dark_mode", dark}});
}

// --- the application -------------------------------------------------------------------------------------------

int ModalDialogs::Enter(wxDialog* dialog) {
    // wxID_NONE tells the toolkit to go on and show the dialog; another value would be taken as
    // its result without showing it.
    open_.push_back(dialog);
    return wxID_NONE;
}

void ModalDialogs::Exit(wxDialog* dialog) {
    // A dialog whose own ShowModal calls its base's enters twice and leaves twice.
    const auto last = std::find(open_.rbegin(), open_.rend(), dialog);
    // Erases only the newest entry for the dialog: [A, B, B] becomes [A, B] after B's first exit.
    // std::next(...).base() turns the reverse iterator into a forward one on the same element.
    if (last != open_.rend()) open_.erase(std::next(last).base());
    if (left) left();
}

// On a normal end OnExit has already emptied these pointers, and the resets do nothing.
ClientApp::~ClientApp() {
    appearance_.reset();
    icon_.reset();
    notifier_.reset();
}

// The order matters: image, XRC and memory-file handlers must be in place before a request can
// decode an icon or load a layout, and the callback cell must be filled already, since "init" is
// emitted from here.
bool ClientApp::OnInit() {
    if (!wxApp::OnInit()) return false;
    wxInitAllImageHandlers();
    wxXmlResource::Get()->InitAllHandlers();
    wxFileSystem::AddHandler(new wxMemoryFSHandler);
    // The app has no main window; it ends when the app core asks, never when a dialog closes.
    SetExitOnFrameDelete(false);
    modal_dialogs_.left = [this] {
        // Posted rather than called directly, because the closing dialog's ShowModal is still on
        // the stack at this point.
        if (quitting_) CallAfter([this] { Quit(); });
    };
    modal_dialogs_.Register();
    // Menu events that no nearer handler takes arrive at the application object, so this one
    // binding serves the tray icon's menu, submenus included. The notifier reports its clicks
    // through on_menu below, as the same event.
    Bind(wxEVT_MENU, [](wxCommandEvent& event) { ui_bridge_emit("menu", {{"item_id", event.GetId()}}); });
    appearance_ = std::make_unique<GtkAppearance>();
    StatusNotifier::Callbacks callbacks;
    callbacks.on_menu = [](int item_id) { ui_bridge_emit("menu", {{"item_id", item_id}}); };
    // The flag is ignored because ShowStatusIcon asks the notifier itself; either answer can
    // change which icon should be up.
    callbacks.on_registered = [this](bool) { ShowStatusIcon(); };
    notifier_ = std::make_unique<StatusNotifier>(std::move(callbacks));
    // Before "init" is emitted, so that requests the app core sends in answer to it are accepted.
    set_alive(this);
    ui_bridge_emit("init", {{"dark_mode", appearance_->IsDark()}});
    return true;
}

int ClientApp::OnExit() {
    // First, so that no thread can post to the application while it is being taken down; later
    // requests and quits do nothing.
    set_alive(nullptr);
    modal_dialogs_.Unregister();
    // Has to come before the cell is cleared, and is the last event delivered: whatever the resets
    // below might emit finds no callback.
    ui_bridge_emit("exit", nullptr);
    g_cell = CallbackCell{};
    icon_.reset();
    notifier_.reset();
    fallback_notifications_.clear();
    appearance_.reset();
    config_dialog_.reset();
    service_dialog_.reset();
    return wxApp::OnExit();
}

// Malformed JSON comes back as a discarded value instead of an exception, and an empty request
// takes that path too. A missing or mistyped field throws deeper down and is caught at the end:
// the request stops there, but what it had already done stays.
void ClientApp::OnRequest(std::vector<char> bytes) {
    nlohmann::json request = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false, false);
    if (request.is_discarded() || !request.is_object()) {
        wxLogDebug("JSON error: %s", "not a JSON object");
        return;
    }
    const auto name = request.find("name");
    const auto params = request.find("params");
    if (name == request.end() || !name->is_string() || params == request.end() || !params->is_object()) {
        wxLogDebug("JSON error: %s", "a request is {\"name\": string, \"params\": object}");
        return;
    }
    try {
        HandleRequest(name->get<std::string>(), *params);
    } catch (const nlohmann::json::exception& e) {
        wxLogDebug("JSON error: %s", e.what());
    }
}

// Runs in whichever loop is innermost, so it can be entered again while an earlier "dialog"
// request still waits in ShowModal.
void ClientApp::HandleRequest(const std::string& name, const nlohmann::json& params) {
    if (name == "notify") {
        ShowNotification(params.at("title").get<std::string>(), params.at("message").get<std::string>(),
                         params.at("flags").get<int>());
    } else if (name == "dialog") {
        const auto& model = params.at("model");
        // Thrown as the library's own exception type so that the handler in OnRequest catches it
        // like other field errors.
        if (!model.is_object()) throw nlohmann::json::type_error::create(302, "model is not an object", &model);
        ShowDialog(params.at("name").get<std::string>(), model);
    } else if (name == "taskbar_menu") {
        const auto& menu = params.at("menu");
        if (!menu.is_object()) throw nlohmann::json::type_error::create(302, "menu is not an object", &menu);
        SetTaskBarMenu(menu);
    } else if (name == "init_resources") {
        InitResources(params);
    } else if (name == "test_result" && config_dialog_) {
        // The queue takes ownership of the event. An answer that arrives after the dialog has
        // closed finds a null pointer and falls through to the last branch.
        wxQueueEvent(config_dialog_.get(), NewResultEvent(EVT_TEST_RESULT, params));
    } else if (name == "register_step" && service_dialog_) {
        wxQueueEvent(service_dialog_.get(), NewResultEvent(EVT_REGISTER_STEP, params));
    } else {
        wxLogDebug("Unsupported request!");
    }
}

// Reaches only the presentations that exist now; a tray icon created later picks up the state in
// ShowStatusIcon.
void ClientApp::SetDialogUp(bool up) {
    dialog_up_ = up;
    if (icon_) icon_->SetMenuEnabled(!up);
    if (notifier_) notifier_->SetMenuEnabled(!up);
}

// Each call deals with one level. With a message box over a dialog, the first call cancels the
// box, whose exit posts Quit again; the second cancels the dialog; the third finds none open and
// ends the main loop. Since quitting_ stays set, ShowDialog opens nothing new in between.
void ClientApp::Quit() {
    quitting_ = true;
    wxDialog* dialog = modal_dialogs_.Innermost();
    if (!dialog) {
        ExitMainLoop();
        return;
    }
    if (dialog == cancelled_) return;  // its loop has yet to return: Quit goes on when it has
    cancelled_ = dialog;
    if (dynamic_cast<wxMessageDialogBase*>(dialog) && GTK_IS_DIALOG(dialog->GetHandle())) {
        // A message box runs GTK's own dialog loop, which only a response ends.
        gtk_dialog_response(GTK_DIALOG(dialog->GetHandle()), GTK_RESPONSE_CANCEL);
    } else if (dialog->IsModal()) {
        // The base's: a dialog's own gate (the busy service-setup dialog) does not hold the app up.
        dialog->wxDialog::EndModal(wxID_CANCEL);
    }
    // Once its loop has returned, the next one out, and at last the main loop (ModalDialogs::left).
}

// Returns only when the dialog has closed. A request that comes while another dialog is up, or
// during a quit, is dropped without an event, and so is an unknown name.
void ClientApp::ShowDialog(const std::string& name, const nlohmann::json& model) {
    if (quitting_ || DialogUp()) return;
    SetDialogUp(true);
    struct Reopen {
        ClientApp* app;
        // A destructor, so the status menus come back even when a bad model throws on the way.
        ~Reopen() { app->SetDialogUp(false); }
    } reopen{this};
    if (name == "config")
        ShowConfigDialog(model);
    else if (name == "login")
        ShowLoginDialog(model);
    else if (name == "service")
        ShowServiceDialog(model);
    else if (name == "web")
        ShowWebLoginDialog(model);
    else if (name == "support")
        ShowSupportDialog(model);
    else if (name == "about")
        ShowAboutDialog(model);
}

namespace {

// Emits the dialog's result when it ends with OK.
void emit_result(const char* name, int code, const nlohmann::json& model) {
    if (code == wxID_OK) ui_bridge_emit("dialog", {{"name", name}, {"model", model}});
}

}  // namespace

// The dialog is held in a member, not a local, so that HandleRequest can find it and pass on
// "test_result" while ShowModal runs here.
void ClientApp::ShowConfigDialog(const nlohmann::json& model) {
    config_dialog_ = std::make_unique<ConfigDialog>(nullptr, model);
    struct Forget {
        std::unique_ptr<ConfigDialog>& dialog;
        // Clears the member on each way out, including the early return and an exception. It runs
        // after emit_result, which still reads the dialog's model.
        ~Forget() { dialog.reset(); }
    } forget{config_dialog_};
    if (!config_dialog_->Loaded()) return;
    const int code = config_dialog_->ShowModal();
    emit_result("config", Outcome(code), config_dialog_->Model());
}

void ClientApp::ShowLoginDialog(const nlohmann::json& model) {
    LoginDialog dialog(nullptr, model);
    if (!dialog.Loaded()) return;
    const int code = dialog.ShowModal();
    emit_result("login", Outcome(code), dialog.Model());
}

void ClientApp::ShowServiceDialog(const nlohmann::json& model) {
    service_dialog_ = std::make_unique<ServiceDialog>(nullptr, model);
    {
        // The inner scope destroys the dialog before the main loop is told to end.
        struct Forget {
            std::unique_ptr<ServiceDialog>& dialog;
            ~Forget() { dialog.reset(); }
        } forget{service_dialog_};
        if (service_dialog_->Loaded()) service_dialog_->ShowModal();
    }
    // The service-setup copy has nothing else to show.
    ExitMainLoop();
}

void ClientApp::ShowWebLoginDialog(const nlohmann::json& model) {
    const auto callback = model.find("callback_url");
    // The title and url are required and throw when missing; a callback_url that is absent or not
    // a string becomes an empty string.
    WebLoginDialog dialog(
        nullptr, from_utf8(model.at("title").get<std::string>()), from_utf8(model.at("url").get<std::string>()),
        callback != model.end() && callback->is_string() ? callback->get<std::string>() : std::string());
    if (!dialog.Ready()) return;
    const int code = dialog.ShowModal();
    emit_result("web", Outcome(code), dialog.Result());
}

void ClientApp::ShowSupportDialog(const nlohmann::json& model) {
    SupportDialog dialog(nullptr, model);
    if (!dialog.Loaded()) return;
    const int code = dialog.ShowModal();
    emit_result("support", Outcome(code), dialog.Model());
}

void ClientApp::ShowAboutDialog(const nlohmann::json& model) {
    wxAboutDialogInfo info;
    info.SetName(from_utf8(model.at("name").get<std::string>()));
    info.SetIcon(IconFromBase64(model.at("icon").get<std::string>()));
    info.SetVersion(from_utf8(model.at("version").get<std::string>()));
    info.SetDescription(from_utf8(model.at("description").get<std::string>()));
    const wxString title = from_utf8(model.at("title").get<std::string>());
    // The generic dialog is created directly because wxAboutBox would not hand back a window to
    // title and place. The model's fields are all read before this allocation, so a missing one
    // leaves no dialog behind.
    auto* dialog = new wxGenericAboutDialog(info, nullptr);
    dialog->SetTitle(title);
    // The toolkit centres the box before GTK has measured its texts, and GTK widens it as it maps.
    PlaceDialog(*dialog);
    PlaceWhenMapped(*dialog);
    dialog->ShowModal();
    dialog->Destroy();
}

void ClientApp::ShowNotification(const std::string& title, const std::string& message, int flags) {
    wxNotificationMessage notification(from_utf8(title), from_utf8(message), nullptr, flags);
    if (notification.Show(wxNotificationMessage::Timeout_Auto)) return;
    // No notification service answered (a desktop without one): the toolkit's own window in the screen's corner,
    // so that no outcome goes unseen.
    auto shown = std::make_unique<wxGenericNotificationMessage>(from_utf8(title), from_utf8(message), nullptr, flags);
    // Serves only to recognise the entry in the list later; the unique_ptr keeps ownership.
    wxGenericNotificationMessage* self = shown.get();
    auto forget = [this, self](wxCommandEvent&) {
        // After the toolkit's own handling of the event, which still uses the message.
        CallAfter([this, self] {
            fallback_notifications_.remove_if([self](const auto& kept) { return kept.get() == self; });
        });
    };
    shown->Bind(wxEVT_NOTIFICATION_MESSAGE_DISMISSED, forget);
    shown->Bind(wxEVT_NOTIFICATION_MESSAGE_CLICK, forget);
    // The list keeps the message alive while its window is up. The removal is posted, so it cannot
    // run before this push; a message that fails to show is freed on return.
    if (shown->Show(wxNotificationMessage::Timeout_Auto)) fallback_notifications_.push_back(std::move(shown));
}

// Maps file names to XML texts. Removing and unloading first lets a repeated request replace a
// layout of the same name instead of clashing with it. A value that is not a string throws, and
// the files handled before it stay loaded.
void ClientApp::InitResources(const nlohmann::json& files) {
    for (const auto& [name, text] : files.items()) {
        const std::string& xml = text.get_ref<const std::string&>();
        const wxString file = from_utf8(name);
        wxMemoryFSHandler::RemoveFile(file);
        wxMemoryFSHandler::AddFileWithMimeType(file, xml.data(), xml.size(), "application/xml");
        wxXmlResource::Get()->Unload("memory:" + file);
        wxXmlResource::Get()->Load("memory:" + file);
    }
}

// Reads and checks everything before changing any state, so a request rejected here leaves the
// previous menu in place. An item that is not an object rejects the whole request, whereas a field
// missing inside one only shortens the menu when BuildMenu meets it.
void ClientApp::SetTaskBarMenu(const nlohmann::json& menu) {
    wxBitmap bitmap = BitmapFromBase64(menu.at("icon").get<std::string>());
    if (!bitmap.IsOk()) {
        // No image: a transparent one, so the tray keeps a place to click for the tooltip and the menu.
        wxImage empty(16, 16);
        empty.InitAlpha();
        std::fill_n(empty.GetAlpha(), 16 * 16, static_cast<unsigned char>(0));
        bitmap = wxBitmap(empty);
    }
    std::vector<nlohmann::json> items;
    for (const auto& item : menu.at("items").get_ref<const nlohmann::json::array_t&>()) {
        if (!item.is_object()) throw nlohmann::json::type_error::create(302, "an item is not an object", &item);
        items.push_back(item);
    }
    const std::string tooltip = menu.at("tooltip").get<std::string>();
    // Takes its copy of the items before the next statement moves them into menu_.
    if (notifier_) notifier_->SetMenu(nlohmann::json(items), PixmapFromBitmap(bitmap), tooltip);
    menu_ = ShownMenu{bitmap, std::move(items), from_utf8(tooltip)};
    ShowStatusIcon();
}

// Called both when a menu arrives and when the notifier's registration changes, so the two may
// come in either order; menu_ keeps what is needed to show the icon later.
void ClientApp::ShowStatusIcon() {
    // Until the watcher has answered, nothing: its answer calls again.
    if (!menu_ || (notifier_ && !notifier_->Settled())) return;
    if (notifier_ && notifier_->Registered()) {
        // Kept, hidden: a menu it has open may still be up.
        if (icon_) icon_->RemoveIcon();
        return;
    }
    if (!icon_) {
        icon_ = std::make_unique<MyTaskBarIcon>();
        // SetDialogUp could not reach an icon that did not exist yet, so a new one takes over the
        // current state here.
        icon_->SetMenuEnabled(!dialog_up_);
    }
    icon_->SetIcon(wxBitmapBundle(menu_->bitmap), menu_->tooltip);
    icon_->SetItems(menu_->items);
}

}  // namespace zepclient::desktop

// --- the bridge's entry points ---------------------------------------------------------------------------------

extern "C" {

// Blocks until the main loop has ended, and the calling thread serves as the toolkit's main
// thread. The cell is filled before wxEntry because OnInit already emits.
void ui_bridge_run(UiEventCallback callback, void* user_data) {
    using namespace zepclient::desktop;
    g_cell = CallbackCell{callback, user_data};
    // The toolkit's diagnostics stay silent: what the user must see is a message box or a notification. Its
    // assertion dialogs are diagnostics too.
    wxLog::EnableLogging(false);
    wxSetAssertHandler(nullptr);
    // Installed before wxEntry, which then runs this object instead of creating an application
    // itself.
    wxApp::SetInstance(new ClientApp);
    int argc = 0;
    char* argv[] = {nullptr};
    wxEntry(argc, argv);
    // Covers a start that fails in OnInit, after which the toolkit does not call OnExit.
    g_cell = CallbackCell{};
}

// May be called from any thread; the quit itself runs on the main thread, behind requests posted
// earlier. Before OnInit has published the application, or once OnExit has begun, it does nothing.
void ui_bridge_quit() {
    using namespace zepclient::desktop;
    std::lock_guard lock(g_alive_mutex);
    // The pointer is copied into the lambda, since g_alive may only be read under the lock and the
    // lambda runs later without it.
    if (g_alive) g_alive->CallAfter([app = g_alive] { app->Quit(); });
}

void ui_bridge_request(const char* text, std::int32_t length) {
    using namespace zepclient::desktop;
    // The text is copied before the call returns, so the caller may free its buffer at once. A
    // null pointer or a length of zero or less leaves this empty, which OnRequest then discards as
    // invalid JSON.
    std::vector<char> bytes;
    if (text != nullptr && length > 0) bytes.assign(text, text + length);
    std::lock_guard lock(g_alive_mutex);
    if (g_alive)
        g_alive->CallAfter([app = g_alive, bytes = std::move(bytes)]() mutable { app->OnRequest(std::move(bytes)); });
}
}
