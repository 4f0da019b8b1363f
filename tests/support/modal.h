#pragma once

// Answers modal dialogs from a timer: each answer runs on the next modal widget that appears, in turn.
//
// A dialog that no answer closes fails the running test within seconds instead of hanging it: when the
// helper has waited `timeout_ms` for the next dialog, for an answered dialog to close, or for someone to
// answer a dialog it has no answer for, it closes every open modal dialog and fails the test with a
// message naming the dialog it waited for.

#include <QAbstractButton>
#include <QApplication>
#include <QColorDialog>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <type_traits>

namespace vexmira::testing {

// Where a helper was called from, for its failure message. std::source_location needs a compiler
// built-in that the clang of the sanitizer build lacks; the file and line built-ins serve both.
struct CallSite {
    const char *file;
    unsigned line;
    const char *file_name() const { return file; }
    unsigned line_number() const { return line; }
    static CallSite current(const char *file = __builtin_FILE(), unsigned line = __builtin_LINE()) {
        return {file, line};
    }
};

} // namespace vexmira::testing

namespace vexmira::testing {

// One answer: what it expects to meet, for messages and a check of the dialog's kind, and what it does.
struct Answer {
    QString expected = QStringLiteral("a modal dialog");
    const QMetaObject *kind = nullptr; // any modal widget when null
    std::function<void(QWidget *)> run;

    template <typename F>
        requires std::is_invocable_v<F &, QWidget *>
    Answer(F f) : run(std::move(f)) {}
    Answer(QString what, const QMetaObject *dialog_kind, std::function<void(QWidget *)> f)
        : expected(std::move(what)), kind(dialog_kind), run(std::move(f)) {}
};

// What the answered dialogs showed: window title and, for message boxes and input dialogs, their text.
struct SeenDialogs {
    QStringList titles;
    QStringList texts;
    QList<QStringList> items; // the items of list dialogs
};

namespace detail {

// A modal widget as a reader of a failure message recognises it: its class, title and text.
inline QString describe(const QWidget *modal) {
    QString text = QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(modal->metaObject()->className()),
                                                  modal->windowTitle());
    if (const auto *box = qobject_cast<const QMessageBox *>(modal))
        text += QStringLiteral(" (\"%1\")").arg(box->text());
    else if (const auto *input = qobject_cast<const QInputDialog *>(modal))
        text += QStringLiteral(" (\"%1\")").arg(input->labelText());
    return text;
}

// Closes every open modal widget, innermost first, and names them.
inline QStringList close_modals() {
    QStringList closed;
    for (int guard = 0; guard < 32; ++guard) {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            break;
        closed << describe(modal);
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
        if (modal->isVisible())
            modal->hide();
    }
    return closed;
}

// The test function and data row running now; empty outside a test.
inline QByteArray running_test() {
    const char *function = QTest::currentTestFunction();
    const char *tag = QTest::currentDataTag();
    return function ? QByteArray(function) + '/' + (tag ? tag : "") : QByteArray();
}

inline void fail(const QString &message, const CallSite &where) {
    if (QTest::currentTestFunction())
        QTest::qFail(qPrintable(message), where.file_name(), int(where.line_number()));
    else
        qCritical("%s:%d: %s", where.file_name(), int(where.line_number()), qPrintable(message));
}

// Helpers that still wait for dialogs; a failed helper closes stray dialogs only while none is left.
inline int &waiting_helpers() {
    static int count = 0;
    return count;
}

} // namespace detail

