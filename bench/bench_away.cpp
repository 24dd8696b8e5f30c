// B7: memory while another window has the focus, as the window mostly runs: both areas full, calls come, each
// shown in a desktop notification by a notification service on a bus of the benchmark's own.
//   bench_away [CALLS [PER_READ]] [--exit-at baseline|end] [--active|--no-notify]
//                         CALLS calls (40 000), PER_READ of them a write (100), once both areas are full and
//                         another window is the active one; the live heap (glibc's own count) and the
//                         resident size before and after. --exit-at ends the process at once at that point,
//                         freeing nothing, for a heap profiler to see what is live there (scripts/bench.sh
//                         runs both under heaptrack and compares). For comparison, --active keeps the window
//                         the active one, --no-notify turns its notifications off.
//   bench_away service    the notification service, a child: answers as a notification daemon does and
//                         writes a line for each notification it is given

#include "privatebus.h"
#include "windowharness.h"

#include "appsetup.h"
#include "callnotice.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QProcess>
#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <thread>
#include <unistd.h>

using namespace bench;
using telvora::testing::PrivateBus;

// The notification service as a daemon that reads markup and offers actions answers it.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public slots:
    QStringList GetCapabilities()
    {
        return {QStringLiteral("body"), QStringLiteral("body-markup"), QStringLiteral("actions")};
    }
    uint Notify(const QString& /*appName*/, uint replacesId, const QString& /*appIcon*/,
                const QString& summary, const QString& body, const QStringList& /*actions*/,
                const QVariantMap& hints, int /*expireTimeout*/)
    {
        // One line a notification: the image's presence, the summary, the body.
        const bool image = hints.contains(QStringLiteral("image-data"));
        std::printf("%d\t%s\t%s\n", image ? 1 : 0, summary.toUtf8().constData(), body.toUtf8().constData());
        std::fflush(stdout);
        return replacesId != 0 ? replacesId : ++m_lastId;
    }
    void CloseNotification(uint /*id*/) {}

signals:
    void ActionInvoked(uint id, const QString& actionKey);
    void NotificationClosed(uint id, uint reason);

private:
    uint m_lastId = 0;
};

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

int runService()
{
    NotificationService service;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(kPath, &service,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) ||
        !bus.registerService(kService))
        qFatal("bench: the notification service could not start: %s", qPrintable(bus.lastError().message()));
    std::puts("ready");
    std::fflush(stdout);
    // Until the benchmark ends, which closes the other end of standard input.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            QCoreApplication::quit();
    });
    return QCoreApplication::exec();
}

// The heap as glibc counts it, over all its arenas.
struct Heap {
    double inUse = 0; // allocated and not freed: the live heap, small blocks and mapped ones
    double kept = 0;  // freed, but kept by the allocator for later allocations
    double resident = 0;

    static Heap now()
    {
        const struct mallinfo2 m = mallinfo2();
        return {double(m.uordblks + m.hblkhd), double(m.fordblks), double(residentBytes())};
    }
};

QString mib(double bytes)
{
    return QString::number(bytes / 1048576, 'f', 1);
}

QString signedMib(double bytes)
{
    return (bytes >= 0 ? QStringLiteral("+") : QString()) + QString::number(bytes / 1048576, 'f', 2) +
           QStringLiteral(" MiB");
}

// The service, as a child process, and what it was last given.
class Service {
public:
    Service()
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readLines(); });
        m_process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("service")});
        if (!WindowHarness::pumpUntil([this] { return m_ready; }))
            qFatal("bench: the notification service did not start");
    }
    ~Service()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(30000))
            m_process.kill();
    }
    qint64 processId() const { return m_process.processId(); }

    qint64 notifications = 0;
    qint64 withoutImage = 0;
    QString lastSummary;
    QString lastBody;

private:
    void readLines()
    {
        while (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine().chopped(1);
            if (line == "ready") {
                m_ready = true;
                continue;
            }
            const QList<QByteArray> fields = line.split('\t');
            ++notifications;
            if (fields.value(0) != "1")
                ++withoutImage;
            lastSummary = QString::fromUtf8(fields.value(1));
            lastBody = QString::fromUtf8(fields.value(2));
        }
    }

    QProcess m_process;
    bool m_ready = false;
};

