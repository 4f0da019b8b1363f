#pragma once

#include <QIcon>

class QMessageBox;

namespace vexmira {

// A new About box: name and version, what the program does and its credits. It is not modal and is
// deleted when it is closed.
QMessageBox *make_about_box(const QIcon &window_icon);

} // namespace vexmira
