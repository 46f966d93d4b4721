// The hand-over of project files from a second start to the running program, over the user's
// socket: the running program comes forward and the files arrive as absolute paths, in order (a
// start with none only brings it forward); a socket left by a program that ended is
// taken over; a live program keeps its socket; with no program the second start runs on its own.

#include "ShellTestSupport.h"
#include "Shell/KavioSingleInstance.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// What a second start does: hands the files over on a thread of its own while this thread runs
// the receiver's events; answers whether they were taken.
bool handOverWhileRunning(const QStringList& files)
{
    auto sent = std::async(std::launch::async, [files] { return KavioSingleInstance::handOver(files, 5000); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000));
    return sent.get();
}

// The socket file a program that ended without removing it leaves: bound, nobody listening.
void leaveEndedProgramsSocket()
{
    const QByteArray path = QFile::encodeName(KavioSingleInstance::socketPath());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(QFile::exists(KavioSingleInstance::socketPath()));
}

TEST(KavioSingleInstance, TheRunningProgramOpensTheFilesHandedOver)
{
    for (const bool leftByEndedProgram : {false, true}) {
        SCOPED_TRACE(leftByEndedProgram ? "over a socket an ended program left" : "on a fresh socket");
        ShellTestEnvironment env;
        if (leftByEndedProgram)
            leaveEndedProgramsSocket();
        QStringList opened;
        int forward = 0;
        KavioSingleInstance running;
        ASSERT_TRUE(running.listen([&](const QString& path) { opened << path + QStringLiteral(" after %1").arg(forward); },
                                   [&forward] { ++forward; }));

        const QStringList files{QStringLiteral("Show.kavio2"), env.dir.filePath(QStringLiteral("b/Other Show.kavio"))};
        EXPECT_TRUE(handOverWhileRunning(files));
        EXPECT_TRUE(QTest::qWaitFor([&] { return opened.size() == 2; }, 5000));
        EXPECT_EQ(opened, (QStringList{QDir::current().absoluteFilePath(files[0]) + " after 1", files[1] + " after 1"}))
            << "the program comes forward, then opens the files";
        EXPECT_TRUE(handOverWhileRunning({}));
        EXPECT_TRUE(QTest::qWaitFor([&] { return forward == 2; }, 5000)) << "a start with no file brings it forward";
        EXPECT_EQ(opened.size(), 2);
    }
}

TEST(KavioSingleInstance, ASecondStartRunsOnItsOwnWhenNoProgramAnswers)
{
    ShellTestEnvironment env;
    EXPECT_FALSE(KavioSingleInstance::handOver({QStringLiteral("Show.kavio2")}, 1000));
    {
        QStringList opened;
        KavioSingleInstance running;
        ASSERT_TRUE(running.listen([&opened](const QString& path) { opened << path; }, [] {}));
        // Another program started meanwhile finds this one answering and leaves its socket alone.
        KavioSingleInstance another;
        EXPECT_FALSE(another.listen([](const QString&) { ADD_FAILURE() << "the second listener took a file"; },
                                    [] { ADD_FAILURE() << "the second listener came forward"; }));
        EXPECT_TRUE(handOverWhileRunning({env.dir.filePath(QStringLiteral("Show.kavio2"))}));
        EXPECT_TRUE(QTest::qWaitFor([&] { return opened.size() == 1; }, 5000));
    }
    // The program that ended took its socket away with it.
    EXPECT_FALSE(QFile::exists(KavioSingleInstance::socketPath()));
    EXPECT_FALSE(KavioSingleInstance::handOver({QStringLiteral("Show.kavio2")}, 1000));
}

// What a raw peer gets for `bytes` sent `piece` bytes at a time while this thread runs the
// receiver's events: the answer byte, or 0 when the connection closed without one.
char answerTo(const QByteArray& bytes, qsizetype piece)
{
    auto answered = std::async(std::launch::async, [bytes, piece] {
        const QByteArray path = QFile::encodeName(KavioSingleInstance::socketPath());
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return char(0);
        }
        for (qsizetype sent = 0; sent < bytes.size();) {
            const ssize_t n = ::send(fd, bytes.constData() + sent, std::size_t(std::min(piece, bytes.size() - sent)),
                                     MSG_NOSIGNAL);
            if (n <= 0)
                break;  // refused: the program closed it
            sent += n;
        }
        char answer = 0;
        if (::read(fd, &answer, 1) != 1)
            answer = 0;
        ::close(fd);
        return answer;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                20000));
    return answered.get();
}

QByteArray encoded(const QStringList& files)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << files;
    return bytes;
}

}  // namespace

// The list is read as it comes, however it is cut; a peer that would send more than any list of
// files needs is cut off, announcing it or not, and what it sent opens nothing.
TEST(KavioSingleInstance, AHandOverIsTakenPieceByPieceAndBounded)
{
    ShellTestEnvironment env;
    QStringList opened;
    KavioSingleInstance running;
    ASSERT_TRUE(running.listen([&opened](const QString& path) { opened << path; }, [] {}));

    const QStringList files{QStringLiteral("/shows/A.kavio2"), QString(), QStringLiteral("/shows/Ä b.kavio")};
    EXPECT_EQ(answerTo(encoded(files), 1), 'K');
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened.size() == 3; }, 5000));
    EXPECT_EQ(opened, files);

    QByteArray huge = encoded({QStringLiteral("/x")});
    qToBigEndian<quint32>(0x7FFFFFFE, huge.data() + 4);  // a path of 2 GB announced
    QStringList many;
    for (int i = 0; i < 100'000; ++i)
        many << QStringLiteral("/shows/show %1.kavio2").arg(i);
    const struct {
        const char* what;
        QByteArray bytes;
    } refused[] = {
        {"a path longer than the bound announced", huge},
        {"a list longer than the bound sent", encoded(many)},
    };
    opened.clear();
    for (const auto& peer : refused)
        EXPECT_EQ(answerTo(peer.bytes, 64 << 10), 0) << peer.what;
    QTest::qWait(100);
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(handOverWhileRunning({QStringLiteral("/shows/After.kavio2")})) << "the socket still takes hand-overs";
}
