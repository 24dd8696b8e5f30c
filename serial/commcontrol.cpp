#include "commcontrol.h"

#include "portname.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QSignalBlocker>
#include <QTimer>

#include <memory>
#include <utility>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <termios.h>
#endif

namespace telvora {

namespace {

constexpr int kWatchIntervalMs = 1000;
// The input buffer keeps its room between reads up to this size.
constexpr qint64 kInputKeptBytes = 64 * 1024;
// What a port that is going is read for at most, beyond what Qt held already.
constexpr qint64 kRestLimitBytes = 1024 * 1024;
// What Qt's buffer for the port holds at most unless InBufferSize says otherwise: the receiver takes
// everything at each OnComm, so only one that stops taking meets it.
constexpr int kInBufferDefaultBytes = 1024 * 1024;

QSerialPort::Parity toQt(LineSettings::Parity parity)
{
    switch (parity) {
    case LineSettings::Parity::None:
        return QSerialPort::NoParity;
    case LineSettings::Parity::Even:
        return QSerialPort::EvenParity;
    case LineSettings::Parity::Odd:
        return QSerialPort::OddParity;
    case LineSettings::Parity::Mark:
        return QSerialPort::MarkParity;
    case LineSettings::Parity::Space:
        return QSerialPort::SpaceParity;
    }
    return QSerialPort::NoParity;
}

QSerialPort::StopBits toQt(LineSettings::StopBits stopBits)
{
    switch (stopBits) {
    case LineSettings::StopBits::One:
        return QSerialPort::OneStop;
    case LineSettings::StopBits::OneAndHalf:
        return QSerialPort::OneAndHalfStop;
    case LineSettings::StopBits::Two:
        return QSerialPort::TwoStop;
    }
    return QSerialPort::OneStop;
}

bool applySettings(QSerialPort& port, const LineSettings& s)
{
    return port.setBaudRate(s.baudRate) && port.setDataBits(static_cast<QSerialPort::DataBits>(s.dataBits)) &&
           port.setParity(toQt(s.parity)) && port.setStopBits(toQt(s.stopBits)) &&
           port.setFlowControl(QSerialPort::NoFlowControl);
}

#ifdef Q_OS_WIN
// Whether Windows lists the port now. An unplugged USB adapter leaves the list, even where its driver keeps
// the open handle quiet.
bool isListed(const QString& name)
{
    const QString bare = userPortName(name);
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        if (info.portName().compare(bare, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}
#endif

// What the once-a-second look at an open line finds.
enum class LineCheck {
    Answers,
    Gone,     // hung up, or its name has gone away with an unplugged adapter
    Replaced, // its name now leads to another device (a link re-pointed at a second adapter)
};

// A hung-up line fails this even where Qt reports no error for it.
LineCheck checkLine(const QSerialPort& port, const QString& name, bool listedWhenOpened)
{
#ifdef Q_OS_UNIX
    Q_UNUSED(listedWhenOpened);
    const int fd = static_cast<int>(port.handle());
    termios tio{};
    struct stat open {};
    struct stat named {};
    if (::tcgetattr(fd, &tio) != 0 || ::fstat(fd, &open) != 0 ||
        ::stat(QFile::encodeName(deviceLocation(name)).constData(), &named) != 0)
        return LineCheck::Gone;
    return named.st_rdev == open.st_rdev ? LineCheck::Answers : LineCheck::Replaced;
#elif defined(Q_OS_WIN)
    Q_UNUSED(port);
    // A port Windows never listed (some virtual ones) can only be judged by its errors.
    return !listedWhenOpened || isListed(name) ? LineCheck::Answers : LineCheck::Gone;
#else
    Q_UNUSED(port);
    Q_UNUSED(name);
    Q_UNUSED(listedWhenOpened);
    return LineCheck::Answers;
#endif
}

} // namespace

CommControl::CommControl(QObject* parent)
    : QObject(parent), m_watch(new QTimer(this)), m_inBufferSize(kInBufferDefaultBytes)
{
    m_settings = *LineSettings::parse(u"9600,N,8,1");
    m_watch->setInterval(kWatchIntervalMs);
    connect(m_watch, &QTimer::timeout, this, &CommControl::onWatch);
}

CommControl::~CommControl()
{
    enter(State::Closed);
}

QStringList CommControl::availablePortNames()
{
    QStringList names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
#ifdef Q_OS_WIN
        names << info.portName(); // COM3, as Windows users know their ports
#else
        names << info.systemLocation();
#endif
    }
#ifdef Q_OS_LINUX
    // Stable names that survive re-plugging, and the ones users are told to look for.
    const QDir byId(QStringLiteral("/dev/serial/by-id"));
    for (const QFileInfo& link : byId.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
        names << link.filePath();
#endif
    names.sort();
    names.removeDuplicates();
    return names;
}

bool CommControl::refuse(Error error, const QString& reason)
{
    m_error = error;
    m_errorString = reason;
    return false;
}

bool CommControl::setCommPort(int number)
{
    if (number < 1)
        return refuse(Error::InvalidPort, QStringLiteral("port number %1 is below 1").arg(number));
    m_commPort = number;
    m_portName = portNameForNumber(number);
    return true;
}

bool CommControl::setPortName(const QString& name)
{
    if (name.trimmed().isEmpty())
        return refuse(Error::InvalidPort, QStringLiteral("no port name"));
    m_commPort = 0;
    // A name relative to the working directory or the home folder is made absolute once, here: the port is
    // opened, watched, named and looked for again under that one path.
    m_portName = absolutePortName(name.trimmed());
    return true;
}

bool CommControl::setSettings(const QString& settings)
{
    QString reason;
    const std::optional<LineSettings> parsed = LineSettings::parse(settings, &reason);
    if (!parsed)
        return refuse(Error::InvalidSettings, reason);
    if (m_port) {
        // A refused setting is no fault of the line, so the port's error signal must not close it; nothing
        // else is missed meanwhile, as the port reports received bytes only from the event loop.
        const QSignalBlocker quiet(m_port);
        if (!applySettings(*m_port, *parsed)) {
            // The fields before the refused one are set already: the port gets all of the old ones back.
            const QString refused = m_port->errorString();
            applySettings(*m_port, m_settings);
            return refuse(Error::InvalidSettings, refused);
        }
    }
    m_settings = *parsed;
    return true;
}

void CommControl::setInBufferSize(int bytes)
{
    m_inBufferSize = qMax(1, bytes);
    if (m_port)
        m_port->setReadBufferSize(m_inBufferSize);
}

QSerialPort* CommControl::openDevice(const QString& name, Error* error, QString* reason) const
{
    auto port = std::make_unique<QSerialPort>(name);
    port->setReadBufferSize(m_inBufferSize);
    if (!port->open(kPortOpenMode)) {
        *reason = port->errorString();
        const QFileInfo device(deviceLocation(name));
        if (portNameTooLong(name)) {
            *error = Error::NameTooLong;
            return nullptr;
        }
        switch (port->error()) {
        case QSerialPort::DeviceNotFoundError:
            *error = Error::NoSuchPort;
            break;
        case QSerialPort::PermissionError:
#ifdef Q_OS_WIN
            // Windows denies access to a COM port that another program holds.
            *error = Error::InUse;
#else
            // Qt says "permission" both for a device we may not open and for one that another program holds;
            // here the port is opened for reading only.
            *error = device.isReadable() ? Error::InUse : Error::PermissionDenied;
#endif
            break;
        case QSerialPort::UnsupportedOperationError:
            *error = Error::NotSerialPort;
            break;
        default:
            if (device.isDir() || device.isFile())
                *error = Error::NotSerialPort;
            else if (!device.exists())
                *error = Error::NoSuchPort;
            else
                *error = Error::Other;
            break;
        }
        return nullptr;
    }
    if (!applySettings(*port, m_settings)) {
        *error = Error::InvalidSettings;
        *reason = port->errorString();
        return nullptr;
    }
    return port.release(); // enter() gives it a parent
}

bool CommControl::setPortOpen(bool open)
{
    if (!open) {
        enter(State::Closed);
        return true;
    }
    if (m_state == State::Open && samePort(m_lineName, m_portName))
        return true;
    if (m_portName.isEmpty())
        return refuse(Error::InvalidPort, QStringLiteral("no port chosen"));

    Error error = Error::None;
    QString reason;
    QSerialPort* port = openDevice(m_portName, &error, &reason);
    if (!port)
        return refuse(error, reason);
    enter(State::Open, port, m_portName); // the old port, if any, goes only now that the new one is open
    return true;
}

// Every change of state goes through here. Whatever port was open is let go first; the watch runs while a
// port is open (to notice a hang-up) and while one is lost (to notice its return).
void CommControl::enter(State state, QSerialPort* port, const QString& name)
{
    if (QSerialPort* old = std::exchange(m_port, nullptr)) {
        // Disconnect first: closing must not feed errors back into onPortError, and the port may be the
        // sender of the signal being handled, so it goes later.
        old->disconnect(this);
        old->close();
        old->deleteLater();
    }
    m_state = state;
    m_lineName = state == State::Closed ? QString() : name;
    switch (state) {
    case State::Closed:
        m_watch->stop();
        break;
    case State::Open:
        port->setParent(this);
        m_port = port;
#ifdef Q_OS_WIN
        m_listedWhenOpened = isListed(name);
#endif
        connect(port, &QSerialPort::readyRead, this, &CommControl::onReadyRead);
        connect(port, &QSerialPort::errorOccurred, this,
                [this](QSerialPort::SerialPortError error) { onPortError(error); });
        m_error = Error::None;
        m_errorString.clear();
        m_watch->start();
        break;
    case State::Lost:
        m_error = Error::LineLost;
        m_watch->start();
        break;
    }
}

bool CommControl::deliverRest()
{
    QSerialPort* const port = m_port;
    // Its signals no longer matter: a hung-up line answers the look below with errors, and the port goes.
    port->disconnect(this);
    // What the device holds is bounded by its own buffers. The look ends at the first that brings nothing (a
    // hung-up line may go on saying it is readable) and at the limit, which only stops a line that keeps
    // sending faster than it is read from keeping the control here.
#ifndef Q_OS_WIN
    // On Windows Qt keeps reading into its own buffer as bytes arrive, so what the port holds is there
    // already; and a wait on a port whose line failed, called while Qt reports that failure, crashed inside
    // the system's serial code (seen under wine). Elsewhere the device may still hold bytes Qt has not read:
    // bytes that came since the event loop last ran, or that found Qt's buffer full (InBufferSize). A hang-up
    // has discarded them, but a name that went away or now leads elsewhere leaves the device with them.
    port->setReadBufferSize(0); // the rest is bounded by the limit below
    for (qint64 had = -1; port->bytesAvailable() > had && port->bytesAvailable() < kRestLimitBytes;) {
        had = port->bytesAvailable();
        if (!port->waitForReadyRead(0))
            break;
    }
#endif
    if (m_rThreshold > 0 && port->bytesAvailable() > 0)
        emit OnComm(); // however few: the port will not hold them any longer
    return m_port == port; // the receiver may have closed the port, or opened another, meanwhile
}

void CommControl::loseLine(const QString& reason)
{
    if (!deliverRest())
        return;
    enter(State::Lost, nullptr, m_lineName);
    m_errorString = reason;
    emit lineLost();
}

QByteArray CommControl::input()
{
    if (!m_port)
        return {};
    // Read into the same buffer each time: the caller is done with the last read by the next, and a read
    // then costs no allocation.
    const qint64 available = m_port->bytesAvailable();
    const qint64 wanted = m_inputLen == 0 ? available : qMin<qint64>(available, m_inputLen);
    if (m_input.capacity() > kInputKeptBytes && wanted <= kInputKeptBytes)
        m_input = QByteArray(); // a flood is over: give its room back
    m_input.resize(wanted);
    const qint64 got = m_port->read(m_input.data(), wanted);
    m_input.resize(qMax<qint64>(got, 0));
    return m_input;
}

void CommControl::onReadyRead()
{
    if (m_port && m_rThreshold > 0 && m_port->bytesAvailable() >= m_rThreshold)
        emit OnComm();
}

void CommControl::onPortError(int error)
{
    switch (static_cast<QSerialPort::SerialPortError>(error)) {
    case QSerialPort::NoError:
    case QSerialPort::TimeoutError:
    case QSerialPort::UnsupportedOperationError: // modem-line calls on a line that has none
    case QSerialPort::NotOpenError:
        return;
    default:
        break;
    }
    // The first real error closes the port: Qt may go on reporting a hung-up line endlessly otherwise.
    if (m_port)
        loseLine(m_port->errorString());
}

void CommControl::switchDevice()
{
    if (!deliverRest())
        return;
    // The old device goes first: both are opened by the same name, and so under the same lock.
    enter(State::Lost, nullptr, m_lineName);
    Error error = Error::None;
    QString reason;
    if (QSerialPort* port = openDevice(m_lineName, &error, &reason)) {
        enter(State::Open, port, m_lineName);
        emit lineSwitched();
        return;
    }
    // The new device is there but does not open (yet): lost, and looked for again as any lost port is.
    m_errorString = reason;
    emit lineLost();
}

void CommControl::onWatch()
{
    switch (m_state) {
    case State::Closed:
        return;
    case State::Open:
        switch (checkLine(*m_port, m_lineName, m_listedWhenOpened)) {
        case LineCheck::Answers:
            return;
        case LineCheck::Gone:
            loseLine(QStringLiteral("the line no longer answers"));
            return;
        case LineCheck::Replaced:
            switchDevice();
            return;
        }
        break;
    case State::Lost:
        break;
    }
#ifdef Q_OS_UNIX
    if (!QFileInfo::exists(deviceLocation(m_lineName)))
        return; // not back yet; opening would only fail
#elif defined(Q_OS_WIN)
    if (m_listedWhenOpened && !isListed(m_lineName))
        return; // not back yet
#endif
    Error error = Error::None;
    QString reason;
    if (QSerialPort* port = openDevice(m_lineName, &error, &reason)) {
        enter(State::Open, port, m_lineName);
        emit lineRestored();
    }
}

} // namespace telvora
