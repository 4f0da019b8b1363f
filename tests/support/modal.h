#pragma once

// Answers modal dialogs from a timer: each answer runs on the next modal widget that appears, in turn.

#include <QAbstractButton>
#include <QApplication>
#include <QColorDialog>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

namespace vexmira::testing {

using Answer = std::function<void(QWidget *)>;

// What the answered dialogs showed: window title and, for message boxes and input dialogs, their text.
struct SeenDialogs {
    QStringList titles;
    QStringList texts;
    QList<QStringList> items; // the items of list dialogs
};

// Answers the next modal dialogs with `answers`, one each, in order. Gives up after `timeout_ms`.
inline std::shared_ptr<SeenDialogs> answer_modals(QList<Answer> answers, int timeout_ms = 10000) {
    auto seen = std::make_shared<SeenDialogs>();
    auto *timer = new QTimer;
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    auto previous = std::make_shared<QPointer<QWidget>>();
    auto remaining = std::make_shared<QList<Answer>>(std::move(answers));
    QObject::connect(timer, &QTimer::timeout, [=] {
        QWidget *modal = QApplication::activeModalWidget();
        const bool fresh = modal && modal->isVisible() && modal != previous->data();
        if (fresh) {
            *previous = modal;
            seen->titles << modal->windowTitle();
            if (auto *box = qobject_cast<QMessageBox *>(modal))
                seen->texts << box->text();
            else if (auto *input = qobject_cast<QInputDialog *>(modal)) {
                seen->texts << input->labelText();
                seen->items << input->comboBoxItems();
            } else
                seen->texts << QString();
            const Answer answer = remaining->takeFirst();
            answer(modal);
        }
        if (remaining->isEmpty() || clock->elapsed() > timeout_ms) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(10);
    return seen;
}

inline std::shared_ptr<SeenDialogs> answer_modal(Answer answer, int timeout_ms = 10000) {
    return answer_modals({std::move(answer)}, timeout_ms);
}

inline Answer reject() {
    return [](QWidget *w) { qobject_cast<QDialog *>(w)->reject(); };
}
inline Answer accept() {
    return [](QWidget *w) { qobject_cast<QDialog *>(w)->accept(); };
}
inline Answer int_value(int value) {
    return [value](QWidget *w) {
        auto *input = qobject_cast<QInputDialog *>(w);
        input->setIntValue(value);
        input->accept();
    };
}
inline Answer text_value(const QString &text) {
    return [text](QWidget *w) {
        auto *input = qobject_cast<QInputDialog *>(w);
        input->setTextValue(text);
        input->accept();
    };
}
inline Answer button(QMessageBox::StandardButton which) {
    return [which](QWidget *w) { qobject_cast<QMessageBox *>(w)->button(which)->click(); };
}
inline Answer file(const QString &path) {
    return [path](QWidget *w) {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        dialog->selectFile(path);
        static_cast<QDialog *>(dialog)->accept();
    };
}
inline Answer color(const QColor &c) {
    return [c](QWidget *w) {
        auto *dialog = qobject_cast<QColorDialog *>(w);
        dialog->setCurrentColor(c);
        dialog->accept();
    };
}

} // namespace vexmira::testing
