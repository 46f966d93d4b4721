// Deliberate data races of a ThreadSanitizer build, one a run, for scripts/run-tsan to check
// its counting of the sanitizer's reports against before it counts the suites':
//
//     race_counting_selftest <row>
//
// Each row is either a race of our threads on a value (another of our threads reads while the
// main thread replaces or grows it) or Qt's own hand-over of a value to another thread, which
// Qt orders under locks the sanitizer does not see. The two sides are put in order by relaxed
// atomics, which give the sanitizer no happens-before: each race is seen on every run.

#include <QByteArray>
#include <QCoreApplication>
#include <QImage>
#include <QThread>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Where the reading side puts what it read, so that the read is made.
volatile int sink = 0;

// Steps of one side the other waits for, with no happens-before between them.
class Steps
{
public:
    void reach(int step) { at.store(step, std::memory_order_relaxed); }
    void waitFor(int step) const
    {
        while (at.load(std::memory_order_relaxed) < step)
            std::this_thread::yield();
    }

private:
    std::atomic<int> at{0};
};

// Another of our threads reads, then the main thread writes: the write races with the read.
void readThenWrite(const std::function<void()>& read, const std::function<void()>& write)
{
    Steps steps;
    std::thread reader([&] {
        read();
        steps.reach(1);
        steps.waitFor(2);
    });
    steps.waitFor(1);
    write();
    steps.reach(2);
    reader.join();
}

// Qt runs a task queued to another thread after its queuing, ordered by its own locks, which the
// sanitizer does not see; the task's receiver stands in for them with an order the sanitizer sees.
class Receiver : public QObject
{
public:
    void queued() { isQueued.store(true, std::memory_order_release); }

protected:
    bool event(QEvent* event) override
    {
        // Not the event's type: Qt Core made the event, and reading it would come first.
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
            while (!isQueued.load(std::memory_order_acquire))
                QThread::yieldCurrentThread();
        }
        return QObject::event(event);
    }

private:
    std::atomic<bool> isQueued{false};
};

// Queues `task` to a thread of Qt's with an event loop, then does `after` while the task waits.
// The task and what it holds are let go on that thread once it ran, no copy kept here.
void queueToAThread(std::function<void()> task, const std::function<void()>& after)
{
    QThread worker;
    Receiver context;
    context.moveToThread(&worker);
    worker.start();
    Steps steps;
    QMetaObject::invokeMethod(
        &context,
        [task = std::move(task), &steps] {
            task();
            steps.waitFor(1);
            steps.reach(2);
        },
        Qt::QueuedConnection);
    context.queued();
    after();
    steps.reach(1);
    steps.waitFor(2);
    worker.quit();
    worker.wait();
}

const std::map<std::string, std::function<void()>> kRows{
    {"shared_ptr",
     [] {
         auto value = std::make_shared<int>(1);
         readThenWrite([&] { sink = *value; }, [&] { value = std::make_shared<int>(2); });
     }},
    {"vector",
     [] {
         std::vector<int> values(4, 1);
         readThenWrite([&] { sink = values[0]; }, [&] { values.push_back(2); });
     }},
    // Qt Gui frees the pixels of the image replaced.
    {"QImage",
     [] {
         QImage image(64, 64, QImage::Format_RGB32);
         image.fill(Qt::white);
         readThenWrite([&] { sink = image.constBits()[0]; }, [&] { image = QImage(64, 64, QImage::Format_RGB32); });
     }},
    // Qt Core reallocates the bytes as they grow.
    {"QByteArray",
     [] {
         QByteArray bytes(16, 'a');
         readThenWrite([&] { sink = bytes.constData()[0]; }, [&] { bytes.append(QByteArray(4096, 'b')); });
     }},
    // Qt Core frees a text value's characters with the map replaced (a text's own, not a
    // literal's); the reader took them before it started, so that the only race is with that
    // release.
    {"QVariantMap",
     [] {
         QVariantMap map{{QStringLiteral("key"), QString::fromLatin1("value")}};
         const QChar* value = static_cast<const QString*>(map.first().constData())->constData();
         readThenWrite([&] { sink = value[0].unicode(); }, [&] { map = QVariantMap{{QStringLiteral("other"), 2}}; });
     }},
    // The main thread lets its map go after queuing a copy inside a QVariant: the map's last
    // release is Qt Core's, on the thread the copy went to, behind the main thread's count.
    {"QVariantMap handed over",
     [] {
         QVariantMap map{{QStringLiteral("key"), 1}};
         queueToAThread([boxed = QVariant(map)] { sink = boxed.isValid(); }, [&] { map = {}; });
     }},
    // The thread the copy went to reads its pixels; the main thread then lets its own go.
    {"QImage handed over",
     [] {
         QImage image(64, 64, QImage::Format_RGB32);
         image.fill(Qt::white);
         queueToAThread([image] { sink = image.constBits()[0]; }, [&] { image = QImage(); });
     }},
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const auto row = argc == 2 ? kRows.find(argv[1]) : kRows.end();
    if (row == kRows.end()) {
        std::fprintf(stderr, "usage: %s <row>, a row among:\n", argv[0]);
        for (const auto& [name, run] : kRows)
            std::fprintf(stderr, "  %s\n", name.c_str());
        return 2;
    }
    row->second();
    return 0;
}
