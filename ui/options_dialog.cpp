#include "ui/options_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/services.h"
#include "core/state.h"
#include "ui/dialogs.h"
#include "ui/key_capture.h"
#include "ui/widgets_util.h"

namespace ui {

namespace {

struct ModeChoice {
    core::PushToTalk mode;
    const char* text;
};
constexpr ModeChoice kModes[] = {
    {core::PushToTalk::off, "Off"},
    {core::PushToTalk::hold, "Hold: listen while the key is held"},
    {core::PushToTalk::toggle, "Toggle: each press opens or closes listening"},
};

// A button of this dialog. None is the dialog's default button: Return in a field (a rule's
// text) only ends the editing; it neither closes the dialog nor starts a key capture.
QPushButton* button(const char* text) {
    auto* b = new QPushButton(text);
    b->setAutoDefault(false);
    return b;
}

class OptionsDialog : public QDialog {
  public:
    explicit OptionsDialog(QWidget* owner) : QDialog(owner) {
        set_up_dialog(this, "Options", "options_dialog");
        const core::Options options = *core::options();
        auto* rows = static_cast<QVBoxLayout*>(layout());
        add_padded(rows, listening_group(options), pad(10, 5), Width::full);
        add_padded(rows, push_to_talk_group(options), pad(10, 5), Width::full);
        add_padded(rows, keys_group(options), pad(10, 5), Width::full);
        add_padded(rows, window_rules_group(options), pad(10, 5), Width::full);
        auto* close = button("Close");
        close->setObjectName("options_close");
        add_padded(rows, close, pad(0, 10));
        connect(close, &QPushButton::clicked, this, &QDialog::close);
        show_push_to_talk_note();
    }

  protected:
    // A rule's text being typed when the dialog goes is kept.
    void hideEvent(QHideEvent* event) override {
        apply_rules();
        QDialog::hideEvent(event);
    }

  private:
    QGroupBox* listening_group(const core::Options& options) {
        auto* group = new QGroupBox("Listening");
        auto* column = new QVBoxLayout(group);
        auto* ignore =
            new QCheckBox("Ignore other speech: talk that holds no keyword starts nothing");
        ignore->setObjectName("ignore_other_speech");
        ignore->setChecked(options.ignore_other_speech);
        connect(ignore, &QCheckBox::toggled, this, [](bool on) {
            core::change_options([on](core::Options& o) { o.ignore_other_speech = on; });
        });
        auto* at_launch = new QCheckBox("Start listening when Brenvale starts");
        at_launch->setObjectName("start_listening_at_launch");
        at_launch->setChecked(options.start_listening_at_launch);
        connect(at_launch, &QCheckBox::toggled, this, [](bool on) {
            core::change_options([on](core::Options& o) { o.start_listening_at_launch = on; });
        });
        column->addWidget(ignore);
        column->addWidget(at_launch);
        return group;
    }

    static QDoubleSpinBox* seconds_box(const char* name, double low, double high, double step,
                                       int decimals, double value) {
        auto* box = new QDoubleSpinBox;
        box->setObjectName(name);
        box->setRange(low, high);
        box->setSingleStep(step);
        box->setDecimals(decimals);
        box->setSuffix(" s");
        box->setValue(value);
        // Applied when a value is complete (Enter, a step, the field left), not at every digit.
        box->setKeyboardTracking(false);
        return box;
    }

