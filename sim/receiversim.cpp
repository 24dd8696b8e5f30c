/*
 * Writes call blocks into a pseudo-terminal from the Qt event loop while a reader holds the other
 * side open. A polling timer notices readers coming and going, standard input adds blocks or
 * commands, and next() is where it is decided whether to send, unplug, wait or finish. A call then
 * runs as a chain of sendNextPiece() and sendPieceWhenTaken(), with m_inCall keeping next() from
 * starting anything else meanwhile. Hanging up goes through hangUpWhenTaken(), whose continuation
 * runs at once without a reader and otherwise from watchLine(), while stop() cuts the line without
 * that wait.
 */
#include "receiversim.h"

#include "ptypair.h"

#include <QDateTime>
#include <QSocketNotifier>
#include <QStringView>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr int kWatchMs = 50;       // how often the line is looked at for a reader coming or going
constexpr int kSettleMs = 100;     // lets a reader finish setting the line up before the first call
constexpr int kPiecePauseMs = 100; // between the pieces of a split call, each read before the next is sent
// Hanging up throws away what the reader has not read: the simulator waits until nothing waits unread, for
// a reader that has stopped reading at most this long.
constexpr int kTakeLimitMs = 10000;

// Upper case on purpose: the searches convert the call to upper case first, so a marker typed in
// small letters is found too. splitForSending() also counts on "[FSK" being its first four bytes.
constexpr char kMarker[] = "[FSKEND]";
constexpr char kLineEnd[] = "\r\n";

struct Sample {
    const char* number;
    QStringView label;
};
constexpr Sample kSamples[] = {
    {"0312345678", u"固定電話"}, {"09012345678", u"携帯電話"}, {"P", u"非通知"},
    {"O", u"表示圏外"},          {"C", u"公衆電話"},
};

bool hasMarker(const QByteArray& bytes)
{
    return bytes.toUpper().contains(kMarker);
}

QString shown(const QByteArray& bytes)
{
    QByteArray text = bytes;
    // The line end is cut off for the log only; the bytes that are sent keep it.
    if (text.endsWith(kLineEnd))
        text.chop(2);
    return QString::fromLocal8Bit(text);
}

SimCall givenCall(const QByteArray& block)
{
    // The line end is added whatever the block holds, so a block has to come without one. The
    // empty label makes next() log the call without parentheses.
    return {block + kLineEnd, QString()};
}

} // namespace

QList<SimCall> sampleCalls(const QDateTime& when)
{
    // The receiver stamps each call with its month, day, hour and minute.
    const QByteArray date = when.toString(QStringLiteral("MMddHHmm")).toLatin1();
    QList<SimCall> calls;
    // On 22 December at 10:35 the first block is NMBR:0312345678:DATE:12221035[FSKEND] and CR LF.
    for (const Sample& s : kSamples)
        calls.append(
            {"NMBR:" + QByteArray(s.number) + ":DATE:" + date + kMarker + kLineEnd, s.label.toString()});
    return calls;
}

// Collects cut positions first and slices afterwards. NMBR:0312345678:DATE:12221035[FSKEND] with
// CR LF is 39 bytes: the number spans 5 to 14 and is cut at 10, the marker starts at 29 and is cut
// at 33, which gives pieces of 10, 23 and 6 bytes.
QList<QByteArray> splitForSending(const QByteArray& call)
{
    QList<qsizetype> cuts;
    const qsizetype marker = call.toUpper().indexOf(kMarker);
    const qsizetype first = call.indexOf(':');
    // A colon behind the marker does not introduce a number, so it gives no cut.
    if (first >= 0 && (marker < 0 || first < marker)) {
        qsizetype end = call.indexOf(':', first + 1);
        // Without a second colon before the marker, the number runs up to the marker, or to the
        // end of the call if there is no marker.
        if (end < 0 || (marker >= 0 && marker < end))
            end = marker >= 0 ? marker : call.size();
        // Half the length is rounded down, so a one-character number such as P is cut just before
        // it, not inside.
        cuts.append(first + 1 + (end - first - 1) / 2);
    }
    if (marker >= 0)
        cuts.append(marker + 4); // "[FSK" | "END]"
    if (cuts.isEmpty()) {
        cuts = {call.size() / 3, call.size() * 2 / 3};
    } else if (cuts.size() == 1) { // and one more through the middle of the longer side
        // With one cut at 10 in 30 bytes the right side is longer and gets a cut at 20; with one
        // at 20 the left side gets a cut at 10. Equal sides cut the right one.
        const qsizetype cut = cuts.first();
        cuts.append(cut > call.size() - cut ? cut / 2 : cut + (call.size() - cut) / 2);
    }
    // The added cut may lie before the first one, and std::unique drops only neighbouring
    // duplicates, so the list has to be sorted before both steps below.
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

    QList<QByteArray> pieces;
    qsizetype from = 0;
    for (const qsizetype cut : std::as_const(cuts)) {
        // A cut at either end would make an empty piece. Very short calls therefore come out in
        // fewer than three pieces, but the pieces joined always give the call back.
        if (cut <= from || cut >= call.size())
            continue;
        pieces.append(call.mid(from, cut - from));
        from = cut;
    }
    pieces.append(call.mid(from));
    return pieces;
}

