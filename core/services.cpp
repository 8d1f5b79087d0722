#include "core/services.h"

#include <mutex>
#include <utility>

#include "core/published.h"
#include "core/state.h"
#include "platform/desktop_open.h"

namespace core {

namespace {

Published<Services> g_services;
// Writers take turns, so a change of one piece never loses another writer's change.
std::mutex g_write_mutex;

}  // namespace

Services default_services() {
    Services s;
    s.open_url = [](const std::string& address) { platform::open_url(address); };
    s.update_url = UPDATE_CHECK_URL();
    return s;
}

void publish_services(Services services) {
    std::lock_guard lock(g_write_mutex);
    g_services.store(std::move(services));
}

void change_services(const std::function<void(Services&)>& change) {
    std::lock_guard lock(g_write_mutex);
    Services copy = *g_services.load();
    // `change` runs with the mutex held, so it must not call publish_services or change_services
    // itself; if it throws, nothing is published.
    change(copy);
    g_services.store(std::move(copy));
}

std::shared_ptr<const Services> services() {
    return g_services.load();
}

}  // namespace core
