#include "ui/widgets_util.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QPalette>
#include <QWidget>

namespace ui {

void add_padded(QBoxLayout* layout, QWidget* widget, Pad outer, Width width) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(outer.left, outer.top, outer.right, outer.bottom);
    row->setSpacing(0);
    switch (width) {
        case Width::natural:
            row->addWidget(widget, 0, Qt::AlignHCenter);
            break;
        case Width::full:
            row->addWidget(widget, 1);
            break;
    }
    layout->addLayout(row);
}

void show_in_drop_down(QComboBox* combo, const QString& text) {
    const int index = combo->findText(text, Qt::MatchExactly);
    if (index >= 0) {
        combo->setCurrentIndex(index);
        return;
    }
    // The drop-down draws the text of an empty choice as a hint, in a faded colour; here it is
    // the value in force, so it gets the normal text colour.
    QPalette palette = combo->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::PlaceholderText,
                         palette.color(group, QPalette::ButtonText));
    combo->setPalette(palette);
    combo->setPlaceholderText(text);
    combo->setCurrentIndex(-1);
}

QString qtext(const std::string& text) {
    return QString::fromStdString(text);
}

QString shown_text(const QComboBox* combo) {
    return combo->currentIndex() >= 0 ? combo->currentText() : combo->placeholderText();
}

}  // namespace ui