    QGroupBox* push_to_talk_group(const core::Options& options) {
        auto* group = new QGroupBox("Push-to-talk");
        auto* form = new QFormLayout(group);

        mode_ = new QComboBox;
        mode_->setObjectName("push_to_talk");
        for (const ModeChoice& choice : kModes) {
            mode_->addItem(choice.text, QString(core::push_to_talk_name(choice.mode)));
            if (choice.mode == options.push_to_talk)
                mode_->setCurrentIndex(mode_->count() - 1);
        }
        connect(mode_, &QComboBox::currentIndexChanged, this, [this](int index) {
            if (index < 0 || index >= static_cast<int>(std::size(kModes)))
                return;
            const core::PushToTalk mode = kModes[index].mode;
            core::change_options([mode](core::Options& o) { o.push_to_talk = mode; });
            show_push_to_talk_note();
        });
        form->addRow("Mode:", mode_);

        key_ = new KeyCaptureButton;
        key_->setAutoDefault(false);
        key_->setObjectName("push_to_talk_key");
        key_->set_key(options.push_to_talk_key);
        key_->setToolTip("Click, then press the key or the mouse button to use");
        key_->on_key_chosen([this](const std::string& name) { set_key(name); });
        auto* clear = button("Clear");
        clear->setObjectName("push_to_talk_key_clear");
        connect(clear, &QPushButton::clicked, this, [this] {
            key_->set_key("");
            set_key("");
        });
        auto* key_row = new QHBoxLayout;
        key_row->addWidget(key_, 1);
        key_row->addWidget(clear);
        form->addRow("Key:", key_row);

        note_ = new QLabel("Push-to-talk has no effect until a key is set.");
        note_->setObjectName("push_to_talk_note");
        form->addRow(note_);

        auto* delay =
            seconds_box("push_to_talk_release_delay", core::kReleaseDelayMin,
                        core::kReleaseDelayMax, 0.05, 2, options.push_to_talk_release_delay);
        delay->setToolTip(
            "How long listening stays open after the held key comes up, so the "
            "end of a word is still heard");
        connect(delay, &QDoubleSpinBox::valueChanged, this, [](double seconds) {
            core::change_options(
                [seconds](core::Options& o) { o.push_to_talk_release_delay = seconds; });
        });
        form->addRow("Release delay:", delay);
        return group;
    }

    QGroupBox* keys_group(const core::Options& options) {
        auto* group = new QGroupBox("Keys");
        auto* form = new QFormLayout(group);
        auto* press = seconds_box("key_press_time", core::kKeyPressTimeMin, core::kKeyPressTimeMax,
                                  0.01, 3, options.key_press_time);
        press->setToolTip("How long every key, mouse button and typed character stays down");
        connect(press, &QDoubleSpinBox::valueChanged, this, [](double seconds) {
            core::change_options([seconds](core::Options& o) { o.key_press_time = seconds; });
        });
        form->addRow("Key press time:", press);
        return group;
    }

    QGroupBox* window_rules_group(const core::Options& options) {
        auto* group = new QGroupBox("Profiles by window");
        auto* column = new QVBoxLayout(group);
        auto* hint = new QLabel(
            "When a window comes to the front whose program, class or title holds the text\n"
            "(any letter case), the first such rule's profile becomes active.");
        column->addWidget(hint);

        auto* list = new QWidget;
        list->setObjectName("window_profiles");
        rules_ = new QVBoxLayout(list);
        rules_->setContentsMargins(0, 0, 0, 0);
        auto* scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setWidget(list);
        scroll->setFrameShape(QFrame::NoFrame);
        column->addWidget(scroll);
        for (const core::WindowProfileRule& rule : options.window_profiles)
            add_rule_row(rule.match, rule.profile);

        auto* add = button("Add Rule");
        add->setObjectName("rule_add");
        connect(add, &QPushButton::clicked, this, [this] {
            QLineEdit* match = add_rule_row("", default_profile());
            match->setFocus(Qt::OtherFocusReason);
        });
        take_ = button("Take From Window");
        take_->setObjectName("rule_take");
        const bool can_take = static_cast<bool>(core::services()->watch_next_front_window);
        take_->setEnabled(can_take);
        take_->setToolTip(can_take ? "Adds a rule for the next window you bring to the front"
                                   : "This system tells Brenvale nothing about the window in "
                                     "front; type the text instead");
        connect(take_, &QPushButton::clicked, this, [this] { take_from_next_window(); });
        auto* buttons = new QHBoxLayout;
        buttons->addWidget(add);
        buttons->addWidget(take_);
        buttons->addStretch(1);
        column->addLayout(buttons);
        take_status_ = new QLabel;
        take_status_->setObjectName("rule_take_status");
        take_status_->setWordWrap(true);
        take_status_->hide();
        column->addWidget(take_status_);
        return group;
    }

    // The profile a new rule starts with: the active one, else the first.
    static std::string default_profile() {
        const auto profiles = core::MACROS_DATA.load();
        const std::string active = core::ACTIVE_PROFILE_NAME.get();
        if (profiles->contains(active))
            return active;
        return profiles->empty() ? std::string() : profiles->front().first;
    }