// Answers the next modal dialogs with `answers`, one each, in order. Waits up to `timeout_ms` for each
// dialog to appear and for the last answered one to close; afterwards, until the calling test function
// ends, a further modal dialog that nothing answers within `timeout_ms` is a fault too. On a fault it
// closes the open modal dialogs and fails the running test.
inline std::shared_ptr<SeenDialogs> answer_modals(QList<Answer> answers, int timeout_ms = 10000,
                                                  CallSite where = CallSite::current()) {
    struct State {
        QList<Answer> answers;
        qsizetype next = 0;          // the answer for the next fresh dialog
        QPointer<QWidget> previous;  // the dialog answered last
        QString previous_name;       // and how it looked when it was answered
        QElapsedTimer waiting;       // since the last answer, or the start
        QPointer<QWidget> stray;     // a dialog shown after the answers ran out
        QElapsedTimer stray_open;
        QByteArray test;             // the test row that asked
        bool failed = false;
        bool counted = true;         // counted in waiting_helpers()
    };
    auto seen = std::make_shared<SeenDialogs>();
    auto state = std::make_shared<State>();
    state->answers = std::move(answers);
    state->waiting.start();
    state->test = detail::running_test();
    ++detail::waiting_helpers();

    auto *timer = new QTimer(QCoreApplication::instance()); // freed with the application at the latest
    const auto uncount = [state] {
        if (state->counted) {
            state->counted = false;
            --detail::waiting_helpers();
        }
    };
    const auto stop = [timer, uncount] {
        uncount();
        timer->stop();
        timer->deleteLater();
    };
    const auto fault = [state, uncount, where](QString message) {
        const QStringList open = detail::close_modals();
        message += open.isEmpty() ? QStringLiteral("; no modal dialog was open")
                                  : QStringLiteral("; closed %1").arg(open.join(QStringLiteral(", ")));
        state->failed = true;
        uncount();
        detail::fail(message, where);
    };
    QObject::connect(timer, &QTimer::timeout, [=] {
        const qsizetype total = state->answers.size();
        if (detail::running_test() != state->test) {
            if (!state->failed && state->next < total)
                qWarning("%s:%d: the test ended with %lld of %lld modal answers unused", where.file_name(),
                         int(where.line_number()), static_cast<long long>(total - state->next),
                         static_cast<long long>(total));
            stop();
            return;
        }
        QWidget *modal = QApplication::activeModalWidget();
        if (modal && !modal->isVisible())
            modal = nullptr;
        if (state->failed) {
            // The test has failed already: close what its code opens next rather than leave it waiting.
            if (modal && detail::waiting_helpers() == 0)
                qWarning("closed %s", qPrintable(detail::close_modals().join(QStringLiteral(", "))));
            return;
        }
        if (state->next < total) {
            // A dialog of another kind than the next answer expects may be one that is closing after a
            // dialog it opened was answered: wait for the expected one, and fault only after the time-out.
            const bool other_kind = modal && modal != state->previous.data() &&
                                    state->answers.at(state->next).kind &&
                                    !state->answers.at(state->next).kind->cast(modal);
            if (modal && modal != state->previous.data() &&
                (!other_kind || state->waiting.elapsed() > timeout_ms)) {
                const qsizetype index = state->next++;
                const Answer &answer = state->answers.at(index);
                const QString name = detail::describe(modal);
                state->previous = modal;
                state->previous_name = name;
                state->waiting.restart();
                if (state->next == total)
                    uncount();
                seen->titles << modal->windowTitle();
                if (auto *box = qobject_cast<QMessageBox *>(modal))
                    seen->texts << box->text();
                else if (auto *input = qobject_cast<QInputDialog *>(modal)) {
                    seen->texts << input->labelText();
                    seen->items << input->comboBoxItems();
                } else
                    seen->texts << QString();
                if (answer.kind && !answer.kind->cast(modal)) {
                    fault(QStringLiteral("modal answer %1 of %2 expected %3, but %4 appeared")
                              .arg(index + 1)
                              .arg(total)
                              .arg(answer.expected, name));
                    return;
                }
                // Answered from the event loop, not from this timer: an answer that opens a nested dialog
                // (a warning from a file dialog) leaves this timer free to see it.
                const QPointer<QWidget> target = modal;
                const std::function<void(QWidget *)> run = answer.run;
                QTimer::singleShot(0, modal, [target, run] {
                    if (target)
                        run(target);
                });
            } else if (state->waiting.elapsed() > timeout_ms) {
                fault(QStringLiteral("waited %1 ms for %2 to take modal answer %3 of %4")
                          .arg(timeout_ms)
                          .arg(state->answers.at(state->next).expected)
                          .arg(state->next + 1)
                          .arg(total));
            }
            return;
        }
        if (state->previous && state->previous->isVisible()) {
            if (state->waiting.elapsed() > timeout_ms)
                fault(QStringLiteral("waited %1 ms for %2 to close after modal answer %3 of %3")
                          .arg(timeout_ms)
                          .arg(state->previous_name)
                          .arg(total));
            return;
        }
        if (state->test.isEmpty()) {
            stop(); // outside a test there is no end of the test to watch for
            return;
        }
        // Every answer is used: a further dialog that nothing answers would wait forever.
        if (!modal || detail::waiting_helpers() > 0) {
            state->stray = nullptr;
            return;
        }
        if (state->stray != modal) {
            state->stray = modal;
            state->stray_open.start();
        } else if (state->stray_open.elapsed() > timeout_ms) {
            fault(QStringLiteral("%1 stayed open %2 ms with no modal answer left for it (%3 used)")
                      .arg(detail::describe(modal))
                      .arg(timeout_ms)
                      .arg(total));
        }
    });
    timer->start(10);
    return seen;
}

