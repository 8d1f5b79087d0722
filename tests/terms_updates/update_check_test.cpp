// The update check against a local HTTPS server: what is sent, which answers offer an update,
// time-outs, redirects, certificates, postponement, and the update window's buttons.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/services.h"
#include "core/state.h"
#include "terms_updates/updates.h"
#include "tests/support/case_name.h"
#include "tests/support/event_loop.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_services.h"
#include "tests/support/temp_dir.h"
#include "tests/terms_updates/qt_test_app.h"
#include "tests/terms_updates/update_server.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using terms_updates_test::qt_app;
using terms_updates_test::test_certificates;
using terms_updates_test::UpdateServer;
using testing_support::pump_until;

using testing_support::CaseName;

const std::string kPath = "/brenvale/update-check";
const std::string kDownload = "https://halvory.example/brenvale/download?v=1.0.5";
// Compared as text, so the order of the members and the space after each colon and comma count
// too.
const std::string kRequestBody = R"({"version": "1.0.4", "app_variant": "x64"})";
constexpr std::int64_t kDay = 86400;

// Whole seconds of the wall clock, the unit of UPDATE_POSTPONED. Fractions are cut off, so a
// moment between two readings may equal either one, and the checks use inclusive bounds.
std::int64_t now_seconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// Builds the server rule {"json": {"url": url}}, an answer whose JSON body offers that address.
json offers(const std::string& url) {
    return {{"json", {{"url", url}}}};
}

class UpdateCheckTest : public testing::Test {
  protected:
    // The default argument gives the default constructor that TEST_F needs; a derived fixture
    // passes false for a server whose certificate the check must turn down.
    explicit UpdateCheckTest(bool trusted_server = true) : server_(trusted_server) {}

    void SetUp() override {
        core::reset_state();
        core::set_paths(core::make_paths(resources_.path()));
        fs::create_directories(resources_ / "config");
        log_.emplace();
        core::Services services = core::default_services();
        services.update_url = server_.url(kPath);
        // Without this authority the server's certificate would not be accepted, and the tests
        // that expect an offer would see none.
        services.ca_file = test_certificates().ca;
        // Addresses are noted instead of opened, so no test starts a real browser. The lambda
        // points to this fixture, so TearDown removes the services while opened_ still exists.
        services.open_url = [this](const std::string& url) { opened_.push_back(url); };
        services_.emplace(std::move(services));
        main_window_.setWindowTitle("main window");
        main_window_.show();
    }

    void TearDown() override {
        services_.reset();
        log_.reset();
    }

    // The open update window, if any.
    static QWidget* update_window() {
        // Visibility is part of the test because a closed window may stay in Qt's list, hidden,
        // until it is deleted.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == "update_window" && w->isVisible())
                return w;
        }
        return nullptr;
    }

    // The QPointer turns null when the window is deleted, so hidden and deleted both count as
    // closed. Events are pumped meanwhile, as a deferred deletion needs the event loop. False
    // means it was still open after 5 seconds.
    static bool wait_until_closed(QPointer<QWidget> window) {
        return pump_until([&] { return window.isNull() || !window->isVisible(); },
                          std::chrono::seconds(5));
    }

    fs::path settings_path() const { return resources_ / "config" / "settings.json"; }
    // An empty result means that no settings file was written, which is different from a file
    // without the expected member.
    std::optional<json> saved_settings() const {
        if (!fs::exists(settings_path()))
            return std::nullopt;
        return json::parse(testing_support::read_file(settings_path()));
    }

    // No window, and the next check postponed to a moment read after the request ended.
    void expect_no_update(std::int64_t request_ended_after, std::int64_t checked_before) {
        EXPECT_EQ(update_window(), nullptr);
        EXPECT_TRUE(opened_.empty());
        // Both bounds are inclusive: with readings of 1000 before and 1002 after, any value from
        // 1000 to 1002 passes.
        std::int64_t postponed = core::UPDATE_POSTPONED.load();
        EXPECT_GE(postponed, request_ended_after);
        EXPECT_LE(postponed, checked_before);
        auto saved = saved_settings();
        // Leaves just this helper when it fails; the calling test goes on with its own checks.
        ASSERT_TRUE(saved.has_value()) << "the postponement was not saved";
        EXPECT_EQ((*saved)["update_postponed"], postponed);
    }

    // First: the widgets below need the application object.
    QApplication& app_ = qt_app();
    testing_support::TempDir resources_;
    UpdateServer server_;
    std::optional<testing_support::ScopedServices> services_;
    QWidget main_window_;
    std::optional<testing_support::LogCapture> log_;
    std::vector<std::string> opened_;
};

