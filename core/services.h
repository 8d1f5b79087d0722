#pragma once

// The replaceable facilities the program works with: how an address or a file is opened, which
// microphones there are, where the update check goes, and which window of another program comes
// to the front. The start-up sequence builds one Services and publishes it before anything reads
// it; a test build of the program or a test publishes its own instead. (What a macro runs on is
// its own context: macro/executor.h.)

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ordered_map.h"
#include "platform/input_observer.h"

namespace core {

// A window of another program, as the watcher of the focused window describes it.
struct FrontWindow {
    std::string program;       // the executable's file name: "spacetrader.exe", "xterm"
    std::string window_class;  // X11 WM_CLASS (its class part); Windows the window class
    std::string title;
};

struct Services {
    // Opens a web address in the system's browser; empty is platform::open_url.
    std::function<void(const std::string& address)> open_url;
    // Opens a file with the system's default application (the profiles file in an editor);
    // empty is platform::open_file, whose exceptions a replacement throws too.
    std::function<void(const std::filesystem::path& file)> open_file;
    // The input devices as name -> index (a name shared by several devices maps to the last of
    // them) and the name of a device index (nullopt when it names none); empty members are the
    // audio library's.
    std::function<OrderedMap<int>()> list_microphones;
    std::function<std::optional<std::string>(int index)> microphone_name;
    // The address of the update check; empty is UPDATE_CHECK_URL().
    std::string update_url;
    // A PEM file of CA certificates that replaces the system's store when the update service's
    // certificate is verified; empty is the system's store. Verification itself stays on.
    std::filesystem::path ca_file;
    // Hands the next window of another program that comes to the front to `deliver`, once, on
    // the UI thread (through post_to_ui); the program's own windows do not count. Empty while
    // the program has no watcher of the focused window: the Options dialog then offers its
    // "Take From Window" button disabled.
    std::function<void(std::function<void(const FrontWindow& window)> deliver)>
        watch_next_front_window;
    // Observes presses and releases of keys and buttons anywhere on the desktop (push-to-talk);
    // empty is platform::observe_input, whose errors a replacement throws too.
    std::function<std::unique_ptr<platform::InputObserver>(
        std::function<void(const platform::ObservedInput&)> on_input,
        const std::vector<std::string>& only)>
        observe_input;
};

// The facilities of the shipped program: the system's browser opener and UPDATE_CHECK_URL().
Services default_services();

// Replaces the published services as a whole.
void publish_services(Services services);

// Replaces one piece of the published services: `change` edits a copy, which is then published.
void change_services(const std::function<void(Services&)>& change);

// The published services, a snapshot that stays valid for as long as it is held.
std::shared_ptr<const Services> services();

}  // namespace core
