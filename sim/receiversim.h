#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class PtyPair;
class QSocketNotifier;
class QTimer;

// One call as the simulator sends it: the bytes go down the line unchanged, the label is for its log.
struct SimCall {
    QByteArray bytes;
    QString label;
};

// The sample call set, stamped with the given time: a landline, a mobile, a withheld number (P), out of
// area (O) and a payphone (C).
QList<SimCall> sampleCalls(const QDateTime& when);

// Cuts a call into the three pieces --split writes one by one: inside the number and inside the end
// marker, the two places where a reader that does not join its reads goes wrong. A call without one of
// them is cut through the middle of its longer side instead, one without either in thirds.
QList<QByteArray> splitForSending(const QByteArray& call);

struct SimConfig {
    enum class Source {
        Samples,       // the sample set, in turn
        Arguments,     // the blocks given, in turn
        StandardInput, // each line read from standard input
    };
    Source source = Source::Samples;
    QList<QByteArray> blocks; // Source::Arguments, without the line end that goes after each
    bool onEnter = true;      // samples wait for Enter; otherwise calls go out as soon as the line is open
    int gapMs = 0;            // pause after each call that went out on its own
    int count = 0;            // quit after this many calls; 0: no limit
    bool split = false;
    QString linkPath;       // absolute, or empty for no link
    int unplugAfter = 0;    // unplug once this many calls have gone out; 0: only on the command
    int replugAfterMs = -1; // plug back in this long after an unplug; negative: only on the command
    bool commands = true;   // standard input carries commands (everything but Source::StandardInput)
};

// A caller-ID receiver on a pseudo-terminal. It sends a call only while someone has the line open, so
// nothing piles up while TELVORA is not listening, and it lets a call be taken before it hangs the line
// up, whether to unplug or to quit.
//
// Standard output gets the path to open each time the line is plugged in, and nothing else, so scripts
// can read it; everything said to the user goes to standard error.
class ReceiverSim : public QObject {
    Q_OBJECT

public:
    explicit ReceiverSim(SimConfig config, QObject* parent = nullptr);
    ~ReceiverSim() override;

    // Plugs the line in; false when no pseudo-terminal or link could be made (errorString says why).
    bool start();
    QString errorString() const { return m_error; }
    // Hangs up at once, without waiting for anything to be taken, and takes the link away.
    void stop();

signals:
    void finished(int exitCode);

private:
    bool plug();
    void unplugNow();
    void pullLine();
    void replug();
    void finish(int exitCode);
    void hangUpWhenTaken(std::function<void()> then);
    bool writtenTaken(qint64 waitedMs) const;

    void watchLine();
    void next();
    std::optional<SimCall> takeNext();
    bool nothingLeft() const;
    void sendNextPiece();
    void sendPieceWhenTaken();

    void readStandardInput();
    void standardInputLine(const QByteArray& line);
    void standardInputEnded();
    void command(const QString& line);

    QString portPath() const;
    static void say(const QString& text);

    const SimConfig m_config;
    QString m_error;

    std::unique_ptr<PtyPair> m_line; // none while unplugged
    bool m_connected = false;        // someone holds the line open
    QElapsedTimer m_connectedFor;
    QTimer* m_watch;

    QList<SimCall> m_queued; // blocks typed at the prompt, or read with --stdin
    int m_requested = 0;     // Enter presses not yet served
    int m_next = 0;          // next of the sample set or of the given blocks
    int m_sent = 0;

    bool m_inCall = false;      // the pieces of a call are being written
    QList<QByteArray> m_pieces; // what is left of that call
    QElapsedTimer m_pieceWait;
    QTimer* m_gap; // the pause after a call that went out on its own

    bool m_unplugPending = false;
    QString m_readerLostPath; // the path a reader had open when the line was last pulled out
    // Running until told to quit or out of calls; Finishing while the last call is taken; then Done, and
    // nothing happens any more.
    enum class Phase { Running, Finishing, Done };
    Phase m_phase = Phase::Running;
    int m_exitCode = 0;
    std::function<void()> m_afterTaken; // what to do once the last call has been taken
    QElapsedTimer m_takenWait;

    QSocketNotifier* m_stdin = nullptr;
    QByteArray m_stdinBuffer;
    bool m_stdinEnded = false;
};