TEST_F(UpdateCheckTest, AnOfferedDownloadShowsTheUpdateWindowWithoutWaitingForTheUser) {
    server_.answer(kPath, offers(kDownload));

    // The window stays up after this returns, so the checks below work on it directly and no
    // timer-driven helper is needed.
    terms_updates::handle_update_check(&main_window_);

    // Returned while the window is still open.
    QWidget* window = update_window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle().toStdString(), "Brenvale - Update");
    EXPECT_EQ(window->parentWidget(), &main_window_);
    // Window modality blocks the main window beneath it, not the whole application.
    EXPECT_EQ(window->windowModality(), Qt::WindowModal);

    auto* headline = window->findChild<QLabel*>("update_headline");
    auto* advice = window->findChild<QLabel*>("update_advice");
    ASSERT_NE(headline, nullptr);
    ASSERT_NE(advice, nullptr);
    EXPECT_EQ(headline->text().toStdString(),
              "A new version is available!\nPlease download and replace.\n");
    EXPECT_EQ(headline->font().family().toStdString(), "Arial");
    EXPECT_EQ(headline->font().pointSize(), 12);
    EXPECT_EQ(advice->text().toStdString(),
              "If you update the portal version, please backup your Profiles file.");
    EXPECT_EQ(advice->font().pointSize(), 8);
    EXPECT_LT(headline->geometry().top(), advice->geometry().top());

    auto buttons = window->findChildren<QPushButton*>();
    // findChildren promises no order by position, so the buttons are sorted from top to bottom
    // before their texts are compared.
    std::sort(buttons.begin(), buttons.end(), [](QPushButton* a, QPushButton* b) {
        return a->geometry().top() < b->geometry().top();
    });
    std::vector<std::string> texts;
    for (QPushButton* b : buttons) {
        texts.push_back(b->text().toStdString());
        EXPECT_GT(b->geometry().top(), advice->geometry().top());
    }
    // Comparing the full list also fixes the number of buttons.
    EXPECT_EQ(texts,
              (std::vector<std::string>{"Download New Version", "Remind me in 10 days", "Close"}));

    // Nothing is postponed until the user chooses.
    EXPECT_EQ(core::UPDATE_POSTPONED.load(), 0);
    EXPECT_FALSE(fs::exists(settings_path()));
    EXPECT_TRUE(opened_.empty());

    auto requests = server_.requests();
    // An ASSERT, because the first request is indexed below; it also shows that the service was
    // asked just once.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], "POST");
    EXPECT_EQ(requests[0]["path"], kPath);
    EXPECT_EQ(requests[0]["body"], kRequestBody);
    EXPECT_EQ(requests[0]["headers"]["Content-Type"], "application/json");
    ASSERT_FALSE(log_->lines().empty());
    // Only the first line is pinned here: the version and variant that were sent.
    EXPECT_EQ(log_->lines().front(), "1.0.4 x64");
}

