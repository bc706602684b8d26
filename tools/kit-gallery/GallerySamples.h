#pragma once

#include <QString>

class QLabel;
class QWidget;

// Samples of the gallery built as the application builds its own: the tests look at them too.
namespace gallery {

// A small caption, white at 60 %, that also reads in a list cell.
QLabel *caption(const QString &text, QWidget *parent);
// A popover's content: a fixed-size view on the title-bar colour with a white text.
QWidget *popoverContent();
// A toast's content: a dark text for the toast's white body.
QWidget *toastContent(const QString &text);

} // namespace gallery
