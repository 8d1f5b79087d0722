/*
 * Runs a Python HTTPS server as a child process and talks to it through two files in a temporary
 * directory. The control file tells the server how to answer and can be replaced while it runs;
 * the request log brings back what it received. The constructor writes the first control file,
 * starts the process and reads the port from its first output line, which url() then needs.
 */
#include "tests/terms_updates/update_server.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace terms_updates_test {

namespace fs = std::filesystem;

const TestCertificates& test_certificates() {
    // The script runs on the first call and its result is shared by later ones. If it throws, the
    // static stays uninitialised and the next call tries again.
    static const TestCertificates certificates = [] {
        fs::path dir = BRENVALE_TEST_CA_DIR;
        int status = -1;
        std::string out =
            testing_support::run_command({BRENVALE_MAKE_TEST_CA, dir.string()}, &status);
        if (status != 0)
            throw std::runtime_error("make_test_ca.sh failed: " + out);
        return TestCertificates{dir / "trusted" / "ca.pem",       dir / "trusted" / "server.pem",
                                dir / "trusted" / "server.key",   dir / "untrusted" / "ca.pem",
                                dir / "untrusted" / "server.pem", dir / "untrusted" / "server.key"};
    }();
    return certificates;
}

UpdateServer::UpdateServer(bool trusted) {
    const TestCertificates& certs = test_certificates();
    // Written before the process starts, so the control file named on its command line already
    // exists.
    set_control(nlohmann::json::object());
    process_ = std::make_unique<testing_support::RunningProgram>(
        "python3",
        std::vector<std::string>{
            BRENVALE_HTTPS_SERVER, "--cert",
            (trusted ? certs.server_cert : certs.other_server_cert).string(), "--key",
            (trusted ? certs.server_key : certs.other_server_key).string(), "--control",
            (dir_ / "control.json").string(), "--log", (dir_ / "requests.jsonl").string()},
        std::map<std::string, std::string>{{"PYTHONUNBUFFERED", "1"}});
    if (!process_->wait_for_output("\n", std::chrono::seconds(30)))
        throw std::runtime_error("the test HTTPS server did not start: " + process_->errors());
    std::istringstream line(process_->output());
    std::string word;
    // A line such as "LISTENING 40123" gives port 40123. If the number can't be read, port_
    // becomes 0 and is rejected below.
    line >> word >> port_;
    if (word != "LISTENING" || port_ <= 0)
        throw std::runtime_error("unexpected first line from the test HTTPS server: " +
                                 process_->output());
}

std::string UpdateServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void UpdateServer::set_control(const nlohmann::json& control) {
    // Written beside and renamed, so the server never reads half a file.
    fs::path target = dir_ / "control.json";
    fs::path scratch = dir_ / "control.json.new";
    {
        // The inner scope closes the stream, so the text is flushed before the rename.
        std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
        out << control.dump();
    }
    fs::rename(scratch, target);
}

void UpdateServer::answer(const std::string& path, const nlohmann::json& rule) {
    // Replaces the whole control document, so rules set earlier for other paths are gone.
    set_control({{"paths", {{path, rule}}}});
}

std::vector<nlohmann::json> UpdateServer::requests() const {
    std::vector<nlohmann::json> out;
    // Without a log file the stream fails to open, the loop doesn't run and the result is empty.
    std::ifstream in(dir_ / "requests.jsonl", std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty())
            out.push_back(nlohmann::json::parse(line));
    }
    return out;
}

}  // namespace terms_updates_test
