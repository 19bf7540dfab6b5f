// libcurl's handles as owned objects, and its one global start-up, for each of the tree's libcurl users (this
// module's client and the IPP delivery, which streams its own request body).
#pragma once

#include <curl/curl.h>

#include <memory>

namespace commons::http {

struct EasyDeleter {
    void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

// curl_global_init, once a process, before the first handle is made.
void init_curl_once();

}  // namespace commons::http
