#include "ui/dialogs.h"

#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>
#include <utility>

#include "core/config.h"
#include "core/error_box.h"
#include "core/log.h"
#include "core/services.h"
#include "core/state.h"
#include "listener/audio_input.h"
#include "listener/listening.h"
#include "profiles/activation.h"
#include "ui/widgets_util.h"

namespace ui {

namespace {

// Where the microphone dialog gets its devices: the published services, else PortAudio.
struct MicrophoneSource {
    std::function<core::OrderedMap<int>()> list;
    std::function<std::optional<std::string>(int)> name;
};

MicrophoneSource microphones() {
    const auto services = core::services();
    MicrophoneSource source{services->list_microphones, services->microphone_name};
    if (!source.list) {
        // The devices present now: PortAudio's list is read again (while no stream is open).
        source.list = [] {
            listener::reread_audio_devices();
            return listener::get_mic_list();
        };
    }
    if (!source.name)
        source.name = listener::device_name;
    return source;
}

}  // namespace

// The title is measured in the dialog's font, which may be narrower than the frame's, so a quarter
// is added. A title 160 pixels wide needs 160 * 5 / 4 + 120 = 320; multiplying before dividing
// keeps the integer rounding below one pixel.
int min_width_for_title(const QWidget* dialog, const char* title) {
    constexpr int kFrameButtonsAndIcon = 120;
    const QFontMetrics metrics(dialog->font());
    return metrics.horizontalAdvance(QString::fromUtf8(title)) * 5 / 4 + kFrameButtonsAndIcon;
}

void set_up_dialog(QDialog* dialog, const char* title, const char* object_name) {
    dialog->setObjectName(object_name);
    dialog->setWindowTitle(title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(false);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // The window frame draws the title: the dialog is at least as wide as the title needs, with
    // room for the frame's icon and buttons, so a window manager never cuts it short.
    auto* title_room = new QWidget(dialog);
    title_room->setObjectName("title_room");
    title_room->setFixedSize(min_width_for_title(dialog, title), 0);
    layout->addWidget(title_room);
}

namespace {

QDialog* new_dialog(QWidget* owner, const char* title, const char* object_name) {
    auto* dialog = new QDialog(owner);
    set_up_dialog(dialog, title, object_name);
    return dialog;
}

// The cast holds only for dialogs from new_dialog, which installs a QVBoxLayout.
QVBoxLayout* layout_of(QDialog* dialog) {
    return static_cast<QVBoxLayout*>(dialog->layout());
}

}  // namespace

QDialog* select_microphone_ui(QWidget* owner) {
    const MicrophoneSource source = microphones();
    // The dialog keeps the list it was opened with.
    auto devices = std::make_shared<const core::OrderedMap<int>>(source.list());
    if (devices->empty()) {
        core::show_error_box("Error", "No input microphones found!");
        return nullptr;
    }

    QDialog* dialog = new_dialog(owner, "Select Microphone", "microphone_dialog");
    auto* layout = layout_of(dialog);
    add_padded(layout, new QLabel("Choose Input Device:"), pad(10, 5));
    auto* choice = new QComboBox;
    choice->setObjectName("microphone_choice");
    for (const auto& [name, index] : *devices)
        choice->addItem(qtext(name));
    add_padded(layout, choice, pad(10, 5));
    auto* apply = new QPushButton("Select and Continue");
    apply->setObjectName("microphone_apply");
    add_padded(layout, apply, pad(0, 10));

    std::optional<std::string> current;
    if (auto index = core::MIC_INDEX.load())
        current = source.name(*index);
    if (current) {
        // The current device's name is shown even when the list does not hold it.
        show_in_drop_down(choice, qtext(*current));
    } else {
        choice->setCurrentIndex(0);
    }

    QObject::connect(apply, &QPushButton::clicked, dialog, [dialog, choice, devices] {
        const std::string name = shown_text(choice).toStdString();
        // A shown current device that the list does not hold keeps the device in force.
        if (const int* index = devices->get(name);
            index != nullptr && core::set_mic_index(*index)) {
            core::print_to_ui("Selected Mic: " + name + " (Index: " + std::to_string(*index) + ")");
            if (core::is_listening)
                listener::restart_listener();
        }
        dialog->close();
    });
    dialog->show();
    return dialog;
}

QDialog* select_profile_ui(QWidget* owner, const core::ProfileSet& macros_data) {
    QDialog* dialog = new_dialog(owner, "Select Profile", "profile_dialog");
    auto* layout = layout_of(dialog);
    if (macros_data.empty()) {
        add_padded(layout, new QLabel("No profiles found in profiles.ini!"), pad(10, 10));
        auto* close = new QPushButton("Close");
        close->setObjectName("profile_close");
        add_padded(layout, close, pad(0, 10));
        QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::close);
        dialog->show();
        return dialog;
    }

    // The dialog works on the profiles as they were when it was opened.
    auto profiles = std::make_shared<const core::ProfileSet>(macros_data);
    add_padded(layout, new QLabel("Choose Macro Profile:"), pad(10, 5));
    auto* choice = new QComboBox;
    choice->setObjectName("profile_choice");
    for (const auto& [name, keywords] : *profiles)
        choice->addItem(qtext(name));
    add_padded(layout, choice, pad(10, 5));
    auto* apply = new QPushButton("Set Profile");
    apply->setObjectName("profile_apply");
    add_padded(layout, apply, pad(0, 10));

    const int active = choice->findText(qtext(core::ACTIVE_PROFILE_NAME.get()), Qt::MatchExactly);
    choice->setCurrentIndex(active >= 0 ? active : 0);

    QObject::connect(apply, &QPushButton::clicked, dialog, [dialog, choice, profiles] {
        const std::string name = choice->currentText().toStdString();
        const core::KeywordMap* keywords = profiles->get(name);
        if (keywords != nullptr)
            profiles::change_active_profile(name, *keywords, profiles::ListenerUpdate::restart);
        dialog->close();
    });
    dialog->show();
    return dialog;
}

}  // namespace ui