TEST_F(UpdateCheckTest, CallUpdateUrlSendsTheGivenVersionAndVariant) {
    server_.answer(kPath, offers(kDownload));

    // Calls the request step directly, with no window and no postponement. The quotes in the
    // version test the escaping: the body must carry them as \" while the log line shows them
    // plain.
    auto url = terms_updates::call_update_url("2.0.0-beta \"q\"", "arm64");

    EXPECT_EQ(url, kDownload);
    auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["body"], R"({"version": "2.0.0-beta \"q\"", "app_variant": "arm64"})");
    EXPECT_EQ(log_->lines(), (std::vector<std::string>{"2.0.0-beta \"q\" arm64"}));
}

// --- The update window's choices ----------------------------------------------------------------

struct Choice {
    const char* name;
    const char* button;  // object name; nullptr: the window's close control
    // True when the choice has to store the moment it was made as UPDATE_POSTPONED.
    bool postpones;
    bool opens_browser;
};
void PrintTo(const Choice& c, std::ostream* os) {
    *os << c.name;
}

class UpdateWindowChoiceTest : public UpdateCheckTest,
                               public testing::WithParamInterface<Choice> {};

TEST_P(UpdateWindowChoiceTest, ChoiceClosesTheWindowAndPostponesAsChosen) {
    const Choice& choice = GetParam();
    server_.answer(kPath, offers(kDownload));
    terms_updates::handle_update_check(&main_window_);
    // A QPointer, since the window may be deleted once it closes and is looked at again
    // afterwards.
    QPointer<QWidget> window = update_window();
    ASSERT_FALSE(window.isNull());

    // Read after the window has appeared, so the bounds enclose the moment of the choice and not
    // that of the request.
    std::int64_t before = now_seconds();
    if (choice.button != nullptr) {
        auto* button = window->findChild<QPushButton*>(choice.button);
        ASSERT_NE(button, nullptr);
        button->click();
    } else {
        // Stands for the window's own close control, which has no button to look up.
        window->close();
    }
    std::int64_t after = now_seconds();
    // Has to come before the second check: a window still visible would be found by
    // update_window() at the end and taken for a new offer.
    EXPECT_TRUE(wait_until_closed(window));

    if (choice.opens_browser) {
        EXPECT_EQ(opened_, std::vector<std::string>{kDownload});
    } else {
        EXPECT_TRUE(opened_.empty());
    }
    if (choice.postpones) {
        EXPECT_GE(core::UPDATE_POSTPONED.load(), before);
        EXPECT_LE(core::UPDATE_POSTPONED.load(), after);
        auto saved = saved_settings();
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ((*saved)["update_postponed"], core::UPDATE_POSTPONED.load());
    } else {
        EXPECT_EQ(core::UPDATE_POSTPONED.load(), 0);
        EXPECT_FALSE(fs::exists(settings_path()));
    }

    // The next start: asks again (and offers again) only when nothing was postponed.
    terms_updates::handle_update_check(&main_window_);
    // The server's count runs from the start of the test. The first check made one request; the
    // second adds another only if nothing was postponed.
    EXPECT_EQ(server_.requests().size(), choice.postpones ? 1u : 2u);
    EXPECT_EQ(update_window() != nullptr, !choice.postpones);
}

INSTANTIATE_TEST_SUITE_P(Choices, UpdateWindowChoiceTest,
                         testing::Values(Choice{"Download", "update_download", true, true},
                                         Choice{"Remind", "update_remind", true, false},
                                         Choice{"Close", "update_close", false, false},
                                         Choice{"CloseControl", nullptr, false, false}),
                         CaseName());

