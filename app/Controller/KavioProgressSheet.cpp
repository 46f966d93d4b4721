#include "Controller/KavioProgressSheet.h"

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>

void KavioProgressSheet::open(QWidget* parent, const QString& text, int maximum)
{
    close();
    window = new QDialog(parent);
    window->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(new QLabel(text));
    bar = new QProgressBar;
    bar->setRange(0, std::max(maximum, 1));
    bar->setValue(0);
    layout->addWidget(bar);
    window->open();
}

void KavioProgressSheet::advance(int steps)
{
    if (!window || !bar)
        return;
    // A progress bar repaints at once on almost every change, and a busy display server would
    // hold the main thread for that paint in the middle of the work it shows: the bar is painted
    // with the window's next paint instead.
    bar->setUpdatesEnabled(false);
    bar->setValue(bar->value() + steps);
    bar->setUpdatesEnabled(true);
}

void KavioProgressSheet::close()
{
    if (window) {
        window->accept();
        window->deleteLater();
    }
    window = nullptr;
    bar = nullptr;
}
