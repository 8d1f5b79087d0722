#pragma once

// Small helpers the main window and the dialogs share: outer padding around a widget, and a
// drop-down that can show a value its list does not offer.

#include <QString>
#include <Qt>
#include <string>

class QBoxLayout;
class QComboBox;
class QWidget;

namespace ui {

// Outer spacing in pixels around an element.
struct Pad {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};
// x on both sides, y above and below.
constexpr Pad pad(int x, int y) {
    return {x, y, x, y};
}
// x on both sides, `above` and `below`.
constexpr Pad pad(int x, int above, int below) {
    return {x, above, x, below};
}

// How an element takes the width of its row.
enum class Width {
    natural,  // its own width, centred
    full,     // the whole width of the row
};

// Adds `widget` to the vertical `layout` with `outer` spacing around it.
void add_padded(QBoxLayout* layout, QWidget* widget, Pad outer, Width width = Width::natural);

// Shows `text` in the drop-down: its item when the list holds it, otherwise the text itself,
// in the normal text colour, over a list in which nothing is chosen (the list still offers only
// its own items).
void show_in_drop_down(QComboBox* combo, const QString& text);

// The text the drop-down shows (see show_in_drop_down).
QString shown_text(const QComboBox* combo);

// UTF-8 text for a widget.
QString qtext(const std::string& text);

}  // namespace ui