TEST_F(UpdateCheckTest, ABrowserThatCannotBeOpenedIsLoggedAndThePostponementStays) {
    // Replaces the opener alone; the server address and the certificate authority from SetUp stay
    // in force.
    core::change_services([](core::Services& s) {
        s.open_url = [](const std::string&) { throw std::runtime_error("no browser found"); };
    });
    server_.answer(kPath, offers(kDownload));
    terms_updates::handle_update_check(&main_window_);
    QPointer<QWidget> window = update_window();
    ASSERT_FALSE(window.isNull());

    std::int64_t before = now_seconds();
    // The opener throws while the click is being handled, so an exception that nobody caught would
    // surface here. The window must close and the postponement must be kept all the same.
    window->findChild<QPushButton*>("update_download")->click();

    EXPECT_TRUE(wait_until_closed(window));
    EXPECT_GE(core::UPDATE_POSTPONED.load(), before);
    ASSERT_TRUE(saved_settings().has_value());
    EXPECT_EQ((*saved_settings())["update_postponed"], core::UPDATE_POSTPONED.load());
    // Asks for at least one such line and leaves room for the others the check writes.
    EXPECT_GE(log_->count_line("ERROR: Could not open " + kDownload +
                               " in the browser: no browser found"),
              1);
}

// --- Answers that offer nothing -----------------------------------------------------------------

struct Answer {
    const char* name;
    json rule;
};
void PrintTo(const Answer& c, std::ostream* os) {
    *os << c.name;
}

class NoUpdateAnswerTest : public UpdateCheckTest, public testing::WithParamInterface<Answer> {};

// An answer without a usable address counts as a completed check: it shows nothing and stores the
// current time, which starts the ten days.
TEST_P(NoUpdateAnswerTest, NothingIsShownAndTheNextCheckWaitsTenDays) {
    server_.answer(kPath, GetParam().rule);

    std::int64_t before = now_seconds();
    terms_updates::handle_update_check(&main_window_);
    std::int64_t after = now_seconds();

    expect_no_update(before, after);
    // Exactly one request, so a failed answer is not tried again within the same check.
    EXPECT_EQ(server_.requests().size(), 1u);
}

// The entries with status 500, 404 and 302 carry a good address, so the status alone must rule
// them out. CutJson lacks its closing quote and brace, and ObjectInAList holds a good object at
// the wrong level.
const std::vector<Answer> kNoUpdateAnswers = {
    {"EmptyObject", {{"json", json::object()}}},
    {"EmptyUrl", offers("")},
    {"NullUrl", {{"json", {{"url", nullptr}}}}},
    {"NumberUrl", {{"json", {{"url", 5}}}}},
    {"ObjectInAList", {{"json", json::array({{{"url", kDownload}}})}}},
    {"ServerError", {{"status", 500}, {"json", {{"url", kDownload}}}}},
    {"NotFound", {{"status", 404}, {"json", {{"url", kDownload}}}}},
    {"RedirectWithoutLocation", {{"status", 302}, {"json", {{"url", kDownload}}}}},
    {"NotJson",
     {{"body", "<html>Download " + kDownload + "</html>"}, {"content_type", "text/html"}}},
    {"CutJson", {{"body", "{\"url\": \"" + kDownload}}},
    // The address would go to the system's opener: only web addresses are offered.
    {"FileUrl", offers("file:///C:/Windows/System32/calc.exe")},
    {"JavascriptUrl", offers("javascript:alert(1)")},
    {"CustomScheme", offers("ms-settings:windowsupdate")},
    {"NoHost", offers("https://")},
    {"FtpUrl", offers("ftp://halvory.example/setup.exe")},
};

INSTANTIATE_TEST_SUITE_P(Answers, NoUpdateAnswerTest, testing::ValuesIn(kNoUpdateAnswers),
                         CaseName());

TEST_F(UpdateCheckTest, TheSchemeOfAnOfferedAddressIsReadWithoutRegardToCase) {
    const std::string address = "HTTPS://Halvory.Example/Download";
    server_.answer(kPath, offers(address));

    terms_updates::handle_update_check(&main_window_);
    QWidget* window = update_window();
    ASSERT_NE(window, nullptr);
    window->findChild<QPushButton*>("update_download")->click();

    // The address reaches the opener exactly as offered; reading the scheme without regard to case
    // must not rewrite it.
    EXPECT_EQ(opened_, std::vector<std::string>{address});
}