ReceiverSim::ReceiverSim(SimConfig config, QObject* parent)
    : QObject(parent), m_config(std::move(config)), m_watch(new QTimer(this)), m_gap(new QTimer(this))
{
    m_watch->setInterval(kWatchMs);
    connect(m_watch, &QTimer::timeout, this, &ReceiverSim::watchLine);
    // The gap runs once per call; its end calls next(), which had returned while the timer was
    // active.
    m_gap->setSingleShot(true);
    connect(m_gap, &QTimer::timeout, this, &ReceiverSim::next);
}

ReceiverSim::~ReceiverSim()
{
    // Takes the link away even if the object goes without having finished. After an earlier stop()
    // there is no line left and nothing more happens.
    stop();
}

bool ReceiverSim::start()
{
    if (!plug())
        return false;
    // F_GETFD fails on a closed descriptor, and a notifier is only made for an open one.
    if (::fcntl(STDIN_FILENO, F_GETFD) >= 0) {
        m_stdin = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(m_stdin, &QSocketNotifier::activated, this, &ReceiverSim::readStandardInput);
    } else {
        m_stdinEnded = true;
    }
    if (m_config.source == SimConfig::Source::Samples && m_config.onEnter)
        command(QStringLiteral("help"));
    m_watch->start();
    next();
    return true;
}

void ReceiverSim::stop()
{
    m_watch->stop();
    m_gap->stop();
    pullLine();
}

void ReceiverSim::pullLine()
{
    if (!m_line)
        return;
    // The link goes first, as a device's name does when it is pulled out: whoever sees the line hang up
    // finds no port under that name until it comes back.
    if (!m_config.linkPath.isEmpty())
        m_line->removeLink(m_config.linkPath);
    // Destroying the pair hangs up. m_connected is cleared by hand along with it, so the next
    // watchLine() sees no change and does not report the port as closed by its reader.
    m_line.reset();
    m_connected = false;
}

bool ReceiverSim::plug()
{
    // Built in a local first: if opening or linking fails, m_line stays empty and the simulator
    // still counts as unplugged.
    auto line = std::make_unique<PtyPair>();
    if (!line->isValid()) {
        m_error = QStringLiteral("擬似端末を開けません: %1").arg(line->errorString());
        return false;
    }
    if (!m_config.linkPath.isEmpty() && !line->linkAs(m_config.linkPath)) {
        m_error = QStringLiteral("リンク %1 を作れません: %2").arg(m_config.linkPath, line->errorString());
        return false;
    }
    // Has to come before the first portPath() below, which without a link asks m_line for its
    // path.
    m_line = std::move(line);
    m_connected = false;

    // Flushed at once, because output into a pipe is buffered and a script would otherwise keep
    // waiting for the path.
    std::fputs(qPrintable(portPath() + u'\n'), stdout);
    std::fflush(stdout);
    const QString where = m_config.linkPath.isEmpty()
                              ? portPath()
                              : QStringLiteral("%1(%2 へのリンク)").arg(portPath(), m_line->slavePath());
    // A reader that had the line open when it was pulled out opens the same path again by itself.
    if (!m_readerLostPath.isEmpty() && m_readerLostPath == portPath())
        say(QStringLiteral("受信機を挿し直しました: %1\n"
                           "TELVORA は受信機が戻ったことに気づいて、自動的に受信を再開します"
                           "(「スタート」を押す必要はありません)。")
                .arg(where));
    else if (!m_readerLostPath.isEmpty())
        say(QStringLiteral("受信機を挿し直しました。ポートのパスが %1 に変わりました。\n"
                           "TELVORA のポート番号の欄にこのパスを入れて「スタート」を押してください"
                           "(--link を付けると、挿し直してもパスは変わりません)。")
                .arg(where));
    else
        say(QStringLiteral("受信機をつなぎました: %1\n"
                           "TELVORA のポート番号の欄にこのパスを入れて「スタート」を押してください。")
                .arg(where));
    return true;
}

