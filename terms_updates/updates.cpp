#include "terms_updates/updates.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>

#include "core/config.h"
#include "core/json.h"
#include "core/log.h"
#include "core/services.h"
#include "core/settings.h"
#include "core/state.h"
#include "platform/desktop_open.h"
#include "terms_updates/update_client.h"
#include "terms_updates/update_window.h"
#include "terms_updates/web_address.h"

namespace terms_updates {

std::int64_t now_seconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

namespace {

// {"version": "1.0.4", "app_variant": "x64"}
std::string request_body(const std::string& version, const std::string& app_variant) {
    std::string body = "{\"version\": ";
    core::append_json_string(body, version);
    body += ", \"app_variant\": ";
    core::append_json_string(body, app_variant);
    body += "}";
    return body;
}

// The download address in the service's answer, when it offers one the browser may open.
std::optional<std::string> download_address(const std::string& body) {
    std::optional<std::string> address = core::json::string_member(body, "url");
    if (!address || address->empty())
        return std::nullopt;
    // The address goes to the system's opener, which also runs programs for other schemes.
    if (!is_web_address(*address))
        return std::nullopt;
    return address;
}

}  // namespace

std::optional<std::string> call_update_url(const std::string& version,
                                           const std::string& app_variant) {
    try {
        core::print_to_ui(version + " " + app_variant);
        const std::shared_ptr<const core::Services> services = core::services();
        std::string url = services->update_url;
        if (url.empty())
            url = core::UPDATE_CHECK_URL();
        auto answer =
            post_json(url, request_body(version, app_variant), PostLimits{}, services->ca_file);
        if (!answer || answer->status < 200 || answer->status > 299)
            return std::nullopt;
        return download_address(answer->body);
    } catch (const std::exception&) {
        // Every failure of the check means "no update".
        return std::nullopt;
    }
}

void handle_update_check(QWidget* main_window) {
    std::int64_t postponed = core::UPDATE_POSTPONED.load();
    std::int64_t recheck_seconds = std::int64_t{86400} * core::UPDATE_RECHECK_DAYS;
    if (postponed > 0 && now_seconds() - postponed < recheck_seconds)
        return;
    auto url = call_update_url(core::APP_VERSION, core::APP_VARIANT);
    if (!url) {
        // Also after a failed check: the next one waits the full period.
        // Saved also within the second of the last check: each check is a save point.
        if (!core::set_update_postponed(now_seconds()))
            core::save_settings();
        return;
    }
    UrlOpener opener = core::services()->open_url;
    if (!opener)
        opener = [](const std::string& address) { platform::open_url(address); };
    show_update_window(main_window, *url, std::move(opener));
}

}  // namespace terms_updates
