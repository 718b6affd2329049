/*
 * Checks that each owner dialog returns the answer of the button pressed, and what closing it
 * returns. The answer helper queues a zero-delay timer and then calls the asking function, which
 * blocks in the dialog's modal loop. The timer therefore fires with the dialog already open. It
 * records the title and message, then clicks the named button or closes the dialog.
 */
#include "owner_dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <functional>

namespace {

// One QApplication serves the whole test binary and is never deleted. The offscreen platform is
// set before construction because the platform plugin is chosen in the constructor, so no display
// is needed.
QApplication& app() {
    static int argc = 1;
    static char name[] = "owner_dialogs_test";
    static char* argv[] = {name, nullptr};
    static QApplication* a = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *a;
}

// The answer of the dialog `ask` opens when its button `button` is pressed
// (or, with "", when the dialog is closed), as IOwnerDialogs returns it.
template <typename R>
R answer(const std::function<R()>& ask, const QString& button, QString* title = nullptr, QString* text = nullptr) {
    app();
    // Capturing by reference is sound because ask() below does not return until the dialog is
    // gone.
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!d) {
            ADD_FAILURE() << "no dialog is open";
            return;
        }
        if (title) *title = d->windowTitle();
        if (text) *text = d->findChild<QLabel*>("message")->text();
        if (button.isEmpty()) {
            d->close();
            return;
        }
        auto* b = d->findChild<QPushButton*>(button);
        if (!b) {
            ADD_FAILURE() << "no button " << button.toStdString();
            // Closing on a missing button lets ask() return, so the test fails instead of hanging
            // in the modal loop.
            d->close();
            return;
        }
        b->click();
    });
    return ask();
}

TEST(OwnerDialogs, EachButtonGivesItsAnswerAndClosingIsNo) {
    app();
    QWidget parent;
    ctl::CWindowDialogs dialogs(&parent);
    using C = ctl::IOwnerDialogs;
    std::function<C::UpdateChoice()> offer = [&] { return dialogs.OfferUpdate("1.3.0.0"); };
    QString title, text;
    EXPECT_EQ(answer(offer, "update", &title, &text), C::kUpdateNow);
    EXPECT_EQ(title, "Brenla - Version Update");
    EXPECT_TRUE(text.contains("1.3.0.0")) << text.toStdString();
    EXPECT_EQ(answer(offer, "never"), C::kUpdateNever);
    EXPECT_EQ(answer(offer, "later"), C::kUpdateLater);
    // Closing the update offer counts as "later", while closing either yes/no dialog below counts
    // as no.
    EXPECT_EQ(answer(offer, ""), C::kUpdateLater);

    std::function<bool()> required = [&] { return dialogs.AskRequiredUpdate(); };
    EXPECT_TRUE(answer(required, "update"));
    EXPECT_FALSE(answer(required, "close"));
    EXPECT_FALSE(answer(required, ""));

    std::function<bool()> reboot = [&] { return dialogs.AskReboot(); };
    EXPECT_TRUE(answer(reboot, "restart"));
    EXPECT_FALSE(answer(reboot, "later"));
    EXPECT_FALSE(answer(reboot, ""));
}

}  // namespace