    // A row of the rules list: the text, the profile and a button that removes it. Returns the
    // text field.
    QLineEdit* add_rule_row(const std::string& text, const std::string& profile) {
        auto* row = new QWidget;
        row->setObjectName("rule");
        auto* cells = new QHBoxLayout(row);
        cells->setContentsMargins(0, 0, 0, 0);
        auto* match = new QLineEdit(qtext(text));
        match->setObjectName("rule_match");
        match->setPlaceholderText("program, class or title text");
        auto* choice = new QComboBox;
        choice->setObjectName("rule_profile");
        for (const auto& [name, keywords] : *core::MACROS_DATA.load())
            choice->addItem(qtext(name));
        // A rule naming a profile the file no longer has still shows it.
        show_in_drop_down(choice, qtext(profile));
        auto* remove = button("Remove");
        remove->setObjectName("rule_remove");
        cells->addWidget(match, 2);
        cells->addWidget(choice, 1);
        cells->addWidget(remove);
        rules_->addWidget(row);

        connect(match, &QLineEdit::editingFinished, this, [this] { apply_rules(); });
        connect(choice, &QComboBox::currentIndexChanged, this, [this] { apply_rules(); });
        connect(remove, &QPushButton::clicked, this, [this, row] {
            rules_->removeWidget(row);
            row->hide();
            row->deleteLater();
            apply_rules();
        });
        return match;
    }

    // The rules as the list shows them; a row without text is not a rule (yet).
    std::vector<core::WindowProfileRule> shown_rules() const {
        std::vector<core::WindowProfileRule> rules;
        for (int i = 0; i < rules_->count(); ++i) {
            QWidget* row = rules_->itemAt(i)->widget();
            if (row == nullptr)
                continue;
            auto* match = row->findChild<QLineEdit*>("rule_match");
            auto* choice = row->findChild<QComboBox*>("rule_profile");
            const std::string text = match->text().toStdString();
            const std::string profile = shown_text(choice).toStdString();
            if (!text.empty() && !profile.empty())
                rules.push_back({text, profile});
        }
        return rules;
    }

    void apply_rules() {
        std::vector<core::WindowProfileRule> rules = shown_rules();
        core::change_options([&rules](core::Options& o) { o.window_profiles = std::move(rules); });
    }

    void take_from_next_window() {
        const auto watch = core::services()->watch_next_front_window;
        if (!watch)
            return;
        take_->setEnabled(false);
        take_status_->setText(
            "Bring the window to the front: its program name becomes the text of a new rule.");
        take_status_->show();
        QPointer<OptionsDialog> alive(this);
        watch([alive](const core::FrontWindow& window) {
            if (alive)
                alive->add_taken_rule(window);
        });
    }

    // A rule for a window that came to the front. The dialog stays where it is: the window the
    // user brought forward keeps the focus.
    void add_taken_rule(const core::FrontWindow& window) {
        take_->setEnabled(true);
        const std::string text = !window.program.empty()        ? window.program
                                 : !window.window_class.empty() ? window.window_class
                                                                : window.title;
        if (text.empty()) {
            take_status_->setText("That window says nothing about itself; type the text instead.");
            return;
        }
        add_rule_row(text, default_profile());
        apply_rules();
        take_status_->setText(qtext("Taken from the window: program '" + window.program +
                                    "', class '" + window.window_class + "', title '" +
                                    window.title + "'. Any of them can be the text."));
    }

    void set_key(const std::string& name) {
        core::change_options([&name](core::Options& o) { o.push_to_talk_key = name; });
        show_push_to_talk_note();
    }

    void show_push_to_talk_note() {
        const core::Options options = *core::options();
        note_->setVisible(options.push_to_talk != core::PushToTalk::off &&
                          options.push_to_talk_key.empty());
    }

    QComboBox* mode_ = nullptr;
    KeyCaptureButton* key_ = nullptr;
    QLabel* note_ = nullptr;
    QVBoxLayout* rules_ = nullptr;
    QPushButton* take_ = nullptr;
    QLabel* take_status_ = nullptr;
};

QPointer<QDialog> g_open;

}  // namespace

QDialog* options_ui(QWidget* owner) {
    if (g_open) {
        g_open->raise();
        g_open->activateWindow();
        return g_open;
    }
    auto* dialog = new OptionsDialog(owner);
    g_open = dialog;
    dialog->show();
    return dialog;
}

}  // namespace ui