void ReceiverSim::unplugNow()
{
    m_unplugPending = false;
    if (!m_line)
        return;
    // Read before pullLine(), which clears m_connected and destroys the line portPath() may need.
    // It stays empty if no one had the port open, and plug() then announces the line as newly
    // connected.
    m_readerLostPath = m_connected ? portPath() : QString();
    pullLine();
    if (m_config.replugAfterMs >= 0) {
        say(QStringLiteral("受信機を抜きました。%1 秒後に挿し直します。")
                .arg(m_config.replugAfterMs / 1000.0));
        QTimer::singleShot(m_config.replugAfterMs, this, &ReceiverSim::replug);
    } else {
        say(QStringLiteral("受信機を抜きました。r で挿し直します。"));
    }
    next();
}

void ReceiverSim::replug()
{
    // The timer and the r command can both ask for the same replug; whichever comes second finds a
    // line and does nothing. Once finishing has begun, no new line is made.
    if (m_line || m_phase != Phase::Running)
        return;
    if (!plug()) {
        say(QStringLiteral("telvora-sim: ") + m_error);
        m_exitCode = 1;
        m_phase = Phase::Finishing;
    }
    next();
}

void ReceiverSim::finish(int exitCode)
{
    // Only the first request counts, so a later one cannot replace the exit code.
    if (m_phase == Phase::Running) {
        m_exitCode = exitCode;
        m_phase = Phase::Finishing;
    }
    next();
}

void ReceiverSim::hangUpWhenTaken(std::function<void()> then)
{
    // With no reader there is nothing to wait for, and the continuation runs before this call
    // returns.
    if (!m_line || !m_connected) {
        then();
        return;
    }
    // Hanging up throws away whatever the reader has not read yet: wait until it has, or until it lets go.
    m_afterTaken = std::move(then);
    m_takenWait.start();
}

void ReceiverSim::watchLine()
{
    const bool open = m_line && m_line->isSlaveOpen();
    if (open != m_connected) {
        m_connected = open;
        if (open) {
            m_connectedFor.start();
            say(QStringLiteral("ポートが開かれました。"));
            // next() checks m_connectedFor again, so a reader that closed and reopened the port in
            // the meantime still gets the whole settling time.
            QTimer::singleShot(kSettleMs, this, &ReceiverSim::next);
        } else if (m_line) {
            say(QStringLiteral("ポートが閉じられました。"));
        }
    }
    // A reader that has gone ends the wait. The order of the test matters too: without a line
    // m_connected is false, so writtenTaken() is not reached with a null m_line.
    if (m_afterTaken && (!m_connected || writtenTaken(m_takenWait.elapsed()))) {
        // Emptied before the call, since next() does nothing while it is set and the continuation
        // may itself reach next() and store a new one, which clearing it afterwards would lose.
        const std::function<void()> then = std::exchange(m_afterTaken, nullptr);
        then();
        next();
    }
}

// Needs a line. After kTakeLimitMs it answers true even with bytes unread, so a stalled reader
// cannot hold up a piece or a hang-up for good.
bool ReceiverSim::writtenTaken(qint64 waitedMs) const
{
    // The count includes bytes still on their way to the reader's side, so no grace after a write is needed.
    const qint64 unread = m_line->unreadBytes();
    return unread <= 0 || waitedMs >= kTakeLimitMs;
}

