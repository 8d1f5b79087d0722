#pragma once

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/program_runner.h"
#include "tests/support/temp_dir.h"

namespace terms_updates_test {

// The test certificates (made once per build folder by rig/make_test_ca.sh).
struct TestCertificates {
    std::filesystem::path ca;           // the CA the client is told to trust
    std::filesystem::path server_cert;  // signed by `ca`
    std::filesystem::path server_key;
    std::filesystem::path other_ca;           // an unrelated CA
    std::filesystem::path other_server_cert;  // signed by `other_ca`
    std::filesystem::path other_server_key;
};
const TestCertificates& test_certificates();

// rig/https_server.py on 127.0.0.1, a free port, for the life of the object.
class UpdateServer {
  public:
    // `trusted`: the certificate signed by the CA the tests trust; otherwise the unrelated one.
    explicit UpdateServer(bool trusted = true);

    // https://127.0.0.1:<port><path>
    std::string url(const std::string& path) const;
    // Replaces the control file (see https_server.py): how each path answers.
    void set_control(const nlohmann::json& control);
    // Answers `path` with status 200 and `json_body`.
    void answer(const std::string& path, const nlohmann::json& rule);
    // The requests received so far, oldest first.
    std::vector<nlohmann::json> requests() const;

  private:
    testing_support::TempDir dir_;
    std::unique_ptr<testing_support::RunningProgram> process_;
    int port_ = 0;
};

}  // namespace terms_updates_test
