#pragma once

#include "linesettings.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

class QSerialPort;
class QTimer;

namespace telvora {

// The serial communications control the window drives. It is set up property by property, as a comm
// control is: CommPort (or a port name), Settings, RThreshold and InputLen, then PortOpen; Input takes what
// has arrived, and OnComm tells that something has. It only ever receives.
//
// A call that is refused returns false and leaves error() and errorString() saying why; the control is then
// as it was before the call.
//
// While a port is open the control checks the line once a second, besides listening for errors, so that a
// hang-up is noticed whether or not Qt reports one (on Windows: whether a port Windows listed when it was
// opened is still listed). At the first sign of it, whatever the port still holds (in the control and in the
// device) is read and OnComm raised for it, below RThreshold too (unless it is 0); then the port is closed (once) and
// lineLost is raised; the control then looks for the same port once a second and, when it is back, reopens
// it with the same settings and raises lineRestored. When the port's name comes to lead to another device
// (a link pointed at a second adapter), the old one is read out the same way and closed, the new one opened,
// and lineSwitched raised instead.
class CommControl : public QObject {
    Q_OBJECT

public:
    // Closed until a port is opened; Open while it is; Lost once its line failed, until the same port is
    // back and Open again. Only setPortOpen(false) returns to Closed.
    enum class State { Closed, Open, Lost };
    Q_ENUM(State)

    enum class Error {
        None,
        InvalidPort,     // no port number or name that could name a port
        InvalidSettings, // a Settings string that is not "speed,parity,data bits,stop bits"
        NoSuchPort,
        PermissionDenied,
        InUse,         // held by another program (or by another control of ours)
        NotSerialPort, // the name is a regular file, a directory, or some other device
        NameTooLong,   // longer than a port's name can be on this system
        LineLost,      // the open port failed: unplugged, or the line hung up
        Other,
    };
    Q_ENUM(Error)

    explicit CommControl(QObject* parent = nullptr);
    ~CommControl() override;

    // The platform's n-th serial port, counted from 1: COMn on Windows, /dev/ttyS(n-1) elsewhere.
    bool setCommPort(int number);
    int commPort() const { return m_commPort; } // 0 when the port was given by name
    // A port by name: a device path, a link to one, or a bare name as the platform lists ports (see
    // portname.h). A path from the working directory ("./x", "../x") or the home folder ("~/x") is made
    // absolute here, and portName() gives it so.
    bool setPortName(const QString& name);
    QString portName() const { return m_portName; }

    bool setSettings(const QString& settings);
    QString settings() const { return m_settings.toString(); }
    LineSettings lineSettings() const { return m_settings; }

    // OnComm is raised once at least this many received characters are waiting; 0 raises none.
    void setRThreshold(int count) { m_rThreshold = qMax(0, count); }
    int rThreshold() const { return m_rThreshold; }
    // How much one read of Input takes at most; 0 takes everything that is waiting.
    void setInputLen(int count) { m_inputLen = qMax(0, count); }
    int inputLen() const { return m_inputLen; }
    // How many received bytes wait in the control at most (at least 1; 1 MiB unless set): beyond them the
    // control takes no more from the port until Input has taken some, and the device holds the rest (a line
    // without flow control drops what its own buffer has no room for). An RThreshold above it is never
    // reached. A port that is going is read out whatever this is. The window keeps the default; a smaller
    // one leaves more in the device, as the tests of reading a device out need.
    void setInBufferSize(int bytes);
    int inBufferSize() const { return m_inBufferSize; }

    // Opens or closes the port. Opening the port that is already open changes nothing; opening another one
    // while a port is open opens the new one first and closes the old one only once that has worked.
    bool setPortOpen(bool open);
    bool portOpen() const { return m_state == State::Open; }
    State state() const { return m_state; }
    // The name of the port that is open, as it was given.
    QString openPortName() const { return m_state == State::Open ? m_lineName : QString(); }
    // The name of the port whose line was lost and is being waited for; empty when none is.
    QString lostPortName() const { return m_state == State::Lost ? m_lineName : QString(); }
    // Port names the platform lists, for offering as completions.
    static QStringList availablePortNames();

    // The received bytes waiting in the control, oldest first, removed from it.
    QByteArray input();

    Error error() const { return m_error; }
    QString errorString() const { return m_errorString; }

signals:
    void OnComm();
    // The open port failed and has been closed; error() says why.
    void lineLost();
    // The lost port is back and open again, with the same settings.
    void lineRestored();
    // The port's name now leads to another device, which is open in its place, with the same settings;
    // OnComm has been raised for what the old one still held.
    void lineSwitched();

private:
    bool refuse(Error error, const QString& reason);
    QSerialPort* openDevice(const QString& name, Error* error, QString* reason) const;
    void enter(State state, QSerialPort* port = nullptr, const QString& name = {});
    bool deliverRest();
    void loseLine(const QString& reason);
    void switchDevice();
    void onReadyRead();
    void onPortError(int error);
    void onWatch();

    State m_state = State::Closed;
    QSerialPort* m_port = nullptr; // exists exactly while the state is Open
    QString m_lineName;            // the port that is open, or lost and waited for
    QString m_portName;            // the port chosen for the next opening
    QTimer* m_watch; // checks the open line, or looks for the lost port, once a second
    // Windows listed the open (or lost) port when it was opened.
    bool m_listedWhenOpened = false;
    int m_commPort = 0;
    LineSettings m_settings;
    int m_rThreshold = 0;
    int m_inputLen = 0;
    int m_inBufferSize;
    QByteArray m_input; // what the last read of Input took
    Error m_error = Error::None;
    QString m_errorString;
};

} // namespace telvora