// --- Time-outs ----------------------------------------------------------------------------------

struct Stall {
    const char* name;
    json control;
    // False when the stall comes before the request can be sent, so the server has nothing to
    // record.
    bool request_arrives;
};
void PrintTo(const Stall& c, std::ostream* os) {
    *os << c.name;
}

class StalledServerTest : public UpdateCheckTest, public testing::WithParamInterface<Stall> {};

TEST_P(StalledServerTest, TheCheckIsGivenUpAfterFiveSecondsWithoutData) {
    server_.set_control(GetParam().control);

    // The steady clock measures the wait because the wall clock can be set while the test runs;
    // before and after need the wall clock, which the stored time follows.
    auto start = std::chrono::steady_clock::now();
    std::int64_t before = now_seconds();
    terms_updates::handle_update_check(&main_window_);
    std::int64_t after = now_seconds();
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // The limit is 5 seconds. The range allows some slack on both sides and stays far below the 60
    // seconds the server stalls.
    EXPECT_GE(waited, 4.0);
    EXPECT_LE(waited, 12.0);
    // The postponement is read after the request, not before it.
    expect_no_update(before + 4, after);
    EXPECT_EQ(server_.requests().size(), GetParam().request_arrives ? 1u : 0u);
}

// Every case would offer a good address if the client waited long enough, so a missing window can
// be put down to the time-out.
const std::vector<Stall> kStalls = {
    {"BeforeAnswering",
     {{"paths", {{kPath, {{"delay", 60}, {"json", {{"url", kDownload}}}}}}}},
     true},
    {"InTheMiddleOfTheBody",
     {{"paths", {{kPath, {{"stall_after", 5}, {"stall", 60}, {"json", {{"url", kDownload}}}}}}}},
     true},
    {"InTheTlsHandshake",
     {{"handshake_delay", 60}, {"paths", {{kPath, offers(kDownload)}}}},
     false},
};

INSTANTIATE_TEST_SUITE_P(Stalls, StalledServerTest, testing::ValuesIn(kStalls), CaseName());

TEST_F(UpdateCheckTest, EachWaitHasItsOwnFiveSecondLimit) {
    // Three waits of 3 s each: the handshake, the answer, the middle of the body.
    server_.set_control(
        {{"handshake_delay", 3},
         {"paths",
          {{kPath,
            {{"delay", 3}, {"stall_after", 5}, {"stall", 3}, {"json", {{"url", kDownload}}}}}}}});

    // The three waits add up to 9 seconds, more than the 5 allowed for one, so a limit on the
    // whole request would give up here.
    auto start = std::chrono::steady_clock::now();
    terms_updates::handle_update_check(&main_window_);
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // Shows that the delays really took place: 9 seconds, less one for slack.
    EXPECT_GE(waited, 8.0);
    EXPECT_NE(update_window(), nullptr) << "a slow but steady service was given up";
}

// --- Redirects ----------------------------------------------------------------------------------

class RedirectTest : public UpdateCheckTest, public testing::WithParamInterface<int> {};

// After a 301 or 302 many clients switch to GET and drop the body; here the second request must
// still be a POST with the same body and content type, as 307 and 308 demand anyway.
TEST_P(RedirectTest, TheRedirectIsFollowedWithThePost) {
    const std::string moved = "/brenvale/v2/update-check";
    server_.set_control({{"paths",
                          {{kPath, {{"status", GetParam()}, {"location", moved}, {"body", ""}}},
                           {moved, offers(kDownload)}}}});

    terms_updates::handle_update_check(&main_window_);

    EXPECT_NE(update_window(), nullptr);
    auto requests = server_.requests();
    // The first request got the redirect and the second went to the new path; the checks below
    // index the second.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1]["path"], moved);
    EXPECT_EQ(requests[1]["method"], "POST");
    EXPECT_EQ(requests[1]["body"], kRequestBody);
    EXPECT_EQ(requests[1]["headers"]["Content-Type"], "application/json");
}

