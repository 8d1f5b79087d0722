#include "terms_updates/update_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#if LIBCURL_VERSION_NUM < 0x075500
#error "libcurl 7.85 or newer is needed (CURLOPT_PREREQFUNCTION, CURLOPT_PROTOCOLS_STR)"
#endif

namespace terms_updates {

namespace {

using Clock = std::chrono::steady_clock;

// What the callbacks of one transfer share.
struct Transfer {
    std::chrono::milliseconds idle_timeout{5000};
    std::string body;
    // Set once a connection stands and the request goes out; before that the connect time-out
    // is the only limit.
    bool request_started = false;
    Clock::time_point last_activity = Clock::now();
    curl_off_t last_uploaded = 0;
    bool idle_expired = false;

    void touch() { last_activity = Clock::now(); }
};

int on_request_start(void* user, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(user);
    // Also called again for the request that follows a redirect: only the final answer's
    // body counts.
    t->request_started = true;
    t->last_uploaded = 0;
    t->body.clear();
    t->touch();
    return CURL_PREREQFUNC_OK;
}

std::size_t on_header(char*, std::size_t size, std::size_t count, void* user) {
    static_cast<Transfer*>(user)->touch();
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->body.append(data, size * count);
    t->touch();
    return size * count;
}

// libcurl calls this about once a second while nothing moves, and whenever bytes move. Its
// own low-speed limit averages over the whole transfer, so the wait limit is kept here.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
    auto* t = static_cast<Transfer*>(user);
    if (!t->request_started)
        return 0;
    if (uploaded != t->last_uploaded) {
        t->last_uploaded = uploaded;
        t->touch();
        return 0;
    }
    if (Clock::now() - t->last_activity >= t->idle_timeout) {
        t->idle_expired = true;
        return 1;  // aborts the transfer
    }
    return 0;
}

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::optional<HttpAnswer> post_json(const std::string& url, const std::string& json_body,
                                    const PostLimits& limits, const std::filesystem::path& ca_file,
                                    std::string* error) {
    auto fail = [error](std::string why) -> std::optional<HttpAnswer> {
        if (error != nullptr)
            *error = std::move(why);
        return std::nullopt;
    };
    init_curl_once();
    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!curl)
        return fail("libcurl could not create a transfer");
    CURL* h = curl.get();

    std::unique_ptr<curl_slist, ListDeleter> headers;
    auto add_header = [&headers](const char* line) {
        curl_slist* grown = curl_slist_append(headers.get(), line);
        if (grown != nullptr) {
            (void)headers.release();
            headers.reset(grown);
        }
    };
    add_header("Content-Type: application/json");
    add_header("Expect:");  // send the body at once, never wait for "100 Continue"

    Transfer transfer;
    transfer.idle_timeout = limits.idle_timeout;
    char error_text[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_body.size()));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, json_body.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    // Redirects keep the POST and its body (301 and 302 would otherwise turn it into a GET).
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 30L);

    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file.empty()) {
        curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.string().c_str());
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    } else {
#ifdef _WIN32
        // The Windows certificate store, whichever TLS library libcurl was built with.
        curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
    }

    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(limits.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, on_request_start);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);

    CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
        if (transfer.idle_expired)
            return fail("no data from the server for " +
                        std::to_string(limits.idle_timeout.count()) + " ms");
        std::string why = curl_easy_strerror(rc);
        if (error_text[0] != '\0')
            why += std::string(": ") + error_text;
        return fail(why);
    }
    HttpAnswer answer;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
    answer.body = std::move(transfer.body);
    return answer;
}

}  // namespace terms_updates