// Calls `calls` realistic calls, `perRead` a write: a burst once the window has taken the one before in, a
// single call once it has read the one before; returns the newest call's number.
QString feed(WindowHarness& h, QRandomGenerator& rng, qint64 calls, int perRead)
{
    telvora::BlockCollector mirror;
    QString newest;
    for (qint64 sent = 0; sent < calls;) {
        QByteArray burst;
        for (int i = 0; i < perRead && sent < calls; ++i, ++sent)
            burst += realisticBlock(rng);
        for (const telvora::CallerBlock& block : mirror.feed(burst).blocks)
            newest = block.number;
        h.expect(burst);
        if (perRead == 1) {
            // A call at a time: each read as it comes, the areas taking in what has come once an interval.
            const qint64 reads = h.reads;
            if (!h.pty.write(burst) || !WindowHarness::pumpUntil([&h, reads] { return h.reads > reads; }))
                qFatal("bench: the calls stalled");
            continue;
        }
        // A burst is more than the line's buffer holds: it goes from a thread of its own while the window
        // reads and takes it in, as the areas were filled.
        std::atomic<bool> written{false};
        std::thread writer([&] {
            if (!h.pty.write(burst))
                qFatal("bench: write failed");
            written.store(true);
        });
        const bool taken = WindowHarness::pumpUntil([&] { return written.load() && h.taken(); });
        writer.join();
        if (!taken)
            qFatal("bench: the calls stalled");
    }
    if (!WindowHarness::pumpUntil([&h] { return h.shown(); }))
        qFatal("bench: the calls were not shown");
    return newest;
}

// Waits until the service has been given the notice for all the calls since the window was left.
void waitForNotice(Service& service, qint64 calls, const QString& newest)
{
    const QString summary = telvora::CallNotice::summary(calls);
    const QString body = telvora::CallNotice::markupEscaped(telvora::CallNotice::body(newest));
    if (!WindowHarness::pumpUntil([&] { return service.lastSummary == summary && service.lastBody == body; },
                                  60))
        qFatal("bench: the service was last given \"%s\" \"%s\", not \"%s\" \"%s\"",
               qPrintable(service.lastSummary), qPrintable(service.lastBody), qPrintable(summary),
               qPrintable(body));
}

enum class ExitAt { None, Baseline, End };
enum class Scene { Away, Active, AwayUnnotified };

// Ends the process here, freeing nothing, so that a heap profiler sees what is live at this point; the bus
// and the service are told to go first.
[[noreturn]] void exitHere(const PrivateBus& bus, const Service& service)
{
    std::fflush(stdout);
    ::kill(pid_t(service.processId()), SIGTERM);
    ::kill(pid_t(bus.processId()), SIGTERM);
    ::_exit(0);
}

