#pragma once
// The program's one alert presenter: modal, warning-style message boxes whose buttons answer
// 1000, 1001, 1002 … in the order they are listed, with an optional suppression check box.
//
// Tests install an answerer: every alert is then recorded and answered by it, and no dialog is
// shown, so suites can script answers and read the exact texts.
//
// An alert's cancel is its button titled "Cancel", else its last one: the answer that changes
// nothing (a save question's Cancel neither saves nor discards). Escape and the window's close
// button give it too.

#include <QString>
#include <QStringList>

class QWidget;

#include <functional>

struct KavioAlertSpec {
    QString messageText;
    QString informativeText;
    QStringList buttons = {QStringLiteral("OK")};  // first to last; empty is taken as "OK"
    QString suppressionText;                        // empty: no suppression box
    bool informational = false;                     // news rather than a warning: the information icon
};

struct KavioAlertAnswer {
    long response = 1000;  // 1000 for the first button, 1001 for the second, …
    bool suppressed = false;  // the suppression box was ticked
};

namespace KavioAlert {

constexpr long FirstButtonReturn = 1000;
constexpr long SecondButtonReturn = 1001;
constexpr long ThirdButtonReturn = 1002;

// Shows the alert and waits for the operator's answer. Main thread only.
KavioAlertAnswer runModal(const KavioAlertSpec& spec);

// Shows the alert later on the main queue and hands the answer to `done` there. Any thread.
void showOnMainQueue(KavioAlertSpec spec, std::function<void(KavioAlertAnswer)> done = {});

// Tells the operator something without waiting for an answer: the alert stays on screen beside
// every other window, which all go on taking input, until its one button closes it. It takes no
// keyboard focus: a key meant for the show (Space for GO) still reaches it. For what happens
// during a show (a device lost or back), where a modal alert would hold the operator's GO. One at
// a time: a newer one replaces the one on screen. Any thread; shown through the main
// queue.
void showWithoutWaiting(KavioAlertSpec spec);

// The window every alert stands over (the main window): a window manager keeps a window above the
// one it is transient for, and puts an ownerless one that takes no focus beneath the focused
// window, out of sight. Main thread; null before the window is made and after it ends.
void setOwnerWindow(QWidget* window);

// Quitting on a signal: answers every open alert with its cancel, innermost first, and from now
// on every new one at once the same way, so no alert holds the program. Main thread.
void cancelAll();

// Tests: answers every alert with `answerer` instead of a dialog; an empty function brings the
// real dialogs back. Main thread.
using Answerer = std::function<KavioAlertAnswer(const KavioAlertSpec&)>;
void setAnswerer(Answerer answerer);

}  // namespace KavioAlert
