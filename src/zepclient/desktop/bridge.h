// The desktop UI's entry points: the flat interface between the app core and the desktop UI, which share no
// types. Requests go in as JSON texts, events come out as JSON texts through the callback.
//
//     ui_bridge_run(on_event, cell);            // main thread: runs the UI until its main loop has ended
//     ui_bridge_request(text, length);          // any thread: copies the text, handled later on the main thread
//     ui_bridge_quit();                         // any thread: asks the main loop to end
//
// Requests and quit before the UI runs, or once its application object is being torn down, do nothing: the
// application object is reached only through a pointer that OnInit sets and OnExit clears under one lock, so
// no call of another thread ever touches an application that is gone.
#pragma once

#include <cstdint>

extern "C" {

// Called on the main thread with the user data and one event text, valid only during the call.
typedef void (*UiEventCallback)(void* user_data, const char* text, std::int32_t length);

void ui_bridge_run(UiEventCallback callback, void* user_data);
void ui_bridge_quit();
void ui_bridge_request(const char* text, std::int32_t length);

}