int runAway(const PrivateBus& bus, qint64 calls, int perRead, ExitAt exitAt, Scene scene)
{
    WindowHarness h(QString(),
                    scene == Scene::AwayUnnotified ? CID::Notifications::Off : CID::Notifications::Desktop);
    Service service;
    h.window.activateWindow();
    if (!QTest::qWaitForWindowActive(&h.window))
        qFatal("bench: the window never became the active one");
    QRandomGenerator rng(4);
    fillToCaps(h, rng);

    // Another window takes the focus. Then as many calls as the areas keep, in bursts of 100: they set up
    // what every later call uses (the connection to the bus, the attention asked of the desktop), and every
    // line the areas hold has come the way the measured ones come (lines taken in while an area was not yet
    // full are laid out differently, and the live heap falls by a third as they leave). Calls a read at a
    // time take in lines in other pieces again: compare those with --no-notify.
    QWidget other;
    other.setWindowTitle(QStringLiteral("another program"));
    other.resize(200, 100);
    if (scene != Scene::Active) {
        other.show();
        other.activateWindow();
        if (!QTest::qWaitForWindowActive(&other) || h.window.isActiveWindow())
            qFatal("bench: the other window never took the focus");
    }
    const bool notified = scene == Scene::Away;
    constexpr qint64 kWarmCalls = 50000;
    const QString warmNewest = feed(h, rng, kWarmCalls, 100);
    if (notified)
        waitForNotice(service, kWarmCalls, warmNewest);
    const qint64 warmNotifications = service.notifications;

    const Heap before = Heap::now();
    if (exitAt == ExitAt::Baseline)
        exitHere(bus, service);
    const QString newest = feed(h, rng, calls, perRead);
    if (notified)
        waitForNotice(service, kWarmCalls + calls, newest);
    else if (service.notifications != 0)
        qFatal("bench: %lld notifications where none was due", service.notifications);
    const Heap after = Heap::now();

    const double grown = after.inUse - before.inUse;
    printFigure("B7",
                QStringLiteral("memory: %1 calls, %2 a read, window %3")
                    .arg(calls)
                    .arg(perRead)
                    .arg(scene == Scene::Active ? QStringLiteral("active")
                         : notified             ? QStringLiteral("inactive")
                                                : QStringLiteral("inactive, unnotified")),
                QStringLiteral("live heap %1, resident %2")
                    .arg(signedMib(grown), signedMib(after.resident - before.resident)),
                QStringLiteral("live heap < 1 MiB"), grown < 1048576);
    printDetail(QStringLiteral("live heap (glibc's count of what is allocated, mallinfo2) %1 -> %2 MiB; "
                               "free but kept by the allocator %3 -> %4 MiB; resident %5 -> %6 MiB")
                    .arg(mib(before.inUse), mib(after.inUse), mib(before.kept), mib(after.kept),
                         mib(before.resident), mib(after.resident)));
    printDetail(QStringLiteral("%1 notifications for the %2 calls (%3 without the icon's image), the last "
                               "\"%4\"; the log %5 blocks, the number area %6")
                    .arg(service.notifications - warmNotifications)
                    .arg(calls)
                    .arg(service.withoutImage)
                    .arg(service.lastSummary)
                    .arg(h.rx1->lines().lineCount())
                    .arg(h.phone->lines().lineCount()));
    if (exitAt == ExitAt::End)
        exitHere(bus, service);

    // Back at the window: the notification goes; what the calls left stays as it was.
    h.window.activateWindow();
    if (!QTest::qWaitForWindowActive(&h.window))
        qFatal("bench: the window never became the active one again");
    WindowHarness::pumpUntil([&h] { return h.shown(); });
    const Heap back = Heap::now();
    printDetail(QStringLiteral("back at the window: live heap %1 MiB, free but kept %2 MiB, resident %3 MiB")
                    .arg(mib(back.inUse), mib(back.kept), mib(back.resident)));
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc > 1 && qstrcmp(argv[1], "service") == 0) {
        QCoreApplication app(argc, argv);
        return runService();
    }
    qint64 calls = 40000;
    int perRead = 100;
    ExitAt exitAt = ExitAt::None;
    Scene scene = Scene::Away;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--active") == 0) {
            scene = Scene::Active;
        } else if (qstrcmp(argv[i], "--no-notify") == 0) {
            scene = Scene::AwayUnnotified;
        } else if (qstrcmp(argv[i], "--exit-at") == 0 && i + 1 < argc) {
            ++i;
            exitAt = qstrcmp(argv[i], "baseline") == 0 ? ExitAt::Baseline : ExitAt::End;
        } else if (positional++ == 0) {
            calls = std::atoll(argv[i]);
        } else {
            perRead = std::atoi(argv[i]);
        }
    }
    if (calls < 1 || perRead < 1) {
        std::fputs("usage: bench_away [CALLS [PER_READ]] [--exit-at baseline|end] [--active|--no-notify] | "
                   "service\n",
                   stderr);
        return 2;
    }
    // Before anything touches the session bus: the window's first notification is the first use of it.
    PrivateBus bus;
    if (bus.address().isEmpty())
        qFatal("bench: dbus-daemon did not start");
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    prepareOffscreen();
    QApplication app(argc, argv);
    setUpApplication();
    return runAway(bus, calls, perRead, exitAt, scene);
}

#include "bench_away.moc"
