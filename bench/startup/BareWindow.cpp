// The reference: a bare Qt Widgets main window, shown, then the line the bench waits for (the
// program logs "Kavio started" at the same point, right after showing its main window).
#include <QApplication>
#include <QMainWindow>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QMainWindow window;
    window.resize(1000, 700);
    window.show();
    std::fprintf(stderr, "bare window shown\n");
    std::fflush(stderr);
    return QApplication::exec();
}