// Decides what happens next; called whenever anything it looks at has changed.
void ReceiverSim::next()
{
    // While a call is being written or a hang-up is waiting, new input is only recorded; the code
    // that ends either state calls next() again.
    if (m_inCall || m_afterTaken || m_phase == Phase::Done)
        return;
    // Finishing is tested before a pending unplug, and both before sending, so no further call
    // goes out once either is due.
    if (m_phase == Phase::Finishing || nothingLeft()) {
        m_phase = Phase::Finishing;
        hangUpWhenTaken([this] {
            m_phase = Phase::Done;
            say(QStringLiteral("終了します。"));
            stop();
            emit finished(m_exitCode);
        });
        return;
    }
    if (m_unplugPending) {
        hangUpWhenTaken([this] { unplugNow(); });
        return;
    }
    // Calls that go out by themselves wait for a reader: said when one is due and no one has the port open
    // (a call typed or given on standard input says so as it is taken).
    if (m_line && !m_connected && !m_gap->isActive() && !m_config.onEnter &&
        m_config.source != SimConfig::Source::StandardInput && m_queued.isEmpty())
        say(QStringLiteral("ポートが開かれたら送ります。"));
    // Returning here loses nothing: the settling shot, the gap timer and a replug each lead back
    // to next().
    if (!m_line || !m_connected || m_connectedFor.elapsed() < kSettleMs || m_gap->isActive())
        return;

    // Taken only after all the checks, because takeNext() uses the call up.
    const std::optional<SimCall> call = takeNext();
    if (!call)
        return;
    m_inCall = true;
    // An unsplit call is a list of one piece, so both kinds take the same path through
    // sendNextPiece().
    m_pieces = m_config.split ? splitForSending(call->bytes) : QList<QByteArray>{call->bytes};
    QString sent = QStringLiteral("送信");
    if (!call->label.isEmpty())
        sent += QStringLiteral("(%1)").arg(call->label);
    sent += QStringLiteral(": ") + shown(call->bytes);
    if (m_pieces.size() > 1)
        sent += QStringLiteral(" … %1 回に分けて").arg(m_pieces.size());
    say(sent);
    sendNextPiece();
}

void ReceiverSim::sendNextPiece()
{
    // The line can be pulled by stop() between two pieces; the rest of the call is then not sent
    // or counted.
    if (!m_line) {
        m_inCall = false;
        return;
    }
    if (!m_line->write(m_pieces.takeFirst()))
        say(QStringLiteral("書き込めません: %1").arg(m_line->errorString()));
    if (!m_pieces.isEmpty()) {
        m_pieceWait.start();
        QTimer::singleShot(kPiecePauseMs, this, &ReceiverSim::sendPieceWhenTaken);
        return;
    }
    m_inCall = false;
    ++m_sent;
    // Compared for equality, so it fires once: with 2, after the second call and not after the
    // third. next() carries it out when the reader has taken the call.
    if (m_config.unplugAfter > 0 && m_sent == m_config.unplugAfter)
        m_unplugPending = true;
    if (!m_config.onEnter && m_config.gapMs > 0)
        m_gap->start(m_config.gapMs);
    next();
}

void ReceiverSim::sendPieceWhenTaken()
{
    // Each piece is read on its own before the next goes out, however slowly the reader reads.
    if (m_line && m_connected && !writtenTaken(m_pieceWait.elapsed())) {
        QTimer::singleShot(kWatchMs, this, &ReceiverSim::sendPieceWhenTaken);
        return;
    }
    sendNextPiece();
}

std::optional<SimCall> ReceiverSim::takeNext()
{
    // Typed or piped blocks go ahead of the configured source and use up no Enter press.
    if (!m_queued.isEmpty())
        return m_queued.takeFirst();
    switch (m_config.source) {
    case SimConfig::Source::Samples: {
        if (m_config.onEnter) {
            if (m_requested == 0)
                return std::nullopt;
            --m_requested;
        }
        const QList<SimCall> samples = sampleCalls(QDateTime::currentDateTime());
        // The set is rebuilt for each call so that the stamp is the time of sending. With five
        // samples the sixth call has index 5 % 5 = 0 and starts over.
        return samples.at(m_next++ % samples.size());
    }
    case SimConfig::Source::Arguments:
        // Needs at least one block, for the modulo.
        return givenCall(m_config.blocks.at(m_next++ % m_config.blocks.size()));
    case SimConfig::Source::StandardInput:
        return std::nullopt;
    }
    return std::nullopt;
}

