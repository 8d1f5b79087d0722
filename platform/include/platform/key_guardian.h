#pragma once

// The key guardian: a small process beside the program (its own executable, see
// key_guardian_file_name()) that knows which keys and mouse buttons the keyboard backend holds
// down and which changes it made to the system's keymap. When the program ends without undoing
// them (killed, crashed), the guardian's end of their connection closes without a goodbye, and the
// guardian undoes them itself (releases the keys and buttons, removes the key bindings), then
// ends. A normal ending undoes everything in the program (Keyboard::close()) and says goodbye.
//
// The guardian runs in a process group of its own (signals for the program's group do not reach
// it) and holds none of the program's files: only its standard input (the connection), a null
// standard output and the program's standard error. It ends with the program in every case: at
// the goodbye, when the connection closes, and when its parent process is gone.

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace platform {

// What the program tells its guardian. Tokens are words of the system's keyboard backend, which
// that system's guardian knows how to undo (XTest: "key:50", "button:1", "keymap:248"; SendInput:
// the input that releases, "key:VK.SCAN.FLAGS", "mouse:FLAGS.DATA").
class KeyGuardian {
  public:
    virtual ~KeyGuardian() = default;

    // Everything the backend holds now. Never blocks: when the guardian is slow to read, the
    // latest state goes to it as soon as it reads again.
    virtual void update(const std::set<std::string>& held) = 0;
    // Nothing is held any more and the program ends: the guardian ends without doing anything.
    // Waits (a second at most) until the guardian has been told every state before it.
    virtual void goodbye() = 0;
};

// The guardian's executable, beside the program's: "brenvale-guardian" ("brenvale-guardian.exe").
std::string key_guardian_file_name();

// The guardian process of the program's side of the connection.
class KeyGuardianProcess : public KeyGuardian {
  public:
    // The guardian's process id.
    virtual long process_id() const = 0;
};

// Starts the guardian `executable`. `on_lost` is called once, from whichever thread notices it,
// when the guardian can no longer be told anything (it ended, or the connection broke); its text
// says why. Throws std::runtime_error, saying why, when the guardian cannot be started.
std::shared_ptr<KeyGuardianProcess> start_key_guardian(
    const std::filesystem::path& executable,
    std::function<void(const std::string& why)> on_lost = {});

}  // namespace platform
