// Closing the window on an X desktop, as a user does: the window manager's close request (openbox, asked by
// wmctrl) to the program run as the user runs it, on an X server of the test's own (Xvfb). Whatever else is
// up, the program ends at once, with status 0.

#include "twips.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

namespace {

constexpr int kWaitMs = 30000;
// The port box and the Start button, in twips, as the window lays them out.
constexpr QRect kComport(1395, 2340, 360, 240);
constexpr QRect kCominit(5130, 2340, 1320, 330);

// A program of the desktop's, run to its end: its standard output, or none when it failed or took longer
// than timeoutMs.
std::optional<QString> run(const QProcessEnvironment& env, const QString& program, const QStringList& args,
                           int timeoutMs = kWaitMs)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

void stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(kWaitMs)) {
        process.kill();
        process.waitForFinished();
    }
}

// An X server with a window manager on it, both the test's own.
class Desktop {
public:
    Desktop()
    {
        // A display of the test's own. Xvfb's own choice of a free one (-displayfd alone) can give two
        // servers started at once the same number; a number asked for is taken by one server only (its
        // lock file), the other ends. Xvfb writes the number once it takes connections.
        const QString number = startServer();
        if (number.isEmpty())
            return;
        m_env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "XAUTHORITY"})
            m_env.remove(QString::fromLatin1(name));
        m_env.insert(QStringLiteral("DISPLAY"), u':' + number);
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.path());

        m_manager.setProcessEnvironment(m_env);
        m_manager.setProgram(QStringLiteral("openbox"));
        m_manager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_manager.start();
        if (!m_manager.waitForStarted(kWaitMs)) {
            m_failure = QStringLiteral("openbox did not start: ") + m_manager.errorString();
            return;
        }
        // The manager is there once it answers for itself; one question that hangs is asked again.
        m_ready = QTest::qWaitFor(
            [this] {
                return run(m_env, QStringLiteral("wmctrl"), {QStringLiteral("-m")}, kWaitMs / 6).has_value();
            },
            kWaitMs);
        if (!m_ready)
            m_failure = QStringLiteral("openbox on display :%1 did not answer wmctrl (it %2)")
                            .arg(number, m_manager.state() == QProcess::Running ? QStringLiteral("runs")
                                                                                : QStringLiteral("ended"));
    }
    ~Desktop()
    {
        stop(m_manager);
        stop(m_server);
    }
    bool ready() const { return m_ready; }
    QString failure() const { return m_failure; }
    QProcessEnvironment env() const { return m_env; }

    std::optional<QString> wmctrl(const QStringList& args) const
    {
        return run(m_env, QStringLiteral("wmctrl"), args);
    }
    std::optional<QString> xdotool(const QStringList& args) const
    {
        return run(m_env, QStringLiteral("xdotool"), args);
    }
    // The ids of the program's windows on screen, as the window manager lists them.
    QStringList windows() const
    {
        // xdotool fails when it finds none.
        return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                        QStringLiteral("^TELVORA$")})
            .value_or(QString())
            .split(u'\n', Qt::SkipEmptyParts);
    }
    // Clicks in the middle of a control, placed in twips inside the window.
    bool click(const QString& window, const QRect& twips) const
    {
        const QRect place = telvora::twipsRect(twips.x(), twips.y(), twips.width(), twips.height(), 96.0);
        return xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                        QString::number(place.center().x()), QString::number(place.center().y()),
                        QStringLiteral("click"), QStringLiteral("1")})
            .has_value();
    }

private:
    QString startServer()
    {
        m_server.setProgram(QStringLiteral("Xvfb"));
        m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const int first = 200 + int(QCoreApplication::applicationPid() % 500);
        for (int display = first; display < first + 100; ++display) {
            m_server.setArguments({u':' + QString::number(display), QStringLiteral("-displayfd"),
                                   QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                                   QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                                   QStringLiteral("tcp")});
            m_server.start();
            if (!m_server.waitForStarted(kWaitMs)) {
                m_failure = QStringLiteral("Xvfb did not start: ") + m_server.errorString();
                return QString();
            }
            while (!m_server.canReadLine() && m_server.waitForReadyRead(kWaitMs)) {
            }
            const QString number = QString::fromLatin1(m_server.readLine()).trimmed();
            if (number == QString::number(display))
                return number;
            stop(m_server); // another server has that display
        }
        m_failure = QStringLiteral("Xvfb found no free display");
        return QString();
    }

    QTemporaryDir m_config; // openbox's settings: its defaults
    QProcess m_server;
    QProcess m_manager;
    QProcessEnvironment m_env;
    bool m_ready = false;
    QString m_failure;
};

} // namespace

class TestCloseDesktop : public QObject {
    Q_OBJECT

private slots:
    void closingEndsTheProgram_data();
    void closingEndsTheProgram();
};

void TestCloseDesktop::closingEndsTheProgram_data()
{
    QTest::addColumn<bool>("failedStart"); // a failed Start's message is up
    QTest::newRow("the window alone") << false;
    QTest::newRow("a failed Start's message") << true;
}

void TestCloseDesktop::closingEndsTheProgram()
{
    QFETCH(bool, failedStart);
    Desktop desktop;
    QVERIFY2(desktop.ready(), qPrintable(desktop.failure()));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    QProcess telvora;
    QProcessEnvironment env = desktop.env();
    env.insert(QStringLiteral("QT_FONT_DPI"), QStringLiteral("96"));
    // Under AddressSanitizer: libxkbcommon-x11, which Qt's X platform loads, gives strndup a name with no
    // terminating zero, as strndup allows; the strict string checks would stop the program there.
    if (env.contains(QStringLiteral("ASAN_OPTIONS")))
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":strict_string_checks=0"));
    telvora.setProcessEnvironment(env);
    telvora.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    telvora.start(QStringLiteral(TELVORA_BINARY), {QStringLiteral("--no-notify")});
    QVERIFY(telvora.waitForStarted(kWaitMs));
    QStringList shown;
    QVERIFY(QTest::qWaitFor([&] { return (shown = desktop.windows()).size() == 1; }, kWaitMs));
    const QString window = shown.first();

    if (failedStart) {
        QVERIFY(desktop.click(window, kComport));
        QVERIFY(desktop.xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")}));
        QVERIFY(desktop.xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("0"),
                                 QDir(dir.path()).filePath(QStringLiteral("no-such-port"))}));
        QVERIFY(desktop.click(window, kCominit));
        QVERIFY(QTest::qWaitFor([&] { return desktop.windows().size() == 2; }, kWaitMs));
    }

    QVERIFY(desktop.wmctrl({QStringLiteral("-i"), QStringLiteral("-c"), window}));
    const bool ended = telvora.waitForFinished(kWaitMs);
    if (!ended)
        stop(telvora);
    QVERIFY2(ended, "the window's close did not end the program");
    QCOMPARE(telvora.exitStatus(), QProcess::NormalExit);
    QCOMPARE(telvora.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestCloseDesktop)
#include "tst_closedesktop.moc"