INSTANTIATE_TEST_SUITE_P(Statuses, RedirectTest, testing::Values(301, 302, 307, 308));

// --- Certificates -------------------------------------------------------------------------------

class UntrustedServerTest : public UpdateCheckTest {
  protected:
    // SetUp still installs the test authority, so what differs from the other tests is the
    // server's certificate.
    UntrustedServerTest() : UpdateCheckTest(/*trusted_server=*/false) {}
};

TEST_F(UntrustedServerTest, ACertificateFromAnUnknownCaMeansNoUpdate) {
    server_.answer(kPath, offers(kDownload));

    std::int64_t before = now_seconds();
    terms_updates::handle_update_check(&main_window_);
    std::int64_t after = now_seconds();

    expect_no_update(before, after);
    // The certificate is checked during the TLS handshake, before any HTTP is sent, so the version
    // and variant never reach this server.
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UpdateCheckTest, TheSystemStoreDoesNotKnowTheTestCa) {
    // The program's own setting: the system's certificate store only.
    core::change_services([](core::Services& s) { s.ca_file.clear(); });
    server_.answer(kPath, offers(kDownload));

    std::int64_t before = now_seconds();
    terms_updates::handle_update_check(&main_window_);
    std::int64_t after = now_seconds();

    expect_no_update(before, after);
    EXPECT_TRUE(server_.requests().empty());
}

// --- Postponement -------------------------------------------------------------------------------

struct Postponement {
    const char* name;
    // A negative age lies in the future: -86400 stores a time one day from now.
    std::optional<std::int64_t> seconds_ago;  // nullopt: never checked (0)
    bool asks;
};
void PrintTo(const Postponement& c, std::ostream* os) {
    *os << c.name;
}

class PostponementTest : public UpdateCheckTest,
                         public testing::WithParamInterface<Postponement> {};

TEST_P(PostponementTest, TheServiceIsAskedOnlyTenDaysAfterTheLastCheck) {
    // An answer without an address, so a check that does ask ends in the no-update path and
    // expect_no_update can judge it.
    server_.answer(kPath, {{"json", json::object()}});
    const Postponement& p = GetParam();
    std::int64_t stored = p.seconds_ago ? now_seconds() - *p.seconds_ago : 0;
    core::UPDATE_POSTPONED = stored;

    std::int64_t before = now_seconds();
    terms_updates::handle_update_check(&main_window_);
    std::int64_t after = now_seconds();

    if (p.asks) {
        EXPECT_EQ(server_.requests().size(), 1u);
        // The old time must have been replaced by the time of this check, which starts a new ten
        // days.
        expect_no_update(before, after);
    } else {
        EXPECT_TRUE(server_.requests().empty());
        EXPECT_TRUE(log_->lines().empty());
        // A skipped check leaves the stored time as it was; moving it forward at each start would
        // put the next request off for ever.
        EXPECT_EQ(core::UPDATE_POSTPONED.load(), stored);
        EXPECT_FALSE(fs::exists(settings_path()));
    }
}

// Ten days are 864000 seconds, and that age already asks. The case just below uses 863940, so a
// slow run has a minute before it would cross the limit. Times in the future give a negative age
// and do not ask.
INSTANTIATE_TEST_SUITE_P(Ages, PostponementTest,
                         testing::Values(Postponement{"Never", std::nullopt, true},
                                         Postponement{"NineDaysAgo", 9 * kDay, false},
                                         Postponement{"AMinuteShortOfTenDays", 10 * kDay - 60,
                                                      false},
                                         Postponement{"TenDaysAgo", 10 * kDay, true},
                                         Postponement{"ThirtyDaysAgo", 30 * kDay, true},
                                         Postponement{"InTheFuture", -kDay, false},
                                         Postponement{"NineDaysInTheFuture", -9 * kDay, false}),
                         CaseName());

}  // namespace
