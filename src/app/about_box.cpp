#include "app/about_box.h"

#include "core/app_info.h"
#include "look/icons.h"

#include <QMessageBox>

namespace vexmira {

QMessageBox *make_about_box(const QIcon &window_icon) {
    auto *box = new QMessageBox();
    box->setWindowTitle(QStringLiteral("About Vexmira"));
    box->setWindowIcon(window_icon);
    box->setIconPixmap(draw_magnifier(64));
    box->setTextFormat(Qt::RichText);
    box->setText(QStringLiteral("<b>%1 %2</b><br><br>"
                                "Screenshot capture, annotation, sharing, and private cloud storage."
                                "<br><br>Made by the Vexmira team."
                                "<br><br>Copyright © 2026 Vexmira. All rights reserved.")
                     .arg(APP_NAME, APP_VERSION));
    box->setStandardButtons(QMessageBox::Ok);
    box->setModal(false);
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

} // namespace vexmira
