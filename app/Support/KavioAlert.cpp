#include "Support/KavioAlert.h"

#include "DispatchQueue.h"
#include "Log.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QWindow>

namespace KavioAlert {
namespace {

Answerer& installedAnswerer() {
    static Answerer answerer;
    return answerer;
}

// The alerts on screen, outermost first, and whether the program is quitting on a signal.
QList<QMessageBox*> openBoxes;
bool cancellingAll = false;
// The alert that does not wait on screen: a newer one replaces it.
QPointer<QMessageBox> notice;
QPointer<QWidget> owner;

// Made transient for the owner before it is shown, so it opens over it (its native window is made
// here to carry that). Not over a hidden or minimized owner: a window manager would hide the alert
// with it.
void standOverOwner(QWidget& box) {
    if (!owner || !owner->isVisible() || owner->isMinimized()) return;
    box.winId();
    if (QWindow* ownerWindow = owner->windowHandle()) box.windowHandle()->setTransientParent(ownerWindow);
}

QStringList buttonTitles(const KavioAlertSpec& spec) {
    return spec.buttons.isEmpty() ? QStringList{QStringLiteral("OK")} : spec.buttons;
}

// The buttons in order. A title is shown as it is written: an "&" in it ("Use NDI & SDI") is no
// keyboard mnemonic.
QList<QAbstractButton*> addButtons(QMessageBox& box, const QStringList& titles) {
    QList<QAbstractButton*> buttons;
    for (QString title : titles)
        buttons.append(box.addButton(title.replace(QLatin1Char('&'), QLatin1String("&&")), QMessageBox::AcceptRole));
    return buttons;
}

qsizetype cancelIndex(const QStringList& titles) {
    const qsizetype cancel = titles.indexOf(QStringLiteral("Cancel"));
    return cancel >= 0 ? cancel : titles.size() - 1;
}

QMessageBox::Icon iconOf(const KavioAlertSpec& spec) {
    return spec.informational ? QMessageBox::Information : QMessageBox::Warning;
}

}  // namespace

KavioAlertAnswer runModal(const KavioAlertSpec& spec) {
    const QStringList titles = buttonTitles(spec);
    if (cancellingAll) {
        KLOG_INFO("alert \"{}\" answered \"{}\" at once: quitting", spec.messageText.toStdString(),
                  titles.at(cancelIndex(titles)).toStdString());
        return {FirstButtonReturn + long(cancelIndex(titles)), false};
    }
    if (const Answerer& answerer = installedAnswerer()) return answerer(spec);

    QMessageBox box;
    box.setIcon(iconOf(spec));
    box.setText(spec.messageText);
    box.setInformativeText(spec.informativeText);
    const QList<QAbstractButton*> buttons = addButtons(box, titles);
    box.setDefaultButton(static_cast<QPushButton*>(buttons.first()));
    box.setEscapeButton(buttons.at(cancelIndex(titles)));
    QCheckBox* suppression = nullptr;
    if (!spec.suppressionText.isEmpty()) {
        suppression = new QCheckBox(spec.suppressionText, &box);
        box.setCheckBox(suppression);
    }
    standOverOwner(box);
    KLOG_INFO("alert \"{}\" shown", spec.messageText.toStdString());
    openBoxes.append(&box);
    box.exec();
    openBoxes.removeOne(&box);
    KavioAlertAnswer answer;
    const qsizetype clicked = buttons.indexOf(box.clickedButton());
    const qsizetype index = clicked >= 0 ? clicked : cancelIndex(titles);
    answer.response = FirstButtonReturn + long(index);
    answer.suppressed = suppression && suppression->isChecked();
    KLOG_INFO("alert \"{}\" answered \"{}\"", spec.messageText.toStdString(), titles.at(index).toStdString());
    return answer;
}

void cancelAll() {
    cancellingAll = true;
    // Each click ends its box's own loop; the loops unwind as control returns to them.
    for (auto box = openBoxes.crbegin(); box != openBoxes.crend(); ++box)
        if (QAbstractButton* cancel = (*box)->escapeButton()) cancel->click();
}

void showOnMainQueue(KavioAlertSpec spec, std::function<void(KavioAlertAnswer)> done) {
    DispatchQueue::main().async([spec = std::move(spec), done = std::move(done)] {
        const KavioAlertAnswer answer = runModal(spec);
        if (done) done(answer);
    });
}

void showWithoutWaiting(KavioAlertSpec spec) {
    DispatchQueue::main().async([spec = std::move(spec)] {
        if (cancellingAll) return;
        if (const Answerer& answerer = installedAnswerer()) {
            answerer(spec);
            return;
        }
        auto* box = new QMessageBox(iconOf(spec), QString(), spec.messageText, QMessageBox::NoButton);
        box->setInformativeText(spec.informativeText);
        addButtons(*box, buttonTitles(spec));
        box->setWindowModality(Qt::NonModal);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setAttribute(Qt::WA_ShowWithoutActivating);
        standOverOwner(*box);
        if (notice) {
            KLOG_INFO("alert \"{}\" replaced", notice->text().toStdString());
            notice->close();
        }
        notice = box;
        KLOG_INFO("alert \"{}\" shown", spec.messageText.toStdString());
        box->show();
    });
}

void setOwnerWindow(QWidget* window) { owner = window; }

void setAnswerer(Answerer answerer) { installedAnswerer() = std::move(answerer); }

}  // namespace KavioAlert