bool ReceiverSim::nothingLeft() const
{
    if (m_config.count > 0 && m_sent >= m_config.count)
        return true;
    switch (m_config.source) {
    case SimConfig::Source::Samples:
        return m_config.onEnter && m_stdinEnded && m_requested == 0 && m_queued.isEmpty();
    case SimConfig::Source::Arguments:
        // The blocks repeat without end, so only the count above can finish this source.
        return false;
    case SimConfig::Source::StandardInput:
        return m_stdinEnded && m_queued.isEmpty();
    }
    return false;
}

void ReceiverSim::readStandardInput()
{
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
        return;
    if (n <= 0) { // the end, or a terminal this process may not read from (run in the background)
        standardInputEnded();
        return;
    }
    m_stdinBuffer.append(buffer, n);
    // One read may hold several lines or part of one; what follows the last newline stays in the
    // buffer for the next read.
    for (qsizetype end = m_stdinBuffer.indexOf('\n'); end >= 0; end = m_stdinBuffer.indexOf('\n')) {
        QByteArray line = m_stdinBuffer.left(end);
        m_stdinBuffer.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        standardInputLine(line);
    }
    next();
}

void ReceiverSim::standardInputEnded()
{
    // A descriptor at its end stays readable, so an enabled notifier would fire over and over.
    m_stdin->setEnabled(false);
    // A last line without a newline still counts.
    if (!m_stdinBuffer.isEmpty())
        standardInputLine(std::exchange(m_stdinBuffer, {}));
    m_stdinEnded = true;
    next();
}

void ReceiverSim::standardInputLine(const QByteArray& line)
{
    if (!m_config.commands) {
        if (!line.isEmpty()) {
            if (!hasMarker(line))
                say(QStringLiteral(
                    "注意: [FSKEND] のない行です。TELVORA は次の [FSKEND] までつなげて待ちます。"));
            m_queued.append(givenCall(line));
        }
        return;
    }
    command(QString::fromLocal8Bit(line).trimmed());
}

void ReceiverSim::command(const QString& line)
{
    const auto is = [&line](const char* word, const char* abbreviation) {
        return line == QLatin1String(word) || line == QLatin1String(abbreviation);
    };
    if (line.isEmpty()) {
        if (m_config.source != SimConfig::Source::Samples || !m_config.onEnter)
            return;
        // Presses add up while the port is closed: three of them send three calls once it is open.
        ++m_requested;
        if (!m_connected)
            say(QStringLiteral("ポートが開かれたら送ります。"));
    } else if (is("unplug", "u")) {
        if (!m_line)
            say(QStringLiteral("受信機は抜いてあります。"));
        else
            m_unplugPending = true;
    } else if (is("replug", "r")) {
        if (m_line)
            say(QStringLiteral("受信機はつながっています。"));
        else
            replug();
    } else if (is("quit", "q")) {
        finish(0);
    } else if (is("help", "h") || line == u'?') {
        say(QStringLiteral("Enter: 次のサンプル着信を送る  u: 抜く  r: 挿し直す  q: 終了\n"
                           "':' を含む行はそのまま 1 件のブロックとして送ります"
                           "(例: NMBR:0312345678:DATE:12221035[FSKEND])。"));
    } else if (line.contains(u':') || line.contains(QLatin1String(kMarker), Qt::CaseInsensitive)) {
        // Back to the local encoding the line was decoded from. A missing marker only brings the
        // warning; the block is queued all the same.
        const QByteArray block = line.toLocal8Bit();
        if (!hasMarker(block))
            say(QStringLiteral(
                "注意: [FSKEND] のないブロックです。TELVORA は次の [FSKEND] までつなげて待ちます。"));
        m_queued.append(givenCall(block));
        if (!m_connected)
            say(QStringLiteral("ポートが開かれたら送ります。"));
    } else {
        say(QStringLiteral("わからないコマンドです: %1(h でヘルプ)").arg(line));
    }
    // Acts on whatever the command has just changed, such as a pending unplug or a queued block.
    next();
}

QString ReceiverSim::portPath() const
{
    // Without a link this needs a line, so it must not be called while unplugged.
    return m_config.linkPath.isEmpty() ? m_line->slavePath() : m_config.linkPath;
}

void ReceiverSim::say(const QString& text)
{
    std::fputs(qPrintable(text + u'\n'), stderr);
}