inline std::shared_ptr<SeenDialogs> answer_modal(Answer answer, int timeout_ms = 10000,
                                                 CallSite where = CallSite::current()) {
    return answer_modals({std::move(answer)}, timeout_ms, where);
}

inline Answer reject() {
    return {QStringLiteral("a dialog to cancel"), &QDialog::staticMetaObject,
            [](QWidget *w) { static_cast<QDialog *>(w)->reject(); }};
}
inline Answer accept() {
    return {QStringLiteral("a dialog to accept"), &QDialog::staticMetaObject,
            [](QWidget *w) { static_cast<QDialog *>(w)->accept(); }};
}
inline Answer int_value(int value) {
    return {QStringLiteral("a number input dialog (answer %1)").arg(value), &QInputDialog::staticMetaObject,
            [value](QWidget *w) {
                auto *input = static_cast<QInputDialog *>(w);
                input->setIntValue(value);
                input->accept();
            }};
}
inline Answer text_value(const QString &text) {
    return {QStringLiteral("a text input dialog (answer \"%1\")").arg(text), &QInputDialog::staticMetaObject,
            [text](QWidget *w) {
                auto *input = static_cast<QInputDialog *>(w);
                input->setTextValue(text);
                input->accept();
            }};
}
inline Answer button(QMessageBox::StandardButton which) {
    return {QStringLiteral("a message box"), &QMessageBox::staticMetaObject,
            [which](QWidget *w) {
                auto *box = static_cast<QMessageBox *>(w);
                QAbstractButton *choice = box->button(which);
                if (!choice) {
                    box->reject();
                    QFAIL(qPrintable(QStringLiteral("%1 has no such button").arg(detail::describe(box))));
                }
                choice->click();
            }};
}
inline Answer file(const QString &path) {
    return {QStringLiteral("a file dialog (answer \"%1\")").arg(QFileInfo(path).fileName()),
            &QFileDialog::staticMetaObject, [path](QWidget *w) {
                auto *dialog = static_cast<QFileDialog *>(w);
                dialog->selectFile(path);
                // selectFile leaves the file name field alone while it has the keyboard focus, so as not to
                // overwrite what a user types there, and the dialog takes the focus when the window
                // system activates it, which may come before or after this answer. Type the whole path
                // into the field instead, as a user would.
                if (auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                    field->setText(QFileInfo(path).absoluteFilePath());
                static_cast<QDialog *>(dialog)->accept();
            }};
}
inline Answer color(const QColor &c) {
    return {QStringLiteral("a colour dialog"), &QColorDialog::staticMetaObject, [c](QWidget *w) {
                auto *dialog = static_cast<QColorDialog *>(w);
                dialog->setCurrentColor(c);
                dialog->accept();
            }};
}

} // namespace vexmira::testing
