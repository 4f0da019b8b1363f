#include "app/about_box.h"

#include "core/app_info.h"
#include "look/icons.h"
#include "update/update_package.h"

#include <QMessageBox>

namespace vexmira {

QMessageBox *make_about_box(const QIcon &window_icon) {
    auto *box = new QMessageBox();
    box->setWindowTitle(QStringLiteral("About Vexmira"));
    box->setWindowIcon(window_icon);
    box->setIconPixmap(draw_magnifier(64));
    box->setTextFormat(Qt::RichText);
    // Both placeholders are filled in one pass, so a percent sign in the name is not taken for
    // one.
    QString text = QStringLiteral("<b>%1 %2</b><br><br>"
                                  "Screenshot capture, annotation, sharing, and private cloud storage."
                                  "<br><br>Made by the Vexmira team."
                                  "<br><br>Copyright © 2026 Vexmira. All rights reserved.")
                       .arg(APP_NAME, APP_VERSION);
    // A build without the publisher's key cannot tell the publisher's packages from others.
    if (publisher_key().isEmpty())
        text += QStringLiteral("<br><br>Updates of this build are checked against their published digest only: "
                               "it carries no publisher key.");
    box->setText(text);
    box->setStandardButtons(QMessageBox::Ok);
    box->setModal(false);
    // The box has no parent and deletes itself when closed, so callers must not delete it again.
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

} // namespace vexmira
